/*
 * Runs whole admissions through evaluate_equipment against a sealed catalogue and checks which
 * device rows give a finding. The scheme picks a price list and the service date picks the rows in
 * force; a row is then over the listed rate, absent from the list, or without a finding. An absent
 * code is also looked up in the other payer's list, and that result decides the wording. The later
 * tests take single steps apart: the finding's fields, merging, the reading of types and dates,
 * and a catalogue that is refused.
 */
#include "equipment/equipment_evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "equipment/catalog_fixture.h"
#include "equipment/catalog_seal.h"
#include "equipment/embedded_catalog.h"
#include "equipment/equipment_findings_text.h"

namespace kavrin::equipment {
namespace {

using records::Record;
using records::Service;

const std::string kUcBase =
    "บัญชีอัตราค่าบริการสาธารณสุขตามรายการ ปี 2568 ฉบับที่ 2 หมวดอุปกรณ์และอวัยวะเทียม และประกาศ สปสช. "
    "อุปกรณ์และอวัยวะเทียม พ.ศ. 2568";
// Built from kUcBase, which must stay above it: globals of one source file are initialised in the
// order of their definitions.
const std::string kUcAmend4 = kUcBase + " (แก้ไขฉบับล่าสุด 24 เมษายน 2569)";
const std::string kUcFy2570 = "รายการอุปกรณ์และอวัยวะเทียม ปีงบประมาณ 2570 สิทธิ UCS (มีผล 1 ตุลาคม 2569)";
const std::string kCgdBase = "หนังสือกรมบัญชีกลาง ว 751 (28 พฤศจิกายน 2567)";

Service device(std::string code, double rate, std::optional<std::string> date, double qty = 1,
               std::string type = "2") {
  return Service{std::move(type), std::move(code), qty, rate, std::move(date)};
}

// The default discharge date 20260205 matters for a service without its own date, which is then
// judged by that day's rows.
Record admission(std::optional<std::string> inscl, std::vector<Service> services,
                 std::optional<std::string> admit = "20260201",
                 std::optional<std::string> discharge = "20260205") {
  Record r;
  r.an = "AN001";
  r.inscl = std::move(inscl);
  r.admit = std::move(admit);
  r.discharge = std::move(discharge);
  r.services = std::move(services);
  return r;
}

struct Expected {
  std::string title;
  std::string text;
};

// An empty findings list means that the record must give no finding at all.
struct Case {
  const char* label;
  Record record;
  std::vector<Expected> findings;
};

TEST(EquipmentEvaluation, BuiltInCatalogueFindingsAndTheirThaiTexts) {
  const CatalogPin pin = embedded_catalog_pin();
  const std::string name4001 = "อุปกรณ์ตัวอย่าง 4001 (ราคา 1000)";
  const std::string hearing = "เครื่องช่วยฟัง ชนิดนำเสียงผ่านอากาศ";
  // A price may pass the rate by a small tolerance: against 1,000, a price of 1000.005 gives
  // nothing, while 1000.006 is reported and shown as 1,000.01. The service date picks both the
  // price and the cited text. Code 5201 has no price on 20260601, so even 99,999 gives nothing,
  // but on 20261001 the rate is 4,500 again and 5,000 is reported under the next list. A date
  // before the list's coverage, or a scheme without a list, gives nothing either.
  const Case cases[] = {
      {"over the rate", admission("UCS", {device("4001", 1800, "20260210", 2)}),
       {{"อุปกรณ์ราคาเกินอัตรา: ราคา 1,800 บาท อัตราในบัญชีไม่เกิน 1,000 บาท ADP 4001 ×2 " + name4001,
         "รหัสอุปกรณ์ 4001 ราคา 1,800 บาท สูงกว่าอัตราในบัญชีของสิทธิ UCS ตาม" + kUcBase +
             " (แก้ไขฉบับที่ 3, 28 ตุลาคม 2568) ซึ่งกำหนดไว้ไม่เกิน 1,000 บาท"}}},
      {"just over the tolerance", admission("UCS", {device("4001", 1000.006, "20260601")}),
       {{"อุปกรณ์ราคาเกินอัตรา: ราคา 1,000.01 บาท อัตราในบัญชีไม่เกิน 1,000 บาท ADP 4001 ×1 " + name4001,
         "รหัสอุปกรณ์ 4001 ราคา 1,000.01 บาท สูงกว่าอัตราในบัญชีของสิทธิ UCS ตาม" + kUcAmend4 +
             " ซึ่งกำหนดไว้ไม่เกิน 1,000 บาท"}}},
      {"exactly at the rate", admission("UCS", {device("4001", 1000, "20260210")}), {}},
      {"within the tolerance", admission("UCS", {device("4001", 1000.005, "20260210")}), {}},
      {"not in the scheme list, in the other", admission(" ucs ", {device("2502a", 500, "20260210")}),
       {{"อุปกรณ์ไม่ตรงสิทธิ: ADP 2502A ×1 " + hearing,
         "รหัสอุปกรณ์ 2502A ไม่พบในบัญชีสิทธิ UCS ตาม" + kUcBase + " (แก้ไขฉบับที่ 3, 28 ตุลาคม 2568)"}}},
      {"in neither list", admission("WEL", {device("9999", 500, std::nullopt, 0.5)}),
       {{"อุปกรณ์ไม่ตรงสิทธิ: ADP 9999 ×0.5",
         "รหัสอุปกรณ์ 9999 ไม่พบในบัญชี UC ตาม" + kUcBase +
             " (แก้ไขฉบับที่ 3, 28 ตุลาคม 2568) และ CGD (OFC/LGO) ตาม" + kCgdBase + " (สิทธิ WEL)"}}},
      {"no price on that date", admission("UCS", {device("5201", 99999, "20260601")}), {}},
      {"priced again from the next list", admission("UCS", {device("5201", 5000, "20261001")}),
       {{"อุปกรณ์ราคาเกินอัตรา: ราคา 5,000 บาท อัตราในบัญชีไม่เกิน 4,500 บาท ADP 5201 ×1 "
         "ชุดยางรัดเส้นเลือดขอดในหลอดอาหาร (Esophageal variceal band ligator)",
         "รหัสอุปกรณ์ 5201 ราคา 5,000 บาท สูงกว่าอัตราในบัญชีของสิทธิ UCS ตาม" + kUcFy2570 +
             " ซึ่งกำหนดไว้ไม่เกิน 4,500 บาท"}}},
      {"code only in the other payer's list", admission("OFC", {device("0604", 150, "20260210")}),
       {{"อุปกรณ์ไม่ตรงสิทธิ: ADP 0604 ×1", "รหัสอุปกรณ์ 0604 ไม่พบในบัญชีสิทธิ OFC ตาม" + kCgdBase}}},
      {"other list not started", admission("LGO", {device("0604", 150, "20250301")}),
       {{"อุปกรณ์ไม่ตรงสิทธิ: ADP 0604 ×1",
         "รหัสอุปกรณ์ 0604 ไม่พบในบัญชีสิทธิ LGO ตาม" + kCgdBase +
             " บัญชี UC (UCS/WEL) ไม่ครอบคลุมวันที่บริการ"}}},
      {"dated before the coverage start", admission("UCS", {device("9999", 500, "20250608")}), {}},
      {"code dated only from a later list", admission("UCS", {device("1002", 200, "20260930")}),
       {{"อุปกรณ์ไม่ตรงสิทธิ: ADP 1002 ×1",
         "รหัสอุปกรณ์ 1002 ไม่พบในบัญชี UC ตาม" + kUcAmend4 + " และ CGD (OFC/LGO) ตาม" + kCgdBase +
             " (สิทธิ UCS)"}}},
      {"scheme without a list", admission("SSS", {device("9999", 500, "20260210")}), {}},
      {"no scheme", admission(std::nullopt, {device("9999", 500, "20260210")}), {}},
      {"blank scheme", admission(" \u3000", {device("9999", 500, "20260210")}), {}},
  };
  for (const auto& c : cases) {
    auto findings = evaluate_equipment(pin, c.record);
    // ASSERT ends the test on a wrong count, before the index below could run past the shorter
    // list.
    ASSERT_EQ(findings.size(), c.findings.size()) << c.label;
    for (std::size_t i = 0; i < findings.size(); ++i) {
      EXPECT_EQ(format_equipment_finding(findings[i]), c.findings[i].title) << c.label;
      EXPECT_EQ(equipment_findings_text(findings[i]), c.findings[i].text) << c.label;
    }
  }
}

TEST(EquipmentEvaluation, FindingFields) {
  const CatalogPin pin = embedded_catalog_pin();
  auto f = evaluate_equipment(pin, admission("UCS", {device("9999", 1, "20260210", 3)}));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].an, "AN001");
  EXPECT_EQ(f[0].scheme, "UCS");
  // Both labels are filled because the text for a code in no list names the two lists; the
  // over-rate finding further down leaves them empty.
  EXPECT_EQ(f[0].list_label, "UC");
  EXPECT_EQ(f[0].cross_context, CrossListContext::in_no_list);
  EXPECT_EQ(f[0].cross_label, "CGD (OFC/LGO)");
  EXPECT_EQ(f[0].cross_basis, kCgdBase);
  EXPECT_EQ(f[0].quantity, 3);
  EXPECT_FALSE(f[0].over_rate.has_value());
  auto in_cross = evaluate_equipment(pin, admission("UCS", {device("2502A", 1, "20260210")}));
  ASSERT_EQ(in_cross.size(), 1u);
  EXPECT_EQ(in_cross[0].cross_context, CrossListContext::in_cross_list);
  auto over = evaluate_equipment(pin, admission("UCS", {device("4001", 1000.006, "20260210")}));
  ASSERT_EQ(over.size(), 1u);
  // The finding keeps the claimed price unrounded; only the texts show 1,000.01.
  EXPECT_EQ(over[0].over_rate, (OverRate{1000.006, 1000}));
  EXPECT_EQ(over[0].cross_context, CrossListContext::over_rate);
  EXPECT_EQ(over[0].list_label, "");
  EXPECT_EQ(over[0].cross_label, "");
}

TEST(EquipmentEvaluation, RowsMergeByCodeAndKind) {
  const CatalogPin pin = embedded_catalog_pin();
  // Code 4001 is claimed at 1500, 1800, 900 and 1700 against a rate of 1000. The 900 row is within
  // the rate, so its quantity of 5 is left out. The other three merge into one finding with the
  // highest price, 1800, and quantity 1 + 2 = 3, as the NaN quantity adds nothing. The 9999 rows
  // merge separately, also to 3.
  auto f = evaluate_equipment(
      pin, admission("UCS", {device("4001", 1500, "20260210", 1), device("9999", 1, "20260210", 1),
                             device("4001", 1800, "20260210", 2), device("4001", 900, "20260210", 5),
                             device(" 4001 ", 1700, "20260210", NAN), device("9999", 1, "20260210", 2)}));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].code, "4001");
  EXPECT_EQ(f[0].over_rate, (OverRate{1800, 1000}));
  EXPECT_EQ(f[0].quantity, 3);
  EXPECT_EQ(f[1].code, "9999");
  EXPECT_EQ(f[1].quantity, 3);
}

TEST(EquipmentEvaluation, DeviceRowsAndDates) {
  const CatalogPin pin = embedded_catalog_pin();
  auto count = [&](Record r) { return evaluate_equipment(pin, r).size(); };
  // The type is read as a number after trimming, so a plus sign and a leading zero still mean 2.
  for (const char* type : {"2", " 2 ", "+2", "02"}) {
    EXPECT_EQ(count(admission("UCS", {device("9999", 1, "20260210", 1, type)})), 1u) << type;
  }
  // 4294967298 is 2^32 + 2 and would turn into 2 if it were cut to 32 bits, so it must be refused
  // as out of range.
  for (const char* type : {"-2", "2a", "3", "", "+", "4294967298"}) {
    EXPECT_EQ(count(admission("UCS", {device("9999", 1, "20260210", 1, type)})), 0u) << type;
  }
  EXPECT_EQ(count(admission("UCS", {device(" \u00A0", 1, "20260210")})), 0u);
  EXPECT_EQ(count(admission("UCS", {device("4001", NAN, "20260210")})), 0u);
  // An infinite price compares as above any rate, so it needs its own refusal.
  EXPECT_EQ(count(admission("UCS", {device("4001", INFINITY, "20260210")})), 0u);
  // A hyphenated service date gives no date: the discharge date (before the
  // coverage start here) decides.
  EXPECT_EQ(count(admission("UCS", {device("9999", 1, "2026-02-10")}, "20250101", "20250102")), 0u);
  // Only the discharge date differs from the case above, which shows that the admission date,
  // 20250101 in both, does not decide.
  EXPECT_EQ(count(admission("UCS", {device("9999", 1, "2026-02-10")}, "20250101", "20260102")), 1u);
  // Without any date the newest rows apply: 5201 is priced again (4500).
  auto latest = evaluate_equipment(pin, admission("UCS", {device("5201", 4600, std::nullopt)}, std::nullopt, std::nullopt));
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0].basis, kUcFy2570);
  // A day that does not exist is still a date key (were it refused, the
  // discharge date 20260205 would find the price 4500).
  EXPECT_EQ(count(admission("UCS", {device("5201", 4600, "20260532")})), 0u);
  // One day before the price is withdrawn the undated 4500 row still applies, so 4600 is over the
  // rate.
  EXPECT_EQ(count(admission("UCS", {device("5201", 4600, "20260430")})), 1u);
}

TEST(EquipmentEvaluation, InvalidCatalogueGivesNothing) {
  CatalogPin pin = embedded_catalog_pin();
  // The same admission gives a finding under the intact pin, so the empty result comes from
  // refusing the catalogue.
  pin.bundle.price_tolerance = -1;
  EXPECT_TRUE(evaluate_equipment(pin, admission("UCS", {device("9999", 1, "20260210")})).empty());
}

TEST(EquipmentEvaluation, NoCrossCheckList) {
  CatalogBundle b = testing::small_bundle();
  // The cross-check goes before sealing, so the digest covers the changed bundle and the pin
  // verifies.
  b.lists[0].cross_check.reset();
  CatalogPin pin = *seal_catalog(std::move(b), CatalogOrigin::embedded);
  auto f = evaluate_equipment(pin, admission("UCS", {device("3003", 1, "20260210")}));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].cross_context, CrossListContext::no_cross_list);
  EXPECT_EQ(f[0].cross_label, "");
  EXPECT_EQ(f[0].name, "");
  // The basis is joined straight to the Thai word before it, so no space shows even when the basis
  // is in Latin letters.
  EXPECT_EQ(equipment_findings_text(f[0]), "รหัสอุปกรณ์ 3003 ไม่พบในบัญชีสิทธิ UCS ตามuc amendment 3");
}

}  // namespace
}  // namespace kavrin::equipment
