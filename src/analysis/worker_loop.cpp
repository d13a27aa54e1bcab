#include "analysis/worker_loop.h"

#include <cmath>
#include <exception>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/pass_driver.h"
#include "checks/best_combination.h"
#include "evidence/build_evidence.h"
#include "evidence/row_ref_table.h"

namespace kavrin::analysis {

using records::AnalysisResult;
using records::DataRejection;
using records::Record;

AnalysisResult blank_result(const Record& record) {
  AnalysisResult r;
  r.record = record;
  return r;
}

double best_delta(const std::vector<records::Suggestion>& suggestions) {
  double best = 0.0;
  for (const records::Suggestion& s : suggestions) {
    if (!std::isnan(s.delta_adjrw) && s.delta_adjrw > best) best = s.delta_adjrw;
  }
  return best;
}

std::string panic_reason(std::string_view message) { return fmt::format("panic in analyze: {}", message); }

namespace {

constexpr std::string_view kReasonAdmWeight = "น้ำหนักแรกรับไม่ถูกต้อง";
constexpr std::string_view kReasonUnreadableNumbers = "มีตัวเลขที่อ่านไม่ได้ในแฟ้ม";
constexpr std::string_view kReasonAgeDays = "อายุ (วัน) ไม่ถูกต้อง";
constexpr std::string_view kReasonAge = "อายุไม่ถูกต้อง";
constexpr std::string_view kReasonSex = "เพศไม่ถูกต้อง";
constexpr std::string_view kReasonLos = "จำนวนวันนอนไม่ถูกต้อง";
constexpr std::string_view kReasonBaseline = "ผลจัดกลุ่มไม่สมบูรณ์";
constexpr std::string_view kDetailNoBaselineDrg = "ไม่มี DRG ฐาน";
constexpr std::string_view kDetailBaselineUnreadable = "RW หรือ AdjRW ฐานอ่านไม่ได้";
constexpr std::string_view kReasonIdentifying = "มีข้อมูลระบุตัวตนที่ส่งออกไม่ได้";
constexpr std::string_view kReasonTooLarge = "ข้อมูลรายนี้ใหญ่เกินกำหนด";
constexpr std::string_view kReasonOutOfContract = "ข้อมูลไม่ตรงรูปแบบที่บริการรับ";
constexpr std::string_view kReasonNotInRun = "ไม่อยู่ในงานเดิม";
constexpr std::string_view kDetailNotInRun = "รายนี้ไม่ได้ส่งในงานเดิม เริ่มงานใหม่เพื่อวิเคราะห์";

// Builds that end in a field error before the explanation stops.
constexpr int kMaxFieldErrors = 8;

std::string weight_text(const std::optional<double>& w) {
  if (!w) return "-";
  if (std::isnan(*w)) return "NaN";
  if (std::isinf(*w)) return *w > 0 ? "inf" : "-inf";
  return fmt::format("{}", *w);
}

template <class T>
std::string optional_text(const std::optional<T>& v) {
  return v ? fmt::format("{}", *v) : std::string("-");
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Sets `x` to 0.0 when it is not finite; true when it was not.
bool zero_if_not_finite(double& x) {
  if (std::isfinite(x)) return false;
  x = 0.0;
  return true;
}

// Zeroes the non-finite numbers of the claim tables of `w` and names the
// tables that held one, each once, in the order DRU, CHA, ADP.
std::vector<std::string_view> repair_unreadable_numbers(Record& w) {
  std::vector<std::string_view> tables;
  bool dru = false;
  for (records::Drug& d : w.drugs) dru |= zero_if_not_finite(d.amount);
  if (w.claim_evidence) {
    for (records::ClaimDrug& d : w.claim_evidence->drugs) dru |= zero_if_not_finite(d.amount);
  }
  bool cha = false;
  for (records::Charge& c : w.charges) cha |= zero_if_not_finite(c.amount);
  bool adp = false;
  for (records::Service& s : w.services) {
    adp |= zero_if_not_finite(s.qty);
    adp |= zero_if_not_finite(s.rate);
  }
  if (dru) tables.push_back("DRU");
  if (cha) tables.push_back("CHA");
  if (adp) tables.push_back("ADP");
  return tables;
}

}  // namespace

std::vector<DataRejection> explain_outside_run(const Record& record, const grouper::GroupOutcome& outcome,
                                               const grouper::CodeTable& codes) {
  std::vector<DataRejection> rejected;
  auto reject = [&](std::string_view reason, std::string detail) {
    rejected.push_back({std::string(reason), std::move(detail)});
  };
  Record w = record;
  if (w.adm_w && !std::isfinite(*w.adm_w)) {
    reject(kReasonAdmWeight, "ADM_W = " + weight_text(record.adm_w));
    w.adm_w.reset();
  }
  std::vector<std::string_view> tables = repair_unreadable_numbers(w);
  if (!tables.empty()) reject(kReasonUnreadableNumbers, fmt::format("{}", fmt::join(tables, " | ")));

  for (int field_errors = 0; field_errors < kMaxFieldErrors;) {
    Result<evidence::RowRefTable, evidence::EvidenceBuildError> table = evidence::RowRefTable::from_committed({});
    if (!table) {
      reject(kReasonOutOfContract, "");
      break;
    }
    Result<evidence::BuiltEvidence, evidence::EvidenceBuildError> built =
        evidence::build_case_evidence(w, outcome, codes, *table);
    if (built) break;
    const evidence::EvidenceBuildError& error = built.error();
    if (error.kind == evidence::EvidenceBuildError::Kind::IdentifyingData) {
      reject(kReasonIdentifying, "");
      break;
    }
    if (error.kind == evidence::EvidenceBuildError::Kind::TooLarge) {
      reject(kReasonTooLarge, "");
      break;
    }
    if (error.kind != evidence::EvidenceBuildError::Kind::InvalidField) {
      reject(kReasonOutOfContract, "");
      break;
    }
    ++field_errors;
    const std::string_view message = error.text;
    // "age_days" before "age": the shorter name is a prefix of the longer.
    if (starts_with(message, "age_days")) {
      reject(kReasonAgeDays, "age_days = " + optional_text(record.age_days));
      w.age_days.reset();
    } else if (starts_with(message, "age")) {
      reject(kReasonAge, "age = " + optional_text(record.age));
      w.age.reset();
    } else if (starts_with(message, "admission weight")) {
      reject(kReasonAdmWeight, "ADM_W = " + weight_text(record.adm_w));
      w.adm_w.reset();
    } else if (starts_with(message, "sex")) {
      reject(kReasonSex, "SEX = " + record.sex.value_or("-"));
      w.sex.reset();
    } else if (starts_with(message, "los")) {
      reject(kReasonLos, fmt::format("LOS = {}", record.los));
      w.los = 1;
    } else {
      reject(kReasonBaseline,
             std::string(starts_with(message, "baseline DRG") ? kDetailNoBaselineDrg : kDetailBaselineUnreadable));
      break;
    }
  }
  if (rejected.empty()) reject(kReasonNotInRun, std::string(kDetailNotInRun));
  return rejected;
}

namespace {

std::optional<records::Versions> versions_or_none(const AnalysisEngine& engine) {
  try {
    return engine.versions();
  } catch (...) {
    return std::nullopt;
  }
}

// Completes `r`, whose record is the admission. The record is read, never
// changed, so that a failure part-way leaves it whole for the failure's
// result.
void analyze(const AdmissionGrouper& grouper, const grouper::CodeTable& codes, const AnalysisEngine& engine,
             const std::atomic<bool>& cancel, AnalysisResult& r, std::string& first_failure) {
  const Record& record = r.record;
  Result<grouper::GroupOutcome, std::string> grouped = grouper.group_outcome(record);
  r.analysis_versions = engine.versions();
  if (!grouped) {
    r.grouper_failed = true;
    r.grouper_error = std::move(grouped).error();
  } else {
    const grouper::GroupOutcome& g = *grouped;
    if (g.valid) r.baseline_drg = g.drg;
    r.baseline_rw = g.rw;
    r.baseline_adjrw = g.adjrw;
    r.baseline_valid = g.valid;
    r.baseline_pcl = g.pcl;
    if (!g.valid) {
      // Neither explained nor reviewed; the grouper's reason is kept.
      r.grouper_error = fmt::format("{}", fmt::join(g.errors, "; "));
    } else if (engine.is_outside_run(record.an)) {
      r.data_rejected = explain_outside_run(record, g, codes);
    } else if (!engine.supports_passes()) {
      r.llm_passes = 5;
      r.llm_failed_passes = 5;
      r.grouper_error = std::string(kUnsupportedServiceText);
    } else {
      run_remote_passes_in_place(PassContext{grouper, codes, engine, cancel, &first_failure}, record, g, r);
    }
  }
  std::vector<std::uint64_t> rows = checks::best_suggestion_combination(&grouper, r);
  r.optimal_rows = std::vector<json::usize>(rows.begin(), rows.end());
}

// Why `r` has no complete result, none when it has: the first failure's
// text, else how many of its review passes failed (they were not run).
std::optional<std::string> incomplete_reason(const AnalysisResult& r, std::string first_failure) {
  if (r.llm_failed_passes == 0) return std::nullopt;
  if (!first_failure.empty()) return first_failure;
  return fmt::format("{} of {} review passes did not run", r.llm_failed_passes, r.llm_passes);
}

// Why `r` has no baseline grouping, none when it has one.
std::optional<std::string> not_grouped_reason(const AnalysisResult& r) {
  if (r.baseline_valid) return std::nullopt;
  return r.grouper_error;
}

AnalyzedAdmission caught_failure(const AnalysisEngine& engine, const Record& record, std::string_view message) {
  std::string reason = panic_reason(message);
  AnalyzedAdmission out{blank_result(record), WorkerEvent{WorkerEvent::Failed{record.an, reason}}};
  out.result.analysis_versions = versions_or_none(engine);
  out.result.grouper_failed = true;
  out.result.grouper_error = std::move(reason);
  return out;
}

}  // namespace

AnalyzedAdmission analyze_admission(const AdmissionGrouper& grouper, const grouper::CodeTable& codes,
                                    const AnalysisEngine& engine, const std::atomic<bool>& cancel,
                                    const Record& record) {
  return analyze_admission(grouper, codes, engine, cancel, Record(record));
}

AnalyzedAdmission analyze_admission(const AdmissionGrouper& grouper, const grouper::CodeTable& codes,
                                    const AnalysisEngine& engine, const std::atomic<bool>& cancel,
                                    Record&& record) {
  // The result starts from the record itself, not a copy of it: a record
  // holds many small allocations, and copying them was a large share of an
  // admission's work.
  AnalysisResult r;
  r.record = std::move(record);
  std::string message;
  try {
    std::string first_failure;
    analyze(grouper, codes, engine, cancel, r, first_failure);
    WorkerEvent event{WorkerEvent::Done{r.record.an, static_cast<std::uint32_t>(r.suggestions.size()),
                                        best_delta(r.suggestions), incomplete_reason(r, std::move(first_failure)),
                                        not_grouped_reason(r)}};
    return {std::move(r), std::move(event)};
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = std::string(kWorkerPanicked);
  }
  // Back where it came from, so that it is still whole if building the
  // failure fails too.
  record = std::move(r.record);
  return caught_failure(engine, record, message);
}

namespace {

static_assert(std::is_nothrow_move_constructible_v<AnalysisResult>);

// Puts `result` into its slot. The value that was there (if any) is
// destroyed after the lock is released; moving cannot throw, so nothing
// under the lock can.
void store(ResultSlots& slots, std::uint64_t index, AnalysisResult&& result) {
  std::optional<AnalysisResult> previous;
  {
    std::lock_guard lock(slots.mutex);
    std::optional<AnalysisResult>& slot = slots.slots[index];
    if (slot) previous.swap(slot);
    slot.emplace(std::move(result));
  }
}

// The record of the result stored in slot `index`, taken back out of it.
Record take_stored_record(ResultSlots& slots, std::uint64_t index) {
  Record record;
  {
    std::lock_guard lock(slots.mutex);
    std::optional<AnalysisResult>& slot = slots.slots[index];
    if (slot) record = std::move(slot->record);
  }
  return record;
}

void report(const WorkerContext& context, WorkerEvent event) {
  context.events.send(std::move(event));  // a gone reader is not an error
  if (context.repaint) context.repaint->request_repaint();
}

// The admission's whole turn: analysis, store and report. Anything that
// escapes it (the send, the repaint) is a failure of this admission, stored
// and reported in its place when it was not reported yet. The record moves
// from the list into the result; no one else reads it there.
void take_turn(const WorkerContext& context, std::uint64_t index) {
  Record& record = (*context.admissions)[index];
  bool stored = false;
  bool reported = false;
  std::string message;
  try {
    AnalyzedAdmission done =
        analyze_admission(*context.grouper, *context.codes, *context.engine, *context.cancel, std::move(record));
    store(*context.results, index, std::move(done.result));
    stored = true;
    context.events.send(std::move(done.event));
    reported = true;
    if (context.repaint) context.repaint->request_repaint();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = std::string(kWorkerPanicked);
  }
  if (reported) return;
  try {
    if (stored) record = take_stored_record(*context.results, index);
    AnalyzedAdmission failed = caught_failure(*context.engine, record, message);
    store(*context.results, index, std::move(failed.result));
    report(context, std::move(failed.event));
  } catch (...) {
    // Nothing more can be recorded for this admission; its slot may stay
    // empty, and the worker still counts itself out below.
  }
}

}  // namespace

void analyze_worker_loop(WorkerContext context) noexcept {
  const std::uint64_t total = context.admissions->size();
  for (;;) {
    if (context.cancel->load(std::memory_order_acquire)) break;
    const std::uint64_t index = context.next_index->fetch_add(1, std::memory_order_relaxed);
    if (index >= total) break;
    take_turn(context, index);
  }
  // Every event of this worker was sent before its decrement, so the one
  // that reaches 0 sends the last event of the run.
  if (context.remaining_workers->fetch_sub(1, std::memory_order_acq_rel) == 1) {
    try {
      report(context, WorkerEvent{WorkerEvent::Finished{}});
    } catch (...) {
    }
  }
}

}  // namespace kavrin::analysis
