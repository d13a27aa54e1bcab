/*
 * Holds stateless helpers: a strict integer read, an array build and two scans that stop at the
 * first hit. The resume scan alone changes its caller's data, growing `seen` as it goes, so a set
 * that starts out filled makes its members count as duplicates.
 */
#include "protocol/value_helpers.h"

#include "json/codec.h"
#include "protocol/control_replies.h"
#include "storage/identifier.h"

namespace kavrin::protocol {

Read<std::uint32_t> value_as_u32(const json::Value& v) { return json::from_value<std::uint32_t>(v); }

bool has_accept_charges_arg(std::span<const std::string> args) {
  for (const std::string& a : args) {
    if (a == "--accept-charges") return true;
  }
  return false;
}

bool find_unlisted_client_ref(std::span<const ResumedAnalysis> entries, const std::set<std::string>& requested,
                              std::set<std::string>& seen,
                              const std::map<std::string, std::string>& analysis_ids) {
  for (const ResumedAnalysis& e : entries) {
    if (!requested.contains(e.client_ref)) return true;
    // insert yields false for a reference already held, so entries A, B, A fail at the third. On
    // an early return `seen` keeps what was added.
    if (!seen.insert(e.client_ref).second) return true;
    auto mapped = analysis_ids.find(e.client_ref);
    if (mapped == analysis_ids.end() || mapped->second != e.analysis_id) return true;
    if (e.pack_id && !storage::is_valid_id(*e.pack_id, "pak_")) return true;
  }
  return false;
}

json::Value strings_to_json_array(std::span<const std::string> texts) {
  json::Value::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return json::Value(std::move(out));
}

}  // namespace kavrin::protocol
