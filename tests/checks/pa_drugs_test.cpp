/*
 * Tests the path from the built-in drug list to the text shown for a case. The list text is parsed
 * into catalogue entries, search words are taken from each entry name, and the drug rows of a
 * record are matched against those words and summed into lines. A line carries the entries it
 * matched, and the label tests choose a text from such entries. Expected results name entries by
 * id, so they depend on the order and content of the built-in list.
 */
#include "checks/pa_drugs.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "checks/checks_testutil.h"

namespace kavrin::checks {
namespace {

// Pins the text compiled into the program to the asset file byte for byte, so an edit to the asset
// has to come with new values for the size, the entry count and the sampled entries here.
TEST(PaDrugCatalog, BuiltInListHasItsExactBytesAndEntries) {
  EXPECT_EQ(pa_drug_list_text().size(), 7333u);
  EXPECT_EQ(pa_drug_list_text().back(), '\n');
  EXPECT_EQ(testing::read_file(std::string(KAVRIN_SOURCE_DIR) + "/assets/pa_drugs.json"), pa_drug_list_text());
  std::vector<CatalogDrug> list = pa_drug_catalog();
  ASSERT_EQ(list.size(), 27u);
  // Ids run from 1 without gaps, so entry n sits at index n - 1. The label test below relies on
  // this when it picks entries by id.
  for (std::uint32_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].id, i + 1);
  EXPECT_EQ(list[0], (CatalogDrug{1, "[ns:PA]SECUKINUMAB (R) INJ.", "150 mg./1", "prefill pen(1.0 ml.)",
                                  "ยาRDPA (ว 166) ยาRDPA (ว 166) ยาRDPA, ยา DDPA ตาม ว 768"}));
  EXPECT_EQ(list[6].name, "[ns:PA]ADALIMUMAB INJ.(R)");
  EXPECT_EQ(list[6].notes, std::nullopt);
  EXPECT_EQ(list[26], (CatalogDrug{27, "[ns:ned:PA]PERTUZUMAB INJ.(Perjeta)", "30 mg./ml.", "Vial",
                                   "OCPA ว 278 ว 34 b OCPA ว 278"}));
}

// A list without drugs, an entry without a unit and a repeated key are each refused. An unknown
// key such as extra is ignored, and missing notes are stored as no value, not as empty text.
TEST(ParsePaDrugList, Errors) {
  EXPECT_FALSE(parse_pa_drug_list(R"({"currency":"THB"})").ok());
  EXPECT_FALSE(parse_pa_drug_list(R"({"drugs":[{"id":1,"name":"a","strength":"b"}]})").ok());
  EXPECT_FALSE(parse_pa_drug_list(R"({"drugs":[],"drugs":[]})").ok());
  auto ok = parse_pa_drug_list(R"({"drugs":[{"id":3,"name":"a","strength":"b","unit":"c","extra":1}]})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->front(), (CatalogDrug{3, "a", "b", "c", std::nullopt}));
}

TEST(PaNameWords, BuiltInExamples) {
  std::vector<CatalogDrug> list = pa_drug_catalog();
  using W = std::vector<std::string>;
  EXPECT_EQ(pa_name_words(list[1].name), (W{"REMICADE", "INFLIXIMAB"}));
  EXPECT_EQ(pa_name_words(list[2].name), (W{"BENDAMUSTINE"}));
  EXPECT_EQ(pa_name_words(list[4].name), (W{"ENBREL", "ETANERCEPT"}));
  EXPECT_EQ(pa_name_words(list[7].name), (W{"RITUXIMAB"}));
  EXPECT_EQ(pa_name_words(list[13].name), (W{"OLUMIANT", "BARICITINIB"}));
  EXPECT_EQ(pa_name_words(list[16].name), (W{"IMATINIB"}));
  EXPECT_EQ(pa_name_words(list[23].name), (W{"BORTEZOMIB"}));
  // The closed, unnested group (ab) gives its word in upper case. The nested group and the one
  // that never closes give nothing, and the text outside the parentheses is too short to count.
  EXPECT_EQ(pa_name_words("A((inner)) (ab) ) x(Zy"), (W{"AB"}));
  // The bracketed tag is skipped, AB is too short, and ABCD1 is dropped because it contains a
  // digit, which leaves ABCDE.
  EXPECT_EQ(pa_name_words("[x]12 AB ABCD1 ABCDE"), (W{"ABCDE"}));
}

// Runs one drug name through the whole matching path and returns the ids of the entries it hit, in
// the order pa_drug_lines reports them. The amount is 1.0 because a row without a positive amount
// would yield no line.
std::vector<std::uint32_t> match_ids(std::string_view name) {
  records::AnalysisResult r;
  r.record.an = "A1";
  r.record.drugs = {{"D1", std::string(name), 1.0}};
  std::vector<CatalogDrug> list = pa_drug_catalog();
  std::vector<PaDrugLine> lines = pa_drug_lines(r, list);
  std::vector<std::uint32_t> ids;
  for (const auto& line : lines)
    for (const auto& m : line.matches) ids.push_back(m.id);
  return ids;
}

// A catalogue word may be followed directly by a strength: digits, or digits and MG. Other letters
// glued to the word break the match, so ADALIMUMAB40MG finds entry 7 while ADALIMUMABX,
// ADALIMUMABMG and ADALIMUMAB40MGX find nothing. A word shared by two entries returns both.
TEST(PaDrugLines, NameMatching) {
  using Ids = std::vector<std::uint32_t>;
  const struct {
    const char* name;
    Ids ids;
  } cases[] = {
      {"ADALIMUMAB40MG", {7}},       {"adalimumab40", {7}},     {"ADALIMUMAB 40 MG", {7}},
      {"ADALIMUMABX", {}},           {"ADALIMUMAB40MGX", {}},   {"ADALIMUMAB40MG1", {}},
      {"ADALIMUMABMG", {}},          {"HUMIRA 40 MG", {}},      {"ERLOTINIB 150 MG TAB", {18, 19}},
      {"Rituximab 500mg/50ml", {8, 25}}, {"Bortezomib (Kabi) 3.5 mg", {24}}, {"KABI", {}},
      {"ยาไทยล้วน", {}},              {"Enbrel 25mcg", {5}},     {"Lenvima", {9, 21}},
  };
  for (const auto& c : cases) EXPECT_EQ(match_ids(c.name), c.ids) << c.name;
}

// Rows join when code and name agree after trimming and ignoring case, so the first two E1 rows
// give 30 + 30 = 60. The rows with 0, -5 and NaN add nothing; a NaN let into the sum would spoil
// the total. E2 stays apart because its code differs, and paracetamol matches no entry and gets no
// line.
TEST(PaDrugLines, GroupsByTrimmedNameAndCode) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  records::AnalysisResult r;
  r.record.an = "A1";
  r.record.drugs = {{"E1", "Erlotinib 150 mg", 30},  {"E1", " ERLOTINIB 150 MG ", 30}, {"E2", "Erlotinib 150 mg", 10},
                    {"E1", "Erlotinib 150 mg", 0},   {"E1", "Erlotinib 150 mg", -5},   {"E1", "Erlotinib 150 mg", nan},
                    {"P1", "Paracetamol", 3},        {"P1", "paracetamol", 4}};
  std::vector<CatalogDrug> list = pa_drug_catalog();
  std::vector<PaDrugLine> lines = pa_drug_lines(r, list);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].an, "A1");
  EXPECT_EQ(lines[0].code, "E1");
  // The line shows the name as the first row of the group wrote it.
  EXPECT_EQ(lines[0].name, "Erlotinib 150 mg");
  EXPECT_EQ(lines[0].total, 60);
  EXPECT_EQ(lines[0].matches.size(), 2u);  // entries 18 and 19
  EXPECT_EQ(lines[1].code, "E2");
  EXPECT_EQ(lines[1].total, 10);
  EXPECT_EQ(format_dru_line(lines[0]), "DRU: Erlotinib 150 mg ×60");
  // The total prints in its shortest plain form: no decimals for a whole number, and no exponent
  // even at 1e15.
  lines[0].total = 2.5;
  EXPECT_EQ(format_dru_line(lines[0]), "DRU: Erlotinib 150 mg ×2.5");
  lines[0].total = 1e15;
  EXPECT_EQ(format_dru_line(lines[0]), "DRU: Erlotinib 150 mg ×1000000000000000");
}

TEST(PaDrugLines, ClaimEvidenceWithoutDrugsGivesNoLines) {
  records::AnalysisResult r;
  r.record.drugs = {{"E1", "Erlotinib", 30}};
  // Claim evidence takes the place of the record's own drug list as soon as it is present, even
  // with no drugs in it, so the Erlotinib row above no longer counts.
  r.record.claim_evidence = records::ClaimEvidence{};
  std::vector<CatalogDrug> list = pa_drug_catalog();
  EXPECT_TRUE(pa_drug_lines(r, list).empty());
  records::ClaimDrug d;
  d.code = "X";
  d.name = "Gefitinib 250mg";
  d.amount = 28;
  r.record.claim_evidence->drugs.push_back(d);
  auto lines = pa_drug_lines(r, list);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].matches.front().id, 16u);
}

// Entries that share one label give that label, while entries with different labels, such as 8 and
// 25, give a general text that asks for the items and conditions to be checked.
TEST(PaCheckLabel, SameOrMixedLabels) {
  std::vector<CatalogDrug> list = pa_drug_catalog();
  auto pick = [&](std::vector<int> ids) {
    std::vector<CatalogDrug> out;
    for (int id : ids) out.push_back(list[id - 1]);
    return out;
  };
  EXPECT_EQ(pa_check_label({}), "ตรวจสอบการอนุมัติ PA");
  EXPECT_EQ(pa_check_label(pick({18, 19})), "ตรวจสอบการอนุมัติ OCPA และราคาเบิก");
  EXPECT_EQ(pa_check_label(pick({8, 25})), "ยา PA ตรวจสอบรายการยาและเงื่อนไขเบิก");
  EXPECT_EQ(pa_check_label(pick({7})), "ตรวจสอบการอนุมัติ PA");
  EXPECT_EQ(pa_check_label(pick({3, 12})), "ตรวจสอบเงื่อนไขเบิกนอก DRG และราคาเบิก");
  // An id that no built-in entry has falls back to the same label as an empty list.
  CatalogDrug outside = list[0];
  outside.id = 99;
  EXPECT_EQ(pa_check_label(std::vector<CatalogDrug>{outside}), "ตรวจสอบการอนุมัติ PA");
}

}  // namespace
}  // namespace kavrin::checks
