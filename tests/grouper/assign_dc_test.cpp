// The DC assignment cascade on synthetic tables: the order of the pre-MDC
// rules, multiple trauma, newborns, the age point of the medical lookup and
// the built-in medical adjustments.
#include <gtest/gtest.h>

#include "group_testutil.h"
#include "grouper/assign_mdc_dc.h"
#include "grouper/group_context.h"

namespace kavrin::grouper {
namespace {

using testing::adult_case;
using testing::TablesBuilder;

std::string dc_of(const GrouperTables& t, const GroupCase& c) {
  GroupContext ctx = build_group_context(c, t);
  return assign_mdc_dc(t, ctx, principal_code(c), std::nullopt, std::nullopt).dc;
}

GroupCase with_los(GroupCase c, std::int64_t los) {
  c.los = los;
  c.admit.reset();  // the stay is then the given los
  return c;
}

TEST(PreMdc, RulesComeFirstAndInOrder) {
  TablesBuilder b;
  for (const char* p : {"301", "3121", "4240", "0401", "311", "9672", "9999"}) b.proc(p);
  b.icd("C101", "03", "3A");
  b.icd("C01", "03", "3A");
  b.icd("Z930", "23", "23A");
  b.icd("J189", "04", "4C");
  b.medical("J189", "0452");
  b.medical("Z930", "2350");
  const GrouperTables t = b.finish();
  // C101 (the 0009 list) with 301, even for a newborn.
  GroupCase newborn = adult_case("C101", {}, {"301"});
  newborn.age.reset();
  newborn.age_days = 5;
  newborn.adm_w = 3000;
  EXPECT_EQ(dc_of(t, newborn), "0009");
  // C01 with 3121 (tracheostomy) and 4240 (in both later lists).
  EXPECT_EQ(dc_of(t, with_los(adult_case("C01", {}, {"3121", "4240"}), 21)), "0006");
  EXPECT_EQ(dc_of(t, with_los(adult_case("C01", {}, {"3121", "4240"}), 22)), "0012");
  EXPECT_EQ(dc_of(t, with_los(adult_case("C01", {}, {"3121", "0401"}), 21)), "0007");
  // Tracheostomy 311 on a long stay without a 0012 procedure.
  EXPECT_EQ(dc_of(t, with_los(adult_case("J189", {}, {"311", "9672"}), 22)), "0010");
  EXPECT_EQ(dc_of(t, with_los(adult_case("J189", {}, {"311", "9999"}), 22)), "0011");
  EXPECT_EQ(dc_of(t, with_los(adult_case("J189", {}, {"311"}), 21)), "0452");
  // A dependence code: only a long stay with 0012 or 9672 procedures.
  EXPECT_EQ(dc_of(t, with_los(adult_case("Z930"), 30)), "2350");
  EXPECT_EQ(dc_of(t, with_los(adult_case("Z930", {}, {"9672"}), 30)), "0013");
  EXPECT_EQ(dc_of(t, with_los(adult_case("Z930", {}, {"9672"}), 10)), "2350");
}

struct TraumaCase {
  const char* name;
  std::vector<std::string> sdx;
  std::vector<std::string> procedures;
  const char* dc;
};

TEST(MultipleTrauma, SitesDecideTheDc) {
  TablesBuilder b;
  b.icd("S7200", "08", "8B").trauma = "3";
  b.icd("S270", "04", "4J").trauma = "1";
  b.icd("S360", "06", "6A").trauma = "2";
  b.icd("R69", "23", "23D").trauma = "N";
  b.medical("S7200", "0850");
  b.medical("R69", "2350");
  const char* sites[] = {"A", "D", "E", "G"};
  for (const char* s : sites) b.proc(std::string("P") + s, 2).site = s;
  const GrouperTables t = b.finish();
  const std::vector<TraumaCase> cases{
      {"one trauma code", {}, {}, "0850"},
      {"two trauma codes, no site", {"S270"}, {}, "2450"},
      {"sites D and E", {}, {"PD", "PE"}, "2405"},
      {"sites A and E", {}, {"PA", "PE"}, "2405"},
      {"sites D and A", {}, {"PD", "PA"}, "2401"},
      {"sites D and G", {}, {"PD", "PG"}, "2401"},
      // Site A alone (with another code's trauma): 2450 replaced by the
      // site's DC from the built-in table, A -> 2411.
      {"site A", {"S270"}, {"PA"}, "2411"},
  };
  for (const TraumaCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(dc_of(t, adult_case("S7200", tc.sdx, tc.procedures)), tc.dc);
  }
  // Principal trauma "N" is never multiple trauma.
  EXPECT_EQ(dc_of(t, adult_case("R69", {"S270", "S360"})), "2350");
}

struct NewbornCase {
  const char* name;
  std::int64_t age_days;
  double kg;
  const char* disch;
  std::int64_t los;
  std::vector<std::string> procedures;
  const char* dc;
  std::int64_t level;
};

TEST(Newborn, ClassAndWeightChooseTheDc) {
  TablesBuilder b;
  b.icd("P220", "15", "");
  b.proc("9390");
  b.surg("15", "", "9390", "1510");  // class 1
  b.weight("1506", "P220", 4);
  const GrouperTables t = b.finish();
  const std::vector<NewbornCase> cases{
      {"class 0, 3 kg", 3, 3.0, "1", 3, {}, "1554", 0},
      {"class 0, 2.49 kg", 3, 2.49, "1", 3, {}, "1553", 0},
      {"class 0, died", 3, 3.0, "9", 3, {}, "1555", 0},
      {"class 0, transferred within 5 days", 3, 3.0, "4", 5, {}, "1550", 0},
      {"class 0, transferred after 6 days", 3, 3.0, "4", 6, {}, "1554", 0},
      {"class 1, 0.99 kg", 3, 0.99, "1", 3, {"9390"}, "1504", 9},
      {"class 1, 1.0 kg", 3, 1.0, "1", 3, {"9390"}, "1506", 3},  // weight 4, less one
      {"28 days: weight 99", 28, 0.5, "1", 3, {}, "1554", 0},
  };
  for (const NewbornCase& nc : cases) {
    SCOPED_TRACE(nc.name);
    GroupCase c = with_los(adult_case("P220", {}, nc.procedures), nc.los);
    c.age.reset();
    c.age_days = nc.age_days;
    c.adm_w = nc.kg;
    c.disch_type = nc.disch;
    GroupContext ctx = build_group_context(c, t);
    DcChoice d = assign_mdc_dc(t, ctx, "P220", std::nullopt, std::nullopt);
    EXPECT_EQ(d.dc, nc.dc);
    EXPECT_EQ(d.level, nc.level);
  }
}

TEST(Newborn, PrincipalOfMdc25IsNoNewborn) {
  TablesBuilder b;
  b.icd("B24", "25", "25A");
  b.tables().rep_dc[{"25", "25A"}] = "2553";
  b.icd("P220", "15", "");
  const GrouperTables t = b.finish();
  GroupCase c = adult_case("B24");
  c.age.reset();
  c.age_days = 10;
  c.adm_w = 3000;
  EXPECT_EQ(dc_of(t, c), "2553");
  c.diagnoses[0].code = "P220";
  c.age_days = 40;  // MDC 15: still a newborn case, weight taken as 99 kg
  EXPECT_EQ(dc_of(t, c), "1554");
}

TEST(MedicalDc, AgePointSkipsEntriesBelow28Days) {
  TablesBuilder b;
  b.icd("B24", "25", "25A");
  b.tables().age_points = {0, 7, 40};
  b.age_dc("B24", 7, "M", "2561");
  b.age_dc("B24", 40, "M", "2562");
  b.tables().rep_dc[{"25", "25A"}] = "2553";
  const GrouperTables t = b.finish();
  GroupCase c = adult_case("B24");
  c.age.reset();
  c.age_days = 35;  // largest point not above: 7; 35 >= 28 moves on to 40
  EXPECT_EQ(dc_of(t, c), "2562");
  c.age_days = 10;  // a newborn age, but MDC 25 is no newborn case
  EXPECT_EQ(dc_of(t, c), "2561");
  c.age_days.reset();  // no age at all: 14600 days
  EXPECT_EQ(dc_of(t, c), "2562");
}

TEST(MedicalDc, BuiltInAdjustments) {
  TablesBuilder b;
  b.icd("I219", "05", "5A");
  b.medical("I219", "0553");
  b.icd("I48", "05", "5B");
  b.icd("H050", "02", "2A");
  b.medical("H050", "0252");
  b.icd("B24", "25", "25A").hiv_ax = "E";
  b.medical("B24", "2553");
  b.icd("A150", "04", "4B").hiv_ax = "C";
  b.icd("B59", "04", "4C").hiv_ax = "D";
  b.icd("B485", "18", "18A");  // no HIV_AX letter of its own
  const GrouperTables t = b.finish();
  EXPECT_EQ(dc_of(t, adult_case("I219")), "0553");
  EXPECT_EQ(dc_of(t, adult_case("I219", {"I48"})), "0552");
  GroupCase transfer = adult_case("I219", {"I48"});
  transfer.disch_type = "4";  // the adjustment keeps 0553; the transfer table gives 0569
  EXPECT_EQ(dc_of(t, transfer), "0569");
  GroupCase eye = adult_case("H050");
  eye.age = 54;
  EXPECT_EQ(dc_of(t, eye), "0252");
  eye.age = 55;
  EXPECT_EQ(dc_of(t, eye), "0251");
  EXPECT_EQ(dc_of(t, adult_case("B24")), "2553");
  EXPECT_EQ(dc_of(t, adult_case("B24", {"B59", "A150"})), "2551");  // D then C: C wins
  EXPECT_EQ(dc_of(t, adult_case("B24", {"B485"})), "2552");  // B485 without a letter counts as D
}

}  // namespace
}  // namespace kavrin::grouper
