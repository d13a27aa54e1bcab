// Admissions grouped with the real Thai DRG 6.3 tables through the special
// DC rules (deliveries and burns), each worked out by hand from the tables:
// the deciding rows are named beside each case. Without complication
// weights in these tables every PCL is 0, so the DRG is the DC with the
// digit of its pcl_band row for pcl 0.
#include <gtest/gtest.h>

#include "grouper/pack_testutil.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"

namespace kavrin::grouper {
namespace {

struct RulesAdmission {
  const char* name;
  const char* sex;
  std::int64_t age;
  std::vector<std::string> dx;  // first is the principal
  std::vector<std::string> procedures;
  std::int64_t los;
  const char* drg;
};

class RealTablesRules : public testing::NeedsRealTables<::testing::TestWithParam<RulesAdmission>> {};

TEST_P(RealTablesRules, GroupsToTheWorkedOutDrg) {
  const RulesAdmission& a = GetParam();
  GroupCase c;
  c.age = a.age;
  if (a.sex) c.sex = std::string(a.sex);
  c.disch_type = "1";
  c.los = a.los;
  for (std::size_t i = 0; i < a.dx.size(); ++i) c.diagnoses.push_back({a.dx[i], i == 0 ? 1 : 2});
  c.procedures = a.procedures;
  GroupResult r = group(c, *testing::real_tables());
  EXPECT_TRUE(r.valid) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.drg, a.drg);
}

// c63i10: O800, O820, O842 are MDC 14 PDC 14A; O244 MDC 14 PDC 14B; T203
// MDC 22 PDC 22B; T312 MDC 22 PDC 22A. c63proc: 741 and 740 caesarean
// (procgr 3); 6629 tubal (procgr 3); 7079 in the vaginal delivery list
// (procgr 2); 733 procgr 0. rep (14, 14A) gives the medical DC 1450, so
// the delivery rule decides before any surgical path. pcl_band pcl 0:
// 1401 -> 0, 1402 -> 0, 1407 -> 0, 1408 -> 9, 1450 -> 0, 2652 -> 9,
// 2250 -> 0, 2251 -> 0.
INSTANTIATE_TEST_SUITE_P(
    Deliveries, RealTablesRules,
    ::testing::Values(
        // Vaginal code, no procedure: 1450.
        RulesAdmission{"VaginalNoProcedure", "F", 25, {"O800"}, {}, 3, "14500"},
        // 733 is in the other obstetric list, class 0: 1408.
        RulesAdmission{"VaginalWithOtherObstetric", "F", 25, {"O800"}, {"733"}, 3, "14089"},
        // Caesarean code and procedure 741: 1401.
        RulesAdmission{"Caesarean", "F", 30, {"O820"}, {"741"}, 4, "14010"},
        // O842 counts as a caesarean finding: 1401 with 740.
        RulesAdmission{"CaesareanByO842", "F", 30, {"O842"}, {"740"}, 4, "14010"},
        // Caesarean procedure without a caesarean code: 2652.
        RulesAdmission{"CaesareanWithoutCode", "F", 28, {"O800"}, {"741"}, 3, "26529"},
        // Caesarean code without a caesarean procedure: 2652.
        RulesAdmission{"CaesareanCodeWithoutProcedure", "F", 28, {"O820"}, {}, 3, "26529"},
        // Tubal ligation after a vaginal delivery: 1407.
        RulesAdmission{"TubalLigation", "F", 33, {"O800"}, {"6629"}, 2, "14070"},
        // Vaginal delivery procedure 7079: 1402.
        RulesAdmission{"VaginalDeliveryProcedure", "F", 22, {"O800"}, {"7079"}, 2, "14020"},
        // The principal is a delivery and another MDC 14 code is beside it: 2652.
        RulesAdmission{"DeliveryWithAnotherPregnancyCode", "F", 27, {"O800", "O244"}, {}, 3, "26529"}));

// rep (22, 22B) gives 2251 and (22, 22A) 2250, both burn DCs: burn_dc
// decides. Without procedures the medical choice is final.
INSTANTIATE_TEST_SUITE_P(
    Burns, RealTablesRules,
    ::testing::Values(
        // Grade 1 (22B), no 8622: 2251.
        RulesAdmission{"PartialBurn", "M", 40, {"T203"}, {}, 5, "22510"},
        // Grade 2 (22A), no 8622: 2250.
        RulesAdmission{"FullBurn", "M", 40, {"T312"}, {}, 5, "22500"},
        // A 22A code given only as a secondary code makes the grade 2.
        RulesAdmission{"FullBurnAsSecondary", "M", 40, {"T203", "T312"}, {}, 5, "22500"}));

}  // namespace
}  // namespace kavrin::grouper
