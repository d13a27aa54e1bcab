/*
 * Checks the wording of findings without running an evaluation: amounts in baht, the ADP line, and
 * the sentence in its parts and as flat text. A finding is filled by hand, its cross_context picks
 * the sentence, and equipment_findings splits that into plain and cited parts. The flat text joins
 * the same parts and puts the Thai word for "according to" between a cited label and its basis.
 */
#include "equipment/equipment_findings_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "equipment/money.h"

namespace kavrin::equipment {
namespace {

TEST(FormatBaht, Amounts) {
  struct Case {
    double amount;
    const char* text;
  };
  // Amounts are rounded to hundredths and lose their decimals when these are zero, so 999.995
  // gives 1,000 and -0.004 gives 0 without a sign. In binary, 2.675 times 100 is 267.5 and rounds
  // up, but 1.005 times 100 falls just below 100.5 and rounds down. For 1e17 the hundredths stop
  // at the largest 64-bit integer.
  const Case cases[] = {{1234567.891, "1,234,567.89"}, {1234, "1,234"}, {1000000, "1,000,000"},
                        {12.3, "12.30"},   {0.5, "0.50"},   {0.004, "0"},  {-0.004, "0"},
                        {-0.3, "-0.30"},   {-1500, "-1,500"}, {2.675, "2.68"}, {1.005, "1"},
                        {999.995, "1,000"}, {NAN, "0"},      {100, "100"},  {1e17, "92,233,720,368,547,758.07"}};
  for (const auto& c : cases) EXPECT_EQ(format_baht(c.amount), c.text) << c.amount;
}

EquipmentFinding not_listed(CrossListContext context) {
  EquipmentFinding f;
  f.code = "9999";
  f.scheme = "UCS";
  f.basis = "B";
  f.list_label = "UC";
  f.cross_context = context;
  f.cross_label = "CGD (OFC/LGO)";
  f.cross_basis = "C";
  f.quantity = 2;
  return f;
}

TEST(FindingTexts, AdpLineQuantities) {
  EquipmentFinding f = not_listed(CrossListContext::no_cross_list);
  struct Case {
    double q;
    const char* line;
  };
  // Whole quantities print without decimals or an exponent, even 1e20, which no 64-bit integer can
  // hold.
  const Case cases[] = {{2, "ADP 9999 ×2"},     {2.5, "ADP 9999 ×2.5"}, {0, "ADP 9999 ×0"},
                        {-3, "ADP 9999 ×-3"},   {1e15, "ADP 9999 ×1000000000000000"},
                        {1e20, "ADP 9999 ×100000000000000000000"}, {0.1, "ADP 9999 ×0.1"}};
  for (const auto& c : cases) {
    f.quantity = c.q;
    EXPECT_EQ(format_adp_line(f), c.line) << c.q;
  }
  f.quantity = 1;
  f.name = "ชื่อ";
  EXPECT_EQ(format_adp_line(f), "ADP 9999 ×1 ชื่อ");
}

TEST(FindingTexts, PartsByKind) {
  using P = std::vector<FindingPart>;
  EXPECT_EQ(equipment_findings(not_listed(CrossListContext::in_cross_list)),
            (P{FindingText{"รหัสอุปกรณ์ 9999 ไม่พบในบัญชีสิทธิ "}, FindingCited{"UCS", "B"}}));
  // Finding the code in the other list changes the context but not the sentence.
  EXPECT_EQ(equipment_findings(not_listed(CrossListContext::no_cross_list)),
            equipment_findings(not_listed(CrossListContext::in_cross_list)));
  EXPECT_EQ(equipment_findings(not_listed(CrossListContext::cross_list_not_started)),
            (P{FindingText{"รหัสอุปกรณ์ 9999 ไม่พบในบัญชีสิทธิ "}, FindingCited{"UCS", "B"},
               FindingText{" บัญชี CGD (OFC/LGO) ไม่ครอบคลุมวันที่บริการ"}}));
  // With two lists to cite, the list labels replace the scheme, which moves to the closing
  // brackets.
  EXPECT_EQ(equipment_findings(not_listed(CrossListContext::in_no_list)),
            (P{FindingText{"รหัสอุปกรณ์ 9999 ไม่พบในบัญชี "}, FindingCited{"UC", "B"}, FindingText{" และ "},
               FindingCited{"CGD (OFC/LGO)", "C"}, FindingText{" (สิทธิ UCS)"}}));
  EquipmentFinding over = not_listed(CrossListContext::over_rate);
  over.over_rate = OverRate{1234.5, 1000};
  // An empty basis still keeps its cited part, so the number and order of parts do not depend on
  // it.
  over.basis = "";
  EXPECT_EQ(equipment_findings(over),
            (P{FindingText{"รหัสอุปกรณ์ 9999 ราคา 1,234.50 บาท สูงกว่าอัตราในบัญชีของสิทธิ "},
               FindingCited{"UCS", ""}, FindingText{" ซึ่งกำหนดไว้ไม่เกิน 1,000 บาท"}}));
  EXPECT_EQ(equipment_findings_text(over),
            "รหัสอุปกรณ์ 9999 ราคา 1,234.50 บาท สูงกว่าอัตราในบัญชีของสิทธิ UCS ตาม ซึ่งกำหนดไว้ไม่เกิน 1,000 บาท");
  EXPECT_EQ(format_equipment_finding(not_listed(CrossListContext::in_no_list)), "อุปกรณ์ไม่ตรงสิทธิ: ADP 9999 ×2");
}

}  // namespace
}  // namespace kavrin::equipment
