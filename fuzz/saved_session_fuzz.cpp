// fuzz-libraries: sessions
// The saved-session reader on arbitrary bytes. It must never crash; what it
// reads must write back as a session text that reads to the same session
// (floats compared through their text, since NaN never equals itself), and
// reopening drops every tick that points outside the results.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sessions/saved_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin::sessions;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto session = SavedSession::deserialize(bytes);
  if (!session) return 0;
  SessionHeader header{session->version, session->analysis_rule_version, session->local_safeguard_version,
                       session->source_files, session->saved_at, session->equipment, session->equipment_format,
                       session->dataset_key.value_or("")};
  SessionContent content{session->results, session->ticks, session->stay_fixes, session->mock, session->partial,
                         session->batch_total};
  auto text = write_session_text(header, content);
  if (text) {
    auto again = SavedSession::deserialize(*text);
    if (!again) std::abort();
    SessionHeader h2{again->version, again->analysis_rule_version, again->local_safeguard_version,
                     again->source_files, again->saved_at, again->equipment, again->equipment_format,
                     again->dataset_key.value_or("")};
    auto text2 = write_session_text(h2, {again->results, again->ticks, again->stay_fixes, again->mock,
                                         again->partial, again->batch_total});
    if (!text2 || *text2 != *text) std::abort();
  }
  drop_stray_ticks(*session);
  for (const auto& [row, proposal] : session->ticks) {
    if (row >= session->results.size() || proposal >= session->results[row].suggestions.size()) std::abort();
  }
  return 0;
}
