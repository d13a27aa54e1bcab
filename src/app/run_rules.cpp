/*
 * Holds the arithmetic for the end of a run and the size check at its beginning. Neither keeps
 * state: the tally works on plain counts, and the selection is prepared in full before its size is
 * compared with the limit.
 */
#include "app/run_rules.h"

#include <utility>

#include "protocol/run_replies.h"
#include "service/quote.h"

namespace kavrin::app {

RunTally tally_run(std::uint64_t run_admissions, std::uint64_t refused, std::uint64_t results, bool cancelled) {
  RunTally tally;
  tally.total = run_admissions + refused;
  // For example, 10 admissions, 2 refused and 10 results give a total of 12 and a complete run
  // that is still partial; with 9 results the run is incomplete as well.
  tally.run_incomplete = cancelled || results < run_admissions;
  tally.partial = tally.run_incomplete || refused > 0;
  return tally;
}

Result<journal::PreparedEvidenceMap, SelectionRefusal> prepare_run_selection(std::span<const records::Record> records,
                                                                            const grouper::GrouperTables& tables,
                                                                            const grouper::CodeTable& codes) {
  return prepare_run_selection(records, tables, codes, protocol::kMaxRunAnalyses);
}

Result<journal::PreparedEvidenceMap, SelectionRefusal> prepare_run_selection(std::span<const records::Record> records,
                                                                            const grouper::GrouperTables& tables,
                                                                            const grouper::CodeTable& codes,
                                                                            std::uint64_t limit) {
  // The lambda borrows `tables`, so it must not be used after this call returns.
  const journal::GroupRecordFn group = [&tables](const records::Record& r) { return grouper::group_record(tables, r); };
  auto evidence = service::prepare_selection(records, group, codes);
  if (!evidence) return err(SelectionRefusal{std::move(evidence.error())});
  // A larger selection could be neither journaled nor reserved: the
  // service would refuse its run, after the quote.
  if (evidence->size() > limit) return err(SelectionRefusal{RunTooLarge{evidence->size(), limit}});
  // A selection of exactly `limit` gets through. Evidence entries are counted, not the records
  // passed in.
  return std::move(evidence).value();
}

}  // namespace kavrin::app
