// fuzz-libraries: sessions
// The audit-history reader on arbitrary bytes, and the append update over
// what it was given: never a crash; a history that reads writes back to a
// text that reads to the same history; the update refuses what does not
// read and never adds a record whose content is already there.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "records/audit_record.h"
#include "sessions/audit_history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin;
  using namespace kavrin::sessions;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto history = AuditHistory::deserialize(bytes);
  if (history) {
    const std::string text = AuditHistory::serialize(*history);
    auto again = AuditHistory::deserialize(text);
    if (!again || AuditHistory::serialize(*again) != text) std::abort();
  }

  records::AuditRecord record;
  record.schema = 1;
  record.dataset_key = history ? history->dataset_key : "00000000000000ab";
  record.archived_by_app_version = std::string(kAppVersion);
  if (history && !history->records.empty()) record = history->records.front();
  auto updated = append_once(record)(std::optional<std::string>(std::string(bytes)));
  if (!history && updated) std::abort();
  if (updated && *updated) {
    auto written = AuditHistory::deserialize(**updated);
    if (!written || written->records.size() != history->records.size() + 1) std::abort();
    if (records::contains_equal_record(history->records, record)) std::abort();
  }
  return 0;
}
