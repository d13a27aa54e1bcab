/*
 * Checks how an export decides what goes out: which staged files are tables, which accepted fixes
 * apply, which codes a chosen proposal set aside, and which rows two checks yield across results.
 * The folder tests fill a scratch directory, list it through the functions under test and sort the
 * names before comparing. The later tests build results in memory and address a proposal by a pair
 * of indexes, first the result, then its suggestion. The row and finding tests pull from a stream
 * with next() until it returns nothing.
 */
#include "exports/export_selection.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "equipment/embedded_catalog.h"
#include "exports/proposal_labels.h"
#include "exports/xlsx_testutil.h"

namespace kavrin::exports {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

// Directory order is unspecified, so the paths are sorted before their names are taken and the
// expected lists can be exact. The vector comes in by value because sort_paths reorders it in
// place.
std::vector<std::string> names(std::vector<std::filesystem::path> paths) {
  sort_paths(paths);
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

// Prefix and extension match in either letter case and the digits may be absent, so "idx01.dbf"
// and "ipd.TXT" both pass. Other text between prefix and extension fails, as "_01", ".bak" and "A"
// do, and so does a bare extension.
TEST(TableFileNames, KindPrefixDigitsAndTxtOrDbfExtension) {
  const std::pair<const char*, bool> cases[] = {
      {"IDX.TXT", true},      {"idx01.dbf", true},  {"IDX7.txt", true}, {"ipd.TXT", true},
      {"IDX_01.txt", false},  {"IDX.bak.txt", false}, {"IDX", false},   {"summary.xlsx", false},
      {"applied_changes.txt", false}, {".txt", false}, {"IDXA.txt", false},
  };
  for (const auto& [name, table] : cases) EXPECT_EQ(is_table_file(name), table) << name;
}

class StagedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"IDX.txt", "IDX.dbf", "ipd.TXT", "summary.xlsx", "applied_changes.txt", "idx2.DBF"})
      write_file(dir_ / name, "x");
    // Not regular files: never a table, never copied beside the archive.
    std::filesystem::create_directory(dir_ / "IDX7.txt");
    std::filesystem::create_directory(dir_ / "notes");
    // Both links point to regular files, so a check that follows links would accept them. The
    // tests expect neither, which means the directory entry itself has to be judged.
    std::filesystem::create_symlink(dir_ / "IDX.txt", dir_ / "IDX3.txt");
    std::filesystem::create_symlink(dir_ / "summary.xlsx", dir_ / "link.xlsx");
    // Opening a FIFO for reading blocks until a writer appears, so this entry must be ruled out by
    // its type and not by reading it. A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_EQ(::mkfifo((dir_ / "IDX4.txt").c_str(), 0600), 0);
  }
  // A directory iterator can be walked once and its copies share their position, so each call
  // opens a fresh one.
  std::filesystem::directory_iterator listing() const { return std::filesystem::directory_iterator(dir_.path()); }

  ScratchDir dir_;
};

// Together the two streams name all six regular files, with none in both. Upper case sorts before
// lower case, which puts "IDX.txt" ahead of "idx2.DBF".
TEST_F(StagedFolder, EveryRegularFileGoesIntoTheArchiveOrBesideIt) {
  EXPECT_THAT(names(collect_paths(table_files_in(listing()))), ElementsAre("IDX.dbf", "IDX.txt", "idx2.DBF", "ipd.TXT"));
  EXPECT_THAT(names(collect_paths(other_files_in(listing()))), ElementsAre("applied_changes.txt", "summary.xlsx"));
}

// "ipd.TXT" is a table too, but of another kind, so it drops out here.
TEST_F(StagedFolder, IdxFilesAreRegularFilesOfKindIdxOnly) {
  // The folder IDX7.txt, the link IDX3.txt and the FIFO IDX4.txt are no tables.
  EXPECT_THAT(names(collect_paths(idx_files_in(listing()))), ElementsAre("IDX.dbf", "IDX.txt", "idx2.DBF"));
}

// A default-constructed directory_iterator is the end iterator, so the first next() already has
// nothing to give.
TEST(FolderFiles, AnEmptyListingYieldsNothing) {
  EXPECT_FALSE(table_files_in(std::filesystem::directory_iterator()).next());
}

// Comparing whole strings would swap the two middle paths, because '-' (0x2D) is below '/' (0x2F).
TEST(SortPaths, ComparesComponentByComponent) {
  std::vector<std::filesystem::path> paths = {"b/IDX.txt", "a-b/x", "a/z", "IDX.TXT", "IDX.DBF"};
  sort_paths(paths);
  // "a/z" before "a-b/x": the component "a" sorts before "a-b".
  EXPECT_THAT(paths, ElementsAre("IDX.DBF", "IDX.TXT", "a/z", "a-b/x", "b/IDX.txt"));
}

checks::EncounterFinding finding(checks::EncounterKind kind, std::string an, std::string related, bool fixable) {
  checks::EncounterFinding f;
  f.kind = kind;
  f.an = std::move(an);
  f.related = std::move(related);
  f.fixable = fixable;
  return f;
}

TEST(AcceptedStayFixes, OnlyFixableFindingsWhoseKeyWasAccepted) {
  using checks::EncounterKind;
  const std::vector<checks::EncounterFinding> findings = {
      finding(EncounterKind::MergeOutpatient, "A1", "7", true),
      finding(EncounterKind::OverlapStay, "A2", "A1", false),  // accepted key but no fix
      finding(EncounterKind::RepeatedAn, "A3", "", true),      // fix not accepted
      finding(EncounterKind::SameDayAdmit, "A4", "A3", true),
  };
  // A key joins kind, an and related with bars, and an empty related still leaves the last bar.
  // The third finding would need "RepeatedAn|A3|", so the entry for A9 does not let it through.
  const std::set<std::string, std::less<>> accepted = {"MergeOutpatient|A1|7", "OverlapStay|A2|A1",
                                                      "SameDayAdmit|A4|A3", "RepeatedAn|A9|"};
  const std::vector<checks::EncounterFinding> out = accepted_stay_fixes(findings, accepted);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], findings[0]);
  EXPECT_EQ(out[1], findings[3]);
}

TEST(CodesSetAsideFor, ListsTheAlternativesOfTheChosenProposalInPairOrder) {
  std::vector<records::AnalysisResult> results = {admission("A1", {{"J189", 1}}), admission("A2", {{"I10", 1}})};
  results[0].suggestions = {proposal("add_sdx", {}, "E119"), proposal("add_sdx", {}, "E118"),
                            proposal("add_sdx", {}, "E110"), proposal("add_sdx", {}, "E111")};
  results[1].suggestions = {proposal("add_sdx", {}, "N185")};
  const checks::ApprovedPair chosen{0, 1};
  // For the pair {0, 1} the entries {0, 0} and {1, 0} remain, so the codes can come from two
  // different results. The entry {1, 5} points past the single suggestion of result 1 and has to
  // be skipped before it is used as an index.
  SelectionStatusMap status = {
      {{0, 0}, {StatusKind::SetAsideForSameCondition, chosen, {}}},
      {{0, 1}, {StatusKind::SetAsideForSameCondition, chosen, {}}},  // the chosen one itself
      {{0, 2}, {StatusKind::NoEffect, chosen, {}}},                  // another kind
      {{0, 3}, {StatusKind::SetAsideForSameCondition, {1, 0}, {}}},  // another group
      {{1, 0}, {StatusKind::SetAsideForSameCondition, chosen, {}}},
      {{1, 5}, {StatusKind::SetAsideForSameCondition, chosen, {}}},  // names no proposal
  };
  EXPECT_THAT(codes_set_aside_for(status, chosen, results), ElementsAre("E119", "N185"));
  // The same map answers for other groups: {0, 3} was set aside for {1, 0}, which gives E111,
  // while no entry names {0, 3} as its chosen pair.
  EXPECT_THAT(codes_set_aside_for(status, {1, 0}, results), ElementsAre("E111"));
  EXPECT_THAT(codes_set_aside_for(status, {0, 3}, results), IsEmpty());
}

TEST(CodesSetAsideFor, TheSelectionDecisionsSetNothingAside) {
  // Two approvals of the same change: one is chosen, the other has no effect.
  std::vector<records::AnalysisResult> results = {admission("A1", {{"J189", 1}})};
  results[0].suggestions = {proposal("add_sdx", {}, "E119", 0.2), proposal("add_sdx", {}, "E119", 0.1)};
  const checks::PairSet ticks = {{0, 0}, {0, 1}};
  const SelectionStatusMap status = selection_status_of(checks::code_set_diff(results, ticks));
  ASSERT_EQ(status.size(), 2u);
  // Both entries carry {0, 0} as their chosen pair, so it is the status kind alone that keeps the
  // second E119 out of the set-aside list.
  EXPECT_EQ(status.at({0, 0}), (ProposalStatus{StatusKind::Chosen, {0, 0}, {}}));
  EXPECT_EQ(status.at({0, 1}), (ProposalStatus{StatusKind::NoEffect, {0, 0}, {}}));
  EXPECT_THAT(codes_set_aside_for(status, {0, 0}, results), IsEmpty());
}

// Result 3 has all three problems and still adds one; result 4 is untouched and adds none, so five
// results give 4. An empty rejection detail, as in result 1, does not stop it from counting.
TEST(CountResultsNeedingAttention, CountsEachResultOnceWhateverItsProblems) {
  std::vector<records::AnalysisResult> results(5);
  results[0].grouper_failed = true;
  results[1].data_rejected = {{"reason", ""}};
  results[2].llm_failed_passes = 2;
  results[3].grouper_failed = true;
  results[3].data_rejected = {{"r", "d"}};
  results[3].llm_failed_passes = 1;
  EXPECT_EQ(count_results_needing_attention(results), 4u);
  EXPECT_EQ(count_results_needing_attention({}), 0u);
}

// Drug codes are numbered by position, D0, D1 and so on, so lines within one result stay distinct.
records::AnalysisResult with_drugs(std::string an, std::vector<std::string> drug_names) {
  records::AnalysisResult result = admission(std::move(an), {{"C349", 1}});
  for (std::size_t i = 0; i < drug_names.size(); ++i)
    result.record.drugs.push_back({"D" + std::to_string(i), drug_names[i], 30});
  return result;
}

TEST(AllCheckRows, FlatStreamOfEveryResultsPaDrugLinesInResultOrder) {
  const std::vector<records::AnalysisResult> results = {
      with_drugs("A1", {"ERLOTINIB 150 MG TAB", "PARACETAMOL 500 MG"}),
      with_drugs("A2", {"PARACETAMOL"}),
      with_drugs("A3", {"Rituximab 500mg/50ml", "Bortezomib (Kabi) 3.5 mg"}),
  };
  const std::vector<checks::CatalogDrug> list = checks::pa_drug_catalog();
  // A2 has no matching drug and yields no row, so the index jumps from 0 to 2: it is the position
  // in results, not a count of rows. Both inputs are named locals that outlive the stream.
  CheckRowStream rows = all_check_rows(results, list);
  std::vector<std::pair<std::uint64_t, std::string>> seen;
  while (std::optional<CheckRow> row = rows.next()) seen.emplace_back(row->result_index, row->line.name);
  EXPECT_THAT(seen, ElementsAre(std::pair<std::uint64_t, std::string>{0, "ERLOTINIB 150 MG TAB"},
                                std::pair<std::uint64_t, std::string>{2, "Rituximab 500mg/50ml"},
                                std::pair<std::uint64_t, std::string>{2, "Bortezomib (Kabi) 3.5 mg"}));
  // Asking again after the end must still give nothing.
  EXPECT_FALSE(rows.next());
}

TEST(AllEquipmentFindings, FlatStreamOfEveryResultsFindings) {
  std::vector<records::AnalysisResult> results = {admission("A1", {{"J189", 1}}), admission("A2", {{"J189", 1}}),
                                                  admission("A3", {{"J189", 1}})};
  for (records::AnalysisResult& r : results) {
    r.record.admit = "20260201";
    r.record.discharge = "20260205";
  }
  results[0].record.inscl = "UCS";
  results[0].record.services = {{"2", "4001", 2, 1800, "20260210"}, {"2", "9999", 1, 10, "20260210"}};
  results[2].record.inscl = "WEL";
  results[2].record.services = {{"2", "9999", 1, 500, std::nullopt}};
  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  EquipmentFindingStream findings = all_equipment_findings(results, pin);
  std::vector<std::string> seen;
  // The word "unlisted" is this test's label for a finding without over_rate. Result 1 has no
  // services and leaves no gap in the stream, and the missing date in A3 does not suppress its
  // finding.
  while (std::optional<equipment::EquipmentFinding> f = findings.next())
    seen.push_back(f->an + " " + f->code + (f->over_rate ? " over" : " unlisted"));
  EXPECT_THAT(seen, ElementsAre("A1 4001 over", "A1 9999 unlisted", "A3 9999 unlisted"));
}

TEST(ListConversions, TrimOrderedSetAndFirstTexts) {
  const std::vector<std::string> texts = {"  a ", "\u00A0b\u3000", "", "c"};
  // Trimming covers the no-break space U+00A0 and the ideographic space U+3000 as well as ASCII
  // blanks. Empty texts stay in place, so the output keeps the length of the input.
  EXPECT_THAT(collect_trimmed(texts), ElementsAre("a", "b", "", "c"));
  EXPECT_THAT(ordered_set_to_list({"ข", "b", "a"}), ElementsAre("a", "b", "ข"));
  const std::vector<records::DataRejection> rejections = {{"r1", "d1"}, {"", "d2"}};
  EXPECT_THAT(first_texts(rejections), ElementsAre("r1", ""));
}

}  // namespace
}  // namespace kavrin::exports
