/*
 * Finds runs, counts incoming requests and checks the books against the credit rules. Requests
 * that agree in key, path and body digest share one counter. The check walks the runs first,
 * testing each analysis before the run that sums them, then walks the charges separately. It stops
 * at the first broken rule and leaves the ledger unchanged.
 */
#include "fake_service/ledger.h"

#include <map>
#include <set>

#include "platform/sha256.h"

namespace kavrin::fake_service {

// Returns the first match, or null if no run has the id. The pointer leads into the runs vector,
// so adding a run can leave it dangling.
RunLedger* Ledger::find_run(std::string_view run_id) {
  for (auto& run : runs)
    if (run.run_id == run_id) return &run;
  return nullptr;
}

void Ledger::count_request(std::string_view operation_key, std::string_view path, std::string_view body) {
  std::string digest = platform::sha256_hex(body);
  for (auto& entry : requests) {
    if (entry.operation_key == operation_key && entry.path == path && entry.body_digest == digest) {
      ++entry.count;
      return;
    }
  }
  requests.push_back(RequestCount{std::string(operation_key), std::string(path), std::move(digest), 1});
}

namespace {

// The balance rule of one account holder (a run or an analysis).
template <class Books>
Result<void, std::string> check_balance(const Books& books, bool closed, const std::string& name) {
  // Widened to 64 bits so that adding two 32-bit counts cannot wrap. With 3 reserved, 1 debited
  // and 1 released, settled is 2: accepted while the run is open, an error once it is closed.
  std::uint64_t settled = std::uint64_t{books.debited} + books.released;
  if (closed && settled != books.reserved)
    return err(name + " settled " + std::to_string(settled) + " of " + std::to_string(books.reserved) +
               " reserved credits by the close of its run");
  if (settled > books.reserved)
    return err(name + " debited " + std::to_string(books.debited) + " plus released " +
               std::to_string(books.released) + " exceeds reserved " + std::to_string(books.reserved));
  if (books.refunded > books.debited) return err(name + " refunded more than it was debited");
  return {};
}

}  // namespace

Result<void, std::string> check_ledger_invariants(const Ledger& ledger) {
  std::set<std::string> creation_keys;
  std::map<std::string, std::uint32_t> debits_per_analysis;
  for (const auto& run : ledger.runs) {
    if (!creation_keys.insert(run.creation_key).second)
      return err("two runs under the creation key " + run.creation_key);
    std::uint32_t debited = 0, released = 0, reserved = 0;
    for (const auto& analysis : run.analyses) {
      // Holding each amount to 0 or 1 first keeps the sum across runs from wrapping. An analysis
      // debited once in each of two runs passes here and fails at the sum of 2.
      if (analysis.debited > 1) return err("analysis " + analysis.analysis_id + " was debited twice");
      debits_per_analysis[analysis.analysis_id] += analysis.debited;
      if (debits_per_analysis[analysis.analysis_id] > 1)
        return err("analysis " + analysis.analysis_id + " was debited twice");
      auto balance = check_balance(analysis, run.closed, "analysis " + analysis.analysis_id);
      if (!balance) return balance;
      debited += analysis.debited;
      released += analysis.released;
      reserved += analysis.reserved;
    }
    if (debited != run.debited || released != run.released || reserved != run.reserved)
      return err("run " + run.run_id + " totals differ from the sum of its analyses");
    auto balance = check_balance(run, run.closed, "run " + run.run_id);
    if (!balance) return balance;
  }
  std::set<std::string> charged_keys;
  std::map<std::string, std::uint32_t> charges_per_analysis;
  for (const auto& charge : ledger.charges) {
    if (!charged_keys.insert(charge.operation_key).second)
      return err("operation key " + charge.operation_key + " was charged twice");
    // Sums credits rather than entries, so a charge of 0 credits does not count as a debit.
    charges_per_analysis[charge.analysis_id] += charge.credits;
    if (charges_per_analysis[charge.analysis_id] > 1)
      return err("analysis " + charge.analysis_id + " was debited twice");
  }
  return {};
}

}  // namespace kavrin::fake_service
