// The shape test on a treatment reply's checks, and how it and the reader
// together hold every accepted check to exactly five members.
#include <gtest/gtest.h>

#include "json/parse.h"
#include "protocol/treatment_wire.h"

namespace kavrin::protocol {
namespace {

bool shape_ok(std::string_view checks) {
  auto v = json::parse_json_strict(checks);
  EXPECT_TRUE(v.ok());
  return v.ok() && all_treatment_check_objects(v->as_array());
}

TEST(TreatmentShapeTest, EveryElementMustNameAllFiveMembers) {
  struct Case {
    std::string_view checks;
    bool passes;
  };
  const Case cases[] = {
      {"[]", true},
      {R"([{"kind":null,"status":null,"row_id":null,"source_name":null,"ingredient_or_product":null}])", true},
      {R"([{"kind":"prc","status":"found","row_id":1,"source_name":"x","ingredient_or_product":"y"},)"
       R"({"kind":"prc","status":"found","row_id":1,"source_name":"x"}])",
       false},
      {R"([["prc","found",null,null,null]])", false},
      {R"([5])", false},
      // A sixth member passes the shape test; the reader refuses it.
      {R"([{"kind":"prc","status":"found","row_id":1,"source_name":"x","ingredient_or_product":"y","z":0}])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.checks);
    EXPECT_EQ(shape_ok(c.checks), c.passes);
  }
}

TEST(TreatmentShapeTest, ReaderAloneAcceptsWhatTheShapeTestRefuses) {
  // Without the shape test an element missing its optional members reads.
  auto v = json::parse_json_strict(R"([{"kind":"prc","status":"found"}])");
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(all_treatment_check_objects(v->as_array()));
  auto checks = records::TreatmentCheck::from_value_list(*v);
  ASSERT_TRUE(checks.ok()) << checks.error().to_string();
  EXPECT_EQ(*checks, (std::vector<records::TreatmentCheck>{
                         {records::TreatmentKind::prc, records::TreatmentStatus::found, {}, {}, {}}}));
}

TEST(TreatmentChecks, EnumerationsAndRowIdReadByTheirRules) {
  auto v = json::parse_json_strict(
      R"([{"kind":{"prc":null},"status":"not_found","row_id":0,"source_name":null,"ingredient_or_product":null},)"
      R"(["antibiotic","uncertain",18446744073709551615,"Amoxicillin","amoxicillin"]])");
  ASSERT_TRUE(v.ok());
  auto checks = records::TreatmentCheck::from_value_list(*v);
  ASSERT_TRUE(checks.ok()) << checks.error().to_string();
  ASSERT_EQ(checks->size(), 2u);
  EXPECT_EQ((*checks)[0].kind, records::TreatmentKind::prc);
  EXPECT_EQ((*checks)[0].row_id, 0u);
  EXPECT_EQ((*checks)[1].status, records::TreatmentStatus::uncertain);
  EXPECT_EQ((*checks)[1].row_id, 18446744073709551615ull);
  EXPECT_EQ((*checks)[1].source_name, "Amoxicillin");
}

}  // namespace
}  // namespace kavrin::protocol
