/*
 * Builds the inputs of the analysis tests and a grouper whose outcome can be worked out by hand
 * from its weights. The builders set a handful of fields and leave the others at their defaults.
 * FakeGrouper's two methods don't affect each other: a code in `unusable` is refused by
 * secondary_code_refusal but still counts in group_outcome.
 */
#include "analysis/analysis_testutil.h"

#include <stdexcept>

namespace kavrin::analysis::testing {

Result<grouper::GroupOutcome, std::string> FakeGrouper::group_outcome(const records::Record& record) const {
  // Both sets are keyed by AN, not by code, and an AN in both throws.
  if (throwing.count(record.an)) throw std::runtime_error("grouper threw");
  if (failing.count(record.an)) return Err{std::string("pack not loaded")};
  grouper::GroupOutcome g;
  g.drg = "01010";
  g.pcl = 2;
  g.los = record.los;
  double adjrw = 1.0;
  g.valid = true;
  for (const records::Diagnosis& d : record.diagnoses) {
    if (ungroupable.count(d.code)) {
      g.valid = false;
      g.errors.push_back("Err 3: unacceptable code");
    }
    auto it = weights.find(d.code);
    // With a weight of 0.5 for "E11", an admission of I10 and E11 gets 1.0 + 0.5 = 1.5. A code
    // without a weight adds nothing, and a repeated code adds its weight again.
    if (it != weights.end()) adjrw += it->second;
  }
  // Returns before rw and adjrw are set, so an invalid outcome carries no weight from the codes,
  // only the replaced drg and one error for each ungroupable diagnosis.
  if (!g.valid) {
    g.drg = "26509";
    return g;
  }
  g.rw = adjrw;
  g.adjrw = adjrw;
  return g;
}

std::optional<std::string> FakeGrouper::secondary_code_refusal(const records::Record&, std::string_view code) const {
  if (!unusable.count(std::string(code))) return std::nullopt;
  return std::string("SDx ใช้ไม่ได้ หรือซ้ำกับ PDx หรือซ้ำกันเอง");
}

records::Record admission(const std::string& an, const std::vector<std::string>& secondary) {
  records::Record r;
  r.an = an;
  r.age = 40;
  r.sex = "M";
  r.los = 3;
  // Present in every admission built here, so a weight given to "I10" shifts all of them.
  r.diagnoses.push_back({"I10", 1, std::nullopt});
  for (const std::string& code : secondary) r.diagnoses.push_back({code, 2, std::nullopt});
  return r;
}

protocol::CandidateWire candidate(std::uint32_t ordinal, const std::string& code, const std::string& confidence) {
  protocol::CandidateWire c;
  c.origin.ordinal = ordinal;
  c.kind = "add_sdx";
  c.raw_code = code;
  c.confidence = confidence;
  c.original.code = code;
  c.original.rationale = "rationale " + code;
  // Points at the diagnosis that admission() puts first.
  c.raw_refs = {"DIAG:I10"};
  return c;
}

protocol::DropWire drop(std::uint32_t ordinal, const std::string& reason, const std::string& code,
                        const std::optional<std::string>& target) {
  protocol::DropWire d;
  d.origin.ordinal = ordinal;
  d.reason = reason;
  d.note = "dropped " + code;
  d.rejected.kind = "add_sdx";
  d.rejected.proposed_code = code;
  d.rejected.confidence = "low";
  // Without a target the drop has no correction. With one, raw_code keeps the rejected code and
  // only target_code names the replacement.
  if (target) {
    protocol::CorrectionSeedWire seed;
    seed.kind = "add_sdx";
    seed.raw_code = code;
    seed.target_code = *target;
    d.correction = seed;
  }
  return d;
}

protocol::ChartFindingWire finding(const std::string& rule, const std::string& note,
                                   const std::optional<std::string>& remove, const std::vector<std::string>& codes) {
  protocol::ChartFindingWire f;
  f.rule = rule;
  f.title = "title";
  f.severity = "warning";
  f.detail = "detail";
  f.note = note;
  f.codes = codes;
  f.remove_secondary_code = remove;
  return f;
}

ScriptedPass pass_of(std::vector<protocol::CandidateWire> candidates, std::vector<protocol::DropWire> drops) {
  ScriptedPass p;
  p.candidates = std::move(candidates);
  p.drops = std::move(drops);
  return p;
}

ScriptedPass failed_pass() {
  ScriptedPass p;
  p.error = "the service did not finish this pass within the local polling limit";
  return p;
}

}  // namespace kavrin::analysis::testing
