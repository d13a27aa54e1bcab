// Refusals of the review answer's readers, with their exact texts. Each row
// reads one document from a strictly parsed tree and, where the record has a
// text reader, from the text; the text error carries a position, the tree
// error none.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/finalize_result.h"
#include "protocol/stage2_result.h"
#include "stage2_testutil.h"

namespace kavrin::protocol {
namespace {

using Outcome = std::optional<json::Error>;  // none: read

// Hides the record type behind two functions with one signature, so that readers of different
// records fit in a single table and a row can pick one by name.
struct Readers {
  std::function<Outcome(std::string_view)> tree;
  std::function<Outcome(std::string_view)> text;  // empty: read from a tree only
};

// T is named by the caller and the two reader types are deduced. Only the error of a read leaves
// the lambdas; the record itself is dropped, because these tests ask just whether and how a
// document was refused.
template <class T, class FromValue, class Deserialize>
Readers both(FromValue from_value, Deserialize deserialize) {
  // Captured by copy, because the lambdas are stored in the table and called long after the
  // parameters of both() are gone.
  return {[=](std::string_view doc) -> Outcome {
            // An error here can come from the strict parse of the text as well as from from_value,
            // and the caller sees both in the same Outcome.
            auto r = testing::read_tree<T>(doc, from_value);
            // Both arms are spelled as Outcome because the conditional needs one common type; a
            // default Outcome holds no error and so means that the document was read.
            return r.ok() ? Outcome() : Outcome(r.error());
          },
          [=](std::string_view doc) -> Outcome {
            auto r = testing::read_text<T>(doc, deserialize);
            return r.ok() ? Outcome() : Outcome(r.error());
          }};
}

// For records without a text reader in the table. The second member stays an empty std::function,
// which expect_refusals tests before calling; calling it would throw std::bad_function_call.
template <class T, class FromValue>
Readers tree_only(FromValue from_value) {
  return {[=](std::string_view doc) -> Outcome {
            auto r = testing::read_tree<T>(doc, from_value);
            return r.ok() ? Outcome() : Outcome(r.error());
          },
          {}};
}

// Maps the type name in a row to its readers. A name ending in [] stands for the list reader,
// which takes a whole array of records and is a separate entry from the single record's reader.
const std::map<std::string_view, Readers>& readers() {
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid. The keys are views and must point at string literals or other storage that lives as
  // long.
  static const std::map<std::string_view, Readers> table{
      {"ResultVersions", both<ResultVersions>(ResultVersions::from_value, ResultVersions::deserialize)},
      {"SlotWire", both<SlotWire>(SlotWire::from_value, SlotWire::deserialize)},
      {"OriginWire", both<OriginWire>(OriginWire::from_value, OriginWire::deserialize)},
      {"OriginWire[]",
       both<std::vector<OriginWire>>(OriginWire::from_value_list, OriginWire::deserialize_list)},
      {"MetricsWire", both<MetricsWire>(MetricsWire::from_value, MetricsWire::deserialize)},
      {"VariantWire", both<VariantWire>(VariantWire::from_value, VariantWire::deserialize)},
      {"CandidateWire", both<CandidateWire>(CandidateWire::from_value, CandidateWire::deserialize)},
      {"CandidateWire[]",
       both<std::vector<CandidateWire>>(CandidateWire::from_value_list, CandidateWire::deserialize_list)},
      {"CorrectionSeedWire",
       both<CorrectionSeedWire>(CorrectionSeedWire::from_value, CorrectionSeedWire::deserialize)},
      {"CorrectionOutcomeWire", both<std::optional<CorrectionOutcomeWire>>(CorrectionOutcomeWire::from_value,
                                                                          CorrectionOutcomeWire::deserialize)},
      {"RejectedWire", both<RejectedWire>(RejectedWire::from_value, RejectedWire::deserialize)},
      {"DropWire[]", both<std::vector<DropWire>>(DropWire::from_value_list, DropWire::deserialize_list)},
      {"ExclusionWire[]",
       both<std::vector<ExclusionWire>>(ExclusionWire::from_value_list, ExclusionWire::deserialize_list)},
      {"TreatmentDecisionWire[]", both<std::vector<TreatmentDecisionWire>>(
                                      TreatmentDecisionWire::from_value_list, TreatmentDecisionWire::deserialize_list)},
      {"TreatmentCheck[]", tree_only<std::vector<records::TreatmentCheck>>(records::TreatmentCheck::from_value_list)},
      {"ChartFindingWire[]",
       both<std::vector<ChartFindingWire>>(ChartFindingWire::from_value, ChartFindingWire::deserialize)},
      {"Stage2Result", both<Stage2Result>(Stage2Result::from_value, Stage2Result::deserialize)},
      {"FinalizeResult", tree_only<FinalizeResult>(FinalizeResult::from_value)},
      {"RankedDrop[]", tree_only<std::vector<RankedDrop>>(RankedDrop::from_value_list)},
  };
  return table;
}

// Serves both as an expected message and as the mark by which expect_refusals knows that the
// strict parse, and not a record reader, refused the document.
constexpr std::string_view kStrictDuplicate = "duplicate object key";

// One row: a key of readers(), a document, and the message each reader must give. Messages are
// written without a position, since they are compared with Error::message and not with
// to_string().
struct Refusal {
  std::string_view type;
  std::string doc;
  std::string tree_error;
  std::string text_error = "";  // empty: the same sentence as from the tree
};

// Runs each row through the tree reader and then, where there is one, through the text reader. A
// row that gives no text_error demands the same sentence from both, so a fourth column in a table
// marks a place where the two readers differ by design.
void expect_refusals(const std::vector<Refusal>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.doc);
    // at() throws std::out_of_range for a type name that is not in the table, so a misspelt row
    // cannot pass unnoticed.
    const Readers& r = readers().at(row.type);
    Outcome tree = r.tree(row.doc);
    // A document that reads when it should not ends the whole call, so later rows of that table
    // are not run. A wrong message, checked with EXPECT below, lets the loop go on.
    ASSERT_TRUE(tree.has_value()) << "read from the tree";
    EXPECT_EQ(tree->message, row.tree_error);
    // A repeated key never reaches the tree reader: the strict parse refuses
    // it, with a position. Every reader error is positionless.
    EXPECT_EQ(tree->has_position(), row.tree_error == kStrictDuplicate);
    // Records with a tree reader only are done at this point.
    if (!r.text) continue;
    Outcome text = r.text(row.doc);
    ASSERT_TRUE(text.has_value()) << "read from the text";
    EXPECT_EQ(text->message, row.text_error.empty() ? row.tree_error : row.text_error);
    // Required of every text refusal, also when its sentence is the same as the tree's. Only the
    // presence of a position is checked here; exact lines and columns are left to
    // TextErrorsNameTheirPosition.
    EXPECT_TRUE(text->has_position());
  }
}

// Tails of the unknown-field messages. The names have to stand in the order the reader reports
// them, and three or more names are introduced by "one of" while two are joined by "or", as in the
// SlotWire rows.
const std::string kVersionKeys = "one of `api`, `schema`, `config`, `rule`, `safeguard`, `policy`";
const std::string kVariantKeys =
    "one of `code`, `rationale`, `note`, `review_note`, `claim_rules`, `claim_details`, `nhso_rules`, "
    "`nhso_advice`, `rewrite`";
const std::string kCandidateKeys =
    "one of `origin`, `occurrences`, `kind`, `current_code`, `raw_code`, `confidence`, `original`, `twin`, "
    "`row_refs`, `canonical_refs`, `raw_refs`";
const std::string kStage2Keys =
    "one of `schema`, `evidence_digest`, `versions`, `operation`, `slot`, `generation`, `treatment`, "
    "`candidates`, `drops`, `exclusions`, `metrics`, `correction`, `chart_findings`, `rule_executed`";

// A document with `from` replaced by `to` once.
std::string edit(std::string doc, std::string_view from, std::string_view to) {
  // Finds the first match only, so a pattern that also occurs in a nested record must occur first
  // at the place that is meant.
  auto at = doc.find(from);
  // Reports a pattern that is not in the document, which happens when a shared sample changes its
  // text. Without this the row would run on the unedited document and fail with a misleading
  // message.
  EXPECT_NE(at, std::string::npos) << from;
  // replace() would throw std::out_of_range for npos, so a missing pattern leaves the document as
  // it is.
  if (at != std::string::npos) doc.replace(at, from.size(), to);
  return doc;
}

// Field names match by exact case, both members of a slot are required, and index takes integers
// only: 0.0 is a wrong type although its value is whole. 9223372036854775808 is 2^63, one above
// the largest i64, and so is reported as a wrong value and not as a wrong type.
TEST(Stage2Refusals, VersionsAndSlot) {
  using testing::kVersions;
  // The tree reader knows an array's size beforehand and reports a length of 3 for ["base",0,1].
  // The text reader takes its two elements, finds a third where the closing bracket should be, and
  // speaks of trailing characters. A repeated key differs too: the strict parse refuses it without
  // naming the field, while the text reader names it.
  expect_refusals({
      {"SlotWire", R"({"kind":"base"})", "missing field `index`"},
      {"SlotWire", R"({"kind":"base","index":0,"note":""})", "unknown field `note`, expected `kind` or `index`"},
      {"SlotWire", R"({"Kind":"base","index":0})", "unknown field `Kind`, expected `kind` or `index`"},
      {"SlotWire", R"({"kind":"base","kind":"auxiliary","index":0})", "duplicate object key",
       "duplicate field `kind`"},
      {"SlotWire", R"({"kind":"base","index":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"SlotWire", R"({"kind":"base","index":0.0})", "invalid type: floating point `0.0`, expected i64"},
      {"SlotWire", R"({"kind":"base","index":"0"})", "invalid type: string \"0\", expected i64"},
      {"SlotWire", R"({"kind":"base","index":null})", "invalid type: null, expected i64"},
      {"SlotWire", R"(["base"])", "invalid length 1, expected struct SlotWire with 2 elements"},
      {"SlotWire", "[]", "invalid length 0, expected struct SlotWire with 2 elements"},
      {"SlotWire", R"(["base",0,1])", "invalid length 3, expected fewer elements in array", "trailing characters"},
      {"SlotWire", "null", "invalid type: null, expected struct SlotWire"},
      {"SlotWire", "7", "invalid type: integer `7`, expected struct SlotWire"},
      {"SlotWire", R"("base")", "invalid type: string \"base\", expected struct SlotWire"},
      {"ResultVersions", edit(kVersions, "}", R"(,"build":"b"})"),
       "unknown field `build`, expected " + kVersionKeys},
      {"ResultVersions", edit(kVersions, R"(,"policy":"meter-v1")", ""), "missing field `policy`"},
      {"ResultVersions", edit(kVersions, R"("analysis-cloud-v1")", "null"),
       "invalid type: null, expected a string"},
      {"ResultVersions", R"(["a","b","c","d","e"])",
       "invalid length 5, expected struct ResultVersions with 6 elements"},
  });
}

// An integer outside the range is an invalid value, as with 256 and -1 for a u8, while a fraction
// or null is an invalid type. When several fields are missing, the first in declared order is
// named: {} lacks both slot and ordinal and is refused for slot.
TEST(Stage2Refusals, OriginsAndMetrics) {
  // The first metrics edit removes accepted and dropped together to show that only accepted is
  // named. 4294967296 is 2^32, one above the largest u32. In the origin list the first element is
  // good and the second lacks ordinal, which refuses the whole list.
  expect_refusals({
      {"OriginWire", R"({"slot":256,"ordinal":0})", "invalid value: integer `256`, expected u8"},
      {"OriginWire", R"({"slot":-1,"ordinal":0})", "invalid value: integer `-1`, expected u8"},
      {"OriginWire", R"({"slot":1.0,"ordinal":0})", "invalid type: floating point `1.0`, expected u8"},
      {"OriginWire", R"({"slot":null,"ordinal":0})", "invalid type: null, expected u8"},
      {"OriginWire", R"({"ordinal":0})", "missing field `slot`"},
      {"OriginWire", "{}", "missing field `slot`"},
      {"OriginWire", R"({"slot":0,"ordinal":0,"pass":1})", "unknown field `pass`, expected `slot` or `ordinal`"},
      {"OriginWire", "[0]", "invalid length 1, expected struct OriginWire with 2 elements"},
      {"OriginWire[]", "null", "invalid type: null, expected a sequence"},
      {"OriginWire[]", R"([[0,0],{"slot":0}])", "missing field `ordinal`"},
      {"MetricsWire", edit(testing::kMetrics, R"("accepted":1,"dropped":0,)", ""), "missing field `accepted`"},
      {"MetricsWire", edit(testing::kMetrics, R"("proposals_in":1)", R"("proposals_in":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {"MetricsWire", "[1,1,1,1,1,47,1,0]", "invalid length 8, expected struct MetricsWire with 9 elements"},
  });
}

TEST(Stage2Refusals, VariantsAndRewrites) {
  using testing::kVariant;
  // In a rewrite object the code list may be left out, so {"remove_secondary_codes":["Z71.5"]} is
  // refused for the missing flag, and an object with only the flag gets as far as the flag's own
  // type. A list that is present still has to be a list: null does not select the default.
  expect_refusals({
      {"VariantWire", edit(edit(kVariant, R"("note":"",)", ""), R"(,"nhso_advice":"check the chart")", ""),
       "missing field `note`"},
      {"VariantWire", edit(kVariant, R"("note":"")", R"("note":null)"), "invalid type: null, expected a string"},
      {"VariantWire", edit(kVariant, R"("claim_rules":["CLAIM-C01"])", R"("claim_rules":null)"),
       "invalid type: null, expected a sequence"},
      {"VariantWire", edit(kVariant, R"("claim_rules":["CLAIM-C01"])", R"("claim_rules":["C",1])"),
       "invalid type: integer `1`, expected a string"},
      {"VariantWire", edit(kVariant, R"("code")", R"("kind":"x","code")"),
       "unknown field `kind`, expected " + kVariantKeys},
      {"VariantWire", R"(["E11.9","r","","",[],[],[]])", "invalid length 7, expected struct VariantWire with 9 elements"},
      {"VariantWire", "[]", "invalid length 0, expected struct VariantWire with 9 elements"},
      {"VariantWire", "null", "invalid type: null, expected struct VariantWire"},
      // The rewrite's list has a default, so a short rewrite array fails at
      // position 1 whatever its length.
      {"VariantWire", R"(["E11.9","r","","",[],[],[],"",[]])",
       "invalid length 1, expected struct DiagnosisRewrite with 2 elements"},
      {"VariantWire", R"(["E11.9","r","","",[],[],[],"",[["Z71.5"]]])",
       "invalid length 1, expected struct DiagnosisRewrite with 2 elements"},
      {"VariantWire", R"(["E11.9","r","","",[],[],[],"",{"remove_secondary_codes":["Z71.5"]}])",
       "missing field `keep_replaced_secondary`"},
      {"VariantWire", R"(["E11.9","r","","",[],[],[],"",{"remove_secondary_codes":null,"keep_replaced_secondary":true}])",
       "invalid type: null, expected a sequence"},
      {"VariantWire", R"(["E11.9","r","","",[],[],[],"",{"keep_replaced_secondary":null}])",
       "invalid type: null, expected a boolean"},
      {"VariantWire", R"(["E11.9","r","","",[],[],[],"",5])",
       "invalid type: integer `5`, expected struct DiagnosisRewrite"},
      {"VariantWire", R"(["E11.9","r","","",[],[],[],"",{"keep_replaced_secondary":true,"extra":1}])",
       "unknown field `extra`, expected `remove_secondary_codes` or `keep_replaced_secondary`"},
  });
}

// original is required and may not be null, but twin and current_code may be: the ten-element
// array has null in both places and is refused only for its missing eleventh element, raw_refs.
// The variant inside that array has eight elements and passes, so its ninth, rewrite, can be left
// off.
TEST(Stage2Refusals, Candidates) {
  using testing::kCandidate;
  // Several edits search for "original": followed by the whole of kVariant, so kCandidate has to
  // contain that text character for character. In the occurrences row a null is put in front of
  // the existing origins, and a null element is refused as a wrong type and not skipped. The last
  // row shows that a good first candidate does not save a list with a bad second one.
  expect_refusals({
      {"CandidateWire", edit(edit(kCandidate, R"("kind":"refine_pdx",)", ""), R"("raw_code":"E119",)", ""),
       "missing field `kind`"},
      {"CandidateWire", edit(kCandidate, R"("confidence":"high","original":)" + testing::kVariant,
                             R"("confidence":"high")"),
       "missing field `original`"},
      {"CandidateWire", edit(kCandidate, R"("original":)" + testing::kVariant, R"("original":null)"),
       "invalid type: null, expected struct VariantWire"},
      {"CandidateWire", edit(kCandidate, R"("current_code":"E11")", R"("current_code":5)"),
       "invalid type: integer `5`, expected a string"},
      {"CandidateWire", edit(kCandidate, R"("row_refs":["row_0123456789abcdefghjkmnpqrs"])", R"("row_refs":null)"),
       "invalid type: null, expected a sequence"},
      {"CandidateWire", edit(kCandidate, R"("occurrences":[)", R"("occurrences":[null,)"),
       "invalid type: null, expected struct OriginWire"},
      {"CandidateWire", edit(kCandidate, R"("kind")", R"("notes":"","kind")"),
       "unknown field `notes`, expected " + kCandidateKeys},
      {"CandidateWire", R"([[0,0],[],"add_sdx",null,"N18","high",["N18","r","","",[],[],[],""],null,[],[]])",
       "invalid length 10, expected struct CandidateWire with 11 elements"},
      {"CandidateWire[]", "null", "invalid type: null, expected a sequence"},
      {"CandidateWire[]", "[" + kCandidate + ",5]", "invalid type: integer `5`, expected struct CandidateWire"},
  });
}

// An outcome may be null as a whole, which is why null has no row here, but the seed inside an
// outcome may not be. Any other value that is not an object or array, such as true, is refused
// under the record's name.
TEST(Stage2Refusals, CorrectionSeedsAndOutcomes) {
  using testing::kSeed;
  // Arrays are stricter than they may look: the seed array stops after reason and lacks its eighth
  // element, note, and the outcome array stops after status and lacks its third, candidate. The
  // reported length is the number of elements found, 7 and 2.
  expect_refusals({
      {"CorrectionSeedWire", edit(edit(kSeed, R"("kind":"add_sdx",)", ""), R"(,"note":"refs do not name a row")", ""),
       "missing field `kind`"},
      {"CorrectionSeedWire", edit(kSeed, R"("invalid_refs":["row_x"])", R"("invalid_refs":null)"),
       "invalid type: null, expected a sequence"},
      {"CorrectionSeedWire", edit(kSeed, R"("reason")", R"("status":"","reason")"),
       "unknown field `status`, expected one of `origin`, `kind`, `current_code`, `raw_code`, `target_code`, "
       "`invalid_refs`, `reason`, `note`"},
      {"CorrectionSeedWire", R"([[0,3],"add_sdx",null,"N18","N18.3",["row_x"],"ungrounded"])",
       "invalid length 7, expected struct CorrectionSeedWire with 8 elements"},
      {"CorrectionOutcomeWire", R"({"seed":null,"status":"kept"})",
       "invalid type: null, expected struct CorrectionSeedWire"},
      {"CorrectionOutcomeWire", R"({"status":"kept"})", "missing field `seed`"},
      {"CorrectionOutcomeWire", R"({"seed":)" + kSeed + "}", "missing field `status`"},
      {"CorrectionOutcomeWire", R"({"seed":)" + kSeed + R"(,"status":1})",
       "invalid type: integer `1`, expected a string"},
      {"CorrectionOutcomeWire", "[" + kSeed + R"(,"kept"])",
       "invalid length 2, expected struct CorrectionOutcomeWire with 3 elements"},
      {"CorrectionOutcomeWire", "true", "invalid type: boolean `true`, expected struct CorrectionOutcomeWire"},
  });
}

TEST(Stage2Refusals, DropsAndRejectedProposals) {
  const std::string rejected = testing::kRejected;
  // The drop's own reason and note stand before the nested rejected record, so edit(), which takes
  // the first match, changes the drop and not the record inside it. The origin is in array form
  // inside an object, which the readers allow.
  const std::string drop = R"({"origin":[0,1],"occurrences":[],"reason":"r","note":"","rejected":)" + rejected + "}";
  // With "correction":{} the message names origin although the drop has one: it comes from the
  // nested record, and messages carry no path. Leaving correction out is accepted, since the row
  // without rejected is refused for rejected, which is declared after it. rejected itself must be
  // present and may not be null.
  expect_refusals({
      {"DropWire[]", "{}", "invalid type: map, expected a sequence"},
      {"DropWire[]", "null", "invalid type: null, expected a sequence"},
      {"DropWire[]", R"(["x"])", "invalid type: string \"x\", expected struct DropWire"},
      {"DropWire[]", "[null]", "invalid type: null, expected struct DropWire"},
      {"DropWire[]", "[" + edit(drop, R"("rejected")", R"("correction":{},"rejected")") + "]",
       "missing field `origin`"},
      {"DropWire[]", "[" + edit(drop, R"("rejected":)" + rejected, R"("rejected":null)") + "]",
       "invalid type: null, expected struct RejectedWire"},
      {"DropWire[]", "[" + edit(drop, R"(,"rejected":)" + rejected, "") + "]", "missing field `rejected`"},
      {"DropWire[]", "[" + edit(edit(drop, R"(,"rejected":)" + rejected, ""), R"(,"note":"")", "") + "]",
       "missing field `note`"},
      {"DropWire[]", "[" + edit(drop, R"("note":"")", R"("note":null)") + "]",
       "invalid type: null, expected a string"},
      {"DropWire[]", "[" + edit(drop, R"("reason")", R"("kind":"x","reason")") + "]",
       "unknown field `kind`, expected one of `origin`, `occurrences`, `reason`, `note`, `correction`, `rejected`"},
      {"DropWire[]", R"([[[0,1],[],"r","",null]])", "invalid length 5, expected struct DropWire with 6 elements"},
      {"RejectedWire", edit(rejected, R"("raw_code":"N18")", R"("raw_code":null)"),
       "invalid type: null, expected a string"},
      {"RejectedWire", edit(edit(rejected, R"("raw_code":"N18",)", ""), R"(,"confidence":"low")", ""),
       "missing field `raw_code`"},
      {"RejectedWire", R"(["add_sdx",null,"N18","N18.3",[],"r"])",
       "invalid length 6, expected struct RejectedWire with 7 elements"},
      {"RejectedWire", edit(rejected, R"(["DIAG:N18"])", R"(["DIAG:N18",1])"),
       "invalid type: integer `1`, expected a string"},
  });
}

// The relation is an enumeration matched by exact case. It can be written as a name or as an
// object with that name as its single key, and then the key's value must be null, so
// {"conflict":true} fails on the value and {"draw":null} on the name.
TEST(Stage2Refusals, ExclusionsAndTheirRelation) {
  const std::string three = "one of `first_wins`, `second_wins`, `conflict`";
  // {"first":0} lacks two fields and is refused for second, the earlier one. The indexes are u32,
  // so -1 is a wrong value and 2.5 a wrong type. In the last row two good entries come before the
  // bad one, and the list is still refused.
  expect_refusals({
      {"ExclusionWire[]", "null", "invalid type: null, expected a sequence"},
      {"ExclusionWire[]", R"([[0,1,"First_wins"]])", "unknown variant `First_wins`, expected " + three},
      {"ExclusionWire[]", R"([[0,1,{"draw":null}]])", "unknown variant `draw`, expected " + three},
      {"ExclusionWire[]", R"([[0,1,{"conflict":true}]])", "invalid type: boolean `true`, expected unit"},
      {"ExclusionWire[]", R"([[0,1,{"conflict":0}]])", "invalid type: integer `0`, expected unit"},
      // An enumeration object of other than one member, or no name at all,
      // is a syntax error in text.
      {"ExclusionWire[]", R"([[0,1,{"conflict":null,"first_wins":null}]])",
       "invalid value: map, expected map with a single key", "expected value"},
      {"ExclusionWire[]", R"([[0,1,{}]])", "invalid value: map, expected map with a single key", "expected value"},
      {"ExclusionWire[]", R"([[0,1,5]])", "invalid type: integer `5`, expected string or map", "expected value"},
      {"ExclusionWire[]", R"([{"first":0}])", "missing field `second`"},
      {"ExclusionWire[]", R"([{"first":0,"second":1,"relation":"conflict","why":""}])",
       "unknown field `why`, expected one of `first`, `second`, `relation`"},
      {"ExclusionWire[]", "[[0,1]]", "invalid length 2, expected struct ExclusionWire with 3 elements"},
      {"ExclusionWire[]", R"([[-1,1,"conflict"]])", "invalid value: integer `-1`, expected u32"},
      {"ExclusionWire[]", R"([[2.5,1,"conflict"]])", "invalid type: floating point `2.5`, expected u32"},
      {"ExclusionWire[]", R"([[0,1,"conflict"],[1,0,"conflict"],"x"])",
       "invalid type: string \"x\", expected struct ExclusionWire"},
  });
}

TEST(Stage2Refusals, TreatmentDecisionsAndChecks) {
  // Only the required members are present, and version stands last so that the pattern 1} matches
  // it together with the closing brace. Replacing that pair changes the number and keeps the
  // object closed.
  const std::string decision = R"({"kind":"antibiotic","status":"found","version":1})";
  // The optional members can be left out of an object, but an array has to fill all seven places,
  // with null where there is no value: six are refused and so are eight. The two record types
  // differ on kind: a decision takes it as a string, while a check takes it as an enumeration, so
  // "PRC" is an unknown variant there. A check's third element may be null, but a number there
  // must be a whole one from zero up.
  expect_refusals({
      {"TreatmentDecisionWire[]", "[" + edit(decision, "}", R"(,"note":""})") + "]",
       "unknown field `note`, expected one of `kind`, `status`, `version`, `row_ref`, `source_code`, "
       "`source_name`, `ingredient_or_product`"},
      {"TreatmentDecisionWire[]", "[" + edit(decision, "1}", "4294967296}") + "]",
       "invalid value: integer `4294967296`, expected u32"},
      {"TreatmentDecisionWire[]", "[" + edit(decision, "1}", "-1}") + "]", "invalid value: integer `-1`, expected u32"},
      {"TreatmentDecisionWire[]", "[" + edit(decision, "1}", "2.0}") + "]",
       "invalid type: floating point `2.0`, expected u32"},
      {"TreatmentDecisionWire[]", "[" + edit(decision, R"(,"version":1)", "") + "]", "missing field `version`"},
      {"TreatmentDecisionWire[]", "[" + edit(decision, R"("antibiotic")", "null") + "]",
       "invalid type: null, expected a string"},
      {"TreatmentDecisionWire[]", R"([["prc","found",1,null,null,null]])",
       "invalid length 6, expected struct TreatmentDecisionWire with 7 elements"},
      {"TreatmentDecisionWire[]", R"([["prc","found",1,null,null,null,null,null]])",
       "invalid length 8, expected fewer elements in array", "trailing characters"},
      {"TreatmentDecisionWire[]", "{}", "invalid type: map, expected a sequence"},
      {"TreatmentDecisionWire[]", "null", "invalid type: null, expected a sequence"},
      {"TreatmentCheck[]", R"([["PRC","found",null,null,null]])", "unknown variant `PRC`, expected `antibiotic` or `prc`"},
      {"TreatmentCheck[]", R"([["prc",1,null,null,null]])", "invalid type: integer `1`, expected string or map"},
      {"TreatmentCheck[]", R"([["prc","found",-1,null,null]])", "invalid value: integer `-1`, expected usize"},
      {"TreatmentCheck[]", R"([["prc","found",1.5,null,null]])", "invalid type: floating point `1.5`, expected usize"},
      {"TreatmentCheck[]", R"([["prc","found",null,null]])",
       "invalid length 4, expected struct TreatmentCheck with 5 elements"},
      {"TreatmentCheck[]", R"([["prc","found",null,null,null,null]])",
       "invalid length 6, expected fewer elements in array"},
      {"TreatmentCheck[]", R"([{"kind":"prc","status":"found","note":null}])",
       "unknown field `note`, expected one of `kind`, `status`, `row_id`, `source_name`, `ingredient_or_product`"},
  });
}

// This reader takes the whole list of findings, so a single finding object is refused as a map,
// and null is not taken as an empty list.
TEST(Stage2Refusals, ChartFindings) {
  // Leaves out remove_secondary_code, which is optional; a row below adds it with a number to show
  // that its type is checked when it is present.
  const std::string finding =
      R"({"rule":"CLAIM-C01","title":"t","severity":"violation","detail":"d","codes":["T793"],"note":"n"})";
  // Removing note alone names note, and removing rule as well names rule, because missing fields
  // are reported in declared order and not in the order they were removed. The repeated rule is
  // inserted before title, after the first one, so the text reader meets it as the second rule and
  // names the field, where the strict parse gives only its general sentence.
  expect_refusals({
      {"ChartFindingWire[]", R"([["r","t","violation","d",[]]])",
       "invalid length 5, expected struct ChartFindingWire with 7 elements"},
      {"ChartFindingWire[]", "[[]]", "invalid length 0, expected struct ChartFindingWire with 7 elements"},
      {"ChartFindingWire[]", R"([["r","t","violation","d",[],"n",null,"x"]])",
       "invalid length 8, expected fewer elements in array", "trailing characters"},
      {"ChartFindingWire[]", "[" + edit(finding, R"(,"note":"n")", "") + "]", "missing field `note`"},
      {"ChartFindingWire[]", "[" + edit(edit(finding, R"(,"note":"n")", ""), R"("rule":"CLAIM-C01",)", "") + "]",
       "missing field `rule`"},
      {"ChartFindingWire[]", "[" + edit(finding, R"("note":"n")", R"("note":null)") + "]",
       "invalid type: null, expected a string"},
      {"ChartFindingWire[]", "[" + edit(finding, R"("rule")", R"("Rule")") + "]",
       "unknown field `Rule`, expected one of `rule`, `title`, `severity`, `detail`, `codes`, `note`, "
       "`remove_secondary_code`"},
      {"ChartFindingWire[]", "[" + edit(finding, R"(["T793"])", R"("T793")") + "]",
       "invalid type: string \"T793\", expected a sequence"},
      {"ChartFindingWire[]", "[" + edit(finding, R"(["T793"])", "[1]") + "]",
       "invalid type: integer `1`, expected a string"},
      {"ChartFindingWire[]", "[" + edit(finding, "}", R"(,"remove_secondary_code":7})") + "]",
       "invalid type: integer `7`, expected a string"},
      {"ChartFindingWire[]", "[" + edit(finding, R"("title")", R"("rule":"again","title")") + "]",
       "duplicate object key", "duplicate field `rule`"},
      {"ChartFindingWire[]", finding, "invalid type: map, expected a sequence"},
      {"ChartFindingWire[]", "null", "invalid type: null, expected a sequence"},
      {"ChartFindingWire[]", "[null]", "invalid type: null, expected struct ChartFindingWire"},
  });
}

// Covers the outermost record: its own fields, its array form, and faults deep inside it. An inner
// error comes out unchanged, with no word of where in the answer it arose, so the same sentence
// can stem from different places.
TEST(Stage2Refusals, WholeAnswer) {
  // The edits below match this text literally, including the metrics array with its comma, so a
  // change to the minimal sample has to be carried over to these rows.
  const std::string answer = testing::minimal_stage2();
  // The argument of minimal_stage2 adds members to the document. The minimal answer already has a
  // correction, so adding another makes a repeated key. stage2_array(11) ends before the twelfth
  // field, correction, and is too short, while 15 is one more than the 14 fields and gives the two
  // readers their different sentences for surplus elements.
  expect_refusals({
      {"Stage2Result", edit(answer, R"("metrics":[1,1,1,1,1,47,1,0,0],)", ""), "missing field `metrics`"},
      {"Stage2Result", edit(answer, R"("treatment":[],)", ""), "missing field `treatment`"},
      {"Stage2Result", edit(answer, R"("treatment":[])", R"("treatment":null)"),
       "invalid type: null, expected a sequence"},
      {"Stage2Result", edit(answer, R"("schema")", R"("notes":[],"schema")"),
       "unknown field `notes`, expected " + kStage2Keys},
      {"Stage2Result", edit(answer, R"("generation":0)", R"("generation":1.5)"),
       "invalid type: floating point `1.5`, expected i64"},
      {"Stage2Result", edit(answer, R"("generation":0)", R"("generation":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"Stage2Result", testing::minimal_stage2(R"(,"chart_findings":5)"),
       "invalid type: integer `5`, expected a sequence"},
      {"Stage2Result", testing::minimal_stage2(R"(,"rule_executed":5)"),
       "invalid type: integer `5`, expected a string"},
      {"Stage2Result", testing::minimal_stage2(R"(,"correction":null)"), "duplicate object key",
       "duplicate field `correction`"},
      {"Stage2Result", testing::stage2_array(11), "invalid length 11, expected struct Stage2Result with 14 elements"},
      {"Stage2Result", testing::stage2_array(15), "invalid length 15, expected fewer elements in array",
       "trailing characters"},
      {"Stage2Result", "[]", "invalid length 0, expected struct Stage2Result with 14 elements"},
      {"Stage2Result", "null", "invalid type: null, expected struct Stage2Result"},
      // A fault at any depth refuses the whole answer.
      {"Stage2Result", edit(testing::kStage2, R"("keep_replaced_secondary":true)", R"("keep_replaced_secondary":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {"Stage2Result", edit(testing::kStage2, R"("status":"kept")", R"("status":"kept","extra":0)"),
       "unknown field `extra`, expected one of `seed`, `status`, `candidate`"},
  });
}

TEST(Stage2Refusals, FinalizeResult) {
  const std::string result = testing::kFinalize;
  // Left without its closing brace, so that a row can append further members before it; each row
  // that uses base has to supply the brace itself.
  const std::string base = R"({"versions":)" + testing::kVersions + R"(,"evidence_digest":"d","kept":[],"drops":[])";
  // These types have a tree reader only, so each row checks one message and that it has no
  // position. kept is a list of u32 whose elements are checked one by one: -1 and 4294967296 are
  // out of range, and 1.5 is a wrong type. The three-element array has versions, digest and kept,
  // and so lacks drops, the fourth of six.
  expect_refusals({
      {"FinalizeResult", base + R"(,"blocking_findings":null})", "invalid type: null, expected a sequence"},
      {"FinalizeResult", edit(base, R"(,"kept":[],"drops":[])", "") + "}", "missing field `kept`"},
      {"FinalizeResult", "{}", "missing field `versions`"},
      {"FinalizeResult", base + R"(,"ranked":[]})",
       "unknown field `ranked`, expected one of `versions`, `evidence_digest`, `kept`, `drops`, "
       "`blocking_findings`, `rule_executed`"},
      {"FinalizeResult", edit(base, R"("d")", "null") + "}", "invalid type: null, expected a string"},
      {"FinalizeResult", base + R"(,"rule_executed":5})", "invalid type: integer `5`, expected a string"},
      {"FinalizeResult", "[" + testing::kVersionsArray + R"(,"d",[]])",
       "invalid length 3, expected struct FinalizeResult with 6 elements"},
      {"FinalizeResult", edit(base, R"("kept":[])", R"("kept":[-1])") + "}", "invalid value: integer `-1`, expected u32"},
      {"FinalizeResult", edit(base, R"("kept":[])", R"("kept":[4294967296])") + "}",
       "invalid value: integer `4294967296`, expected u32"},
      {"FinalizeResult", edit(base, R"("kept":[])", R"("kept":[1.5])") + "}",
       "invalid type: floating point `1.5`, expected u32"},
      {"FinalizeResult", edit(base, R"("kept":[])", R"("kept":null)") + "}", "invalid type: null, expected a sequence"},
      {"FinalizeResult", edit(base, R"("drops":[])", R"("drops":[{"index":1}])") + "}", "missing field `reason`"},
      {"FinalizeResult", edit(base, R"("drops":[])", R"("drops":[{"index":1,"reason":null}])") + "}",
       "invalid type: null, expected a string"},
      {"FinalizeResult", edit(result, R"("versions":{"api")", R"("versions":{"build":"1","api")"),
       "unknown field `build`, expected " + kVersionKeys},
      {"RankedDrop[]", "[5]", "invalid type: integer `5`, expected struct RankedDrop"},
      {"RankedDrop[]", R"([[1]])", "invalid length 1, expected struct RankedDrop with 2 elements"},
      {"RankedDrop[]", R"([{"index":1,"reason":"r","rank":1}])", "unknown field `rank`, expected `index` or `reason`"},
  });
}

// Text errors stand where reading stopped.
TEST(Stage2Refusals, TextErrorsNameTheirPosition) {
  // Unlike Refusal, this holds the full to_string() text, with line and column, and is meant for
  // the text reader alone.
  struct Case {
    std::string_view type;
    std::string doc;
    std::string text_error;
  };
  const Case cases[] = {
      {"SlotWire", R"({"kind":"base","index":0,"note":""})",
       "unknown field `note`, expected `kind` or `index` at line 1 column 31"},
      {"SlotWire", "{\"kind\":\"base\",\n\"kind\":\"x\"}", "duplicate field `kind` at line 2 column 6"},
      {"SlotWire", R"({"kind":"base"})", "missing field `index` at line 1 column 15"},
      {"SlotWire", R"(["base",0,1])", "trailing characters at line 1 column 11"},
      {"ExclusionWire[]", R"([[0,1,"Conflict"]])",
       "unknown variant `Conflict`, expected one of `first_wins`, `second_wins`, `conflict` at line 1 column 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const Readers& r = readers().at(c.type);
    // Called without a test for an empty function, so a case may only name a type that has a text
    // reader in the table.
    Outcome text = r.text(c.doc);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->to_string(), c.text_error);
  }
}

// With more than one fault the two readers may name different ones: the
// text reader meets members in the order written, the tree reader in
// ascending order of their keys.
TEST(Stage2Refusals, SeveralFaultsMeetTheReadersInTheirOwnOrder) {
  // Both members are wrong, and kind is written before index although index sorts before it, so
  // the two orders lead to different first faults. With the members swapped, both readers would
  // name index.
  const std::string doc = R"({"kind":5,"index":"x"})";
  const Readers& r = readers().at("SlotWire");
  // Reading stops at the first fault, the 5 given for kind, before index is reached.
  EXPECT_EQ(r.text(doc)->message, "invalid type: integer `5`, expected a string");
  // The tree is visited by key, index before kind, so the string given for index is refused first.
  EXPECT_EQ(r.tree(doc)->message, "invalid type: string \"x\", expected i64");
}

}  // namespace
}  // namespace kavrin::protocol
