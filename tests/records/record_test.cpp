/*
 * Pins how a Record moves between JSON text, the struct and a value tree, mostly by comparing
 * whole strings. Most cases go through rewrite, which reads the text and returns either the
 * compact output or "error: " plus the message, so acceptance and refusal are checked the same
 * way. Input may be an object with members in free order or an array in fixed order, and both must
 * end in the same written text. The shared strings at the top hold that text, so a change in
 * member order, null handling or number format breaks several tests at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "records/record.h"
#include "records_testutil.h"

namespace kavrin::records {
namespace {

using testing::ErrorCase;
using testing::rewrite;
using testing::rewrite_pretty;
using testing::value_form;

// Has no enclosing braces so that it can be spliced after other members. It also ends the expected
// output, so its order must stay the written order, and its 68 characters count in the columns of
// the error rows.
constexpr const char* kLists = R"("diagnoses":[],"procedures":[],"drugs":[],"charges":[],"services":[])";

// Expected output for a record given just an "A1" and los 1. Unset scalar members appear as null,
// while claim_evidence and treatment_checks do not appear at all.
std::string minimal_written() {
  return std::string(R"({"an":"A1","hn":null,"age":null,"age_days":null,"sex":null,"los":1,"admit":null,)") +
         R"("discharge":null,"time_adm":null,"time_dsc":null,"disch_status":null,"disch_type":null,)" +
         R"("adm_w":null,"leaveday":null,"hcode":null,"changwat":null,"amphur":null,"inscl":null,)" +
         R"("ward":null,"svctype":null,)" + kLists + "}";
}

// Must already be in the writer's own form, since it is compared byte for byte: members in written
// order, whole floats with a decimal part (12.0, not 12), and Thai text unescaped.
const std::string kFullRecord =
    R"({"an":"6800001","hn":"HN1","age":45,"age_days":16436,"sex":"M","los":3,"admit":"20260701",)"
    R"("discharge":"20260703","time_adm":"0830","time_dsc":"1415","disch_status":"2","disch_type":"1",)"
    R"("adm_w":3.25,"leaveday":2,"hcode":"10670","changwat":"10","amphur":"01","inscl":"UCS","ward":"W1",)"
    R"("svctype":"I","diagnoses":[{"code":"E119","dtype":1,"drdx":null},{"code":"I10","dtype":2,"drdx":"D1"}],)"
    R"("procedures":[{"code":"8622","date":"20260701"}],"drugs":[{"code":"D1","name":"ยาเม็ด","amount":12.0}],)"
    R"("charges":[{"code":"C1","amount":150.5,"date":null}],)"
    R"("services":[{"type":"2","code":"1001","qty":1.0,"rate":12000.0,"date":null}],)"
    R"("claim_evidence":{"iop_complete":true,"dru_complete":false,"procedures":[{"code":"86.22",)"
    R"("date_in":"20260701","time_in":"0900","date_out":"20260701","time_out":"0930","recognized":true,)"
    R"("physician":"ว12345"}],"drugs":[]},"treatment_checks":[{"version":2,"source_signature":"a1",)"
    R"("check":{"kind":"prc","status":"not_found","row_id":null,"source_name":null,"ingredient_or_product":null}}]})";

TEST(Record, MinimalObjectWritesTwentyFiveMembers) {
  // Gives los before an, while the expected text has an first: reading order is free, writing
  // order is fixed.
  std::string in = std::string(R"({"los":1,"an":"A1",)") + kLists + "}";
  EXPECT_EQ(rewrite<Record>(in), minimal_written());
  auto r = json::from_text<Record>(in);
  ASSERT_TRUE(r.ok());
  // The written text leaves both members out, so only the struct can show that they were read as
  // absent and as empty.
  EXPECT_FALSE(r->claim_evidence.has_value());
  EXPECT_TRUE(r->treatment_checks.empty());
}

TEST(Record, FullObjectWritesBackByteIdentical) {
  std::string once = rewrite<Record>(kFullRecord);
  EXPECT_EQ(once, kFullRecord);
  EXPECT_EQ(rewrite<Record>(once), once);
  // Pretty text must be stable under a second pass, and reading it must lose nothing, so the
  // compact form comes back unchanged.
  std::string pretty = rewrite_pretty<Record>(kFullRecord);
  EXPECT_EQ(rewrite_pretty<Record>(pretty), pretty);
  EXPECT_EQ(rewrite<Record>(pretty), kFullRecord);
}

TEST(Record, OmissionsAndNullsOnReading) {
  // Left without a closing brace so that each case can append its own members and end the object.
  std::string base = std::string(R"({"an":"A1","los":1,)") + kLists;
  // Null claim evidence is none (key left out); an empty check list is left out.
  EXPECT_EQ(rewrite<Record>(base + R"(,"claim_evidence":null,"treatment_checks":[]})"), minimal_written());
  // Unknown members are skipped whatever their value.
  EXPECT_EQ(rewrite<Record>(base + R"(,"x":{"a":[1,{"b":null}]},"y":[[]],"AN":"z"})"), minimal_written());
  // An integer weight is a float; age_days may be negative.
  std::string weighted = rewrite<Record>(base + R"(,"adm_w":3,"age_days":-5})");
  // The comma in the searched text fixes where the number ends; without it, -50 would match as
  // well.
  EXPECT_NE(weighted.find(R"("age_days":-5,)"), std::string::npos) << weighted;
  EXPECT_NE(weighted.find(R"("adm_w":3.0,)"), std::string::npos) << weighted;
}

TEST(Record, ArrayForm) {
  // Position stands in for the key here: los is the sixth element and the five lists are elements
  // 21 to 25. The last two of the 27 members may be missing from the end.
  std::string elements25 =
      R"("A1",null,null,null,null,1,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
      R"([],[],[],[],[])";
  EXPECT_EQ(rewrite<Record>("[" + elements25 + "]"), minimal_written());
  EXPECT_EQ(rewrite<Record>("[" + elements25 + ",null,[]]"), minimal_written());
  // Cuts the final ,[] (three characters), which leaves 24 elements. With the brackets the text is
  // 110 characters long, so the length error falls on the closing bracket.
  std::string elements24 = elements25.substr(0, elements25.size() - 3);
  EXPECT_EQ(rewrite<Record>("[" + elements24 + "]"),
            "error: invalid length 24, expected struct Record with 27 elements at line 1 column 110");
  // An element beyond the 27th is refused at its own first character, column 122, as trailing text
  // and not as a wrong length.
  EXPECT_EQ(rewrite<Record>("[" + elements25 + ",null,[],1]"), "error: trailing characters at line 1 column 122");
  EXPECT_EQ(rewrite<Record>("[]"), "error: invalid length 0, expected struct Record with 27 elements at line 1 column 2");
}

TEST(Record, Errors) {
  // Completes an object with the five lists. A missing member is noticed at the closing brace:
  // {"an":"A" is 9 characters and this tail is 70, hence column 79.
  const std::string tail = std::string(",") + kLists + "}";
  // The integer limits are tested one past the end: 2147483648 for i32 and 9223372036854775808 for
  // i64. These give "invalid value", while 1.0 or "2" for an integer gives "invalid type". A
  // refused null has already been consumed, so its column is its last letter (34 for diagnoses),
  // but a map in place of a list is refused before its brace is taken (30).
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {std::string("{") + kLists + "}", "error: missing field `an` at line 1 column 70"},
      {R"({"an":"A")" + tail, "error: missing field `los` at line 1 column 79"},
      {R"({"an":"A","an":"B"})", "error: duplicate field `an` at line 1 column 14"},
      {R"({"an":"A","los":1,"age":1.0)" + tail, "error: invalid type: floating point `1.0`, expected i32 at line 1 column 27"},
      {R"({"an":"A","los":"2")" + tail, "error: invalid type: string \"2\", expected i32 at line 1 column 19"},
      {R"({"an":"A","los":2147483648)" + tail,
       "error: invalid value: integer `2147483648`, expected i32 at line 1 column 26"},
      {R"({"an":"A","los":1,"leaveday":9223372036854775808)" + tail,
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 48"},
      {R"({"an":"A","los":1,"age_days":1.5)" + tail,
       "error: invalid type: floating point `1.5`, expected i64 at line 1 column 32"},
      {R"({"an":"A","los":1,"adm_w":"3")" + tail, "error: invalid type: string \"3\", expected f64 at line 1 column 29"},
      {R"({"an":"A","los":1,"treatment_checks":null)" + tail,
       "error: invalid type: null, expected a sequence at line 1 column 41"},
      {R"({"an":"A","los":1,"diagnoses":null})", "error: invalid type: null, expected a sequence at line 1 column 34"},
      {R"({"an":"A","los":1,"diagnoses":{}})", "error: invalid type: map, expected a sequence at line 1 column 30"},
      {R"({"an":null})", "error: invalid type: null, expected a string at line 1 column 10"},
      {R"({"an":"A","los":1,"hn":5)" + tail, "error: invalid type: integer `5`, expected a string at line 1 column 24"},
      {"true", "error: invalid type: boolean `true`, expected struct Record at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite<Record>(c.input), c.expected) << c.input;
}

TEST(Record, NonFiniteWeightIsWrittenNullAndReadsBackAsNone) {
  auto r = json::from_text<Record>(kFullRecord);
  ASSERT_TRUE(r.ok());
  // JSON has no infinity. adm_w is optional, so null can stand for it, at the cost that the value
  // reads back as absent.
  r->adm_w = std::numeric_limits<double>::infinity();
  std::string text = json::to_compact(*r);
  EXPECT_NE(text.find(R"("adm_w":null,)"), std::string::npos);
  auto back = json::from_text<Record>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->adm_w.has_value());
}

TEST(Record, ValueFormHasTheSameMembersAndOmissions) {
  std::string in = std::string(R"({"an":"A1","los":1,"adm_w":2,)") + kLists + "}";
  // The tree sorts its keys, so this order differs from the compact text, but the same two members
  // are left out and the weight 2 still becomes 2.0.
  EXPECT_EQ(value_form<Record>(in),
            R"({"adm_w":2.0,"admit":null,"age":null,"age_days":null,"amphur":null,"an":"A1","changwat":null,)"
            R"("charges":[],"diagnoses":[],"disch_status":null,"disch_type":null,"discharge":null,"drugs":[],)"
            R"("hcode":null,"hn":null,"inscl":null,"leaveday":null,"los":1,"procedures":[],"services":[],)"
            R"("sex":null,"svctype":null,"time_adm":null,"time_dsc":null,"ward":null})");
  auto full = json::from_text<Record>(kFullRecord);
  ASSERT_TRUE(full.ok());
  json::Value v = json::to_value(*full);
  // Stops the test before the lookups below would dereference a null result.
  ASSERT_NE(v.find("claim_evidence"), nullptr);
  ASSERT_NE(v.find("treatment_checks"), nullptr);
  EXPECT_EQ(json::write_compact(*v.find("claim_evidence")->as_object().at("procedures").as_array()[0].find(
                "physician")),
            "\"ว12345\"");
}

TEST(Record, CloneIsDeepAndEqual) {
  auto r = json::from_text<Record>(kFullRecord);
  ASSERT_TRUE(r.ok());
  Record copy = r->clone();
  EXPECT_EQ(copy, *r);
  // Changes the copy inside the nested evidence and in the list, so storage shared with the
  // original would show up in the checks on r.
  copy.claim_evidence->procedures[0].physician.clear();
  copy.treatment_checks.clear();
  EXPECT_EQ(r->claim_evidence->procedures[0].physician, "ว12345");
  EXPECT_EQ(r->treatment_checks.size(), 1u);
  // A cleared physician leaves no key, as one never filled.
  std::string text = json::to_compact(copy);
  // The full record has one physician, so finding the key anywhere in the text would mean that the
  // cleared one was written.
  EXPECT_EQ(text.find("physician"), std::string::npos);
  EXPECT_EQ(text.find("treatment_checks"), std::string::npos);
}

}  // namespace
}  // namespace kavrin::records
