/*
 * Pins how lenient the claim evidence reader is: absent keys and short arrays fall back to
 * defaults, while wrong types, duplicates and surplus elements are errors. Input passes through
 * rewrite, so an expectation shows both what was read and how it is written out. The row types
 * ClaimProcedure and ClaimDrug are tested alone for their defaults and array forms, and inside
 * ClaimEvidence for their errors.
 */
#include <gtest/gtest.h>

#include "records/claim_evidence.h"
#include "records_testutil.h"

namespace kavrin::records {
namespace {

using testing::ErrorCase;
using testing::rewrite;

constexpr const char* kEmptyEvidence = R"({"iop_complete":false,"dru_complete":false,"procedures":[],"drugs":[]})";

// An array may stop at any point shown here: "[true]" sets iop_complete and leaves the rest at
// their defaults. The unknown services key is skipped whatever its value holds.
TEST(ClaimEvidence, EveryFieldHasADefault) {
  EXPECT_EQ(rewrite<ClaimEvidence>("{}"), kEmptyEvidence);
  EXPECT_EQ(rewrite<ClaimEvidence>("[]"), kEmptyEvidence);
  EXPECT_EQ(rewrite<ClaimEvidence>("[true]"),
            R"({"iop_complete":true,"dru_complete":false,"procedures":[],"drugs":[]})");
  EXPECT_EQ(rewrite<ClaimEvidence>(R"({"services":[1],"dru_complete":true})"),
            R"({"iop_complete":false,"dru_complete":true,"procedures":[],"drugs":[]})");
  EXPECT_EQ(rewrite<ClaimProcedure>("{}"),
            R"({"code":"","date_in":"","time_in":"","date_out":"","time_out":"","recognized":false})");
  EXPECT_EQ(rewrite<ClaimDrug>("[]"),
            R"({"code":"","standard_code":"","name":"","amount":0.0,"date":"","unit":"","unit_pack":"",)"
            R"("sig_code":"","sig_text":"","use_status":""})");
}

// The two procedures differ on purpose: physician is written when present and left out entirely
// when absent, not written as null. The Thai text must come back as is, without escapes.
TEST(ClaimEvidence, FullObjectWritesBackExactly) {
  const std::string full =
      R"({"iop_complete":true,"dru_complete":true,"procedures":[{"code":"86.22","date_in":"20260701",)"
      R"("time_in":"0900","date_out":"20260701","time_out":"0930","recognized":true,"physician":"ว12345"},)"
      R"({"code":"","date_in":"","time_in":"","date_out":"","time_out":"","recognized":false}],)"
      R"("drugs":[{"code":"D1","standard_code":"S1","name":"ยาเม็ด","amount":3.0,"date":"20260701",)"
      R"("unit":"TAB","unit_pack":"10","sig_code":"1x3","sig_text":"วันละ 3 ครั้ง","use_status":"1"}]})";
  EXPECT_EQ(rewrite<ClaimEvidence>(full), full);
}

TEST(ClaimEvidence, ArrayFormsOfTheRows) {
  EXPECT_EQ(rewrite<ClaimProcedure>(R"(["8622","d1","t1","d2","t2",true,"P"])"),
            R"({"code":"8622","date_in":"d1","time_in":"t1","date_out":"d2","time_out":"t2","recognized":true,)"
            R"("physician":"P"})");
  EXPECT_EQ(rewrite<ClaimProcedure>(R"(["8622","d1","t1","d2","t2"])"),
            R"({"code":"8622","date_in":"d1","time_in":"t1","date_out":"d2","time_out":"t2","recognized":false})");
  // The integer 3 is accepted for a floating-point field and comes back as 3.0, while the six
  // fields after it take their defaults.
  EXPECT_EQ(rewrite<ClaimDrug>(R"(["D1","S","N",3])"),
            R"({"code":"D1","standard_code":"S","name":"N","amount":3.0,"date":"","unit":"","unit_pack":"",)"
            R"("sig_code":"","sig_text":"","use_status":""})");
}

// Defaults cover absence only, so an explicit null fails for procedures and even for the optional
// physician. Surplus elements are reported where the extra one starts: column 19 for the fifth
// element of the evidence array, column 44 for the eleventh of a drug row. In the last case the
// empty drug row is accepted, and reading fails only at the brace after the comma.
TEST(ClaimEvidence, Errors) {
  const ErrorCase cases[] = {
      {R"({"procedures":null})", "error: invalid type: null, expected a sequence at line 1 column 18"},
      {R"({"iop_complete":1})", "error: invalid type: integer `1`, expected a boolean at line 1 column 17"},
      {R"({"iop_complete":true,"iop_complete":true})", "error: duplicate field `iop_complete` at line 1 column 35"},
      {R"([true,false,[],[],1])", "error: trailing characters at line 1 column 19"},
      {R"("x")", "error: invalid type: string \"x\", expected struct ClaimEvidence at line 1 column 3"},
      {R"({"procedures":[5]})", "error: invalid type: integer `5`, expected struct ClaimProcedure at line 1 column 16"},
      {R"({"procedures":[{"physician":null}]})",
       "error: invalid type: null, expected a string at line 1 column 32"},
      {R"({"drugs":[{"code":"a","code":"b"}]})", "error: duplicate field `code` at line 1 column 28"},
      {R"({"drugs":[{"amount":"3"}]})", "error: invalid type: string \"3\", expected f64 at line 1 column 23"},
      {R"({"drugs":[["a","b","c",1,"","","","","","",""]]})", "error: trailing characters at line 1 column 44"},
      {R"({"drugs":[[]],})", "error: trailing comma at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite<ClaimEvidence>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace kavrin::records
