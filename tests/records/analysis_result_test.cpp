/*
 * Pins the saved JSON form of an analysis result: which keys may be missing, what is written back,
 * how the array form fills its gaps, and the exact error texts. Many tests start from
 * twelve_required(), change it with with(), and compare the outcome with twelve_written().
 * rewrite() gives either the text written back or a string starting with "error: ", so success and
 * failure are compared the same way. The later tests cover whole lists through
 * write_results_pretty(), write_results_compact() and read_analysis_results(), including floats
 * that JSON cannot express.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "records/analysis_result.h"
#include "records_testutil.h"

namespace kavrin::records {
namespace {

using testing::rewrite;

// Its members stand in the order the writer uses, with nulls and empty lists spelled out. It
// therefore comes back unchanged and can serve in both the input and the expected text.
constexpr const char* kRecord =
    R"({"an":"A1","hn":null,"age":null,"age_days":null,"sex":null,"los":1,"admit":null,"discharge":null,)"
    R"("time_adm":null,"time_dsc":null,"disch_status":null,"disch_type":null,"adm_w":null,"leaveday":null,)"
    R"("hcode":null,"changwat":null,"amphur":null,"inscl":null,"ward":null,"svctype":null,"diagnoses":[],)"
    R"("procedures":[],"drugs":[],"charges":[],"services":[]})";

// The smallest object that reads: taking out one of these keys makes it fail. baseline_rw is the
// integer 1 here and 1.0 in twelve_written(), so a whole number is accepted for a float and
// written back with a decimal point.
std::string twelve_required() {
  return std::string(R"({"record":)") + kRecord +
         R"(,"baseline_rw":1,"baseline_adjrw":1.5,"baseline_valid":true,"baseline_pcl":-1,"suggestions":[],)"
         R"("llm_failed_passes":0,"llm_passes":5,"grouper_failed":false,"grouper_error":"","dropped":{},)"
         R"("proposed_total":0})";
}

// What the writer makes of the twelve keys. It adds baseline_drg and optimal_rows as null and
// original_findings as [], but leaves out analysis_versions, dropped_detail, rules_executed and
// data_rejected when there is nothing in them.
std::string twelve_written() {
  return std::string(R"({"record":)") + kRecord +
         R"(,"baseline_drg":null,"baseline_rw":1.0,"baseline_adjrw":1.5,"baseline_valid":true,"baseline_pcl":-1,)"
         R"("suggestions":[],"llm_failed_passes":0,"llm_passes":5,"grouper_failed":false,"grouper_error":"",)"
         R"("dropped":{},"proposed_total":0,"optimal_rows":null,"original_findings":[]})";
}

// `twelve_required` with `member` (text "key":value) added at the end.
std::string with(const std::string& member) {
  std::string s = twelve_required();
  // Inserts before the closing brace. Naming a key that twelve_required() already has produces a
  // duplicate, which the error tests below use.
  s.insert(s.size() - 1, "," + member);
  return s;
}

// Only the value, while kMarker below also carries its key; the expected texts have to put the key
// in front of this one.
constexpr const char* kVersions =
    R"({"api":"v2","schema":"s","config":"c","rule":"r","safeguard":"g","policy":"p"})";
constexpr const char* kMarker =
    R"("analysis_versions":{"api":"unsupported-saved-format","schema":"","config":"","rule":"","safeguard":"","policy":""})";

// A missing analysis_versions stays absent and does not turn into the marker. That is kept for a
// block that is there but cannot be read.
TEST(AnalysisResult, TwelveRequiredKeysReadAndWriteBack) {
  EXPECT_EQ(rewrite<AnalysisResult>(twelve_required()), twelve_written());
  auto r = json::from_text<AnalysisResult>(twelve_required());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->analysis_versions || r->baseline_drg || r->optimal_rows);
}

TEST(AnalysisResult, FullResultWritesBackExactly) {
  // All nineteen keys are present, in the writer's order and number format, so the text must
  // survive byte for byte. The names inside `dropped` are sorted because it is a std::map. A new
  // member has to be added here at the place where the writer puts it.
  std::string full =
      std::string(R"({"analysis_versions":)") + kVersions + R"(,"record":)" + kRecord +
      R"(,"baseline_drg":"04530","baseline_rw":1.2345,"baseline_adjrw":1.1,"baseline_valid":true,"baseline_pcl":2,)"
      R"("suggestions":[{"record_an":"A1","kind":"remove_sdx","current_code":"I10","proposed_code":"","evidence":"",)"
      R"("evidence_refs":["DIAG:I10"],"rationale":"n","confidence":"high","drg_before":"04530","drg_after":"04520",)"
      R"("rw_before":1.2345,"rw_after":1.0,"adjrw_before":1.1,"adjrw_after":0.9,"delta_rw":-0.2345,)"
      R"("delta_adjrw":-0.2,"valid":true,"note":"","drop_reason":"","audit_note":"n Δ AdjRW -0.2000",)"
      R"("cloud_rewrite":{"remove_secondary_codes":[],"keep_replaced_secondary":false},"origin":"original_repair"}],)"
      R"("llm_failed_passes":1,"llm_passes":5,"grouper_failed":false,"grouper_error":"",)"
      R"("dropped":{"cloud_finalize":1,"nhso_audit":2,"nhso_audit:CLAIM-C02":1},)"
      R"("dropped_detail":[{"reason":"cloud_finalize","kind":"add_sdx","current_code":null,"proposed_code":"J189",)"
      R"("evidence_refs":[],"rationale":"r","confidence":"low","delta_adjrw":0.0}],"proposed_total":4,)"
      R"("optimal_rows":[0],"original_findings":[{"rule":"CLAIM-C03","title":"t","severity":"violation",)"
      R"("detail":"d","codes":["I10"],"suggestion_index":0,"outcome":"original_rule_removal","note":"n Δ AdjRW -0.2000"}],)"
      R"("rules_executed":[{"step":"original","rule":"R0"},{"step":"pass 1","rule":"R1"}],)"
      R"("data_rejected":[{"reason":"ไม่อยู่ในงานเดิม","detail":""}]})";
  EXPECT_EQ(rewrite<AnalysisResult>(full), full);
}

// A version block that cannot be read must not cost the user the whole result. Null means no
// block; a missing, additional or wrongly typed member gives the marker; six strings in an array
// are a valid block and are written back as an object.
TEST(AnalysisResult, UnreadableVersionBlockBecomesTheMarker) {
  const struct {
    const char* value;
    std::string expected_member;  // empty: the key is left out
  } cases[] = {
      {"null", ""},
      {"{}", kMarker},
      {R"("v2")", kMarker},
      {"[1,2]", kMarker},
      {R"({"api":"v2","schema":"s","config":"c","rule":"r","safeguard":"g"})", kMarker},
      {R"({"api":"v2","schema":"s","config":"c","rule":"r","safeguard":"g","policy":"p","build":"x"})", kMarker},
      {R"({"api":1,"schema":"s","config":"c","rule":"r","safeguard":"g","policy":"p"})", kMarker},
      {R"(["v2","s","c","r","g","p"])", std::string(R"("analysis_versions":)") + kVersions},
      {kVersions, std::string(R"("analysis_versions":)") + kVersions},
  };
  for (const auto& c : cases) {
    std::string expected = twelve_written();
    // Position 1 is just behind the opening brace: the writer puts analysis_versions first,
    // although with() appended it at the end of the input.
    if (!c.expected_member.empty()) expected.insert(1, c.expected_member + ",");
    EXPECT_EQ(rewrite<AnalysisResult>(with(std::string(R"("analysis_versions":)") + c.value)), expected) << c.value;
  }
  // Only text that is not JSON at all fails the result.
  EXPECT_EQ(rewrite<AnalysisResult>(R"({"analysis_versions":{"api":})"),
            "error: expected value at line 1 column 29");
  // After reading, the marker is an ordinary block in a filled optional, so has_value() alone does
  // not tell a usable version from an unreadable one. Callers need is_unsupported_saved_format()
  // for that.
  auto marked = json::from_text<AnalysisResult>(with(R"("analysis_versions":{})"));
  ASSERT_TRUE(marked.ok());
  EXPECT_TRUE(is_unsupported_saved_format(*marked->analysis_versions));
}

TEST(AnalysisResult, ArrayFormDefaultsAndLengths) {
  // Holds fifteen elements, from the null for analysis_versions to the 0 for proposed_total. The
  // four that follow have defaults and may be left off, as the first check shows; the second
  // spells them out and gives the same result.
  std::string fields14 = std::string("null,") + kRecord +
                         R"(,null,1,1.5,true,-1,[],0,5,false,"",{},[],0)";
  EXPECT_EQ(rewrite<AnalysisResult>("[" + fields14 + "]"), twelve_written());
  EXPECT_EQ(rewrite<AnalysisResult>("[" + fields14 + ",null,[],[],[]]"), twelve_written());
  // Cutting the five characters ",[],0" leaves thirteen elements. The fourteenth, dropped_detail,
  // has a default and is passed over, so the failure comes at proposed_total, index 14, and the
  // message says length 14 and not 13.
  std::string fields13 = fields14.substr(0, fields14.size() - 5);  // drop ,[],0
  std::string thirteen = "[" + fields13 + "]";
  EXPECT_EQ(rewrite<AnalysisResult>(thirteen),
            "error: invalid length 14, expected struct AnalysisResult with 19 elements at line 1 column " +
                std::to_string(thirteen.size()));
  // The same rule on an empty array: analysis_versions at index 0 is filled by default, and record
  // at index 1 is the first that cannot be.
  EXPECT_EQ(rewrite<AnalysisResult>("[]"),
            "error: invalid length 1, expected struct AnalysisResult with 19 elements at line 1 column 2");
  // Nineteen elements and one too many. The reader stops at the extra 1, which is the last
  // character but one, hence size() - 1.
  std::string twenty = "[" + fields14 + ",null,[],[],[],1]";
  EXPECT_EQ(rewrite<AnalysisResult>(twenty),
            "error: trailing characters at line 1 column " + std::to_string(twenty.size() - 1));
}

// Most inputs here also lack required keys, yet the message names the bad value: values are judged
// as they are read, and missing keys only once the closing brace is reached. For the same reason a
// broken first `record` is reported before the second one is seen as a duplicate.
TEST(AnalysisResult, Errors) {
  const struct {
    std::string input;
    std::string expected_text;  // the message without position
  } cases[] = {
      {with(R"("grouper_error":null)"), "duplicate field `grouper_error`"},
      {R"({"record":null})", "invalid type: null, expected struct Record"},
      {R"({"record":{},"record":{}})", "missing field `an`"},
      {R"({"grouper_error":null})", "invalid type: null, expected a string"},
      {R"({"llm_passes":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"llm_passes":5.0})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"proposed_total":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"baseline_pcl":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"optimal_rows":[1.5]})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"optimal_rows":[-1]})", "invalid value: integer `-1`, expected usize"},
      {R"({"dropped":[]})", "invalid type: sequence, expected a map"},
      {R"({"dropped":{"a":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"rules_executed":[["original"]]})", "invalid length 1, expected struct RuleExecuted with 2 elements"},
      {R"({"rules_executed":[{"step":"x"}]})", "missing field `rule`"},
      {R"({"rules_executed":[{}]})", "missing field `step`"},
      {R"({"data_rejected":[{"reason":1}]})", "invalid type: integer `1`, expected a string"},
      {R"({"data_rejected":[["a"]]})", "invalid length 1, expected struct DataRejection with 2 elements"},
      {R"({"baseline_rw":null})", "invalid type: null, expected f64"},
      {"5", "invalid type: integer `5`, expected struct AnalysisResult"},
  };
  for (const auto& c : cases) {
    // Goes to from_text directly, since error().message carries no position and the rows need not
    // count columns.
    auto r = json::from_text<AnalysisResult>(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().message, c.expected_text) << c.input;
  }
  // A duplicate key is reported at the repeated key, before any missing key.
  EXPECT_EQ(rewrite<AnalysisResult>(R"({"record":{},"record":{}})"), "error: missing field `an` at line 1 column 12");
  // Column 28 is the closing quote of the second key: the first pair and its comma fill columns 2
  // to 16, and the repeated key fills 17 to 28. The missing `record` is not mentioned because
  // reading stops here.
  EXPECT_EQ(rewrite<AnalysisResult>(R"({"llm_passes":1,"llm_passes":1})"),
            "error: duplicate field `llm_passes` at line 1 column 28");
}

// With several keys missing, the one declared first is named. baseline_pcl is declared before
// llm_failed_passes, so it is reported although it is the second one removed.
TEST(AnalysisResult, MissingRequiredKeysAreReportedInDeclarationOrder) {
  EXPECT_EQ(rewrite<AnalysisResult>("{}"), "error: missing field `record` at line 1 column 2");
  std::string no_counts = twelve_required();
  // 22 and 18 are the lengths of the searched texts with their trailing commas. If a key or its
  // value changes in twelve_required(), the count has to change too, or the remaining text is no
  // longer valid JSON.
  no_counts.replace(no_counts.find(R"("llm_failed_passes":0,)"), 22, "");
  no_counts.replace(no_counts.find(R"("baseline_pcl":-1,)"), 18, "");
  EXPECT_EQ(json::from_text<AnalysisResult>(no_counts).error().message, "missing field `baseline_pcl`");
}

// Objects may name their members in either order, but the array form is by position, step before
// rule and reason before detail. Writing always restores the declared order.
TEST(AnalysisResult, RuleExecutedReadsEitherOrder) {
  EXPECT_EQ(rewrite<RuleExecuted>(R"({"rule":"R","step":"finalize"})"), R"({"step":"finalize","rule":"R"})");
  EXPECT_EQ(rewrite<RuleExecuted>(R"(["pass 2","R"])"), R"({"step":"pass 2","rule":"R"})");
  EXPECT_EQ(rewrite<DataRejection>(R"(["r",""])"), R"({"reason":"r","detail":""})");
}

// Saving, opening and saving again must not change a byte. The second result differs from the
// first in record, rules and counts, so mixing up or dropping an element would show in the
// comparison.
TEST(AnalysisResult, ListWrittenPrettyReadsBackByteIdentical) {
  std::vector<AnalysisResult> results(2);
  results[0] = *json::from_text<AnalysisResult>(with(std::string(R"("analysis_versions":)") + kVersions));
  results[1] = results[0].clone();
  results[1].record.an = "A2";
  results[1].rules_executed.push_back({"pass 1", "R1"});
  // Each call adds one to the count kept under that reason and creates the entry on first use: two
  // calls for nhso_audit and one for cloud_finalize give the map {cloud_finalize: 1, nhso_audit:
  // 2} checked below.
  count_dropped(results[1], "nhso_audit");
  count_dropped(results[1], "nhso_audit");
  count_dropped(results[1], "cloud_finalize");
  std::string pretty = write_results_pretty(results);
  auto back = read_analysis_results(pretty);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, results);
  EXPECT_EQ(write_results_pretty(*back), pretty);
  EXPECT_EQ(write_results_compact(*back), write_results_compact(results));
  EXPECT_EQ((std::map<std::string, std::uint32_t>{{"cloud_finalize", 1}, {"nhso_audit", 2}}), back->at(1).dropped);
  // An empty list is written as [] by both writers, without a line break in the pretty form.
  EXPECT_EQ(write_results_pretty({}), "[]");
  EXPECT_EQ(write_results_compact({}), "[]");
}

// The pretty form indents by two spaces, keeps empty lists and maps on one line, and ends without
// a newline.
TEST(AnalysisResult, PrettyLayout) {
  AnalysisResult r = *json::from_text<AnalysisResult>(twelve_required());
  std::string pretty = json::to_pretty(r);
  // rfind with position 0 can match only at the start, so this tests the prefix. `record` comes
  // first because the absent analysis_versions is not written.
  EXPECT_EQ(pretty.rfind("{\n  \"record\": {\n    \"an\": \"A1\",\n    \"hn\": null,\n", 0), 0u) << pretty;
  EXPECT_NE(pretty.find("\n    \"diagnoses\": [],\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"dropped\": {},\n"), std::string::npos);
  EXPECT_TRUE(pretty.ends_with("\n  \"original_findings\": []\n}")) << pretty;
}

// One bad element fails the whole list, and the good first result is not handed back. The repeated
// key is noticed before its value is read, so the message speaks of the duplicate and not of a 1
// where a boolean belongs.
TEST(AnalysisResult, ListFailsAsAWholeOnOneBadElement) {
  std::string list = "[" + twelve_required() + "," + with(R"("baseline_valid":1)") + "]";
  auto r = read_analysis_results(list);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "duplicate field `baseline_valid`");
}

// Every float of a saved result that is not finite must still let the whole
// list reopen: required floats are written 0.0, the optional weight null.
TEST(AnalysisResult, SavedResultWithNonFiniteValuesAlwaysReopens) {
  // JSON has no text for NaN or the infinities. Writing null for a required float would not help,
  // since the reader refuses it with "invalid type: null, expected f64"; that is why those become
  // 0.0.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double x : bad) {
    AnalysisResult r = *json::from_text<AnalysisResult>(twelve_required());
    r.baseline_rw = x;
    r.baseline_adjrw = x;
    r.record.adm_w = x;
    r.record.drugs.push_back({"D", "N", x});
    r.record.charges.push_back({"C", x, std::nullopt});
    r.record.services.push_back({"2", "S", x, x, std::nullopt});
    // The optional must be filled before its drugs list can be reached through ->.
    r.record.claim_evidence = ClaimEvidence{};
    r.record.claim_evidence->drugs.push_back(ClaimDrug{});
    r.record.claim_evidence->drugs[0].amount = x;
    Suggestion s;
    // Has to come before the next three steps: manual_original, the suggestion list and the
    // dropped proposal all take their values from s as it stands at that moment.
    s.rw_before = s.rw_after = s.adjrw_before = s.adjrw_after = s.delta_rw = s.delta_adjrw = x;
    // s is passed while its own manual_original is still empty, so the nesting goes one level
    // deep.
    s.manual_original.emplace(s);
    r.suggestions.push_back(s);
    r.dropped_detail.push_back(DroppedProposal::from_suggestion("x", s));
    std::vector<AnalysisResult> list{r};
    for (const std::string& text : {write_results_compact(list), write_results_pretty(list)}) {
      auto back = read_analysis_results(text);
      ASSERT_TRUE(back.ok()) << back.error().to_string();
      const AnalysisResult& b = back->at(0);
      // Members are checked one by one, since comparing the whole list with the original would
      // fail: the written values differ from the bad ones, and NaN is not even equal to itself.
      EXPECT_EQ(b.baseline_rw, 0.0);
      // The optional weight was written as null and so comes back as no value, which keeps it
      // distinct from a real weight of 0.
      EXPECT_FALSE(b.record.adm_w.has_value());
      EXPECT_EQ(b.record.services[0].rate, 0.0);
      EXPECT_EQ(b.suggestions[0].manual_original->delta_adjrw, 0.0);
      EXPECT_EQ(b.dropped_detail[0].delta_adjrw, 0.0);
    }
  }
}

}  // namespace
}  // namespace kavrin::records
