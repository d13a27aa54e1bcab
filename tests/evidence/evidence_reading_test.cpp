// Strict reading of evidence: from canonical bytes (the stored and echoed
// evidence) and from JSON text (the finalize step), their refusals and
// exact texts, and the round trip back to the canonical bytes.
#include <gtest/gtest.h>

#include <string>

#include "evidence/evidence.h"
#include "evidence_testutil.h"
#include "json/parse.h"
#include "json/writer.h"

namespace kavrin::evidence {
namespace {

using testing::ref;
using testing::sample_evidence;

// canonical_bytes can fail, so its error is turned into text with a prefix that no JSON object
// could start with. A broken sample then shows up as a readable mismatch.
std::string canonical(const Evidence& e) {
  auto bytes = e.canonical_bytes();
  return bytes.ok() ? *bytes : "error: " + bytes.error().diagnostic();
}

// Read strictly and written again, or the error.
std::string strict(std::string_view bytes) {
  // The strict reader also accepts input that is not itself canonical, such as other key orders or
  // extra white space. Writing the result again shows which record was understood.
  auto e = Evidence::from_canonical_bytes(bytes);
  return e.ok() ? canonical(*e) : "error: " + e.error().diagnostic();
}

// Read as JSON text and written again (bounds unchecked by the reader), or
// the reader's error with its position.
std::string text(std::string_view json_text) {
  // Errors here use to_string, which carries line and column, whereas the strict reader reports a
  // diagnostic without a position. The record is written straight from its view, so an error
  // string from this helper comes from reading alone.
  auto e = Evidence::deserialize(json_text);
  if (!e.ok()) return "error: " + e.error().to_string();
  json::Writer w;
  write_evidence_view(w, e->view());
  return w.take();
}

// `s` with the first `from` replaced by `to`.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
  // The first match is the one replaced, so a pattern that occurs in several rows changes the
  // earliest. A missing pattern fails the test and leaves the text as it was.
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The sample is serialized on the first call and kept for the rest of the run, so the returned
// reference stays valid and every test edits the same bytes.
const std::string& sample() {
  static const std::string bytes = canonical(sample_evidence());
  return bytes;
}

// The three records cover a missing claim with the bands filled in, a claim with no services, and
// a name that needs escaping. Both readers must return each one to its exact bytes.
TEST(StrictReading, CanonicalBytesReadBackToThemselves) {
  Evidence no_claim = sample_evidence();
  no_claim.claim.reset();
  no_claim.age = AgeBand{18};
  no_claim.age_days = AgeDaysBand{5};
  no_claim.weight = WeightBand{3};
  no_claim.disch_status = "1";
  Evidence empty_services = sample_evidence();
  empty_services.claim->services.clear();
  // Mixes multi-byte letters, a tab, quotes, a control character and a slash. The hex escape ends
  // at the slash, which is no hex digit, so the control character is 0x1f.
  empty_services.drugs[0].name = "ยา\t\"x\"\x1f/";
  for (const Evidence& e : {sample_evidence(), no_claim, empty_services}) {
    const std::string bytes = canonical(e);
    EXPECT_EQ(strict(bytes), bytes);
    EXPECT_EQ(text(bytes), bytes);
    auto back = Evidence::from_canonical_bytes(bytes);
    ASSERT_TRUE(back.ok());
    // Comparing the records as well catches a field that the reader drops and the writer then
    // leaves out, or one that is changed without showing in the bytes.
    EXPECT_EQ(*back, e);
  }
}

// The service echoes the evidence written from a value tree: keys in byte
// order, and a whole amount may come back as an integer.
TEST(StrictReading, EchoWithSortedKeysAndIntegersReadsBackToTheCanonicalBytes) {
  auto tree = json::parse_json_strict(sample());
  ASSERT_TRUE(tree.ok());
  std::string echoed = json::write_compact(*tree);
  // Makes sure that the echo really differs from the canonical bytes; otherwise the reordering
  // would go untested.
  ASSERT_NE(echoed, sample());
  echoed = replaced(echoed, R"("amount":1500.0)", R"("amount":1500)");
  echoed = replaced(echoed, R"("quantity":1.0)", R"("quantity":1)");
  // 125e-2 is 1.25, so another spelling of a number must give the same double and be written back
  // in the canonical form.
  echoed = replaced(echoed, R"("rw":1.25)", R"("rw":125e-2)");
  EXPECT_EQ(strict(echoed), sample());
  EXPECT_EQ(text(echoed), sample());
  EXPECT_EQ(strict(" \t\r\n" + sample() + "\n "), sample());
  // A key with a letter written as an escape is the same key.
  EXPECT_EQ(strict(replaced(sample(), R"("los":)", R"("l\u006fs":)")), sample());
}

// The strict reader folds every mismatch of fields or types into one sentence, while the text
// reader names the field and its position. They also differ on an array at the root: the strict
// one wants an object, the text one accepts the array form and fails on its first element, where
// the schema string belongs.
TEST(StrictReading, RefusalsOfBothReaders) {
  // The columns refer to this text, which is 986 columns long. Taking out the 11 characters of the
  // null age moves the final brace, where a missing field is noticed, to 975. In the missing claim
  // case the cut stops one character before the end, so that this brace remains.
  const std::string s = sample();
  const struct {
    const char* name;
    std::string input;
    const char* strict;  // Evidence::from_canonical_bytes
    const char* text;    // Evidence::deserialize
  } cases[] = {
      {"root array", "[1,2]", "error: Invalid: evidence must be a JSON object",
       "error: invalid type: integer `1`, expected a string at line 1 column 2"},
      {"root string", R"("x")", "error: Invalid: evidence must be a JSON object",
       "error: invalid type: string \"x\", expected struct Evidence at line 1 column 3"},
      {"empty object", "{}", "error: Invalid: evidence must carry every nullable field explicitly, possibly null",
       "error: missing field `schema` at line 1 column 2"},
      {"repeated key inside baseline", replaced(s, R"("rw":1.25,)", R"("rw":1.25,"rw":1.25,)"),
       "error: Invalid: body is not well-formed JSON without duplicate keys",
       "error: duplicate field `rw` at line 1 column 168"},
      {"missing claim", replaced(s, s.substr(s.find(R"(,"claim":)"), s.size() - 1 - s.find(R"(,"claim":)")), ""),
       "error: Invalid: evidence must carry every nullable field explicitly, possibly null",
       "error: missing field `claim` at line 1 column 593"},
      {"missing age", replaced(s, R"("age":null,)", ""),
       "error: Invalid: evidence must carry every nullable field explicitly, possibly null",
       "error: missing field `age` at line 1 column 975"},
      {"undeclared key", replaced(s, R"("los":3,)", R"("los":3,"ward":"7",)"),
       "error: Invalid: evidence fields do not match the contract",
       "error: unknown field `ward`, expected one of `schema`, `age`, `age_days`, `weight`, `sex`, `los`, "
       "`disch_status`, `disch_type`, `baseline`, `diagnoses`, `procedures`, `drugs`, `charges`, `claim` "
       "at line 1 column 96"},
      {"los with a fraction", replaced(s, R"("los":3,)", R"("los":3.0,)"),
       "error: Invalid: evidence fields do not match the contract",
       "error: invalid type: floating point `3.0`, expected i32 at line 1 column 91"},
      {"dtype out of range", replaced(s, R"("dtype":1)", R"("dtype":2147483648)"),
       "error: Invalid: evidence fields do not match the contract",
       "error: invalid value: integer `2147483648`, expected i32 at line 1 column 283"},
      {"band label not permitted", replaced(s, R"("age":null)", R"("age":"90-94")"),
       "error: Invalid: evidence fields do not match the contract",
       "error: value is not a permitted code at line 1 column 44"},
      {"band label with a trailing space", replaced(s, R"("age_days":null)", R"("age_days":"0-6 ")"),
       "error: Invalid: evidence fields do not match the contract",
       "error: value is not a permitted code at line 1 column 59"},
      {"sex with a capital", replaced(s, R"("sex":"F")", R"("sex":"Unknown")"),
       "error: Invalid: evidence fields do not match the contract",
       "error: value is not a permitted code at line 1 column 87"},
      {"sex null", replaced(s, R"("sex":"F")", R"("sex":null)"),
       "error: Invalid: evidence fields do not match the contract",
       "error: invalid type: null, expected a string at line 1 column 82"},
      {"route null", replaced(s, R"("route":{"iv_route":true,"not_iv_route":false})", R"("route":null)"),
       "error: Invalid: evidence fields do not match the contract",
       "error: invalid type: null, expected struct RouteFacts at line 1 column 471"},
      {"services null", replaced(s, R"("services":[)", R"("services":null,"x":[)"),
       "error: Invalid: evidence fields do not match the contract",
       "error: invalid type: null, expected a sequence at line 1 column 902"},
      {"bounds failure passed through", replaced(s, R"("los":3,)", R"("los":3651,)"),
       "error: Invalid: los is outside the permitted whole-day range", nullptr},
      {"schema of another contract", replaced(s, "stage2-evidence-v1", "stage2-evidence-v2"),
       "error: Invalid: schema must be stage2-evidence-v1", nullptr},
      {"duplicate row reference", replaced(s, ref(4), ref(1)), "error: DuplicateRowRef", nullptr},
      {"number beyond the float range", replaced(s, R"("amount":1500.0)", R"("amount":1e400)"),
       "error: Invalid: body is not well-formed JSON without duplicate keys",
       "error: number out of range at line 1 column 589"},
      {"a second object", s + "{}", "error: Invalid: body is not well-formed JSON without duplicate keys",
       "error: trailing characters at line 1 column 987"},
  };
  // A null second expectation skips the text reader. Those inputs have the right shape and break
  // only a bound, the schema value or the uniqueness of references, which are not that reader's
  // concern.
  for (const auto& c : cases) {
    EXPECT_EQ(strict(c.input), c.strict) << c.name;
    if (c.text) {
      EXPECT_EQ(text(c.input), c.text) << c.name;
    }
  }
}

// The limit is 240 * 1024 = 245760 bytes. White space alone is refused as bad JSON at that size
// and as TooLarge one byte later, which shows that the size is judged before any parsing.
TEST(StrictReading, SizeLimitIsCheckedBeforeAnything) {
  EXPECT_EQ(strict(std::string(245761, ' ')), "error: TooLarge");
  EXPECT_EQ(strict(std::string(245760, ' ')),
            "error: Invalid: body is not well-formed JSON without duplicate keys");
  // Exactly 240 KiB of evidence (canonical bytes padded with white space).
  std::string at_limit = sample();
  // The subtraction is unsigned, so the sample has to be shorter than the limit. Padding counts
  // toward the size although it carries no data, and one more space turns a readable record into
  // TooLarge.
  at_limit.append(245760 - at_limit.size(), ' ');
  EXPECT_EQ(strict(at_limit), sample());
  EXPECT_EQ(strict(at_limit + " "), "error: TooLarge");
}

TEST(StrictReading, NullableFieldsMayBeNullAndServicesMayBeAbsent) {
  const std::string s = sample();
  // The substring runs from the claim key to the end of the text and so includes the root's
  // closing brace, which the replacement supplies again.
  const std::string no_claim = replaced(s, s.substr(s.find(R"("claim":)")), R"("claim":null})");
  EXPECT_EQ(strict(no_claim), no_claim);
  EXPECT_EQ(text(no_claim), no_claim);
  // An explicit empty services list reads as the absent one and is not
  // written back.
  Evidence e = sample_evidence();
  e.claim->services.clear();
  const std::string without = canonical(e);
  // A `drugs` list exists both at the root and in the claim. Naming row 6 in the pattern picks the
  // one in the claim, so the empty services list lands in the right object.
  const std::string explicit_empty = replaced(without, R"("drugs":[{"row_ref":")" + ref(6),
                                             R"("services":[],"drugs":[{"row_ref":")" + ref(6));
  EXPECT_EQ(strict(explicit_empty), without);
  EXPECT_EQ(text(explicit_empty), without);
}

// Nested values may come in the array form; written back they are objects,
// so such bytes are not canonical.
TEST(StrictReading, ArrayFormsOfNestedValues) {
  // Array elements are matched to fields by position, so the array must follow declaration order:
  // reference, code, dtype.
  const std::string s = sample();
  const std::string diag_object = R"({"row_ref":")" + ref(1) + R"(","code":"J189","dtype":1})";
  const std::string diag_array = R"([")" + ref(1) + R"(","J189",1])";
  const std::string as_array = replaced(s, diag_object, diag_array);
  EXPECT_EQ(strict(as_array), s);
  EXPECT_EQ(text(as_array), s);
  const std::string short_row = replaced(s, diag_object, R"([")" + ref(1) + R"(","J189"])");
  EXPECT_EQ(strict(short_row), "error: Invalid: evidence fields do not match the contract");
  // The short row starts at column 208 and its closing bracket, where the shortage is noticed, is
  // at 248.
  EXPECT_EQ(text(short_row), "error: invalid length 2, expected struct DiagnosisRow with 3 elements at line 1 column 248");
  const std::string long_row = replaced(s, diag_object, R"([")" + ref(1) + R"(","J189",1,2])");
  // The text reader stops at the first surplus element, the 2 at column 251, without counting the
  // rest. The tree reader below has the whole array at hand and can state its length of 4, so the
  // same fault has two different messages.
  EXPECT_EQ(text(long_row), "error: trailing characters at line 1 column 251");
  auto tree = json::parse_json_strict(long_row);
  ASSERT_TRUE(tree.ok());
  auto from_tree = json::from_value<Evidence>(*tree);
  ASSERT_FALSE(from_tree.ok());
  EXPECT_EQ(from_tree.error().to_string(), "invalid length 4, expected fewer elements in array");

  const std::string route_array = replaced(s, R"({"iv_route":true,"not_iv_route":false})", "[true,false]");
  EXPECT_EQ(strict(route_array), s);
  // A claim of four elements reads with no services.
  Evidence e = sample_evidence();
  e.claim->services.clear();
  const std::string without = canonical(e);
  // Skips the 8 characters of the quoted key and its colon. What remains is the claim's value plus
  // the root's closing brace, which is why both array forms below end with a brace.
  const std::string claim_object = without.substr(without.find(R"("claim":)") + 8);
  const std::string claim_array = R"([true,false,[{"row_ref":")" + ref(5) +
                                  R"(","code":"96.71","recognized":true}],[{"row_ref":")" + ref(6) +
                                  R"(","code":"D1","name":"Ceftriaxone","amount":120.0,"route":[false,false]}]]})";
  EXPECT_EQ(strict(replaced(without, claim_object, claim_array)), without);
  // Services come last in the claim and may be left off, so four elements are enough. Three are
  // too few because the drugs are missing, yet the message still names the full count of 5.
  const std::string claim_short = R"([true,false,[]]})";
  EXPECT_EQ(text(replaced(without, claim_object, claim_short)),
            "error: invalid length 3, expected struct ClaimView with 5 elements at line 1 column 616");
}

// Every evidence type names itself in type and length errors.
TEST(StrictReading, TypeNamesInTypeAndLengthErrors) {
  // An input that starts with a bracket is a whole document. The others hold one member under its
  // name, from which the loop below builds a document.
  const struct {
    const char* name;
    std::string input;
    const char* expected;
  } cases[] = {
      {"Evidence", R"(["stage2-evidence-v1"])", "invalid length 1, expected struct Evidence with 14 elements"},
      {"Baseline", R"({"baseline":["0410",1,1]})", "invalid length 3, expected struct Baseline with 4 elements"},
      {"RouteFacts", R"({"route":[true]})", "invalid length 1, expected struct RouteFacts with 2 elements"},
      {"DiagnosisRow", R"({"diagnoses":[1]})", "invalid type: integer `1`, expected struct DiagnosisRow"},
      {"ProcedureRow", R"({"procedures":[[]]})", "invalid length 0, expected struct ProcedureRow with 2 elements"},
      {"DrugRow", R"({"drugs":[[]]})", "invalid length 0, expected struct DrugRow with 5 elements"},
      {"ChargeRow", R"({"charges":[[]]})", "invalid length 0, expected struct ChargeRow with 3 elements"},
      {"ClaimView", R"({"claim":1})", "invalid type: integer `1`, expected struct ClaimView"},
      {"ClaimProcedureRow", R"({"claim":[true,true,[[]],[]]})",
       "invalid length 0, expected struct ClaimProcedureRow with 3 elements"},
      {"ClaimDrugRow", R"({"claim":[true,true,[],[[]]]})",
       "invalid length 0, expected struct ClaimDrugRow with 5 elements"},
      {"ClaimServiceRow", R"({"claim":[true,true,[],[],[[]]]})",
       "invalid length 0, expected struct ClaimServiceRow with 4 elements"},
      {"a sequence", R"({"drugs":{}})", "invalid type: map, expected a sequence"},
      {"ProcedureRow names", R"({"procedures":[{"date":1}]})", "unknown field `date`, expected `row_ref` or `code`"},
      {"ClaimServiceRow names", R"({"claim":[true,true,[],[],[{"rate":1}]]})",
       "unknown field `rate`, expected one of `row_ref`, `type`, `code`, `quantity`"},
  };
  for (const auto& c : cases) {
    std::string_view in = c.input;
    // A lone member: wrap it into the array form of Evidence so that only
    // that member is read (the earlier members are valid placeholders).
    std::string doc = in.starts_with("[") ? c.input : "";
    if (doc.empty()) {
      auto tree = json::parse_value(in);
      ASSERT_TRUE(tree.ok());
      // The key and value refer into the tree, so it has to stay alive until the document is
      // built.
      const auto& [key, value] = *tree->as_object().begin();
      static const char* const kOrder[] = {"baseline", "diagnoses", "procedures", "drugs", "charges", "claim"};
      static const char* const kFill[] = {R"(["0410",1,1,[]])", "[]", "[]", "[]", "[]", "null"};
      // Fills the first eight of the 14 elements: schema, three null bands, sex, los and two null
      // discharge codes. The loop adds the remaining six in declaration order.
      doc = R"(["stage2-evidence-v1",null,null,null,"M",1,null,null)";
      bool placed = false;
      for (int i = 0; i < 6; ++i) {
        doc += ',';
        if (key == kOrder[i]) {
          doc += json::write_compact(value);
          placed = true;
        } else if (key == "route" && i == 3) {
          // Route facts are no member of Evidence itself. They go in as the fifth element of a
          // drug row, so they take the drugs slot at index 3.
          doc += R"([[")" + ref(1) + R"(","D","n",1,)" + json::write_compact(value) + "]]";
          placed = true;
        } else {
          doc += kFill[i];
        }
      }
      doc += ']';
      // A key that matches no slot would leave a document made of placeholders alone, and the case
      // would not test its type.
      ASSERT_TRUE(placed) << c.name;
    }
    auto tree = json::parse_json_strict(doc);
    ASSERT_TRUE(tree.ok()) << doc;
    // Reading from a tree has no text positions, so these expected messages end without a line and
    // column.
    auto e = json::from_value<Evidence>(*tree);
    ASSERT_FALSE(e.ok()) << c.name;
    EXPECT_EQ(e.error().to_string(), c.expected) << c.name;
  }
}

// A band holds the zero-based index of its label: "28-89" is the third age-in-days label and gives
// 2. Labels are neither trimmed nor folded, so "365 +" and "m" are refused.
TEST(PermittedCodes, LabelsAndPoolNamesAreComparedByteForByte) {
  EXPECT_EQ(parse_age_days_band("28-89"), AgeDaysBand{2});
  EXPECT_EQ(parse_age_days_band("365 +"), std::nullopt);
  EXPECT_EQ(parse_evidence_sex("unknown"), EvidenceSex::Unknown);
  EXPECT_EQ(parse_evidence_sex("m"), std::nullopt);
  EXPECT_EQ(parse_age_band("90+"), AgeBand{18});
  EXPECT_EQ(parse_weight_band("under 1000"), WeightBand{0});

  json::TextReader band_reader(R"( "7-27")");
  auto band = read_age_days_band(band_reader);
  ASSERT_TRUE(band.ok());
  EXPECT_EQ(*band, AgeDaysBand{1});
  json::TextReader null_reader("null");
  // For the readers, an empty optional means that the JSON held null, and an unknown label is an
  // error. The parse functions above use the empty optional for the unknown label itself.
  EXPECT_EQ(*read_weight_band(null_reader), std::nullopt);
  json::TextReader bad_reader(R"("5-10")");
  EXPECT_EQ(read_age_band(bad_reader).error().to_string(), "value is not a permitted code at line 1 column 6");
  json::TextReader number_reader("5");
  EXPECT_EQ(read_age_band(number_reader).error().to_string(),
            "invalid type: integer `5`, expected a string at line 1 column 1");

  // Pool names read through the general from_text. The column of the refusal below is that of the
  // closing quote, the 11th character.
  EXPECT_EQ(json::from_text<EvidenceRowPool>(R"("claim_service")").value(), EvidenceRowPool::ClaimService);
  EXPECT_EQ(json::from_text<EvidenceRowPool>(R"("Diagnosis")").error().to_string(),
            "unknown variant `Diagnosis`, expected one of `diagnosis`, `procedure`, `drug`, `charge`, "
            "`claim_procedure`, `claim_drug`, `claim_service` at line 1 column 11");
}

}  // namespace
}  // namespace kavrin::evidence
