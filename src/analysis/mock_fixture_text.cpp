/*
 * Builds the text of the mock examples from the tables below and from the digests of the mock
 * admissions. The admissions are read first, then each is digested and given an answer put
 * together from the candidate, finding and metric tables, and at last all answers are written as
 * one JSON object. The tables are joined by fixture name, so an entry whose name matches no
 * admission is left out without an error. The order of the writer calls is the order of the
 * members in the text, so moving one changes the output.
 */
#include "analysis/mock_fixture_text.h"

#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "analysis/mock_cases.h"
#include "evidence/admission_digest.h"
#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "ingest/table_reader.h"
#include "json/codec.h"
#include "platform/sha256.h"
#include "protocol/fixed_mock_examples.h"

namespace kavrin::analysis {

namespace {

using protocol::CandidateWire;
using protocol::ChartFindingWire;
using protocol::Example;
using protocol::MetricsWire;
using protocol::Stage2Result;

// The note of a finding that gives none of its own; in the table below only CLAIM-C03 gives one.
constexpr std::string_view kCommonNote =
    "ต้องแก้ข้อมูลส่งเบิกที่ระบุให้ครบ ระบบไม่เดารหัสสาเหตุ/จำนวนหัตถการและไม่ตัดโรคเพื่อหลบเงื่อนไข";

// One proposal of one fixture. The views point at string literals, which live as long as the
// program, so the table can be static; make_example copies them into owned strings. Several specs
// may name the same fixture, and their order in the table sets their ordinals.
struct CandidateSpec {
  std::string_view fixture;
  std::string_view kind;
  // Empty for an added code, which replaces nothing; the rationale then shows a fixed phrase in
  // its place.
  std::optional<std::string_view> current_code;
  std::string_view raw_code;
  std::vector<std::string_view> row_refs;
  // Canonical and raw references agree for diagnoses but differ for drugs: MOCK-ADD has
  // DID:MOCK-D01 here and DIDNAME:METFORMIN as its raw reference. The rationale quotes the raw
  // ones.
  std::vector<std::string_view> canonical_refs;
  std::vector<std::string_view> raw_refs;
  // Together with `keep` this forms the candidate's rewrite. MOCK-CHANGE-PDX lists I10 and sets
  // `keep`, while MOCK-LOWER sets `keep` with an empty list.
  std::vector<std::string_view> remove;
  bool keep = false;
  // (claim rule, claim detail) pairs.
  std::vector<std::pair<std::string_view, std::string_view>> claims;
};

constexpr std::string_view kRow0 = "row_00000000000000000000000000";
constexpr std::string_view kRow1 = "row_00000000000000000000000001";
constexpr std::string_view kDrugRow0 = "row_00000000000000000000002000";
constexpr std::string_view kDrugRow1 = "row_00000000000000000000002001";

// The table is built on the first call and stays for the life of the program, so the returned
// reference remains valid. Order counts only within a fixture: of the two MOCK-PAIR entries, I509
// gets ordinal 0 and E119 ordinal 1. A spec with claims gives a candidate that the pass driver
// drops under the audit reason even when it groups well.
const std::vector<CandidateSpec>& candidate_specs() {
  static const std::vector<CandidateSpec> specs = {
      {"MOCK-ADD", "add_sdx", std::nullopt, "E119", {kDrugRow0}, {"DID:MOCK-D01"}, {"DIDNAME:METFORMIN"}, {}, false, {}},
      {"MOCK-C02", "add_sdx", std::nullopt, "D611", {kRow0}, {"DIAG:J189"}, {"DIAG:J189"}, {}, false,
       {{"CLAIM-C02", "D611: ไม่เพิ่มรหัส drug-induced aplastic anemia โดยไม่มีรหัสยาที่เป็นสาเหตุ"},
        {"CLAIM-E01",
         "D611: ข้อเสนอเพิ่มข้อเท็จจริงทางคลินิกที่แฟ้มไม่มีผลตรวจ/การประเมินยืนยัน "
         "จึงไม่เสนอและไม่สร้างงานทบทวนเวชระเบียน"}}},
      {"MOCK-CHANGE-PDX", "change_pdx", "I509", "I110", {kRow1, kRow0}, {"DIAG:I10", "DIAG:I509"},
       {"DIAG:I10", "DIAG:I509"}, {"I10"}, true, {}},
      {"MOCK-E01", "add_sdx", std::nullopt, "E43", {kRow0}, {"DIAG:J189"}, {"DIAG:J189"}, {}, false,
       {{"CLAIM-E01",
         "E43: ข้อเสนอเพิ่มข้อเท็จจริงทางคลินิกที่แฟ้มไม่มีผลตรวจ/การประเมินยืนยัน "
         "จึงไม่เสนอและไม่สร้างงานทบทวนเวชระเบียน"}}},
      {"MOCK-LOWER", "change_pdx", "J189", "K30", {kRow1}, {"DIAG:K30"}, {"DIAG:K30"}, {}, true, {}},
      {"MOCK-PAIR", "add_sdx", std::nullopt, "I509", {kDrugRow0, kDrugRow1}, {"DID:MOCK-D01"},
       {"DIDNAME:FUROSEMIDE"}, {}, false, {}},
      {"MOCK-PAIR", "add_sdx", std::nullopt, "E119", {kDrugRow0, kDrugRow1}, {"DID:MOCK-D01"},
       {"DIDNAME:METFORMIN"}, {}, false, {}},
      {"MOCK-RAISE", "add_sdx", std::nullopt, "K219", {kDrugRow0}, {"DID:MOCK-D01"}, {"DIDNAME:OMEPRAZOLE"}, {},
       false, {}},
      {"MOCK-REFINE-PDX", "refine_pdx", "I48", "I489", {kRow0}, {"DIAG:I48"}, {"DIAG:I48"}, {}, false, {}},
      {"MOCK-REFINE-SDX", "refine_sdx", "I48", "I489", {kRow1}, {"DIAG:I48"}, {"DIAG:I48"}, {}, false, {}},
      {"MOCK-S01", "add_sdx", std::nullopt, "A419", {kRow0}, {"DIAG:A499"}, {"DIAG:A499"}, {}, false,
       {{"CLAIM-S01",
         "A419: ตัดข้อเสนอใหม่ตามนโยบายลดความเสี่ยง: ไม่มีรายการยารักษาการติดเชื้อที่ระบบรู้จักในข้อมูลส่งเบิก"},
        {"CLAIM-B03", "A41.9 ไม่มีรายการยาปฏิชีวนะใน DRU"}}},
      {"MOCK-S02", "add_sdx", std::nullopt, "R572", {kRow0}, {"DIAG:A419"}, {"DIAG:A419"}, {}, false,
       {{"CLAIM-S02", "R572: ตัดข้อเสนอใหม่: ไม่มีรายการ vasopressor ในข้อมูลส่งเบิก"}}},
      {"MOCK-S03", "add_sdx", std::nullopt, "E875", {kRow0}, {"DIAG:N184"}, {"DIAG:N184"}, {}, false,
       {{"CLAIM-S03", "E875: ตัดข้อเสนอใหม่: CKD4–5/AKI ไม่มีรายการรักษา hyperkalemia ที่รองรับ; ไม่ขยายเป็นทุกรหัส N18"},
        {"CLAIM-B01", "N18.4 ร่วมกับ E87.5 ใน IDX หากชาร์ทระบุว่า Hyperkalemia เกิดจาก CKD ให้ตัด E87.5"}}},
      {"MOCK-S04", "add_sdx", std::nullopt, "E877", {kRow0}, {"DIAG:N185"}, {"DIAG:N185"}, {}, false,
       {{"CLAIM-S04", "E877: ตัดข้อเสนอใหม่: CKD5 ไม่มี dialysis/ยาขับปัสสาวะ IV ที่รองรับ; ไม่เดาเหตุ admission หรือ onset"}}},
      {"MOCK-S05", "add_sdx", std::nullopt, "D638", {kRow0}, {"DIAG:N185"}, {"DIAG:N185"}, {}, false,
       {{"CLAIM-S05",
         "D638: ตัดข้อเสนอใหม่ตามนโยบายลดความเสี่ยง: ไม่มี transfusion/EPO ที่รองรับ (ไม่ใช่ข้อสรุปว่าโรคเดิมผิด)"}}},
      {"MOCK-S06", "add_sdx", std::nullopt, "D62", {kRow0}, {"DIAG:K922"}, {"DIAG:K922"}, {}, false,
       {{"CLAIM-S06",
         "D62: ตัดข้อเสนอใหม่ตามนโยบายลดความเสี่ยง: ไม่มี PRC ที่รองรับ "
         "(ไม่ใช่ข้อบังคับว่าผู้ป่วย anemia ทุกคนต้องได้รับเลือด)"},
        {"CLAIM-B07", "D62 ไม่มีรายการ PRC (99.04) ใน IOP"}}},
  };
  return specs;
}

// Findings by rule name. Each name is written twice, as the key and as the first argument of `f`,
// and the two must agree, because make_example looks up by the key while the output shows the
// argument.
const std::map<std::string_view, ChartFindingWire>& finding_specs() {
  // Sets the severity to "violation" and supplies the common note. The code to remove comes after
  // the note, so a finding that has one must also spell out its note, as CLAIM-C03 does.
  auto f = [](std::string_view rule, std::string_view title, std::string_view detail,
              std::vector<std::string> codes, std::string_view note = kCommonNote,
              std::optional<std::string> remove = std::nullopt) {
    return ChartFindingWire{std::string(rule), std::string(title), "violation", std::string(detail),
                            std::move(codes), std::string(note), std::move(remove)};
  };
  static const std::map<std::string_view, ChartFindingWire> specs = {
      {"CLAIM-C01", f("CLAIM-C01", "แผลติดเชื้อหลังบาดเจ็บขาดรหัสสาเหตุภายนอก", "T79.3 ไม่มีรหัสสาเหตุการบาดเจ็บใน IDX", {"T793"})},
      {"CLAIM-C03", f("CLAIM-C03", "รหัสบำบัดฟื้นฟูและให้คำปรึกษาซ้ำกัน", "ให้ Z50.3 แล้วไม่ต้องมี Z71.5 ใน admission นี้",
                      {"Z503", "Z715"},
                      "ตัดรหัสรอง Z715 ออกตามกฎที่ระบุรหัสที่ต้องตัด (แก้เงื่อนไข รหัสบำบัดฟื้นฟูและให้คำปรึกษาซ้ำกัน)",
                      "Z715")},
      {"CLAIM-C04", f("CLAIM-C04", "PTCA ขาดรหัสจำนวนหลอดเลือด", "IOP มี 00.66 แต่ไม่มีรหัสจำนวนหลอดเลือด 00.40–00.43", {"0066"})},
      {"CLAIM-C05", f("CLAIM-C05", "Coronary stent ขาดรหัสจำนวน stent", "IOP มี coronary stent แต่ไม่มีรหัสจำนวน stent 00.45–00.48",
                      {"3607"})},
      {"CLAIM-C06", f("CLAIM-C06", "Necrotizing fasciitis ขาดรายการผ่าตัดในข้อมูลส่งเบิก", "M72.6 ไม่มีรายการหัตถการใน IOP",
                      {"M726"})},
      {"CLAIM-B03", f("CLAIM-B03", "Sepsis ระยะเวลานอนหรือการรักษาไม่สอดคล้อง", "A41.9 ไม่มีรายการยาปฏิชีวนะใน DRU", {"A419"})},
  };
  return specs;
}

// The nine counts of each fixture.
MetricsWire metrics_of(std::string_view name) {
  // Five numbers make nine counts: proposals and references each fill two neighbouring fields, and
  // the last two are zero. So m(2, 2, 4, 180, 2) gives {2, 2, 2, 2, 4, 180, 2, 0, 0}.
  auto m = [](std::uint32_t proposals, std::uint32_t refs, std::uint32_t rows, std::uint32_t bytes,
              std::uint32_t accepted) {
    return MetricsWire{proposals, proposals, refs, refs, rows, bytes, accepted, 0, 0};
  };
  if (name == "MOCK-ADD") return m(1, 1, 1, 47, 1);
  if (name == "MOCK-RAISE") return m(1, 1, 1, 48, 1);
  if (name == "MOCK-LOWER" || name == "MOCK-REFINE-PDX" || name == "MOCK-REFINE-SDX") return m(1, 1, 1, 33, 1);
  if (name == "MOCK-CHANGE-PDX") return m(1, 2, 2, 67, 1);
  if (name == "MOCK-PAIR") return m(2, 2, 4, 180, 2);
  // "MOCK-S" has six characters, so a length of 8 admits names with two more, such as MOCK-S01.
  if (name == "MOCK-C02" || name == "MOCK-E01" || (name.starts_with("MOCK-S") && name.size() == 8)) {
    return m(1, 1, 1, 34, 1);
  }
  // Any other name gets default counts. A new fixture with candidates needs a line above, or its
  // counts won't reflect them.
  return {};
}

// Gives the Thai wording for the rationale. Any kind other than the first three gets the wording
// of refine_sdx, so a new kind needs its own line.
std::string_view action_of(std::string_view kind) {
  if (kind == "add_sdx") return "เพิ่มรหัสรอง";
  if (kind == "change_pdx") return "เปลี่ยนรหัสหลัก";
  if (kind == "refine_pdx") return "ปรับรหัสหลัก";
  return "ปรับรหัสรอง";
}

// The range constructor makes an owned string from each view; a string_view does not turn into a
// std::string implicitly.
std::vector<std::string> texts(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// The evidence digest of a fixture: a fixed value of ours, the same for
// the pairs that share one evidence (C02 with E01, S04 with S05).
std::string evidence_digest_of(std::string_view name) {
  std::string_view label = name;
  if (name == "MOCK-E01") label = "MOCK-C02";
  if (name == "MOCK-S05") label = "MOCK-S04";
  // Hashes the label and not the candidate data, so editing a spec leaves the digest as it is,
  // while a change to this phrase changes it for every fixture.
  return platform::sha256_hex(fmt::format("kavrin mock evidence {}", label));
}

// Goes through the gate cases and compares the AN made for each, so a case added to that list
// counts here at once. The answer decides only how the rationale is worded.
bool is_gate_fixture(std::string_view name) {
  for (const MockGateCase& g : MOCK_GATE_CASES) {
    if (mock_gate_an(g.gate) == name) return true;
  }
  return false;
}

// Picks the entries for `name` out of the tables and puts them into one answer. `source` is stored
// as given and has no effect on the rest. The answer is made for slot 0; MockCaseEngine later puts
// in the number of the pass that was asked for.
Example make_example(const std::string& name, std::string source) {
  Example ex;
  ex.source = std::move(source);
  Stage2Result& r = ex.result;
  r.schema = std::string(protocol::kStage2ResultSchema);
  r.evidence_digest = evidence_digest_of(name);
  r.versions = {"v1", "stage2-evidence-v1", "analysis-config-v1", "analysis-cloud-v1", "cloud-review-v1", "meter-v1"};
  r.operation = "proposal";
  r.slot = {"base", 0};
  r.generation = 0;
  r.metrics = metrics_of(name);
  // Gives the list a value even when no finding follows. The push_back calls below need it, and
  // the pass driver takes a present but empty list as "no findings", while an absent one leaves
  // its earlier findings in place.
  r.chart_findings.emplace();

  // Counts only this fixture's candidates, so each fixture starts again at 0. The pass driver
  // handles an answer's items in this order.
  std::uint32_t ordinal = 0;
  for (const CandidateSpec& spec : candidate_specs()) {
    if (spec.fixture != name) continue;
    CandidateWire c;
    c.origin = {0, ordinal};
    c.occurrences = {c.origin};
    c.kind = std::string(spec.kind);
    if (spec.current_code) c.current_code = std::string(*spec.current_code);
    c.raw_code = std::string(spec.raw_code);
    c.confidence = "high";
    c.original.code = c.raw_code;
    if (is_gate_fixture(name)) {
      c.original.rationale = fmt::format("ตัวอย่างทดสอบ CLAIM-{} (ข้อมูลจำลอง)", name.substr(5));
    } else {
      c.original.rationale = fmt::format("ตัวอย่างข้อมูลจำลอง: {} จาก {} เป็น {} โดยอ้างอิง {}", action_of(spec.kind),
                                         spec.current_code ? *spec.current_code : "ไม่มีรหัสเดิม", spec.raw_code,
                                         fmt::join(spec.raw_refs, ", "));
    }
    for (const auto& [rule, detail] : spec.claims) {
      c.original.claim_rules.emplace_back(rule);
      c.original.claim_details.emplace_back(detail);
    }
    // Set for every kind; an added code simply gets an empty list and false.
    c.original.rewrite = records::DiagnosisRewrite{texts(spec.remove), spec.keep};
    c.row_refs = texts(spec.row_refs);
    c.canonical_refs = texts(spec.canonical_refs);
    c.raw_refs = texts(spec.raw_refs);
    r.candidates.push_back(std::move(c));
    ++ordinal;
  }

  // Cuts the five characters of "MOCK-": MOCK-C01 becomes CLAIM-C01, which has a finding, and
  // MOCK-ADD becomes CLAIM-ADD, which has none. A name of fewer than five characters would make
  // substr throw.
  const std::string gate = "CLAIM-" + name.substr(5);
  const auto& findings = finding_specs();
  // This fixture shows its finding in the chart only. Were it blocking as well, the pass driver
  // would stop before the first pass and never reach the R572 candidate. A finding looked up by
  // gate goes into both lists and does stop the driver.
  if (name == "MOCK-S02") {
    r.chart_findings->push_back(findings.at("CLAIM-B03"));
  } else if (auto it = findings.find(gate); it != findings.end()) {
    r.chart_findings->push_back(it->second);
    ex.blocking_findings.push_back(it->second);
  }
  return ex;
}

// Findings leave out `remove_secondary_code` where they have none.
void write_findings(json::Writer& w, const std::vector<ChartFindingWire>& findings) {
  w.begin_array();
  for (const ChartFindingWire& f : findings) {
    w.begin_object();
    w.plain_key("rule");
    w.string(f.rule);
    w.plain_key("title");
    w.string(f.title);
    w.plain_key("severity");
    w.string(f.severity);
    w.plain_key("detail");
    w.string(f.detail);
    w.plain_key("codes");
    json::write(w, f.codes);
    w.plain_key("note");
    w.string(f.note);
    if (f.remove_secondary_code) {
      w.plain_key("remove_secondary_code");
      w.string(*f.remove_secondary_code);
    }
    w.end_object();
  }
  w.end_array();
}

// Every member but `rule_executed`, which the examples leave out.
void write_result(json::Writer& w, const Stage2Result& r) {
  w.begin_object();
  w.plain_key("schema");
  w.string(r.schema);
  w.plain_key("evidence_digest");
  w.string(r.evidence_digest);
  w.plain_key("versions");
  json::write(w, r.versions);
  w.plain_key("operation");
  w.string(r.operation);
  w.plain_key("slot");
  json::write(w, r.slot);
  w.plain_key("generation");
  w.i64(r.generation);
  w.plain_key("treatment");
  json::write(w, r.treatment);
  w.plain_key("candidates");
  json::write(w, r.candidates);
  w.plain_key("drops");
  json::write(w, r.drops);
  w.plain_key("exclusions");
  json::write(w, r.exclusions);
  w.plain_key("metrics");
  json::write(w, r.metrics);
  w.plain_key("correction");
  json::write(w, r.correction);
  w.plain_key("chart_findings");
  // An absent list is written as an empty array, so the text does not tell the two apart.
  write_findings(w, r.chart_findings.value_or(std::vector<ChartFindingWire>{}));
  w.end_object();
}

}  // namespace

std::vector<records::Record> mock_case_records() {
  ingest::FileSet set;
  // Must come before the loop, since each table is parsed with these options.
  set.read_options.threads = 1;
  for (const auto& [kind, text] : mock_case_tables()) {
    set.insert_table(kind, kind + ".TXT", ingest::parse_text_table(text, set.limits, set.read_options));
  }
  return ingest::build_records(set, grouper::CodeTable{}).records;
}

// Collects the answers in a map, which sorts them by name whatever the order of the records. The
// first admission that can't be digested ends the work with its AN in the message, before any text
// is written.
Result<std::string, std::string> make_fixed_mock_examples_text() {
  std::map<std::string, Example> examples;
  for (const records::Record& record : mock_case_records()) {
    auto digest = evidence::admission_digest(record);
    if (!digest.ok()) return Err{fmt::format("{}: the admission digest cannot be made", record.an)};
    examples.emplace(record.an, make_example(record.an, std::move(digest).value()));
  }
  json::Writer w(true);
  w.begin_object();
  for (const auto& [name, ex] : examples) {
    w.key(name);
    w.begin_object();
    w.plain_key("source");
    w.string(ex.source);
    w.plain_key("result");
    write_result(w, ex.result);
    w.plain_key("blocking_findings");
    write_findings(w, ex.blocking_findings);
    w.end_object();
  }
  w.end_object();
  return w.take();
}

}  // namespace kavrin::analysis
