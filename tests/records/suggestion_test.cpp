/*
 * Pins the JSON form of a Suggestion: which keys may be missing, which are written as null or
 * empty, which are left out, and how one suggestion nests inside another through manual_original.
 * The string constants give the same suggestion as an object, as an array and as written output,
 * and the tests splice extra members into them just before the closing brace or bracket. Further
 * tests cover exact error texts, the depth limit, non-finite floats and the text of a removal
 * note.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "records/suggestion.h"
#include "records_testutil.h"

namespace kavrin::records {
namespace {

using testing::rewrite;
using testing::rewrite_pretty;

// The sixteen required keys, in a scrambled order.
constexpr const char* kRequiredOnly =
    R"({"valid":true,"record_an":"A1","kind":"add_sdx","proposed_code":"J189","evidence":"",)"
    R"("evidence_refs":["DIAG:J18"],"rationale":"r","confidence":"high","rw_before":1,"rw_after":1.5,)"
    R"("adjrw_before":1.25,"adjrw_after":2,"delta_rw":0.5,"delta_adjrw":0.75,"note":"","drop_reason":""})";

// Five keys more than the input: current_code, drg_before and drg_after as null, audit_note and
// origin as empty strings. The other three of the 24 members are left out while unset.
constexpr const char* kRequiredWritten =
    R"({"record_an":"A1","kind":"add_sdx","current_code":null,"proposed_code":"J189","evidence":"",)"
    R"("evidence_refs":["DIAG:J18"],"rationale":"r","confidence":"high","drg_before":null,"drg_after":null,)"
    R"("rw_before":1.0,"rw_after":1.5,"adjrw_before":1.25,"adjrw_after":2.0,"delta_rw":0.5,"delta_adjrw":0.75,)"
    R"("valid":true,"note":"","drop_reason":"","audit_note":"","origin":""})";

// The array needs nineteen elements where the object needs sixteen keys, because the three
// nullable codes can be left out by name but must hold their place by position.
constexpr const char* kNineteen =
    R"(["A1","add_sdx",null,"J189","",["DIAG:J18"],"r","high",null,null,1,1.5,1.25,2,0.5,0.75,true,"",""])";

TEST(Suggestion, RequiredKeysOnlyWriteTwentyOneKeys) {
  EXPECT_EQ(rewrite<Suggestion>(kRequiredOnly), kRequiredWritten);
  auto s = json::from_text<Suggestion>(kRequiredOnly);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->current_code || s->drg_before || s->drg_after || s->analysis_review_note || s->cloud_rewrite);
  EXPECT_FALSE(s->manual_original.has_value());
}

TEST(Suggestion, ArrayFormNeedsNineteenElements) {
  EXPECT_EQ(rewrite<Suggestion>(kNineteen), kRequiredWritten);
  std::string eighteen = kNineteen;
  eighteen.erase(eighteen.size() - 4);  // drop ,"" and keep the bracket
  eighteen += "]";
  EXPECT_EQ(rewrite<Suggestion>(eighteen),
            "error: invalid length 18, expected struct Suggestion with 24 elements at line 1 column 95");
  std::string twenty_five = std::string(kNineteen);
  twenty_five.pop_back();
  // Fills the five optional places in order (audit_note, analysis_review_note, cloud_rewrite,
  // origin, manual_original); the final 1 is the 25th element and is refused where it stands, at
  // column 121.
  twenty_five += R"(,"a",null,null,"",null,1])";
  EXPECT_EQ(rewrite<Suggestion>(twenty_five), "error: trailing characters at line 1 column 121");
}

TEST(Suggestion, FullRecordWithNestedManualOriginalsRoundTrips) {
  std::string inner = std::string(kRequiredWritten);
  std::string middle = inner;
  // Inserts before the closing brace because manual_original is written last. With the outer text
  // this gives three levels: full holds middle, and middle holds inner.
  middle.insert(middle.size() - 1, R"(,"manual_original":)" + inner);
  std::string full =
      R"({"record_an":"A1","kind":"refine_pdx","current_code":"J18","proposed_code":"J189","evidence":"e",)"
      R"("evidence_refs":[],"rationale":"ผู้ตรวจลงรหัสใหม่ด้วยมือ","confidence":"","drg_before":"04530",)"
      R"("drg_after":"04520","rw_before":1e-6,"rw_after":123456789012345.6,"adjrw_before":-0.0,)"
      R"("adjrw_after":1e+16,"delta_rw":0.00001,"delta_adjrw":-2.5e-7,"valid":false,"note":"n",)"
      R"("drop_reason":"grouper_error","audit_note":"a","analysis_review_note":"rv",)"
      R"("cloud_rewrite":{"remove_secondary_codes":["I10"],"keep_replaced_secondary":true},)"
      R"("origin":"","manual_original":)" +
      middle + "}";
  // The floats are spelled as the writer spells them: 0.00001 stays decimal, 1e-6 and 1e+16 take
  // an exponent, and -0.0 keeps its sign. Another spelling of the same number would fail the
  // comparison.
  EXPECT_EQ(rewrite<Suggestion>(full), full);
  std::string pretty = rewrite_pretty<Suggestion>(full);
  EXPECT_EQ(rewrite_pretty<Suggestion>(pretty), pretty);
  EXPECT_EQ(rewrite<Suggestion>(pretty), full);

  auto s = json::from_text<Suggestion>(full);
  ASSERT_TRUE(s.ok());
  Suggestion copy = s->clone();
  // Edits the innermost level of the copy. The original must keep "A1", and the inequality below
  // shows that comparison goes down through both nested suggestions.
  copy.manual_original->manual_original->record_an = "changed";
  EXPECT_EQ(s->manual_original->manual_original->record_an, "A1");
  EXPECT_FALSE(copy == *s);
}

TEST(Suggestion, NullOptionalsReadAsNoneAndAreLeftOut) {
  std::string in = kRequiredOnly;
  // The unknown key x is skipped here, whereas the error table shows that cloud_rewrite refuses
  // unknown keys.
  in.insert(in.size() - 1, R"(,"manual_original":null,"cloud_rewrite":null,"analysis_review_note":null,"x":{"y":[]})");
  EXPECT_EQ(rewrite<Suggestion>(in), kRequiredWritten);
}

TEST(Suggestion, Errors) {
  // Errors inside a nested object name the inner type or key but give the position in the whole
  // text. An empty array for cloud_rewrite reports length 1, not 0, which is the zero-based place
  // of keep_replaced_secondary. The outer [] reports 0.
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {R"({"record_an":"A","record_an":"B"})", "error: duplicate field `record_an` at line 1 column 28"},
      {R"({"record_an":"A"})", "error: missing field `kind` at line 1 column 17"},
      {R"({"valid":1})", "error: invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"evidence_refs":null})", "error: invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"delta_adjrw":null})", "error: invalid type: null, expected f64 at line 1 column 19"},
      {R"({"cloud_rewrite":{"keep_replaced_secondary":true,"x":1}})",
       "error: unknown field `x`, expected `remove_secondary_codes` or `keep_replaced_secondary` at line 1 column 52"},
      {R"({"cloud_rewrite":{"remove_secondary_codes":["I10"]}})",
       "error: missing field `keep_replaced_secondary` at line 1 column 51"},
      {R"({"cloud_rewrite":[]})",
       "error: invalid length 1, expected struct DiagnosisRewrite with 2 elements at line 1 column 19"},
      {R"({"cloud_rewrite":"x"})", "error: invalid type: string \"x\", expected struct DiagnosisRewrite at line 1 column 20"},
      {R"({"manual_original":5})", "error: invalid type: integer `5`, expected struct Suggestion at line 1 column 20"},
      {R"({"manual_original":{}})", "error: missing field `record_an` at line 1 column 21"},
      {"[]", "error: invalid length 0, expected struct Suggestion with 24 elements at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite<Suggestion>(c.input), c.expected) << c.input;
}

TEST(Suggestion, DeeplyNestedManualOriginalsHitTheReaderDepthLimit) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += R"({"manual_original":)";
  deep += "null";
  for (int i = 0; i < 200; ++i) deep += "}";
  // Compares only the start of the message, so the column, which depends on the limit, is not
  // pinned. Every level also lacks its required keys, but that is noticed at a closing brace, so
  // the depth error comes first.
  EXPECT_EQ(rewrite<Suggestion>(deep).rfind("error: recursion limit exceeded at line 1 column ", 0), 0u);
}

TEST(Suggestion, NonFiniteFloatsAreWrittenFiniteSoTheRecordReopens) {
  auto s = json::from_text<Suggestion>(kRequiredOnly);
  ASSERT_TRUE(s.ok());
  // These floats are required and refuse null on reading, so the null used for a record's weight
  // would make the text unreadable. They are written as 0.0 instead, and the last check reads the
  // text again.
  s->delta_adjrw = std::numeric_limits<double>::quiet_NaN();
  s->rw_after = -std::numeric_limits<double>::infinity();
  std::string text = json::to_compact(*s);
  EXPECT_NE(text.find(R"("rw_after":0.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("delta_adjrw":0.0,)"), std::string::npos) << text;
  EXPECT_TRUE(json::from_text<Suggestion>(text).ok());
}

TEST(Suggestion, RemovalNoteShowsSignAndFourDecimals) {
  // The sign is written for positive values and for zero too, and the decimals are padded to four:
  // 0.25 gives +0.2500.
  EXPECT_EQ(removal_note("ตัดรหัส", 0.25), "ตัดรหัส Δ AdjRW +0.2500");
  EXPECT_EQ(removal_note("n", -0.1), "n Δ AdjRW -0.1000");
  EXPECT_EQ(removal_note("n", 0.0), "n Δ AdjRW +0.0000");
}

}  // namespace
}  // namespace kavrin::records
