/*
 * Checks the card shown for one admission by comparing its sections as plain title, label and
 * value texts. admission() supplies a full case; tests either edit a copy of it or start from an
 * empty result to isolate a section. Patient details and proposals come first, so they are reached
 * by index, whereas later sections can drop out and are found by title or by being last. The final
 * test covers the date, time and number texts on their own.
 */
#include "exports/patient_card.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrin::exports {
namespace {

// Keys carry no dots although the records write "J18.9" and "96.71", so the card must normalise a
// code before looking it up. I10 has an empty description, while X59 and 99.99 have no entry; in
// each case the bare code is expected.
grouper::CodeTable code_table() {
  grouper::CodeTable codes;
  codes.icd10_desc["J189"] = "Pneumonia, unspecified";
  codes.icd10_desc["E119"] = "Type 2 diabetes mellitus without complications";
  codes.icd10_desc["I10"] = "";
  codes.proc_desc["9671"] = "Continuous invasive mechanical ventilation";
  return codes;
}

// Removes a trailing source tag, like the evidence library's reader text.
std::string strip_tags(std::string_view text) {
  std::string out(text);
  // The cut removes everything from the tag onwards, not just the tag itself.
  if (auto at = out.find(" [src]"); at != std::string::npos) out.erase(at);
  // A text that is nothing but a tag has no space before it, so the search above misses it. It
  // becomes empty, which lets a test check that such a text leaves no trace on the card.
  if (out == "[src]") out.clear();
  return out;
}

// Groups, weights and the difference keep their defaults, which the card shows as "-" and 0.0000.
records::Suggestion proposal(std::string kind, std::optional<std::string> current, std::string proposed) {
  records::Suggestion s;
  s.kind = std::move(kind);
  s.current_code = std::move(current);
  s.proposed_code = std::move(proposed);
  return s;
}

records::AnalysisResult admission() {
  records::AnalysisResult result;
  records::Record& r = result.record;
  r.an = "6700123";
  r.hn = "HN55";
  r.age = 70;
  r.sex = "M";
  // 61.25 is exact in binary and therefore a true tie; the card shows 61.2, the even digit.
  r.adm_w = 61.25;
  r.los = 5;
  // Admission and discharge use different spellings of date and time on purpose; the card shows
  // both as day/month/year with a colon in the time.
  r.admit = "20240101";
  r.discharge = "2024-01-06";
  r.time_adm = " 0930 ";
  r.time_dsc = "14:05";
  r.disch_status = "2";
  r.disch_type = "1";
  r.hcode = "10670";
  r.changwat = "10";
  r.amphur = "01";
  r.inscl = "UCS";
  r.ward = "MED1";
  r.svctype = "IP";
  // Types 1, 2 and 5 have wordings on the card. Type 7 has none, so its number is shown as it
  // stands.
  r.diagnoses = {{"J18.9", 1, std::nullopt}, {"I10", 2, std::nullopt}, {"X59", 5, std::nullopt},
                 {"Z99", 7, std::nullopt}};
  r.procedures = {{"96.71", std::nullopt}, {"99.99", std::nullopt}};
  // A quantity of 0 gives an empty value, and 1.5 keeps its fraction.
  r.drugs = {{"D1", "Ceftriaxone 1 g", 2}, {"D2", "Paracetamol", 0}, {"D3", "Saline", 1.5}};
  // The card adds the charges: 1000.5 + 234.25 gives 1,234.75 from 2 entries.
  r.charges = {{"1", 1000.5, std::nullopt}, {"2", 234.25, std::nullopt}};
  // The first two rows share type and code but differ in quantity and price, so the card must
  // choose between them.
  r.services = {{"2", "7001", 1, 1500, std::nullopt},
                {"2", "7001", 3, 900, std::nullopt},
                {"3", "S1", 0, 0, std::nullopt}};
  result.baseline_drg = "04103";
  result.baseline_rw = 1.23456;
  result.baseline_adjrw = 1.5;
  // A valid baseline, with no grouper failure or rejected data, keeps the warnings section off
  // this card.
  result.baseline_valid = true;
  records::Suggestion add = proposal("add_sdx", std::nullopt, "E11.9");
  add.drg_before = "04103";
  add.drg_after = "04102";
  add.adjrw_before = 1.5;
  add.adjrw_after = 1.71234;
  add.delta_adjrw = 0.21234;
  add.evidence_refs = {"row:DRU:1", "row:LAB:4"};
  // Because the references are not empty, they are shown in place of this text.
  add.evidence = "not shown while refs exist";
  add.rationale = "HbA1c 8.1 [src]";
  add.note = "checked";
  // Both notes are set, so they share one row, separated by a line feed.
  add.analysis_review_note = "found in the chart";
  result.suggestions.push_back(add);
  records::Suggestion refine = proposal("refine_pdx", "J18", "J18.9");
  // Only the difference is set. The card prints -0.0500 next to 0.0000 → 0.0000, which shows that
  // it takes this field as given and does not compute it from the two weights.
  refine.delta_adjrw = -0.05;
  refine.evidence = "CXR";
  result.suggestions.push_back(refine);
  return result;
}

using Rows = std::vector<CardRow>;

TEST(PatientCard, ShowsEverySectionOfAFullAdmissionInOrder) {
  // Without a selection all suggestions are listed.
  const PatientCard card = build_patient_card(admission(), code_table(), std::nullopt, strip_tags);
  const std::vector<CardSection> expected = {
      {"ผู้ป่วยและการ Admit",
       Rows{{"ผู้ป่วย", "ชาย 70 ปี, 61.2 kg"},
            {"AN", "6700123"},
            {"HN", "HN55"},
            {"จังหวัด", "จ.10/01"},
            {"รหัสสถานพยาบาล", "10670"},
            {"สิทธิ", "UCS"},
            {"Admit", "01/01/2024 09:30 → 06/01/2024 14:05 - LOS 5 วัน, ward MED1, SVCTYPE IP"},
            {"การจำหน่าย", "status 2 (กลับบ้าน (รับอนุญาต))"},
            {"ค่ารักษา", "1,234.75 บาท (จาก 2 รายการ CHA)"}}},
      {"ข้อเสนอ (ยืนยันด้วยตัวจัดกลุ่ม)",
       Rows{{"เพิ่มโรคร่วม",
             "→ E11.9 Type 2 diabetes mellitus without complications | DRG 04103 → 04102 | AdjRW 1.5000 → 1.7123 "
             "(+0.2123)"},
            {"หลักฐาน", "row:DRU:1 · row:LAB:4"},
            {"เหตุผล", "HbA1c 8.1"},
            {"หมายเหตุ", "checked\nfound in the chart"},
            {"ปรับรหัสหลักให้เฉพาะเจาะจง",
             "J18 → J18.9 Pneumonia, unspecified | DRG - → - | AdjRW 0.0000 → 0.0000 (-0.0500)"},
            {"หลักฐาน", "CXR"}}},
      {"รหัสวินิจฉัยที่บันทึก (IDX 4 รายการ)",
       Rows{{"J18.9 Pneumonia, unspecified", "หลัก (principal)"},
            {"I10", "โรคร่วม (comorbidity)"},
            {"X59", "สาเหตุภายนอก"},
            {"Z99", "7"}}},
      {"กลุ่มวินิจฉัยก่อนปรับ", Rows{{"DRG", "04103 RW 1.2346 AdjRW 1.5000"}}},
      {"ยา (DRU 3 รายการ)", Rows{{"Ceftriaxone 1 g", "×2"}, {"Paracetamol", ""}, {"Saline", "×1.5"}}},
      {"หัตถการ (IOP 2 รายการ)",
       Rows{{"96.71", "Continuous invasive mechanical ventilation"}, {"99.99", ""}}},
      // The repeated (type, code) row is shown once, with the first row's
      // quantity; the title counts both.
      {"บริการ (ADP 3 รายการ)", Rows{{"[2] 7001", "×1 @1500"}, {"[3] S1", ""}}},
  };
  // Comparing the whole vector makes a missing, extra or misplaced section fail as well as a wrong
  // text.
  EXPECT_EQ(card.sections, expected);
}

// The returned pointer leads into the card's own sections, so it must not be used after the card
// is reassigned or destroyed. It is null when no title starts with the given text.
const CardSection* section(const PatientCard& card, std::string_view title_start) {
  for (const CardSection& s : card.sections)
    if (s.title.starts_with(title_start)) return &s;
  return nullptr;
}

std::vector<std::string> labels(const CardSection& s) {
  std::vector<std::string> out;
  for (const CardRow& r : s.rows) out.push_back(r.label);
  return out;
}

TEST(PatientCard, TheSelectionListsOneSuggestionAndAnEmptyListSaysSo) {
  const records::AnalysisResult full = admission();
  // The selection counts from zero, so 1 picks the refinement and leaves out the addition.
  const PatientCard selected = build_patient_card(full, code_table(), 1, strip_tags);
  EXPECT_EQ(labels(selected.sections[1]), (std::vector<std::string>{"ปรับรหัสหลักให้เฉพาะเจาะจง", "หลักฐาน"}));
  // An index past the end keeps the section but gives it no rows. The sentence saying there are no
  // proposals is kept for an empty list, whatever the selection.
  EXPECT_TRUE(build_patient_card(full, code_table(), 2, strip_tags).sections[1].rows.empty());

  records::AnalysisResult none = admission();
  none.suggestions.clear();
  for (std::optional<std::size_t> selection : {std::optional<std::size_t>(), std::optional<std::size_t>(0)}) {
    const PatientCard card = build_patient_card(none, code_table(), selection, strip_tags);
    EXPECT_EQ(card.sections[1].rows, (Rows{{"ไม่มีข้อเสนอที่เพิ่มหรือแก้ไข", ""}}));
  }
}

TEST(PatientCard, SuggestionRowsFollowTheirTexts) {
  struct Case {
    const char* name;
    records::Suggestion suggestion;
    Rows rows;
  };
  records::Suggestion refine_without_current = proposal("refine_sdx", std::nullopt, "I10");
  records::Suggestion empty_ref = proposal("add_sdx", std::nullopt, "X");
  // One empty reference still counts as a reference, so the evidence text is not used as a
  // substitute; the joined references are empty too, and the evidence row is left out.
  empty_ref.evidence_refs = {""};
  empty_ref.evidence = "ignored: the refs are not empty";
  records::Suggestion plain_evidence = proposal("remove_sdx", "I10", "");
  plain_evidence.evidence = "BP normal";
  // An empty current code is shown as a hyphen, the same as a missing one.
  records::Suggestion review_only = proposal("reorder", "", "X");
  // This note is empty once its tag is stripped, so the review note must stand alone without a
  // line feed before it.
  review_only.note = "[src]";
  review_only.analysis_review_note = "seen";
  // The tail that each suggestion with default figures ends in. It starts with a space of its own,
  // so a removal with no proposed code shows two spaces after its arrow.
  const std::string values = " | DRG - → - | AdjRW 0.0000 → 0.0000 (+0.0000)";
  const Case cases[] = {
      {"RefineWithoutCurrentStartsWithAHyphen", refine_without_current,
       Rows{{"ปรับรหัสรองให้เฉพาะเจาะจง", "- → I10" + values}}},
      {"ASingleEmptyRefGivesNoEvidenceRow", empty_ref, Rows{{"เพิ่มโรคร่วม", "→ X" + values}}},
      {"EvidenceStandsInWithoutRefs", plain_evidence,
       Rows{{"ตัดรหัสรองออก", "I10 → " + values}, {"หลักฐาน", "BP normal"}}},
      {"AReviewNoteAloneHasNoLeadingLineFeed", review_only,
       Rows{{"เรียงลำดับรหัส", "- → X" + values}, {"หมายเหตุ", "seen"}}},
  };
  for (const Case& c : cases) {
    records::AnalysisResult result = admission();
    result.suggestions = {c.suggestion};
    EXPECT_EQ(build_patient_card(result, code_table(), std::nullopt, strip_tags).sections[1].rows, c.rows) << c.name;
  }
}

TEST(PatientCard, DrugRowsStopAtFifteenAndEmptyListsLeaveTheirSectionsOut) {
  records::AnalysisResult result = admission();
  result.record.drugs.clear();
  for (int i = 0; i < 16; ++i) result.record.drugs.push_back({"D", "drug " + std::to_string(i + 1), 1});
  // A null text filter is accepted and suits tests without tagged texts.
  PatientCard card = build_patient_card(result, code_table(), std::nullopt, nullptr);
  const CardSection* drugs = section(card, "ยา (DRU 16 รายการ)");
  ASSERT_NE(drugs, nullptr);
  // Sixteen drugs give fifteen rows and one closing row that counts the remainder, 16 - 15 = 1.
  // The title still states the full number.
  ASSERT_EQ(drugs->rows.size(), 16u);
  EXPECT_EQ(drugs->rows[14], (CardRow{"drug 15", "×1"}));
  EXPECT_EQ(drugs->rows[15], (CardRow{"(และอีก 1 รายการ)", ""}));

  // Exactly fifteen drugs fit, so the last row is a drug and no remainder row follows.
  result.record.drugs.pop_back();
  card = build_patient_card(result, code_table(), std::nullopt, nullptr);
  EXPECT_EQ(section(card, "ยา (DRU 15")->rows.back(), (CardRow{"drug 15", "×1"}));

  result.record.drugs.clear();
  result.record.procedures.clear();
  result.record.services.clear();
  result.record.diagnoses.clear();
  card = build_patient_card(result, code_table(), std::nullopt, nullptr);
  std::vector<std::string> titles;
  for (const CardSection& s : card.sections) titles.push_back(s.title);
  // Drugs, procedures and services vanish with their lists. Diagnoses keep their section, with a
  // count of 0 and a placeholder row.
  EXPECT_EQ(titles, (std::vector<std::string>{"ผู้ป่วยและการ Admit", "ข้อเสนอ (ยืนยันด้วยตัวจัดกลุ่ม)",
                                              "รหัสวินิจฉัยที่บันทึก (IDX 0 รายการ)", "กลุ่มวินิจฉัยก่อนปรับ"}));
  EXPECT_EQ(card.sections[2].rows, (Rows{{"_ไม่มีรายการวินิจฉัย_", ""}}));
}

TEST(PatientCard, PatientRowsForMissingAndOddValues) {
  struct Case {
    const char* name;
    void (*edit)(records::Record&);
    Rows rows;
  };
  // Unset fields such as HN and province give no row, but the admission line remains. Its double
  // spaces come from the missing time: "-", a space, an empty time, then " → ".
  const Case cases[] = {
      {"BareRecord",
       [](records::Record& r) { r = records::Record{}; r.an = "A1"; },
       Rows{{"ผู้ป่วย", "- - ปี"}, {"AN", "A1"}, {"Admit", "-  → -  - LOS 0 วัน"}, {"การจำหน่าย", "status -"},
            {"ค่ารักษา", "0.00 บาท"}}},
      {"OddSexNoWeightEmptyHnAndHcode",
       [](records::Record& r) {
         r = records::Record{};
         r.an = "A2";
         r.sex = "MALE";
         r.age = 3;
         r.adm_w = 0.0;
         // An empty HN drops its row, whereas the empty hospital code set next keeps its row with
         // an empty value.
         r.hn = "";
         r.hcode = "";
         r.changwat = "50";
         r.disch_type = "9";
       },
       Rows{{"ผู้ป่วย", "- 3 ปี"}, {"AN", "A2"}, {"จังหวัด", "จ.50"}, {"รหัสสถานพยาบาล", ""},
            {"Admit", "-  → -  - LOS 0 วัน"}, {"การจำหน่าย", "status - (เสียชีวิต)"}, {"ค่ารักษา", "0.00 บาท"}}},
  };
  for (const Case& c : cases) {
    records::AnalysisResult result;
    c.edit(result.record);
    EXPECT_EQ(build_patient_card(result, code_table(), std::nullopt, nullptr).sections[0].rows, c.rows) << c.name;
  }
  // Sex is matched exactly, so a lower-case "m" is as unknown as "1" and gives a hyphen.
  for (const auto& [sex, text] : {std::pair{"1", "-"}, std::pair{"m", "-"}, std::pair{"F", "หญิง"}}) {
    records::AnalysisResult result;
    result.record.sex = sex;
    EXPECT_EQ(build_patient_card(result, code_table(), std::nullopt, nullptr).sections[0].rows[0].value,
              std::string(text) + " - ปี");
  }
  // A type without a wording is shown as its raw code in brackets.
  for (const auto& [type, text] : {std::pair{"7", "status - (7)"}, std::pair{"10", "status - (10)"},
                                   std::pair{"2", "status - (กลับบ้าน (ขัดคำสั่งแพทย์))"}}) {
    records::AnalysisResult result;
    result.record.disch_type = type;
    // Index 3 is the discharge row here because the bare record yields just patient, AN and
    // admission before it.
    EXPECT_EQ(build_patient_card(result, code_table(), std::nullopt, nullptr).sections[0].rows[3].value, text);
  }
}

TEST(PatientCard, WarningsComeInTheirOrder) {
  records::AnalysisResult result;
  result.baseline_valid = false;
  result.grouper_failed = true;
  result.grouper_error = "pack missing";
  // The first parts are joined into the label with " | ", and an empty one still takes its place,
  // hence the trailing separator. Empty second parts are skipped in the value, which ends with the
  // fixed instruction.
  result.data_rejected = {{"identifier", ""}, {"size", "too many rows"}, {"", "x"}};
  const PatientCard card = build_patient_card(result, code_table(), std::nullopt, nullptr);
  ASSERT_EQ(card.sections.back().title, "คำเตือน");
  // The grouper's failure has a row of its own, so the first row keeps the general wording instead
  // of repeating "pack missing".
  EXPECT_EQ(card.sections.back().rows,
            (Rows{{"จัดกลุ่ม DRG ไม่สำเร็จ", "ไม่มี DRG ฐาน จึงไม่มีข้อเสนอสำหรับรายนี้"},
                  {"ตัวจัดกลุ่มขัดข้องสำหรับรายนี้", "pack missing"},
                  {"ข้อมูลไม่ผ่านการตรวจ: identifier | size | ",
                   "too many rows | x | ส่งวิเคราะห์ไม่ได้ แก้ไขแฟ้มแล้วเริ่มงานใหม่"}}));

  result.baseline_valid = true;
  result.grouper_failed = false;
  // With no detail text at all, the value is the instruction alone, without a separator before it.
  result.data_rejected = {{"identifier", ""}};
  EXPECT_EQ(build_patient_card(result, code_table(), std::nullopt, nullptr).sections.back().rows,
            (Rows{{"ข้อมูลไม่ผ่านการตรวจ: identifier", "ส่งวิเคราะห์ไม่ได้ แก้ไขแฟ้มแล้วเริ่มงานใหม่"}}));
  result.data_rejected.clear();
  EXPECT_NE(build_patient_card(result, code_table(), std::nullopt, nullptr).sections.back().title, "คำเตือน");
}

// The card of an admission that could not be grouped says why, as the
// workbook's sheet does, where it once said only "no baseline DRG".
TEST(PatientCard, AnAdmissionNotGroupedCarriesItsCause) {
  records::AnalysisResult result;
  result.record.admit = "20240224";
  result.record.discharge = "20240301";
  result.record.age = 40;
  result.record.diagnoses = {{"A09", 1, std::nullopt}};
  // An error text without the failed flag becomes the cause in the single warning row; it does not
  // add the row about a grouper breakdown.
  result.grouper_error = "Err 2: invalid principal diagnosis";
  EXPECT_EQ(build_patient_card(result, code_table(), std::nullopt, nullptr).sections.back().rows,
            (Rows{{"จัดกลุ่ม DRG ไม่สำเร็จ", "ตัวจัดกลุ่มแจ้ง Err 2: invalid principal diagnosis"}}));
  result.record.discharge = "25670301";
  // The grouper also complains about the date, but the card's own wording for a Buddhist-era year
  // takes precedence.
  result.grouper_error = "DATEDSC 25670301 looks like a Buddhist-era year";
  EXPECT_EQ(build_patient_card(result, code_table(), std::nullopt, nullptr).sections.back().rows,
            (Rows{{"จัดกลุ่ม DRG ไม่สำเร็จ", "วันที่จำหน่าย (DATEDSC) 25670301 เป็นปีพุทธศักราช ต้องเป็นปีคริสต์ศักราช"}}));
}

TEST(CardTexts, DatesTimesAndNumbers) {
  // 30 February does not exist, so both spellings of it are returned unchanged. A missing date
  // gives a hyphen, while an empty one stays empty.
  const std::pair<std::optional<std::string>, const char*> dates[] = {
      {std::nullopt, "-"},         {"20240131", "31/01/2024"}, {"2024-01-31", "31/01/2024"},
      {"31/01/2024", "31/01/2024"}, {"20240230", "20240230"},  {"2024-02-30", "2024-02-30"},
      {"", ""},
  };
  for (const auto& [value, text] : dates) EXPECT_EQ(card_date_text(value), text) << value.value_or("none");
  // Four plain digits get a colon after trimming; three digits or a full-width digit leave the
  // text as it was. Unlike a date, a missing time gives an empty text.
  const std::pair<std::optional<std::string>, const char*> times[] = {
      {std::nullopt, ""}, {" 0930 ", "09:30"}, {"930", "930"}, {"09:30", "09:30"}, {"09３0", "09３0"}, {" ", ""},
  };
  for (const auto& [value, text] : times) EXPECT_EQ(card_time_text(value), text) << value.value_or("none");
  // Whole values lose their decimals, fractions keep the digits they need, and neither 1e15 nor
  // 1e-7 falls back to an exponent.
  const std::pair<double, const char*> numbers[] = {
      {2, "2"}, {-3, "-3"}, {1.5, "1.5"}, {0.25, "0.25"}, {0.1, "0.1"}, {1e15, "1000000000000000"},
      {1e-7, "0.0000001"}, {123456789.125, "123456789.125"},
  };
  for (const auto& [value, text] : numbers) EXPECT_EQ(card_number_text(value), text) << value;
}

}  // namespace
}  // namespace kavrin::exports
