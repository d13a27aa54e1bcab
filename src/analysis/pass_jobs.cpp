#include "analysis/pass_jobs.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "analysis/internal/pass_texts.h"
#include "journal/recovery_chain.h"
#include "journal/saved_operations.h"
#include "protocol/job_replies.h"
#include "service/job_result.h"
#include "service/journaled_request.h"
#include "service/service_client.h"

namespace kavrin::analysis {

namespace {

using service::ServiceError;
using Kind = ServiceError::Kind;

bool is_halting(const ServiceError& e) {
  return e.kind == Kind::JournalPredatesServer || e.kind == Kind::ServiceRestored;
}

// The service's answer for a run whose lease lapsed (or that it paused).
bool is_suspension(const ServiceError& e) {
  return e.kind == Kind::Api && (e.code == protocol::ServiceErrorCode::lease_expired ||
                                 e.code == protocol::ServiceErrorCode::run_suspended);
}

// Keeps the first stop reason of the run and stops every worker.
void note_halt(const RemoteEngine& engine, const ServiceError& e) {
  service::record_halt_for(engine.journal, e);
  engine.cancel->store(true);
}

// A suspended run takes no request until it is resumed: every worker stops.
void stop_for_suspension(const RemoteEngine& engine) {
  engine.suspension_seen.store(true);
  engine.cancel->store(true);
}

bool cancelled(const RemoteEngine& engine) { return engine.cancel->load(); }

using internal::kind_of;

// The recover request's chain as the journal holds it now: its record names
// what it recovers, that record links back to it, and both target the same
// slot.
Result<void, ServiceError> check_recovery_chain(const RemoteEngine& engine, const std::string& key) {
  const auto& folder = engine.journal.folder;
  auto reread = journal::read_saved_operation(folder, key);
  if (!reread) return err(ServiceError::from_journal(reread.error()));
  if (!reread->recovery_of) return err(ServiceError::from_journal(storage::JournalError::Mismatch));
  auto recovered = journal::read_saved_operation(folder, *reread->recovery_of);
  if (!recovered) return err(ServiceError::from_journal(recovered.error()));
  if (reread->request.kind != journal::OperationKind::Recovery || recovered->next_recovery != key ||
      !journal::same_request_target(reread->request, recovered->request)) {
    return err(ServiceError::from_journal(storage::JournalError::Mismatch));
  }
  return {};
}

// `operation`: the saved record as read before the send, without the lock.
Result<std::uint64_t, ServiceError> submit(const RemoteEngine& engine, const journal::SavedOperation& operation) {
  const journal::SavedRequest& request = operation.request;
  if (request.kind != journal::OperationKind::Pass && request.kind != journal::OperationKind::Recovery) {
    return err(ServiceError::from_journal(storage::JournalError::Invalid));
  }
  if (request.kind == journal::OperationKind::Recovery) KAVRIN_TRY(check_recovery_chain(engine, request.operation_key));
  protocol::AcceptedJob job = KAVRIN_TRY(service::send_journaled_request(
      engine.client, engine.journal, request, [](const json::Value& v) { return protocol::AcceptedJob::from_value(v); }));
  // A job that does not echo the request is not journaled: the saved
  // request is sent again later under its own key.
  if (!job.accept(request)) return err(ServiceError::of(Kind::Malformed));
  auto recorded = journal::record_job_id(engine.journal.folder, request.operation_key, job.job_id, &operation);
  if (!recorded) return err(ServiceError::from_journal(recorded.error()));
  return job.poll_after_ms;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The state of one call's polling.
class JobWait {
 public:
  JobWait(const RemoteEngine& engine, std::string_view an, std::uint32_t slot_index, protocol::SlotKind kind,
          std::string key)
      : engine_(engine), an_(an), slot_index_(slot_index), kind_(kind), key_(std::move(key)) {}

  Result<protocol::DownloadedResult, PassError> poll(std::uint64_t first_wait_ms);

 private:
  bool is_correction() const { return kind_ == protocol::SlotKind::correction; }
  bool past_deadline() const { return engine_.clock() >= deadline_; }
  void record(PassStatus status) const { record_pass_status(engine_, an_, slot_index_, kind_, key_, status); }
  void store(PassStatus status, const protocol::JobStatus& st) const {
    store_pass_progress(engine_, an_, slot_index_, is_correction(), key_, status, st.recoveries_remaining, st.debited);
  }
  PassError limit() const {
    record(PassStatus::Open);
    return PassError::of(PassError::Kind::PollLimit);
  }
  // Sleeps `ms` in slices, ending early on cancel or at the deadline.
  void sleep_ms(std::uint64_t ms) const;
  Result<protocol::JobStatus, ServiceError> request_status();

  const RemoteEngine& engine_;
  std::string_view an_;
  std::uint32_t slot_index_;
  protocol::SlotKind kind_;
  std::string key_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint32_t polls_ = 0;
  journal::SavedOperation saved_;  // as read before the first status request
};

void JobWait::sleep_ms(std::uint64_t ms) const {
  while (ms > 0 && !cancelled(engine_) && !past_deadline()) {
    const std::uint64_t slice = std::min(ms, kSleepSliceMs);
    engine_.sleep(std::chrono::milliseconds(slice));
    ms -= slice;
  }
}

Result<protocol::JobStatus, ServiceError> JobWait::request_status() {
  // Read once per wait: what the polls use of the record (its request and
  // job id) is never rewritten once it is there. save_request refuses
  // another request under the key and record_job_id another job id; the
  // result stored later is read again by fetch_job_result.
  if (!saved_.job_id) {
    auto op = journal::read_saved_operation(engine_.journal.folder, key_);
    if (!op) return err(ServiceError::from_journal(op.error()));
    if (!op->job_id) return err(ServiceError::from_journal(storage::JournalError::Mismatch));
    saved_ = std::move(op).value();
  }
  const std::string path = "/v1/jobs/" + *saved_.job_id;
  ++polls_;
  // The path is checked by the loop (Malformed); the halt cell is not
  // consulted between its attempts.
  protocol::JobStatus st = KAVRIN_TRY(service::send_service_request(
      engine_.client, service::HttpMethod::Get, path, {}, nullptr,
      [](const json::Value& v) { return protocol::JobStatus::from_value(v); }));
  if (!st.accept(saved_)) return err(ServiceError::of(Kind::Malformed));
  return st;
}

Result<protocol::DownloadedResult, PassError> JobWait::poll(std::uint64_t first_wait_ms) {
  deadline_ = engine_.clock() + std::chrono::milliseconds(engine_.poll_budget_ms);
  std::uint64_t counted_ms = 0;
  std::uint64_t next_wait_ms = first_wait_ms;
  for (;;) {
    if (polls_ >= engine_.max_polls || counted_ms >= engine_.poll_budget_ms || past_deadline()) return err(limit());
    const std::uint64_t wait_ms = std::clamp(next_wait_ms, kMinPollWaitMs, kMaxPollWaitMs);
    sleep_ms(std::min(wait_ms, engine_.poll_budget_ms - counted_ms));
    counted_ms = saturating_add(counted_ms, wait_ms);
    if (cancelled(engine_)) {
      record(PassStatus::Cancelled);
      return err(PassError::of(PassError::Kind::Cancelled));
    }
    if (past_deadline()) return err(limit());

    auto status = request_status();
    if (!status) {
      const ServiceError& e = status.error();
      if (is_halting(e)) note_halt(engine_, e);
      // A poll refused because the run is suspended says what a refused
      // submit says: no pass of the run gets on until it is resumed.
      if (is_suspension(e)) stop_for_suspension(engine_);
      record(is_halting(e) ? PassStatus::Halted : PassStatus::Open);
      return err(PassError::from_service(e));
    }
    const protocol::JobStatus& st = *status;
    switch (st.result_state) {
      case protocol::ResultState::pending:
        store(PassStatus::Open, st);
        next_wait_ms = st.poll_after_ms;
        if (polls_ >= engine_.max_polls) return err(limit());
        continue;
      case protocol::ResultState::available: {
        auto result = service::fetch_job_result(engine_.client, engine_.journal.folder, key_);
        if (result) {
          store(PassStatus::ResultStored, st);
          return std::move(result).value();
        }
        const ServiceError& e = result.error();
        if (is_halting(e)) note_halt(engine_, e);
        if (is_suspension(e)) stop_for_suspension(engine_);
        store(is_halting(e) ? PassStatus::Halted : PassStatus::Open, st);
        return err(PassError::from_service(e));
      }
      default: {
        PassStatus final_status = PassStatus::ResultUnavailable;
        if (st.slot_state == protocol::SlotState::recovery_required) {
          final_status = PassStatus::RecoveryRequired;
        } else if (st.result_state == protocol::ResultState::failed) {
          final_status = PassStatus::Failed;
        } else if (st.result_state == protocol::ResultState::refused) {
          final_status = PassStatus::Refused;
        }
        store(final_status, st);
        return err(PassError::of(PassError::Kind::NoUsableResult));
      }
    }
  }
}

}  // namespace

Result<std::uint64_t, ServiceError> submit_pass_job(const RemoteEngine& engine, std::string_view an,
                                                    std::uint32_t slot_index, bool is_correction,
                                                    journal::SavedOperation operation) {
  const journal::SavedRequest& request = operation.request;
  auto submitted = submit(engine, operation);
  if (submitted) return submitted;
  const ServiceError& e = submitted.error();
  if (request.kind == journal::OperationKind::Pass && e.kind == Kind::Api &&
      e.code == protocol::ServiceErrorCode::run_closed) {
    engine.run_closed_passes.insert(pass_key(an, slot_index, is_correction));
  }
  PassStatus status = PassStatus::Open;
  if (is_halting(e)) {
    note_halt(engine, e);
    status = PassStatus::Halted;
  } else if (e.kind == Kind::Api) {
    status = PassStatus::Refused;
    // A suspended run takes no pass until it is resumed: every further
    // request would be refused the same way, so the workers stop here and
    // the run is taken up again later.
    if (is_suspension(e)) stop_for_suspension(engine);
  }
  record_pass_status(engine, an, slot_index, kind_of(is_correction), request.operation_key, status);
  return submitted;
}

Result<protocol::DownloadedResult, PassError> run_pass_job(const RemoteEngine& engine, std::string_view an,
                                                           std::uint32_t slot_index, protocol::SlotKind slot_kind,
                                                           std::string_view operation_key, bool ambiguous) {
  const bool is_correction = slot_kind == protocol::SlotKind::correction;
  auto last = journal::resolve_recovery_chain(engine.journal.folder, operation_key);
  if (!last) return err(PassError::from_service(ServiceError::from_journal(last.error())));
  const std::string key = last->request.operation_key;

  if (last->result) {
    auto stored = service::fetch_job_result(engine.client, engine.journal.folder, key);
    record_pass_status(engine, an, slot_index, slot_kind, key, stored ? PassStatus::ResultStored : PassStatus::Open);
    if (!stored) return err(PassError::from_service(stored.error()));
    return std::move(stored).value();
  }
  if (ambiguous) {
    record_pass_status(engine, an, slot_index, slot_kind, key, PassStatus::Ambiguous);
    return err(PassError::of(PassError::Kind::AmbiguousSlot));
  }
  if (auto halt = engine.journal.halt ? engine.journal.halt->get() : std::nullopt) {
    engine.cancel->store(true);
    return err(PassError::from_service(service::error_from_halt(*halt)));
  }
  if (cancelled(engine)) return err(PassError::of(PassError::Kind::Cancelled));

  std::uint64_t first_wait_ms = kJournaledJobFirstWaitMs;
  if (!last->job_id) {
    auto accepted = submit_pass_job(engine, an, slot_index, is_correction, std::move(last).value());
    if (!accepted) return err(PassError::from_service(accepted.error()));
    first_wait_ms = *accepted;
  }
  return JobWait(engine, an, slot_index, slot_kind, key).poll(first_wait_ms);
}

}  // namespace kavrin::analysis
