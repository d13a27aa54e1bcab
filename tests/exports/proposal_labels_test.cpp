/*
 * Pins the Thai wording shown for proposals, the rule for recognising table files, and the AdjRW
 * gain credited to stay fixes. The note tests either run proposals through code_set_diff and ask
 * for the note of one result and proposal index, or hand the proposals straight to the note
 * builders. The gain tests regroup with real grouper tables, which the fixture loads once for the
 * suite and shares through a static pointer. When the build names no tables that pointer stays
 * null and those tests are skipped.
 */
#include "exports/proposal_labels.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grouper/grouper_pack.h"

namespace kavrin::exports {
namespace {

// Each proposal is valid and of medium confidence, so cases differ only in kind, codes and delta.
// A nullopt current code stands for a proposal that replaces nothing.
records::Suggestion proposal(std::string kind, std::optional<std::string> current, std::string proposed,
                             double delta = 0.0) {
  records::Suggestion s;
  s.kind = std::move(kind);
  s.current_code = std::move(current);
  s.proposed_code = std::move(proposed);
  s.delta_adjrw = delta;
  s.confidence = "medium";
  s.valid = true;
  return s;
}

// J189 is the principal diagnosis (type 1) and I10 a secondary one (type 2). The stay of 5 days
// agrees with the dates, 1 to 6 January; keep the two in step when changing either, since the real
// grouper reads this record too.
records::AnalysisResult pneumonia(std::string an) {
  records::AnalysisResult result;
  records::Record& r = result.record;
  r.an = std::move(an);
  r.age = 70;
  r.sex = "M";
  r.los = 5;
  r.admit = "20240101";
  r.discharge = "20240106";
  r.disch_status = "1";
  r.disch_type = "1";
  r.diagnoses = {{"J189", 1, std::nullopt}, {"I10", 2, std::nullopt}};
  return result;
}

TEST(ProposalLabels, KindLabelsCompareTheKindExactly) {
  // A kind that differs only in case or by a leading space counts as unknown and gets the
  // catch-all label, and so does the empty kind. The short form also puts "reorder" there.
  const std::pair<const char*, const char*> cases[] = {
      {"add_sdx", "เพิ่มรหัสรอง"},      {"refine_pdx", "ปรับรหัสหลัก"},   {"refine_sdx", "ปรับรหัสรอง"},
      {"change_pdx", "เปลี่ยนรหัสหลัก"}, {"remove_sdx", "ตัดรหัสรองออก"}, {"reorder", "อื่น ๆ"},
      {"Add_SDX", "อื่น ๆ"},            {" add_sdx", "อื่น ๆ"},          {"", "อื่น ๆ"},
  };
  for (const auto& [kind, label] : cases) EXPECT_EQ(suggestion_kind_label(kind), label) << kind;
  // Unlike the short form, the long form has its own text for "reorder", so "Reorder" shows here
  // that case still matters.
  const std::pair<const char*, const char*> long_cases[] = {
      {"add_sdx", "เพิ่มโรคร่วม"},
      {"refine_sdx", "ปรับรหัสรองให้เฉพาะเจาะจง"},
      {"refine_pdx", "ปรับรหัสหลักให้เฉพาะเจาะจง"},
      {"change_pdx", "เปลี่ยนรหัสหลัก"},
      {"remove_sdx", "ตัดรหัสรองออก"},
      {"reorder", "เรียงลำดับรหัส"},
      {"Reorder", "อื่น ๆ"},
  };
  for (const auto& [kind, label] : long_cases) EXPECT_EQ(suggestion_kind_long_label(kind), label) << kind;
}

TEST(ProposalLabels, ConfidenceLabelsAndRanksTrimAndIgnoreCase) {
  // Known words are trimmed and matched without regard to case. An unknown word comes back as its
  // own label with its spaces kept, and ranks 0, the same as "low".
  const std::tuple<const char*, const char*, int> cases[] = {
      {"low", "ต่ำ", 0},     {"medium", "กลาง", 1},   {"high", "สูง", 2},        {" High ", "สูง", 2},
      {"LOW", "ต่ำ", 0},     {"\tMedium\n", "กลาง", 1}, {"", "", 0},              {" certain ", " certain ", 0},
  };
  for (const auto& [word, label, rank] : cases) {
    EXPECT_EQ(confidence_label(word), label) << word;
    EXPECT_EQ(confidence_rank(word), rank) << word;
  }
}

TEST(ProposalLabels, ChangeTextFallsBackToDashAndRemoval) {
  struct Case {
    const char* kind;
    std::optional<std::string_view> current;
    const char* proposed;
    const char* text;
  };
  // A removal ignores the proposed code, so E11.9 is absent from the first text. A blank code
  // counts as missing on either side, but a code with content keeps its spaces: " J18 " and "
  // J18.9" give double spaces around the arrow.
  const Case cases[] = {
      {"remove_sdx", "I10", "E11.9", "I10 → (ตัดออก)"},
      {"add_sdx", std::nullopt, "E11.9", "- → E11.9"},
      {"refine_sdx", "E11", "E11.9", "E11 → E11.9"},
      {"refine_sdx", "   ", "", "- → (ตัดออก)"},
      {"change_pdx", " J18 ", " J18.9", " J18  →  J18.9"},
  };
  for (const Case& c : cases) EXPECT_EQ(change_text(c.kind, c.current, c.proposed), c.text) << c.text;
}

TEST(ProposalLabels, TableFilesAreTheSixteenKindsWithDigitsAndTheirExtensions) {
  // Digits may follow the kind, case is ignored in both name and extension, and a leading folder
  // does not matter.
  for (const char* name : {"IPD.txt", "ipd.TXT", "IDX2.dbf", "CHA12.DBF", "dir/DRU.txt", "INS01.Dbf"})
    EXPECT_TRUE(is_table_file(name)) << name;
  // Letters or an underscore after the kind, another last extension, an empty stem and a path
  // ending in a slash are all refused.
  for (const char* name : {"IPDX.txt", "IPD_1.txt", "IPD.csv", "cha.txt.bak", ".txt", "IPD", "dir/", "IPD.txt/"})
    EXPECT_FALSE(is_table_file(name)) << name;
}

// ---- notes ----

TEST(SuggestionNoteText, ComesFromTheDecisionsOfCodeSetDiff) {
  std::vector<records::AnalysisResult> results = {pneumonia("AN1")};
  results[0].suggestions = {proposal("add_sdx", std::nullopt, "E11.9", 0.2),  // selected
                            proposal("add_sdx", std::nullopt, "E119", 0.1),   // the same change again
                            proposal("add_sdx", std::nullopt, "I10"),         // already coded
                            proposal("add_sdx", std::nullopt, "N17.9")};      // not approved
  // Each pair is a result index and a proposal index. Proposal 3 is left out, which makes it the
  // unapproved one.
  const checks::ApprovedDecisions decisions = checks::code_set_diff(results, {{0, 0}, {0, 1}, {0, 2}});
  EXPECT_EQ(suggestion_note_text(0, 0, results, decisions), "");
  // E119 and E11.9 are one code, so the second approval changes nothing and its note names the
  // first. Notes write "->" where change_text writes "→".
  EXPECT_EQ(suggestion_note_text(0, 1, results, decisions),
            "ไม่มีผล (รหัสที่เลือกไว้ทำการเปลี่ยนแปลงนั้นแล้ว) โดย เพิ่มรหัสรอง - -> E11.9");
  // I10 is already in the record, so no other proposal is to blame and the part naming one is left
  // out.
  EXPECT_EQ(suggestion_note_text(0, 2, results, decisions), "ไม่มีผล (รหัสที่เลือกไว้ทำการเปลี่ยนแปลงนั้นแล้ว)");
  EXPECT_EQ(suggestion_note_text(0, 3, results, decisions), "");
  // There is no result 1; an index out of range must give an empty note.
  EXPECT_EQ(suggestion_note_text(1, 0, results, decisions), "");
}

TEST(SuggestionNoteText, NoEffectNamesTheBlockingProposalsCodes) {
  records::Suggestion by = proposal("refine_sdx", "E11", "E11.9");
  EXPECT_EQ(no_effect_note(&by), "ไม่มีผล (รหัสที่เลือกไว้ทำการเปลี่ยนแปลงนั้นแล้ว) โดย ปรับรหัสรอง E11 -> E11.9");
  EXPECT_EQ(no_effect_note(nullptr), "ไม่มีผล (รหัสที่เลือกไว้ทำการเปลี่ยนแปลงนั้นแล้ว)");
}

TEST(SuggestionNoteText, DroppedNotesWithAndWithoutTheProposalChosenInstead) {
  records::Suggestion instead = proposal("add_sdx", std::nullopt, "E11.9", 0.05);
  // The delta is printed with its sign and four decimals, so 0.05 becomes +0.0500.
  EXPECT_EQ(dropped_note("รหัสซ้ำกับรหัสหลัก", &instead),
            "ตัดออกเมื่อรวมกับรหัสที่เลือก: รหัสซ้ำกับรหัสหลัก รหัสที่เลือกไว้แทน: E11.9 (Δ AdjRW +0.0500) "
            "ข้อเสนอนี้จึงไม่ได้เขียนลงแฟ้ม ข้อมูลเดิมคงไว้");
  // With no proposal chosen instead, the note says that this one fails the criteria on its own.
  EXPECT_EQ(dropped_note("รหัสซ้ำกับรหัสหลัก", nullptr),
            "ตัดออกเมื่อรวมกับรหัสที่เลือก: รหัสซ้ำกับรหัสหลัก (ไม่ผ่านเกณฑ์โดยลำพังบนเวชระเบียนนี้) "
            "ข้อเสนอนี้จึงไม่ได้เขียนลงแฟ้ม ข้อมูลเดิมคงไว้");
}

TEST(SuggestionNoteText, SharedEvidenceNotesListTheAlternativesAndTheExportedMark) {
  records::Suggestion selected = proposal("refine_sdx", "J18", "J18.9", -0.05);
  const std::vector<std::string> alternatives = {"J18.0", "J18.1"};
  EXPECT_EQ(shared_evidence_note(selected, false, alternatives),
            "ข้อเสนอสำหรับภาวะเดียวกันใช้หลักฐานร่วมกัน เลือก J18.9 (Δ AdjRW -0.0500, ไม่ได้ส่งออก) "
            "จากข้อที่อนุมัติโดยใช้ Δ AdjRW สูงสุด ถ้าเท่ากันใช้ความเชื่อมั่น ความจำเพาะ และลำดับข้อเสนอ "
            "รหัสทางเลือกที่ไม่ส่งออก: J18.0, J18.1");
  selected.delta_adjrw = 0.05;
  EXPECT_NE(shared_evidence_note(selected, true, alternatives).find("(Δ AdjRW +0.0500, ส่งออกแล้ว)"),
            std::string::npos);
  // Without alternatives there is nothing to explain, so the note is empty even for an exported
  // proposal.
  EXPECT_EQ(shared_evidence_note(selected, true, {}), "");
}

// ---- stay-fix gain ----

checks::StayFixOutcome procedure_fix(std::string an, std::vector<std::string> codes) {
  // The emplace makes the procedure list present before it is filled. An outcome whose list is
  // absent, like evidence_only below, brings no procedures to regroup.
  checks::StayFixOutcome o;
  o.finding.an = std::move(an);
  o.procedures.emplace();
  for (std::string& c : codes) o.procedures->push_back({std::move(c), std::nullopt});
  return o;
}

TEST(StayFixAdjrwGain, IsZeroWithoutAGrouper) {
  std::vector<records::AnalysisResult> results = {pneumonia("AN1")};
  EXPECT_EQ(stay_fix_adjrw_gain(nullptr, results, {}, std::vector{procedure_fix("AN1", {"9672"})}), 0.0);
}

class StayFixAdjrwGainReal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves tables_ null, which SetUp reads as the signal to skip.
    if (std::string_view(KAVRIN_DRG_TABLES).empty()) return;
    auto loaded = grouper::load_grouper_pack();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    tables_ = new grouper::GrouperTables(std::move(loaded).value());
  }
  static void TearDownTestSuite() {
    delete tables_;
    tables_ = nullptr;
  }
  void SetUp() override {
    if (tables_ == nullptr) GTEST_SKIP() << "built without KAVRIN_DRG_TABLES";
  }
  static grouper::GrouperTables* tables_;
};

grouper::GrouperTables* StayFixAdjrwGainReal::tables_ = nullptr;

TEST_F(StayFixAdjrwGainReal, AddsTheGainOfTheFixedProceduresOverTheAppliedProposals) {
  // Pneumonia groups to 04520 (AdjRW 0.5661); with long ventilation (9672)
  // to 04030 (2.5186). Heart failure as principal (I50.0) groups to 05550
  // (0.6831) with or without it.
  std::vector<records::AnalysisResult> results = {pneumonia("AN1"), pneumonia("AN2"), pneumonia("AN3"),
                                                  pneumonia("AN4")};
  // Only AN1 has a proposal, so {0, 0} is the one pair that can change a principal diagnosis here.
  results[0].suggestions = {proposal("change_pdx", "J189", "I500")};
  results[2].record.diagnoses.clear();  // cannot be grouped validly
  checks::StayFixOutcome evidence_only;
  evidence_only.finding.an = "AN4";
  evidence_only.claim_evidence.emplace();
  // AN2 has no fix, AN3 cannot be grouped and AN4 brings no procedures, so any gain below comes
  // from AN1 alone.
  const std::vector<checks::StayFixOutcome> fixes = {procedure_fix("AN1", {"9672"}), procedure_fix("AN3", {"9672"}),
                                                     evidence_only};
  struct Case {
    const char* name;
    checks::PairSet applied;
    double gain;
  };
  // The fix is measured on top of the applied proposals. With none, AN1 rises from 0.5661 to
  // 2.5186, a gain of 1.9525. Once I500 is principal, both groupings give 0.6831 and the gain is
  // 0.
  const Case cases[] = {
      {"NoAppliedProposal", {}, 2.5186 - 0.5661},
      {"AppliedChangeOfPrincipal", {{0, 0}}, 0.0},
      {"IndexBeyondTheProposalsIsSkipped", {{0, 7}}, 2.5186 - 0.5661},
      {"OtherResultsProposalsDoNotCount", {{1, 0}}, 2.5186 - 0.5661},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(stay_fix_adjrw_gain(tables_, results, c.applied, fixes), c.gain, 1e-9) << c.name;
  EXPECT_EQ(stay_fix_adjrw_gain(tables_, results, {}, {}), 0.0);
}

}  // namespace
}  // namespace kavrin::exports
