// Documents of the review answer and helpers that read one document both
// ways: strictly parsed into a value tree and read from the tree, and read
// from the text directly (then only whitespace may follow).
#pragma once

#include <string>
#include <string_view>

#include "json/codec.h"
#include "json/parse.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol::testing {

// One document through a value reader (after the strict parse the service
// client uses) and through a text reader.
template <class T, class FromValue>
Read<T> read_tree(std::string_view doc, FromValue from_value) {
  auto v = json::parse_json_strict(doc);
  if (!v.ok()) return Err{std::move(v).error()};
  return from_value(*v);
}

template <class T, class Deserialize>
Read<T> read_text(std::string_view doc, Deserialize deserialize) {
  json::TextReader r(doc);
  T out = KAVRIN_TRY(deserialize(r));
  KAVRIN_TRY(r.end());
  return out;
}

// --- Documents -------------------------------------------------------------

inline const std::string kDigest = "3f6c0e1d9a8b7c6d5e4f30211203f4e5d6c7b8a9f0e1d2c3b4a5968778695a4b";

inline const std::string kVersions =
    R"({"api":"v1","schema":"stage2-evidence-v1","config":"analysis-config-v1",)"
    R"("rule":"analysis-cloud-v1","safeguard":"cloud-review-v1","policy":"meter-v1"})";
// The same block in the array form, and with its members in another order.
inline const std::string kVersionsArray =
    R"(["v1","stage2-evidence-v1","analysis-config-v1","analysis-cloud-v1","cloud-review-v1","meter-v1"])";
inline const std::string kVersionsShuffled =
    R"({"policy":"meter-v1","rule":"analysis-cloud-v1","api":"v1","safeguard":"cloud-review-v1",)"
    R"("config":"analysis-config-v1","schema":"stage2-evidence-v1"})";

// A variant with a rewrite, members out of order; the same as an array.
inline const std::string kVariant =
    R"({"rewrite":{"keep_replaced_secondary":true,"remove_secondary_codes":["Z71.5"]},"code":"E11.9",)"
    R"("rationale":"เบาหวานชนิดที่ 2","note":"","review_note":"grounded","claim_rules":["CLAIM-C01"],)"
    R"("claim_details":["needs the cause code"],"nhso_rules":[],"nhso_advice":"check the chart"})";
inline const std::string kVariantArray =
    R"(["E11.9","เบาหวานชนิดที่ 2","","grounded",["CLAIM-C01"],["needs the cause code"],[],)"
    R"("check the chart",[["Z71.5"],true]])";
// Eight elements: `rewrite` left off the end.
inline const std::string kTwinArray = R"(["E11.65","alt","n","r",[],[],["N1"],""])";

inline const std::string kCandidate =
    R"({"origin":{"slot":0,"ordinal":1},"occurrences":[{"slot":0,"ordinal":1},[2,7]],"kind":"refine_pdx",)"
    R"("current_code":"E11","raw_code":"E119","confidence":"high","original":)" + kVariant +
    R"(,"twin":)" + kTwinArray +
    R"(,"row_refs":["row_0123456789abcdefghjkmnpqrs"],"canonical_refs":["DIAG:E119"],)"
    R"("raw_refs":["DIDNAME:Metformin 500 mg"]})";
// The fixed examples' shape: add_sdx, no current code, no twin.
inline const std::string kPlainCandidate =
    R"([[0,0],[[0,0]],"add_sdx",null,"N18.3","high",)" + kVariantArray +
    R"(,null,["row_0123456789abcdefghjkmnpqrs"],["DIAG:N183"],["DIAG:N18.3"]])";

inline const std::string kSeed =
    R"({"origin":[0,3],"kind":"add_sdx","raw_code":"N18","target_code":"N18.3","invalid_refs":["row_x"],)"
    R"("reason":"ungrounded","note":"refs do not name a row"})";
inline const std::string kSeedArray =
    R"([[0,3],"add_sdx",null,"N18","N18.3",["row_x"],"ungrounded","refs do not name a row"])";

inline const std::string kOutcome = R"({"candidate":)" + kCandidate + R"(,"status":"kept","seed":)" + kSeed + "}";

inline const std::string kRejected =
    R"({"kind":"add_sdx","raw_code":"N18","proposed_code":"N18.3","evidence_refs":["DIAG:N18"],)"
    R"("rationale":"weak","confidence":"low"})";
inline const std::string kDrops =
    R"([{"origin":{"slot":1,"ordinal":2},"occurrences":[],"reason":"duplicate","note":"",)"
    R"("correction":)" + kSeed + R"(,"rejected":)" + kRejected + "},"
    R"([[1,4],[[1,4]],"ungrounded","no row",null,["change_pdx","I10","I109","I10.9",[],"r","medium"]]])";

inline const std::string kExclusions =
    R"([{"first":0,"second":1,"relation":"first_wins"},[1,0,{"conflict":null}],)"
    R"({"relation":"second_wins","second":2,"first":2}])";

inline const std::string kTreatment =
    R"([{"kind":"antibiotic","status":"found","version":1,"row_ref":"row_0123456789abcdefghjkmnpqrs",)"
    R"("source_code":"1001","source_name":"Ceftriaxone 1 g","ingredient_or_product":"ceftriaxone"},)"
    R"(["prc","not_found",2,null,null,null,null],{"kind":"x","status":"","version":0}])";

inline const std::string kMetrics =
    R"({"proposals_in":1,"proposals_grounded":1,"refs_in":1,"segments_in":1,"resolved_rows":1,)"
    R"("resolved_bytes":47,"accepted":1,"dropped":0,"correction_seeds":0})";
inline const std::string kMetricsArray = "[1,1,1,1,1,47,1,0,0]";

inline const std::string kFindings =
    R"([{"rule":"CLAIM-C01","title":"ขาดรหัสสาเหตุภายนอก","severity":"violation",)"
    R"("detail":"T793 in IDX without an external cause","codes":["T793"],"note":"add the cause code",)"
    R"("remove_secondary_code":"Z715"},["CLAIM-C02","t","violation","d",[],"n"]])";

inline const std::string kTreatmentChecks =
    R"([{"kind":"prc","status":"found","row_id":7,"source_name":"PRC","ingredient_or_product":null},)"
    R"(["antibiotic",{"uncertain":null},null,null,null]])";

// A full answer: every list filled, a correction outcome, findings, a rule.
inline const std::string kStage2 =
    R"({"schema":"stage2-result-v1","evidence_digest":")" + kDigest + R"(","versions":)" + kVersions +
    R"(,"operation":"proposal","slot":{"kind":"base","index":0},"generation":3,"treatment":)" + kTreatment +
    R"(,"candidates":[)" + kCandidate + "," + kPlainCandidate + R"(],"drops":)" + kDrops +
    R"(,"exclusions":)" + kExclusions + R"(,"metrics":)" + kMetrics + R"(,"correction":)" + kOutcome +
    R"(,"chart_findings":)" + kFindings + R"(,"rule_executed":"analysis-cloud-v1-r2"})";

// The fixed examples' shape: no `rule_executed`, `correction` null, empty lists.
inline std::string minimal_stage2(std::string_view extra = "") {
  return R"({"schema":"stage2-result-v1","evidence_digest":")" + kDigest + R"(","versions":)" + kVersions +
         R"(,"operation":"proposal","slot":["base",0],"generation":0,"treatment":[],"candidates":[],)"
         R"("drops":[],"exclusions":[],"metrics":)" + kMetricsArray + R"(,"correction":null)" +
         std::string(extra) + "}";
}

// The array form of an answer with `count` of its fourteen members; members
// past the twelfth are an empty finding list and a rule.
inline std::string stage2_array(std::size_t count) {
  const std::string members[] = {
      R"("stage2-result-v1")", "\"" + kDigest + "\"", kVersionsArray, R"("proposal")", R"(["base",0])", "0",
      "[]", "[]", "[]", "[]", kMetricsArray, "null", "[]", R"("analysis-cloud-v1")", "null"};
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += members[i];
  }
  return out + "]";
}

inline const std::string kFinalize =
    R"({"versions":)" + kVersions + R"(,"evidence_digest":")" + kDigest +
    R"(","kept":[0,2],"drops":[{"reason":"weak evidence","index":1}],"blocking_findings":)" + kFindings +
    R"(,"rule_executed":"analysis-cloud-v1-r2"})";

}  // namespace kavrin::protocol::testing
