// kavrin-dev claim-check: the local claim checks of a claim set (encounter
// findings and pre-authorised drugs), and with --apply-fixes the automatic
// stay-timing fixes written into the set's files.
#include <iostream>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "checks/encounters.h"
#include "checks/pa_drugs.h"
#include "checks/stay_fixes.h"
#include "command.h"
#include "ingest/claim_fields.h"
#include "ingest/file_set.h"
#include "ingest/unicode_text.h"

namespace kavrin::dev {
namespace {

// Starts with the finding's fix key, the same key that opens a "fixed" line in claim_check, so a
// fix can be matched to the finding it came from.
void print_finding(const checks::EncounterFinding& f) {
  std::cout << fmt::format("{}\n  hn: {}\n  fix: {}\n  detail: {}\n  period: {}\n", checks::fix_key(f), f.hn, f.fix,
                           f.detail, f.period);
  if (!f.visit.empty()) std::cout << fmt::format("  visit: {}\n", f.visit);
}

// Joins the pairs in their given order; the separator is left out while the text is still empty.
// The pairs (A, 2) and (B, 1) give "A 2, B 1", and an empty list gives "-" so that the field is
// never blank.
std::string counts_text(const std::vector<std::pair<std::string, std::uint64_t>>& counts) {
  std::string out;
  for (const auto& [kind, n] : counts) out += fmt::format("{}{} {}", out.empty() ? "" : ", ", kind, n);
  return out.empty() ? "-" : out;
}

// One case per AN of the DRU table, with its drug rows (code, name, amount).
std::vector<records::AnalysisResult> drug_cases(const ingest::FileSet& set) {
  // Cases keep the order in which their ANs first appear in the table; the map only finds them
  // again. It stores positions, not pointers, because growing the vector can move its elements.
  std::vector<records::AnalysisResult> cases;
  std::map<std::string, std::size_t> by_an;
  for (const ingest::TableRow& row : set.table_rows("DRU")) {
    std::string an(ingest::trim_white_space(ingest::row_field(row, "AN")));
    // A row without an AN belongs to no case, so its drug is left out of the check.
    if (an.empty()) continue;
    // The size before the append is the position the new case will take. Rows with ANs X, Y, X get
    // 0, 1 and 0: the third inserts nothing and its drug joins the first case.
    auto [it, inserted] = by_an.try_emplace(an, cases.size());
    if (inserted) {
      cases.emplace_back();
      cases.back().record.an = an;
    }
    cases[it->second].record.drugs.push_back({std::string(ingest::trim_white_space(ingest::row_field(row, "DID"))),
                                              std::string(ingest::trim_white_space(ingest::row_field(row, "DIDNAME"))),
                                              ingest::parse_amount(ingest::row_field(row, "AMOUNT"))});
  }
  return cases;
}

// Reports first and writes last: the findings and drug lines describe the files as they were read,
// and nothing is checked again after the fixes. Problems with single files are only warnings on
// standard error, and findings do not change the exit code, which is 0 unless reading or fixing
// fails.
int claim_check(Args args) {
  auto paths = positional(args);
  if (paths.empty()) return fail("usage: claim-check <paths...> [--apply-fixes]");
  const std::vector<std::filesystem::path> named(paths.begin(), paths.end());
  auto read = ingest::read_claim_set(named);
  if (!read) return fail(read.error().to_string());
  const ingest::FileSet& set = *read;
  for (const auto& [kind, message] : set.errors()) std::cerr << fmt::format("warning: {}: {}\n", kind, message);

  std::vector<checks::EncounterFinding> findings = checks::check_encounters(set);
  std::cout << fmt::format("encounter findings: {}\n", findings.size());
  for (const auto& f : findings) print_finding(f);

  // Fetched once and used for every case.
  std::vector<checks::CatalogDrug> list = checks::pa_drug_catalog();
  std::vector<records::AnalysisResult> cases = drug_cases(set);
  for (const auto& c : cases) {
    for (const checks::PaDrugLine& line : checks::pa_drug_lines(c, list))
      std::cout << fmt::format("PA AN {}: {}\n  {}\n", line.an, checks::format_dru_line(line),
                               checks::pa_check_label(line.matches));
  }

  if (has_flag(args, "--apply-fixes")) {
    // Only findings marked fixable are handed on; the others stay as reported above. The list may
    // be empty, and the call is still made.
    std::vector<checks::EncounterFinding> fixable;
    for (const auto& f : findings)
      if (f.fixable) fixable.push_back(f);
    auto outcomes = checks::apply_stay_timing_fixes(set, fixable);
    if (!outcomes) return fail(outcomes.error().to_string());
    for (const checks::StayFixOutcome& o : *outcomes) {
      std::cout << fmt::format("fixed {}: applied {}, changed {}, removed {}", checks::fix_key(o.finding),
                               o.applied ? "yes" : "no", counts_text(o.changed), counts_text(o.removed));
      // Total and moved procedures are added only when the outcome has them, and the line break
      // comes last, so each outcome stays on one line.
      if (o.total_change) std::cout << fmt::format(", TOTAL {:.2f} -> {:.2f}", o.total_change->first, o.total_change->second);
      if (!o.moved_procedures.empty()) std::cout << fmt::format(", to IOP {}", fmt::join(o.moved_procedures, " "));
      std::cout << '\n';
    }
  }
  return 0;
}

const Registrar kClaimCheck{{"claim-check", "<paths...> [--apply-fixes]",
                             "encounter findings and pre-authorised drugs of a claim set (optionally apply the stay fixes)",
                             &claim_check}};

}  // namespace
}  // namespace kavrin::dev
