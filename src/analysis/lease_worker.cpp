/*
 * Runs beside the analysis workers, forwards their events to the reader, keeps the run's lease
 * renewed and tries to close the run at the end. Control enters at lease_worker, which builds a
 * LeaseLoop over its own context; the loop receives from the workers' channel and sends to the
 * event sink, and the shared cancel flag tells the workers to stop. Renewal follows a
 * journal-first order: save the operation, read it back, send it, check the reply, acknowledge it.
 * Once the loop has seen a halt reason or a failed renewal it makes no further renewal or close,
 * but still relays events until the workers end.
 */
#include "analysis/lease_worker.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "journal/control_index.h"
#include "journal/evidence_store.h"
#include "journal/saved_operations.h"
#include "service/journaled_request.h"
#include "service/run_control.h"
#include "service/run_details.h"
#include "service/user_message.h"
#include "storage/identifier.h"

namespace kavrin::analysis {

namespace {

using service::ServiceError;
using Kind = ServiceError::Kind;
using storage::JournalError;

ServiceError journal_error(JournalError e) { return ServiceError::from_journal(e); }

// Tells only one reason apart: any halt other than kHaltJournalPredatesServer gets the
// restored-server text.
std::string_view halt_line(const journal::HaltReason& halt) {
  return halt.reason == service::kHaltJournalPredatesServer ? kLeaseHaltPredatesText : kLeaseHaltRestoredText;
}

// The pattern is known only at run time, hence fmt::runtime; a malformed one throws here instead
// of failing to compile.
std::string with_failure(std::string_view pattern, const ServiceError& e) {
  return fmt::format(fmt::runtime(pattern), service::service_error_text(e));
}

void request_repaint(const std::shared_ptr<RepaintHandle>& repaint) {
  if (repaint) repaint->request_repaint();
}

// A closed channel counts as the end too, so workers that go away without sending Finished cannot
// keep the loop waiting. A wait that merely timed out is not an end.
bool is_finished(const Received<WorkerEvent>& got) {
  if (got.status == RecvStatus::Closed) return true;
  return got.status == RecvStatus::Message && std::holds_alternative<WorkerEvent::Finished>(got.message->value);
}

// The loop of one run, up to the point where Finished is due.
class LeaseLoop {
 public:
  explicit LeaseLoop(LeaseWorkerContext& c) : c_(c) {}

  // The workers' own Finished never reaches relay, because both finished branches return first;
  // lease_worker sends the one that the reader sees. The halt test precedes the other branches, so
  // a halted run is neither renewed nor closed.
  void run() {
    // The first renewal is due one full interval after the start: with 1800 seconds, nothing is
    // renewed before second 1800.
    auto next_renewal = c_.clock() + c_.renewal_interval;
    for (;;) {
      Received<WorkerEvent> got = c_.worker_events.recv_for(kLeaseWorkerWait);
      const bool finished = is_finished(got);
      // Read once per pass, so that the renewal test and finish judge the same value. The acquire
      // pairs with the release stores that raise the flag.
      const bool cancelled = c_.cancel->load(std::memory_order_acquire);
      if (std::optional<journal::HaltReason> halt = c_.run.halt->get()) {
        publish(halt_line(*halt));
        // Kept even if a later pass finds the cell empty. The halt text is published again on each
        // pass, but the comparison with last_line_ lets it through once.
        given_up_ = true;
        if (finished) return;
      } else if (finished) {
        finish(cancelled);
        return;
      } else if (!cancelled && !given_up_ && c_.clock() >= next_renewal) {
        // Blocks this thread, so the event already received in this pass is relayed only after the
        // renewal returns.
        auto renewed = renew_run_lease(c_.client, c_.run);
        if (renewed) {
          // Counted from the end of the call, not from the old due time: a renewal due at 1800
          // seconds that takes 10 puts the next one at 3610.
          next_renewal = c_.clock() + c_.renewal_interval;
        } else {
          // The loop does not return here: the workers need time to notice the flag, and what they
          // still send is relayed until they end.
          c_.cancel->store(true, std::memory_order_release);
          publish(with_failure(kLeaseRenewFailedText, renewed.error()));
          given_up_ = true;
        }
      }
      if (got.status == RecvStatus::Message) relay(std::move(*got.message));
    }
  }

  // After an unexpected failure: the workers are stopped, and their events
  // are still passed on until they end, so that Finished stays last.
  void drain() {
    c_.cancel->store(true, std::memory_order_release);
    for (;;) {
      Received<WorkerEvent> got = c_.worker_events.recv_for(kLeaseWorkerWait);
      if (is_finished(got)) return;
      if (got.status == RecvStatus::Message) relay(std::move(*got.message));
    }
  }

 private:
  void publish(std::string_view text) { publish_lease_status(last_line_, c_.event_sink, c_.repaint, text); }

  void relay(WorkerEvent event) {
    if (!c_.event_sink.send(std::move(event))) {
      // Nobody reads the run any more: stop its workers.
      c_.cancel->store(true, std::memory_order_release);
      return;
    }
    request_repaint(c_.repaint);
  }

  // Settles a run that ended normally. The steps go from cheap refusals to the one that sends:
  // cancelled or given up, work unfinished, already closed, damaged evidence, and only then a
  // close request. An empty work_finished counts as unfinished work.
  void finish(bool cancelled) {
    if (cancelled || given_up_) return;
    if (!c_.work_finished || !c_.work_finished()) return;
    // A run whose close was answered already (sent again when the run was
    // taken up) has ended: a new close would be a second operation of it.
    if (auto closed = service::has_acknowledged_close(c_.run.folder); closed && *closed) return;
    // Each pass checked only its own admission's evidence: the whole store
    // is checked once more before the run is settled. Damage found now
    // leaves the run unclosed and marks it stopped, as a pass refused over
    // it would have.
    if (auto sound = journal::check_run_evidence(c_.run.folder); !sound) {
      c_.cancel->store(true, std::memory_order_release);
      publish(close_status_line(Result<protocol::ClosedRun, ServiceError>(err(journal_error(sound.error())))));
      return;
    }
    auto prepared = service::prepare_close_request(c_.run.folder, /*cancel=*/false);
    if (!prepared) {
      publish(close_status_line(Result<protocol::ClosedRun, ServiceError>(err(prepared.error()))));
      return;
    }
    // Gives "" for a run that has ended. Every earlier publish in run also sets given_up_, so
    // last_line_ is still empty here and that "" is not sent.
    publish(close_status_line(service::send_close(c_.client, c_.run, prepared->request.operation_key)));
  }

  // Refers to the parameter of lease_worker, so the loop must not outlive that call.
  LeaseWorkerContext& c_;
  bool given_up_ = false;
  std::string last_line_;
};

}  // namespace

void publish_lease_status(std::string& last, const Sender<WorkerEvent>& sink,
                          const std::shared_ptr<RepaintHandle>& repaint, std::string_view text) {
  if (text == last) return;
  std::string line(text);
  // The event gets its own copy, since the line is still needed as the new `last`. That is set
  // after a failed send too, so the same text is not tried again.
  sink.send(WorkerEvent{WorkerEvent::Status{line}});
  last = std::move(line);
  request_repaint(repaint);
}

Result<protocol::LeaseUpdated, ServiceError> renew_run_lease(const service::ServiceClient& client,
                                                             const journal::RunJournal& run) {
  auto generation = journal::run_recovery_generation(run.folder);
  if (!generation) return err(journal_error(generation.error()));
  // The generation was readable but the journal holds none: reported as a journal that predates
  // the server, before anything is written or sent.
  if (!*generation) return err(ServiceError::of(Kind::JournalPredatesServer));
  auto key = storage::new_id("idk_");
  if (!key) return err(journal_error(key.error()));

  RenewBody body{*key, kRequestedLeaseSeconds, **generation};
  std::string text;
  try {
    text = json::to_compact(body);
  } catch (...) {
    return err(journal_error(JournalError::Invalid));
  }
  KAVRIN_TRY(service::prepare_run_operation(run.folder, *key, journal::OperationKind::Renew, "renew",
                                            std::move(text), **generation));

  // What goes out is what the journal holds, checked again after reading.
  auto saved = journal::read_saved_operation(run.folder, *key);
  if (!saved) return err(journal_error(saved.error()));
  auto reread = json::from_text<RenewBody>(saved->request.body);
  // Guards against a record that changed between writing and reading: kind, key and a lease of 1
  // to 86400 seconds must all hold, otherwise nothing is sent.
  if (!reread || saved->request.kind != journal::OperationKind::Renew || reread->operation_key != *key ||
      reread->requested_lease_seconds < 1 || reread->requested_lease_seconds > kRequestedLeaseSeconds) {
    return err(journal_error(JournalError::Damaged));
  }

  // Adapts the parser to the callback form, where any parse error becomes an empty optional.
  auto read_lease = [](const json::Value& v) -> std::optional<protocol::LeaseUpdated> {
    auto read = protocol::LeaseUpdated::from_value(v);
    if (!read) return std::nullopt;
    return std::move(read).value();
  };
  protocol::LeaseUpdated reply = KAVRIN_TRY(service::send_journaled_request(client, run, saved->request, read_lease));
  KAVRIN_TRY(service::check_lease_reply(run.folder, reply));
  // Comes last, so a reply that fails the lease check leaves the operation unacknowledged. If the
  // acknowledgement cannot be written the whole renewal counts as failed, and LeaseLoop then stops
  // the run.
  if (auto acked = journal::write_ack(run.folder, *key); !acked) return err(journal_error(acked.error()));
  return reply;
}

std::string close_status_line(const Result<protocol::ClosedRun, ServiceError>& outcome) {
  if (outcome) return outcome->state == protocol::RunState::closing ? std::string(kLeaseClosingText) : std::string();
  switch (outcome.error().kind) {
    case Kind::JournalPredatesServer:
      return std::string(kLeaseHaltPredatesText);
    case Kind::ServiceRestored:
      return std::string(kLeaseHaltRestoredText);
    default:
      return with_failure(kLeaseCloseFailedText, outcome.error());
  }
}

bool run_work_finished(ResultSlots& slots, const RemoteEngine& engine) noexcept {
  try {
    std::lock_guard lock(slots.mutex);
    std::uint64_t failures = 0;
    for (const auto& slot : slots.slots) {
      // One missing result settles the answer, before the engine is asked.
      if (!slot) return false;
      // Slots outside the engine's cases must be filled as well, but their failed passes are not
      // counted.
      if (engine.cases.contains(slot->record.an)) failures += slot->llm_failed_passes;
    }
    // Clamped rather than cast directly: a sum of 4294967300 becomes 4294967295, where a plain
    // cast would wrap to 4.
    const auto capped = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(failures, std::numeric_limits<std::uint32_t>::max()));
    return all_passes_settled(engine, capped);
  } catch (...) {
    // Doubt counts as unfinished, which makes finish leave the run open.
    return false;
  }
}

void lease_worker(LeaseWorkerContext context) noexcept {
  LeaseLoop loop(context);
  try {
    loop.run();
  } catch (...) {
    try {
      // Takes over relaying after an exception; this path tries no close. If draining throws too,
      // relaying ends and only Finished is still attempted.
      loop.drain();
    } catch (...) {
      context.cancel->store(true, std::memory_order_release);
    }
  }
  try {
    context.event_sink.send(WorkerEvent{WorkerEvent::Finished{}});
    request_repaint(context.repaint);
  } catch (...) {
    // Nothing is left to tell: the reader's end is gone or out of memory.
  }
}

}  // namespace kavrin::analysis
