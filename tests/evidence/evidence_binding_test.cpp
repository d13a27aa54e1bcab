// The binding record: its typed readers and its writer.
#include <gtest/gtest.h>

#include <string>

#include "evidence/evidence_binding.h"
#include "evidence_testutil.h"

namespace kavrin::evidence {
namespace {

using testing::ref;

// A binding as the writer writes it: six keys in declaration order, rows in
// ascending order of their references.
std::string written() {
  // The literal is cut where ref(n) supplies a reference. It has no white space between tokens,
  // and the columns expected in the refusal test are counted in this exact text, so one character
  // more or less shifts them. The index 4294967295 is 2^32 - 1, the largest u32.
  return R"({"schema":"stage2-evidence-v1","extractor":"evidence-extract-v1",)"
         R"("versions":{"api":"v1","schema":"stage2-evidence-v1","config":"analysis-config-v1",)"
         R"("rule":"analysis-cloud-v1","safeguard":"cloud-review-v1","policy":"meter-v1"},)"
         R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","canonical_hex":"7b7d",)"
         R"("rows":{")" +
         ref(1) + R"(":{"pool":"diagnosis","index":0},")" + ref(2) + R"(":{"pool":"claim_service","index":4294967295},")" +
         ref(3) + R"(":{"pool":"drug","index":1}}})";
}

// Success and failure both come back as a string, so one comparison covers either, and the prefix
// keeps a refusal from passing for written text.
std::string reread(std::string_view text) {
  auto b = EvidenceBinding::deserialize(text);
  return b.ok() ? b->serialize() : "error: " + b.error().to_string();
}

// Changes the first match alone, so `from` must be long enough to pick out the intended place. A
// miss fails the test but does not stop it, and the guard keeps npos away from
// std::string::replace, which would throw.
std::string replace(std::string s, std::string_view from, std::string_view to) {
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(EvidenceBindingRecord, ReadsAndWritesBackByteIdentical) {
  const std::string text = written();
  EXPECT_EQ(reread(text), text);
  auto b = EvidenceBinding::deserialize(text);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->rows.at(ref(2)), (EvidenceRow{EvidenceRowPool::ClaimService, 4294967295u}));
  EXPECT_EQ(b->versions.rule, "analysis-cloud-v1");
  auto tree = json::parse_value(text);
  ASSERT_TRUE(tree.ok());
  auto from_tree = EvidenceBinding::from_value(*tree);
  ASSERT_TRUE(from_tree.ok());
  EXPECT_EQ(*from_tree, *b);
  // The keys arrive in the reverse of declaration order and are written back in declaration order.
  // Empty strings and an empty row map are accepted, so the reader judges the shape of the record
  // and not the content of its fields.
  EXPECT_EQ(reread(R"({"rows":{},"canonical_hex":"","sha256":"","versions":)"
                   R"({"api":"","schema":"","config":"","rule":"","safeguard":"","policy":""},)"
                   R"("extractor":"","schema":""})"),
            R"({"schema":"","extractor":"","versions":{"api":"","schema":"","config":"","rule":"",)"
            R"("safeguard":"","policy":""},"sha256":"","canonical_hex":"","rows":{}})");
}

TEST(EvidenceBindingRecord, RowsInAnyOrderWriteBackAscending) {
  const std::string row1 = "\"" + ref(1) + R"(":{"pool":"diagnosis","index":0})";
  const std::string row3 = "\"" + ref(3) + R"(":{"index":1,"pool":"drug"})";
  std::string shuffled = written();
  shuffled = replace(shuffled, "\"" + ref(1) + R"(":{"pool":"diagnosis","index":0},)", "");
  // Row 1 was cut from the front and now follows row 3, giving the order 2, 3, 1, and row 3 also
  // has its two keys swapped. The pattern takes in the brace that closes `rows`, so the
  // replacement has to put that brace back.
  shuffled = replace(shuffled, "\"" + ref(3) + R"(":{"pool":"drug","index":1}})", row3 + "," + row1 + "}");
  ASSERT_NE(shuffled, written());
  EXPECT_EQ(reread(shuffled), written());
}

// Columns count from 1 and point at the last character of the offending token. The added
// `client_ref` key starts at column 303 and its closing quote is at 314. A missing key is noticed
// at the brace that closes its object, as at 205 once `policy` is gone.
TEST(EvidenceBindingRecord, RefusalsCarryTheReadersTexts) {
  const std::string text = written();
  const struct {
    const char* name;
    std::string input;
    const char* expected;
  } cases[] = {
      {"a seventh key", replace(text, R"("canonical_hex":)", R"("client_ref":"ref_1","canonical_hex":)"),
       "error: unknown field `client_ref`, expected one of `schema`, `extractor`, `versions`, `sha256`, "
       "`canonical_hex`, `rows` at line 1 column 314"},
      {"a repeated key", replace(text, R"("canonical_hex":)", R"("sha256":"","canonical_hex":)"),
       "error: duplicate field `sha256` at line 1 column 310"},
      {"a missing key", replace(text, R"("canonical_hex":"7b7d",)", ""),
       "error: missing field `canonical_hex` at line 1 column 511"},
      {"pool Diagnosis", replace(text, R"("pool":"diagnosis")", R"("pool":"Diagnosis")"),
       "error: unknown variant `Diagnosis`, expected one of `diagnosis`, `procedure`, `drug`, `charge`, "
       "`claim_procedure`, `claim_drug`, `claim_service` at line 1 column 385"},
      {"index -1", replace(text, R"("index":0)", R"("index":-1)"),
       "error: invalid value: integer `-1`, expected u32 at line 1 column 396"},
      {"index 2^32", replace(text, R"("index":4294967295)", R"("index":4294967296)"),
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 472"},
      {"index with a fraction", replace(text, R"("index":0)", R"("index":0.0)"),
       "error: invalid type: floating point `0.0`, expected u32 at line 1 column 397"},
      {"a row with a third key", replace(text, R"("index":0})", R"("index":0,"code":"J189"})"),
       "error: unknown field `code`, expected `pool` or `index` at line 1 column 402"},
      {"a row without its pool", replace(text, R"("pool":"diagnosis",)", ""),
       "error: missing field `pool` at line 1 column 377"},
      {"a versions block of five", replace(text, R"(,"policy":"meter-v1")", ""),
       "error: missing field `policy` at line 1 column 205"},
  };
  for (const auto& c : cases) EXPECT_EQ(reread(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace kavrin::evidence
