#include "evidence/build_evidence.h"

#include <cmath>
#include <limits>

#include "evidence/outbound_guard.h"
#include "evidence/route_facts.h"
#include "platform/sha256.h"
#include "platform/utf8.h"
#include "records/unicode_text.h"

namespace kavrin::evidence {
namespace {

constexpr std::int64_t kMaxStayDays = 3650;
constexpr std::int64_t kNewbornDays = 365;

using Pool = EvidenceRowPool;

Result<void, EvidenceBuildError> invalid_field(std::string_view sentence) {
  return Err{EvidenceBuildError::invalid_field(sentence)};
}

// The checked fields of the record, as the evidence holds them.
struct Fields {
  std::optional<AgeBand> age;
  std::optional<AgeDaysBand> age_days;
  std::optional<WeightBand> weight;
  EvidenceSex sex = EvidenceSex::Unknown;
};

Result<void, EvidenceBuildError> check_fields(const records::Record& r, const grouper::GroupOutcome& outcome,
                                              Fields& f) {
  if (r.age) {
    if (*r.age < 0) return invalid_field("age is negative");
    f.age = AgeBand::of_years(*r.age);
  }
  if (r.age_days) {
    if (*r.age_days < 0) return invalid_field("age_days is negative");
    f.age_days = AgeDaysBand::of_days(*r.age_days);
  }
  if (r.adm_w) {
    // Checked whatever the age: a weight that is not a number is bad data
    // even where it would be dropped.
    if (!std::isfinite(*r.adm_w)) return invalid_field("admission weight is not finite");
    // The admission weight is a birth weight only for an infant.
    if (*r.adm_w > 0 && r.age_days && *r.age_days < kNewbornDays) {
      f.weight = WeightBand::of_grams(*r.adm_w * 1000);
    }
  }
  if (r.sex) {
    if (*r.sex == "M") {
      f.sex = EvidenceSex::Male;
    } else if (*r.sex == "F") {
      f.sex = EvidenceSex::Female;
    } else {
      return invalid_field("sex is not M, F or absent");
    }
  }
  // The record keeps the stay signed; a negative stay is as far outside the
  // range as one above ten years.
  if (r.los < 0 || r.los > kMaxStayDays) return invalid_field("los is outside the permitted range");
  if (outcome.drg.empty()) return invalid_field("baseline DRG is missing");
  if (!std::isfinite(outcome.rw) || !std::isfinite(outcome.adjrw)) {
    return invalid_field("baseline rw/adjrw is not finite");
  }
  return {};
}

// The severity digits of the DRG's family: only for a DRG of exactly five
// bytes (after trimming) whose fifth byte is a digit.
std::vector<std::int32_t> ladder_of(std::string_view drg, const grouper::CodeTable& codes) {
  const std::string_view trimmed = records::trim_white_space(drg);
  if (trimmed.size() != 5 || trimmed[4] < '0' || trimmed[4] > '9') return {};
  auto it = codes.dc_levels.find(trimmed.substr(0, 4));
  if (it == codes.dc_levels.end()) return {};
  std::vector<std::int32_t> ladder;
  ladder.reserve(it->second.size());
  // Digits are 0 to 9 in any table the loader accepts; a larger value
  // becomes negative here and the bounds refuse it either way.
  for (std::uint32_t digit : it->second) ladder.push_back(static_cast<std::int32_t>(digit));
  return ladder;
}

std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

// Assigns the references of one list of the record, in its order.
class RowAssigner {
 public:
  explicit RowAssigner(RowRefTable& table) : table_(table) {}

  template <class Src, class Dst, class Make>
  Result<void, EvidenceBuildError> walk(Pool pool, const std::vector<Src>& src, std::vector<Dst>& dst, Make make) {
    if (src.size() > std::numeric_limits<std::uint32_t>::max()) return Err{EvidenceBuildError::out_of_contract()};
    dst.reserve(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
      std::string ref = KAVRIN_TRY(table_.assign(pool, static_cast<std::uint32_t>(i)));
      dst.push_back(make(std::move(ref), src[i]));
    }
    return {};
  }

 private:
  RowRefTable& table_;
};

Result<void, EvidenceBuildError> fill_rows(const records::Record& r, RowRefTable& table, Evidence& e) {
  RowAssigner rows(table);
  KAVRIN_TRY(rows.walk(Pool::Diagnosis, r.diagnoses, e.diagnoses, [](std::string ref, const records::Diagnosis& d) {
    return DiagnosisRow{std::move(ref), d.code, d.dtype};
  }));
  KAVRIN_TRY(rows.walk(Pool::Procedure, r.procedures, e.procedures, [](std::string ref, const records::Procedure& p) {
    return ProcedureRow{std::move(ref), p.code};
  }));
  KAVRIN_TRY(rows.walk(Pool::Drug, r.drugs, e.drugs, [](std::string ref, const records::Drug& d) {
    return DrugRow{std::move(ref), d.code, d.name, d.amount, route_facts(d.name, "")};
  }));
  KAVRIN_TRY(rows.walk(Pool::Charge, r.charges, e.charges, [](std::string ref, const records::Charge& c) {
    return ChargeRow{std::move(ref), c.code, c.amount};
  }));
  // Without claim evidence there is no claim view, and the services, which
  // belong to it, leave nothing at all.
  if (!r.claim_evidence) return {};
  const records::ClaimEvidence& ce = *r.claim_evidence;
  ClaimView& claim = e.claim.emplace();
  claim.iop_complete = ce.iop_complete;
  claim.dru_complete = ce.dru_complete;
  KAVRIN_TRY(rows.walk(Pool::ClaimProcedure, ce.procedures, claim.procedures,
                       [](std::string ref, const records::ClaimProcedure& p) {
                         return ClaimProcedureRow{std::move(ref), p.code, p.recognized};
                       }));
  KAVRIN_TRY(rows.walk(Pool::ClaimDrug, ce.drugs, claim.drugs, [](std::string ref, const records::ClaimDrug& d) {
    return ClaimDrugRow{std::move(ref), d.code, d.name, d.amount, route_facts(d.name, d.sig_text)};
  }));
  KAVRIN_TRY(rows.walk(Pool::ClaimService, r.services, claim.services,
                       [](std::string ref, const records::Service& s) {
                         return ClaimServiceRow{std::move(ref), s.type, s.code, s.qty};
                       }));
  return {};
}

EvidenceBuildError from_canonical_error(const EvidenceError& e) {
  switch (e.kind) {
    case EvidenceError::Kind::TooLarge: return EvidenceBuildError::too_large();
    case EvidenceError::Kind::IdentifierPattern: return EvidenceBuildError::identifying_data();
    case EvidenceError::Kind::Invalid:
    case EvidenceError::Kind::DuplicateRowRef:
    case EvidenceError::Kind::MalformedRowRef: break;
  }
  return EvidenceBuildError::out_of_contract();
}

// Calls fn(text) for every text of the evidence that came from the record,
// in a fixed order; stops at the first true.
template <class Fn>
bool any_text(const Evidence& e, Fn fn) {
  if (fn(e.baseline.drg)) return true;
  if (e.disch_status && fn(*e.disch_status)) return true;
  if (e.disch_type && fn(*e.disch_type)) return true;
  for (const auto& d : e.diagnoses)
    if (fn(d.code)) return true;
  for (const auto& p : e.procedures)
    if (fn(p.code)) return true;
  for (const auto& d : e.drugs)
    if (fn(d.code) || fn(d.name)) return true;
  for (const auto& c : e.charges)
    if (fn(c.code)) return true;
  if (!e.claim) return false;
  for (const auto& p : e.claim->procedures)
    if (fn(p.code)) return true;
  for (const auto& d : e.claim->drugs)
    if (fn(d.code) || fn(d.name)) return true;
  for (const auto& s : e.claim->services)
    if (fn(s.type) || fn(s.code)) return true;
  return false;
}

}  // namespace

Result<void, EvidenceBuildError> check_evidence_identifiers(const records::Record& record,
                                                            const Evidence& evidence) {
  std::string_view ids[2];
  std::size_t count = 0;
  if (record.an.size() >= kMinIdentifierBytes) ids[count++] = record.an;
  if (record.hn && record.hn->size() >= kMinIdentifierBytes) ids[count++] = *record.hn;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view id = ids[i];
    if (any_text(evidence, [id](std::string_view text) { return text.find(id) != std::string_view::npos; })) {
      return Err{EvidenceBuildError::identifying_data()};
    }
  }
  return {};
}

Result<BuiltEvidence, EvidenceBuildError> build_case_evidence(const records::Record& record,
                                                              const grouper::GroupOutcome& outcome,
                                                              const grouper::CodeTable& codes,
                                                              RowRefTable& table) {
  table.clear_assigned();
  Fields fields;
  KAVRIN_TRY(check_fields(record, outcome, fields));

  Evidence e;
  e.schema = std::string(kEvidenceSchema);
  e.age = fields.age;
  e.age_days = fields.age_days;
  e.weight = fields.weight;
  e.sex = fields.sex;
  e.los = record.los;
  e.disch_status = present(record.disch_status);
  e.disch_type = present(record.disch_type);
  e.baseline.drg = outcome.drg;  // untrimmed: the text the grouper gave
  e.baseline.rw = outcome.rw;
  e.baseline.adjrw = outcome.adjrw;
  e.baseline.ladder = ladder_of(outcome.drg, codes);
  KAVRIN_TRY(fill_rows(record, table, e));

  KAVRIN_TRY(check_evidence_identifiers(record, e));
  auto bytes = e.canonical_bytes();
  if (!bytes.ok()) return Err{from_canonical_error(bytes.error())};
  // The writer would send a text that is not UTF-8 with its bad bytes
  // replaced; the admission's own text is refused instead.
  if (any_text(e, [](std::string_view text) { return !platform::is_valid_utf8(text); })) {
    return Err{EvidenceBuildError::out_of_contract()};
  }
  // The guard's sentence may hold the identifier; it is dropped here so that
  // it can never travel further.
  if (guard_outbound_text(record, *bytes)) return Err{EvidenceBuildError::identifying_data()};

  BuiltEvidence built;
  built.digest = platform::sha256_hex(*bytes);
  built.canonical_bytes = std::move(bytes).value();
  built.rows = table.rows();
  return built;
}

}  // namespace kavrin::evidence
