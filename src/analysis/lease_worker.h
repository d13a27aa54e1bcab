// The lease worker of a service run: one thread beside the analysis workers
// that renews the run's lease, relays the workers' events to the window (or
// the headless runner), adds its own Thai status lines, and at the end
// closes the run with mode complete when every admission has its result and
// every pass has settled and the run's whole evidence store still checks
// (damage found then leaves the run open and raises the cancel flag), so
// the service gives the unused credits back.
// Its own Finished is always the last event the reader sees, sent after the
// close was tried.
//
// It lives beside the run start rather than with the other run operations
// of the service client because it relays WorkerEvents and asks the remote
// engine whether every pass has settled.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "analysis/channel.h"
#include "analysis/remote_engine.h"
#include "analysis/worker_event.h"
#include "analysis/worker_loop.h"
#include "journal/run_journal.h"
#include "json/codec.h"
#include "platform/result.h"
#include "protocol/control_replies.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::analysis {

// The lease asked for by every renewal.
inline constexpr std::uint32_t kRequestedLeaseSeconds = 86400;
// The longest the worker waits for an event before it looks at the cancel
// flag, the halt cell and the renewal time again.
inline constexpr std::chrono::milliseconds kLeaseWorkerWait{250};

// The status lines ("{}" is the failure's one-line text).
inline constexpr std::string_view kLeaseHaltPredatesText =
    "งานที่บันทึกไว้นี้ส่งซ้ำไม่ได้ เพราะสร้างก่อนเซิร์ฟเวอร์รุ่นนี้";
inline constexpr std::string_view kLeaseHaltRestoredText = "เซิร์ฟเวอร์ถูกกู้คืนแล้ว งานที่บันทึกไว้จะไม่ถูกส่งซ้ำ";
inline constexpr std::string_view kLeaseRenewFailedText =
    "หยุดงานแล้ว เพราะต่อเวลางานไม่ได้ ({}) กด วิเคราะห์ต่อ เพื่อทำต่อ";
inline constexpr std::string_view kLeaseClosingText = "กำลังคืนเครดิตที่ไม่ได้ใช้";
inline constexpr std::string_view kLeaseCloseFailedText =
    "คืนเครดิตที่ไม่ได้ใช้ยังไม่สำเร็จ ({}) โปรแกรมจะลองใหม่เอง";

// The body of POST /v1/runs/{run_id}/renew: compact JSON, members in this
// order; read back strictly (object or array form, every member once, no
// other member).
struct RenewBody {
  std::string operation_key;  // idk_, the renewal's own key
  std::uint32_t requested_lease_seconds = kRequestedLeaseSeconds;
  std::uint32_t recovery_generation = 0;

  friend bool operator==(const RenewBody&, const RenewBody&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "RenewBody";
  static constexpr auto json_fields() {
    return std::tuple{json::field("operation_key", &RenewBody::operation_key),
                      json::field("requested_lease_seconds", &RenewBody::requested_lease_seconds),
                      json::field("recovery_generation", &RenewBody::recovery_generation)};
  }
};

// Answers whether the run's work is done: every admission has its result
// and every pass has settled. Callable from any thread.
using WorkFinished = std::function<bool()>;

// Everything the lease worker thread is given; the thread owns it and drops
// it when it ends. Move-only (it holds the workers' receiving end).
struct LeaseWorkerContext {
  // Where the reader (window or headless runner) receives the run's events.
  Sender<WorkerEvent> event_sink;
  // The receiving end of the workers' own channel.
  Receiver<WorkerEvent> worker_events;
  // The run folder and its halt cell, shared with the remote engine.
  journal::RunJournal run;
  service::ServiceClient client;
  // The product always gives kLeaseRenewalSeconds; tests a shorter one.
  std::chrono::nanoseconds renewal_interval{std::chrono::seconds(1800)};
  // The run's cancel flag; the lease worker only ever raises it.
  std::shared_ptr<std::atomic<bool>> cancel;
  WorkFinished work_finished;
  // Absent in the headless run.
  std::shared_ptr<RepaintHandle> repaint;
  // The monotonic clock of the renewal times; tests give their own.
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
};

// The thread body. Requires: `context.cancel` is set. Never throws: whatever happens, the last thing it does
// is send one Finished on the event sink (a failed send is ignored).
void lease_worker(LeaseWorkerContext context) noexcept;

// Sends `text` as a Status event unless it equals `last` byte for byte,
// then makes it the last line and asks for a repaint (when a handle is
// given). A failed send is ignored. An empty text as the first line is
// therefore never sent.
void publish_lease_status(std::string& last, const Sender<WorkerEvent>& sink,
                          const std::shared_ptr<RepaintHandle>& repaint, std::string_view text);

// One renewal of the run's lease: journaled under a new idk_ key, reloaded
// and checked, sent, its reply held against run.meta, then acknowledged.
// Blocks; sends nothing when the halt cell holds a reason.
Result<protocol::LeaseUpdated, service::ServiceError> renew_run_lease(const service::ServiceClient& client,
                                                                      const journal::RunJournal& run);

// The status line that a close outcome selects: "" for a run that has ended,
// the closing line while credits are still being returned, and for a
// failure the halt line of its kind or the failed-close line.
std::string close_status_line(const Result<protocol::ClosedRun, service::ServiceError>& outcome);

// True when every admission of `slots` has its result and every pass of
// `engine` has settled, counting the failed passes of the results that
// belong to the run. Takes the result-slot lock, and holding it asks the
// engine (whose bookkeeping locks come after it in the lock order).
bool run_work_finished(ResultSlots& slots, const RemoteEngine& engine) noexcept;

}  // namespace kavrin::analysis
