/*
 * Keeps the first halt reason of a run under a mutex, and checks a request's client references
 * against the run's analysis identifiers.
 */
#include "journal/run_journal.h"

#include <string_view>
#include <unordered_set>

namespace kavrin::journal {

void RunHalt::record(std::uint32_t reason, std::uint32_t detail) {
  std::lock_guard lock(mu_);
  if (!halt_) halt_ = HaltReason{reason, detail};
}

std::optional<HaltReason> RunHalt::get() const {
  std::lock_guard lock(mu_);
  return halt_;
}

Result<void, JournalError> check_client_ref_list(const StringMap& analysis_ids,
                                                 const std::vector<std::string>& client_refs) {
  if (client_refs.empty() || client_refs.size() > 10'000 || analysis_ids.empty())
    return err(JournalError::Invalid);
  // Views into client_refs, which outlives the set, so no string is copied.
  std::unordered_set<std::string_view> seen;
  seen.reserve(client_refs.size());
  for (const std::string& ref : client_refs) {
    // insert reports false for a reference already seen: with ref_a listed twice, the second one
    // is refused.
    if (!analysis_ids.contains(ref) || !seen.insert(ref).second) return err(JournalError::Invalid);
  }
  return {};
}

}  // namespace kavrin::journal
