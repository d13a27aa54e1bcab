// Every record's text writers and its value tree agree: the compact and the
// pretty text of a record, read back as a value tree, equal the tree the
// record is turned into directly. Key order is the one difference (trees
// keep their keys sorted), so any other difference between the two writers
// of a field (an omission, a number kind, a null) fails here.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "equipment/catalog_bundle.h"
#include "equipment/catalog_fixture.h"
#include "equipment/catalog_seal.h"
#include "json/codec.h"
#include "json/parse.h"
#include "records/analysis_result.h"
#include "records/audit_record.h"

namespace kavrin::sessions {
namespace {

using namespace records;
using namespace equipment;

// Builds the tree once, then writes v in both text forms and parses each one back. The first form
// that cannot be parsed, or that differs, ends the check with the text and the tree in the
// message. The parsed tree sorts its keys as the direct one does, so key order cannot cause a
// difference.
template <class T>
::testing::AssertionResult text_matches_tree(const T& v) {
  const json::Value tree = json::to_value(v);
  for (bool pretty : {false, true}) {
    const std::string text = pretty ? json::to_pretty(v) : json::to_compact(v);
    auto back = json::parse_value(text);
    if (!back.ok()) return ::testing::AssertionFailure() << "unreadable text: " << back.error().to_string();
    if (!(*back == tree)) {
      return ::testing::AssertionFailure() << (pretty ? "pretty" : "compact") << " text " << text
                                           << "\n  differs from the tree " << json::write_compact(tree);
    }
  }
  return ::testing::AssertionSuccess();
}

// A text that cannot be read is recorded as a failure but does not stop the test: the caller goes
// on with a default T. A broken fixture therefore shows here first, and perhaps as missing list
// elements later.
template <class T>
T read(std::string_view text) {
  auto r = json::from_text<T>(text);
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return r.ok() ? std::move(r).value() : T{};
}

// The returned function holds only a view, so the text must outlive it. The callers pass literals
// or constexpr views of literals, which live for the whole run; a temporary std::string would
// leave the view dangling.
template <class T>
std::function<::testing::AssertionResult()> from_text(std::string_view text) {
  return [text] { return text_matches_tree(read<T>(text)); };
}

// For values that JSON text cannot express, such as NaN and infinity, or that are simpler to build
// from members.
template <class T>
std::function<::testing::AssertionResult()> from_code(std::function<T()> make) {
  return [make] { return text_matches_tree(make()); };
}

// Mixes number forms that a writer could treat differently: 1 beside 1.5, a negative zero, and
// exponents at both ends (2e-7 and 1e16). manual_original is nested two deep, so the writers must
// also agree on a suggestion inside a suggestion; the inner ones leave out members such as
// cloud_rewrite and origin.
constexpr std::string_view kSuggestion =
    R"({"record_an":"A1","kind":"refine_sdx","current_code":"J180","proposed_code":"J159","evidence":"ฟิล์ม",)"
    R"("evidence_refs":["DIAG:J180"],"rationale":"r","confidence":"high","drg_before":"04530","drg_after":null,)"
    R"("rw_before":1,"rw_after":1.5,"adjrw_before":-0.0,"adjrw_after":2e-7,"delta_rw":0.5,"delta_adjrw":1e16,)"
    R"("valid":true,"note":"","drop_reason":"","audit_note":"","analysis_review_note":"ดู",)"
    R"("cloud_rewrite":{"remove_secondary_codes":["E110"],"keep_replaced_secondary":true},"origin":"manual",)"
    R"("manual_original":{"record_an":"A1","kind":"add_sdx","current_code":null,"proposed_code":"J189",)"
    R"("evidence":"","evidence_refs":[],"rationale":"","confidence":"","drg_before":null,"drg_after":null,)"
    R"("rw_before":0,"rw_after":0,"adjrw_before":0,"adjrw_after":0,"delta_rw":0,"delta_adjrw":0,"valid":false,)"
    R"("note":"","drop_reason":"","manual_original":{"record_an":"A1","kind":"add_sdx","current_code":null,)"
    R"("proposed_code":"J18","evidence":"","evidence_refs":[],"rationale":"","confidence":"","drg_before":null,)"
    R"("drg_after":null,"rw_before":0,"rw_after":0,"adjrw_before":0,"adjrw_after":0,"delta_rw":0,)"
    R"("delta_adjrw":0,"valid":false,"note":"","drop_reason":""}}})";

constexpr std::string_view kRecord =
    R"({"an":"6800001","hn":"HN1","age":-1,"age_days":16436,"sex":"M","los":3,"admit":"20260701",)"
    R"("discharge":"20260703","time_adm":"0830","time_dsc":"1415","disch_status":"2","disch_type":"1",)"
    R"("adm_w":-0.0,"leaveday":-2,"hcode":"10670","changwat":null,"amphur":"01","inscl":"UCS","ward":"W1",)"
    R"("svctype":"I","diagnoses":[{"code":"E119","dtype":1,"drdx":null},{"code":"I10","dtype":-1,"drdx":"D1"}],)"
    R"("procedures":[{"code":"8622","date":"20260701"}],"drugs":[{"code":"D1","name":"ยา","amount":12}],)"
    R"("charges":[{"code":"C1","amount":150.5,"date":null}],)"
    R"("services":[{"type":"2","code":"1001","qty":1.0,"rate":1e15,"date":null}],)"
    R"("claim_evidence":{"iop_complete":true,"dru_complete":false,"procedures":[{"code":"86.22",)"
    R"("date_in":"20260701","time_in":"0900","date_out":"20260701","time_out":"0930","recognized":true,)"
    R"("physician":""},{"code":"86.23","recognized":false,"physician":" "}],"drugs":[{"code":"D1",)"
    R"("amount":-0.0,"sig_text":"วันละ\u001f3 ครั้ง"}]},"treatment_checks":[{"version":2,"source_signature":"a1",)"
    R"("check":{"kind":"prc","status":"not_found","row_id":0,"source_name":null,"ingredient_or_product":"x"}}]})";

// The scalars that may be absent are null and the five lists are empty, while claim_evidence and
// treatment_checks are not named at all.
constexpr std::string_view kBareRecord =
    R"({"an":"A1","hn":null,"age":null,"age_days":null,"sex":null,"los":0,"admit":null,"discharge":null,)"
    R"("time_adm":null,"time_dsc":null,"disch_status":null,"disch_type":null,"adm_w":null,"leaveday":null,)"
    R"("hcode":null,"changwat":null,"amphur":null,"inscl":null,"ward":null,"svctype":null,"diagnoses":[],)"
    R"("procedures":[],"drugs":[],"charges":[],"services":[]})";

AnalysisResult full_result() {
  AnalysisResult r;
  r.analysis_versions = Versions{"v2", "s", "c", "r", "g", "p"};
  r.record = read<Record>(kRecord);
  r.baseline_drg = "04530";
  r.baseline_rw = 1.2345;
  // JSON has no NaN, so text and tree must put the same thing in its place.
  r.baseline_adjrw = std::numeric_limits<double>::quiet_NaN();
  r.baseline_pcl = -3;
  r.suggestions = {read<Suggestion>(kSuggestion)};
  r.llm_passes = 5;
  // The keys are out of order and two differ only in letter case; in byte order B comes first,
  // then a, then b.
  r.dropped = {{"b", 1}, {"B", 2}, {"a", 3}};
  // Built from the suggestion read above, so r.suggestions has to be filled first.
  r.dropped_detail.push_back(DroppedProposal::from_suggestion("cloud_finalize", r.suggestions[0]));
  r.optimal_rows = std::vector<json::usize>{};
  // Index 0 is a real value: if one side left zeros out as absent, the two would differ.
  r.original_findings.push_back({"R1", "t", "high", "d", {"E11"}, json::usize{0}, "original_no_fix", ""});
  r.rules_executed = {{"original", "R0"}};
  r.data_rejected = {{"identifier", "x"}};
  return r;
}

AnalysisResult bare_result() {
  AnalysisResult r;
  r.record = read<Record>(kBareRecord);
  r.record.adm_w = std::numeric_limits<double>::infinity();
  return r;
}

// Starts from a readable record, then sets NaN and both infinities at the top level, in list
// elements and inside claim_evidence.
Record non_finite_record() {
  Record r = read<Record>(kRecord);
  r.adm_w = std::numeric_limits<double>::quiet_NaN();
  r.drugs[0].amount = std::numeric_limits<double>::infinity();
  r.services[0].qty = std::numeric_limits<double>::quiet_NaN();
  r.claim_evidence->drugs[0].amount = -std::numeric_limits<double>::infinity();
  return r;
}

AuditRecord audit_record() {
  AuditRecord a;
  a.schema = 1;
  a.dataset_key = "00ff00ff00ff00ff";
  a.equipment_version = "v9";
  a.recorded_at = "01/07/2026 10:00";
  a.entries.push_back({0, Versions{"v2", "s", "c", "r", "g", "p"}, {{"original", "R0"}}});
  a.entries.push_back({1, std::nullopt, {}});
  return a;
}

CatalogPin pin_with_negative_zeros() {
  CatalogBundle b = equipment::testing::small_bundle();
  b.price_tolerance = -0.0;
  b.lists[0].rows[0].price = -0.0;
  b.lists[0].rows[1].price = std::numeric_limits<double>::quiet_NaN();
  CatalogPin pin;
  pin.origin = CatalogOrigin::local_cached;
  pin.version = b.version;
  // Not computed from the bundle; these tests do not compare the two.
  pin.digest = std::string(64, 'a');
  // The move comes last because pin.version is copied from b above.
  pin.bundle = std::move(b);
  return pin;
}

struct Case {
  const char* name;
  std::function<::testing::AssertionResult()> check;
};

TEST(WriterFamily, TextWritersAndValueTreesAgreeForEveryRecord) {
  // The small numbers 1e-6 and 0.00012 and the large 1.5e20 try both plain and exponent notation.
  // 18446744073709551615 is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold
  // exactly, so a writer that went through either would change it. A new record type is covered
  // only once it has a row here.
  const Case cases[] = {
      {"Diagnosis", from_text<Diagnosis>(R"({"code":"I10","dtype":-1,"drdx":null})")},
      {"Procedure", from_text<Procedure>(R"({"code":"8622","date":null})")},
      {"Drug", from_text<Drug>(R"({"code":"D","name":"ยา \"x\"","amount":-0.0})")},
      {"Charge", from_text<Charge>(R"({"code":"C","amount":3,"date":"20260101"})")},
      {"Service", from_text<Service>(R"({"type":"2","code":"1","qty":1e-6,"rate":1.5e20,"date":null})")},
      {"ClaimProcedure", from_text<ClaimProcedure>(R"({"code":"86.2","physician":""})")},
      {"ClaimDrug", from_text<ClaimDrug>(R"({"code":"D","amount":0.00012})")},
      {"TreatmentCheck", from_text<TreatmentCheck>(
                             R"({"kind":"antibiotic","status":"uncertain","row_id":null,"source_name":"DRU",)"
                             R"("ingredient_or_product":null})")},
      {"Record", from_text<Record>(kRecord)},
      {"Record without optional parts", from_text<Record>(kBareRecord)},
      {"Record with non-finite floats", from_code<Record>(non_finite_record)},
      {"Suggestion", from_text<Suggestion>(kSuggestion)},
      {"DiagnosisRewrite", from_text<DiagnosisRewrite>(R"({"keep_replaced_secondary":false})")},
      {"OriginalFinding", from_text<OriginalFinding>(R"({"rule":"R","suggestion_index":18446744073709551615})")},
      {"Versions", from_text<Versions>(R"({"api":"a","schema":"s","config":"c","rule":"r","safeguard":"g",)"
                                       R"("policy":"p"})")},
      {"AnalysisResult", from_code<AnalysisResult>(full_result)},
      {"AnalysisResult without optional parts", from_code<AnalysisResult>(bare_result)},
      {"AuditRecord", from_code<AuditRecord>(audit_record)},
      {"CatalogRow", from_text<CatalogRow>(R"({"code":"1","name":"n","unit":"u","price":-0.0,"from":""})")},
      {"CatalogPin", from_code<CatalogPin>(pin_with_negative_zeros)},
      {"EquipmentRef", from_code<EquipmentRef>([] { return EquipmentRef::of(pin_with_negative_zeros()); })},
  };
  // The check returns an AssertionResult, so a failure prints the differing text and tree, and the
  // loop goes on to the next record.
  for (const auto& c : cases) EXPECT_TRUE(c.check()) << c.name;
}

TEST(WriterFamily, TreesKeepTheirKeysSortedWhereRecordsKeepDeclarationOrder) {
  const CatalogPin pin = pin_with_negative_zeros();
  const std::string tree_text = json::write_compact(json::to_value(pin));
  // Sorted, bundle comes before digest, origin and version, although the record itself starts with
  // origin.
  EXPECT_TRUE(tree_text.starts_with(R"({"bundle":{"date_precedence":["service",)")) << tree_text;
  EXPECT_NE(tree_text.find(R"(],"device_adp_type":2,"effective_from":"20250101","lists":[)"), std::string::npos);
  EXPECT_TRUE(tree_text.ends_with(R"(,"digest":")" + pin.digest + R"(","origin":"local_cached","version":"test-v1"})"));
  std::string record_text;
  pin.serialize(record_text);
  EXPECT_TRUE(record_text.starts_with(R"({"origin":"local_cached","version":"test-v1","digest":")"));
}

TEST(WriterFamily, TreeNumbersKeepTheirKind) {
  Record r = read<Record>(kRecord);
  const json::Value tree = json::to_value(r);
  const auto& diagnoses = tree.find("diagnoses")->as_array();
  // The sign picks the kind: 1 is held as unsigned, -1 as signed.
  EXPECT_TRUE(diagnoses[0].find("dtype")->as_number().is_u64());
  EXPECT_TRUE(diagnoses[1].find("dtype")->as_number().is_i64());
  // The text says 12, but the member is a float, so the tree holds a float: the kind follows the
  // member, not the spelling.
  EXPECT_TRUE(tree.find("drugs")->as_array()[0].find("amount")->as_number().is_f64());
  const auto& check = tree.find("treatment_checks")->as_array()[0].find("check")->find("row_id")->as_number();
  EXPECT_TRUE(check.is_u64());
  EXPECT_EQ(check.u64(), 0u);
  // The catalogue stores either zero as +0; an admission keeps its -0.
  const json::Value pin_tree = json::to_value(pin_with_negative_zeros());
  // This reference points into pin_tree, so the tree has to be a named variable; a temporary would
  // be gone by the next line.
  const auto& tolerance = pin_tree.find("bundle")->find("price_tolerance")->as_number();
  // -0.0 == 0.0 is true, so comparing values could not tell the zeros apart; the sign bit can.
  EXPECT_FALSE(std::signbit(tolerance.f64()));
  EXPECT_TRUE(std::signbit(tree.find("adm_w")->as_number().f64()));
  // A not-finite optional price is null, as in the text.
  EXPECT_TRUE(pin_tree.find("bundle")->find("lists")->as_array()[0].find("rows")->as_array()[1].find("price")->is_null());
}

}  // namespace
}  // namespace kavrin::sessions
