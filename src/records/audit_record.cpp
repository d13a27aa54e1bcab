/*
 * Compares audit records by content and tests whole lists of them, without changing any. The
 * duplicate search rests on same_content, so that function alone decides which records count as
 * one.
 */
#include "records/audit_record.h"

#include <algorithm>

namespace kavrin::records {

bool same_content(const AuditRecord& a, const AuditRecord& b) {
  // The fields are listed by hand: a new one is ignored until added here. Entries compare in
  // order.
  return a.schema == b.schema && a.dataset_key == b.dataset_key &&
         a.archived_by_app_version == b.archived_by_app_version &&
         a.analysis_rule_version == b.analysis_rule_version &&
         a.local_safeguard_version == b.local_safeguard_version && a.mock == b.mock && a.partial == b.partial &&
         a.equipment_version == b.equipment_version && a.equipment_digest == b.equipment_digest &&
         a.entries == b.entries;
}

bool contains_equal_record(std::span<const AuditRecord> records, const AuditRecord& candidate) {
  return std::any_of(records.begin(), records.end(),
                     [&](const AuditRecord& r) { return same_content(r, candidate); });
}

bool all_records_have_key(std::span<const AuditRecord> records, std::string_view dataset_key) {
  // An empty list passes, for any key.
  return std::all_of(records.begin(), records.end(), [&](const AuditRecord& r) {
    return r.schema == kAuditSchema && r.dataset_key == dataset_key;
  });
}

}  // namespace kavrin::records
