/*
 * Pins the JSON contract of the five coded row types: key order on output, array forms, number
 * handling and exact error texts. Two read paths are compared, rewrite for text and
 * rewrite_from_value for an already parsed value tree, because they agree on good rows but word
 * some failures differently. The last two tests call the json functions directly, to check single
 * fields and non-finite numbers that JSON text cannot supply.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/coded_rows.h"
#include "records_testutil.h"

namespace kavrin::records {
namespace {

using testing::ErrorCase;
using testing::rewrite;
using testing::rewrite_from_value;

// Keys may arrive in any order and unknown ones are skipped, even with nested content such as
// note. An absent optional field is written as null, so the output has a fixed set of keys.
// Integers given for floating-point fields gain a fraction, 12 becoming 12.0, and 1e16 is written
// with an explicit plus sign.
TEST(CodedRows, MinimalAndFullObjectsWriteBackInDeclarationOrder) {
  EXPECT_EQ(rewrite<Diagnosis>(R"({"code":"E119","dtype":1})"), R"({"code":"E119","dtype":1,"drdx":null})");
  EXPECT_EQ(rewrite<Diagnosis>(R"({"dtype":1,"code":"E119","drdx":"D1","note":[1,{"x":2}]})"),
            R"({"code":"E119","dtype":1,"drdx":"D1"})");
  EXPECT_EQ(rewrite<Procedure>(R"({"code":"8622"})"), R"({"code":"8622","date":null})");
  EXPECT_EQ(rewrite<Procedure>(R"({"date":"20260701","code":"8622"})"), R"({"code":"8622","date":"20260701"})");
  EXPECT_EQ(rewrite<Drug>(R"({"code":"D1","name":"X","amount":12})"), R"({"code":"D1","name":"X","amount":12.0})");
  EXPECT_EQ(rewrite<Charge>(R"({"code":"C1","amount":150.5})"), R"({"code":"C1","amount":150.5,"date":null})");
  EXPECT_EQ(rewrite<Service>(R"({"type":"2","code":"1001","qty":1,"rate":12000})"),
            R"({"type":"2","code":"1001","qty":1.0,"rate":12000.0,"date":null})");
  EXPECT_EQ(rewrite<Service>(R"({"date":"20260702","rate":1e16,"qty":0.5,"code":"1001","type":"2"})"),
            R"({"type":"2","code":"1001","qty":0.5,"rate":1e+16,"date":"20260702"})");
}

// Optional fields still need their place in an array, so null is spelled out. This is narrower
// than the object form, where the key can simply be left out.
TEST(CodedRows, ArrayFormsRead) {
  EXPECT_EQ(rewrite<Diagnosis>(R"(["E119",1,null])"), R"({"code":"E119","dtype":1,"drdx":null})");
  EXPECT_EQ(rewrite<Diagnosis>(R"(["E119",-1,"D1"])"), R"({"code":"E119","dtype":-1,"drdx":"D1"})");
  EXPECT_EQ(rewrite<Procedure>(R"(["8622",null])"), R"({"code":"8622","date":null})");
  EXPECT_EQ(rewrite<Drug>(R"(["D1","X",2.5])"), R"({"code":"D1","name":"X","amount":2.5})");
  EXPECT_EQ(rewrite<Charge>(R"(["C1",1,"d"])"), R"({"code":"C1","amount":1.0,"date":"d"})");
  EXPECT_EQ(rewrite<Service>(R"(["2","1001",1,2,null])"),
            R"({"type":"2","code":"1001","qty":1.0,"rate":2.0,"date":null})");
  EXPECT_EQ(rewrite_from_value<Diagnosis>(R"(["E119",1,null])"), R"({"code":"E119","dtype":1,"drdx":null})");
}

TEST(CodedRows, ErrorsCarryExactTextsAndPositions) {
  // The dtype limits are tested one step outside the 32-bit signed range: 2147483648 is the
  // maximum plus one and -2147483649 the minimum minus one. Key names are case-sensitive, so
  // "Code" is skipped as unknown and code is then missing. Empty input has no character to point
  // at, hence column 0.
  const ErrorCase diagnosis_cases[] = {
      {R"(["E119",1])", "error: invalid length 2, expected struct Diagnosis with 3 elements at line 1 column 10"},
      {R"(["E119",1,null,"x"])", "error: trailing characters at line 1 column 16"},
      {R"({"code":"E119","dtype":1.0})", "error: invalid type: floating point `1.0`, expected i32 at line 1 column 26"},
      {R"({"code":"E119","dtype":"1"})", "error: invalid type: string \"1\", expected i32 at line 1 column 26"},
      {R"({"code":"E119","dtype":2147483648})",
       "error: invalid value: integer `2147483648`, expected i32 at line 1 column 33"},
      {R"({"code":"E119","dtype":-2147483649})",
       "error: invalid value: integer `-2147483649`, expected i32 at line 1 column 34"},
      {R"({"code":"E119","dtype":1,"code":"E11"})", "error: duplicate field `code` at line 1 column 31"},
      {R"({"dtype":1})", "error: missing field `code` at line 1 column 11"},
      {R"({"Code":"E119","dtype":1})", "error: missing field `code` at line 1 column 25"},
      {R"({"code":null,"dtype":1})", "error: invalid type: null, expected a string at line 1 column 12"},
      {R"("E119")", "error: invalid type: string \"E119\", expected struct Diagnosis at line 1 column 6"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : diagnosis_cases) EXPECT_EQ(rewrite<Diagnosis>(c.input), c.expected) << c.input;

  // The bare 1e999 fails while the number itself is read, so the range error comes before any
  // complaint that a number is not a Drug.
  const ErrorCase other_cases[] = {
      {R"({"code":"D1","name":"X","amount":"12"})",
       "error: invalid type: string \"12\", expected f64 at line 1 column 37"},
      {R"({"code":"D1","name":"X","amount":null})", "error: invalid type: null, expected f64 at line 1 column 37"},
      {R"({"code":"D1","amount":1})", "error: missing field `name` at line 1 column 24"},
      {R"(["D1","X"])", "error: invalid length 2, expected struct Drug with 3 elements at line 1 column 10"},
      {R"(1e999)", "error: number out of range at line 1 column 5"},
  };
  for (const auto& c : other_cases) EXPECT_EQ(rewrite<Drug>(c.input), c.expected) << c.input;

  EXPECT_EQ(rewrite<Service>(R"({"type":"2","code":"1001","rate":12000})"),
            "error: missing field `qty` at line 1 column 39");
  // The four values would suffice as an object, since date is optional there, but the array form
  // counts elements and requires five.
  EXPECT_EQ(rewrite<Service>(R"(["2","1001",1,2])"),
            "error: invalid length 4, expected struct Service with 5 elements at line 1 column 16");
  EXPECT_EQ(rewrite<Procedure>(R"({"date":"20260701"})"), "error: missing field `code` at line 1 column 19");
  EXPECT_EQ(rewrite<Procedure>(R"(["8622"])"),
            "error: invalid length 1, expected struct Procedure with 2 elements at line 1 column 8");
  EXPECT_EQ(rewrite<Charge>(R"(["C1",1])"),
            "error: invalid length 2, expected struct Charge with 3 elements at line 1 column 8");
  EXPECT_EQ(rewrite<Charge>(R"({"code":"C1","amount":1,"date":1})"),
            "error: invalid type: integer `1`, expected a string at line 1 column 32");
}

// A parsed tree no longer knows where its values stood in the text, so the messages end without
// line and column. A surplus element also reads differently: the tree's length is known, so the
// error gives 4 instead of "trailing characters".
TEST(CodedRows, ValueTreeErrorsHaveNoPosition) {
  EXPECT_EQ(rewrite_from_value<Diagnosis>(R"(["E119",1,null,"x"])"),
            "error: invalid length 4, expected fewer elements in array");
  EXPECT_EQ(rewrite_from_value<Diagnosis>(R"({"dtype":1})"), "error: missing field `code`");
  EXPECT_EQ(rewrite_from_value<Diagnosis>(R"(5)"), "error: invalid type: integer `5`, expected struct Diagnosis");
}

// A round trip alone cannot tell the quantity from the rate (a reader and a
// writer that both swap them agree); the written keys and the read fields
// are fixed here.
TEST(CodedRows, ServiceQuantityAndRateKeepTheirOwnKeys) {
  // Quantity and rate get different values, both exact in binary, so a swap shows and the equality
  // checks below need no tolerance.
  const Service s{"2", "1001", 3.0, 450.5, "20260702"};
  EXPECT_EQ(json::to_compact(s), R"({"type":"2","code":"1001","qty":3.0,"rate":450.5,"date":"20260702"})");
  auto read = json::from_text<Service>(R"({"type":"2","code":"1001","qty":3,"rate":450.5,"date":null})");
  // Must stop the test on failure, because the next lines dereference the result.
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->qty, 3.0);
  EXPECT_EQ(read->rate, 450.5);
  auto from_array = json::from_text<Service>(R"(["2","1001",3,450.5,null])");
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(from_array->qty, 3.0);
  EXPECT_EQ(from_array->rate, 450.5);
}

// JSON has no form for NaN or infinity, and a null would be refused on reading because these
// fields require a number. Zero keeps the row readable but loses the original value.
TEST(CodedRows, NonFiniteRequiredFloatsAreWrittenAsZeroSoTheRowReopens) {
  Service s{"2", "1001", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
            std::nullopt};
  std::string text = json::to_compact(s);
  EXPECT_EQ(text, R"({"type":"2","code":"1001","qty":0.0,"rate":0.0,"date":null})");
  EXPECT_TRUE(json::from_text<Service>(text).ok());
  // The value tree path needs the same replacement, also for negative infinity. Its keys come out
  // as amount, code, name, not in the declaration order that to_compact uses.
  EXPECT_EQ(json::write_compact(json::to_value(Drug{"D", "N", -std::numeric_limits<double>::infinity()})),
            R"({"amount":0.0,"code":"D","name":"N"})");
}

}  // namespace
}  // namespace kavrin::records
