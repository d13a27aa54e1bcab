/*
 * Drives a service job forward by draining task events into the panel and then acting on what they
 * left there. poll_service_tasks frees the stage, apply_event stores the result (quote and
 * pending_job, run_ready, notice), and the later steps of run_service_frame pick it up and start
 * the next task. A stage task is started only while stage is None; the quote task takes no stage
 * and is tracked by quote_in_flight instead. Job events from the records and run-start tasks
 * arrive on a separate channel, app.job_rx, and are matched by generation. The numbered steps
 * depend on their order, because several consume flags that earlier ones set.
 */
#include "app/service_frame.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "analysis/remote_engine.h"
#include "app/paid_run.h"
#include "app/run_rules.h"
#include "app/service_tasks.h"
#include "app/tasks.h"
#include "equipment/catalog_cache.h"
#include "journal/run_metadata.h"
#include "storage/interrupted_marker.h"

namespace kavrin::app {
namespace {

using Event = ServiceTaskEvent;

inline constexpr std::string_view kJobPreparationFailedText = "เตรียมข้อมูลสำหรับวิเคราะห์ไม่สำเร็จ กรุณาลองใหม่";

// Falls back on the steady clock when no clock was supplied, since calling an empty std::function
// throws.
std::chrono::steady_clock::time_point now_of(const Seams& seams) {
  return seams.now ? seams.now() : std::chrono::steady_clock::now();
}

// Nothing of a job waits for the service.
bool panel_idle(const ServicePanel& s) {
  return s.stage == ServiceStage::None && !s.quote_in_flight && !s.quote && !s.pending_job && !s.run_ready;
}

// The job is taken by value and is gone when there is no spawner. No stage is set: quote_in_flight
// alone tells poll_service_tasks that a reply is due.
void start_quote(ServicePanel& s, PreparedJob job, equipment::CatalogPin pin) {
  if (!s.seams.spawn) return;
  // A discard asked for an earlier job must not swallow the reply to this quote.
  s.discard_catalog = false;
  s.quote_in_flight = true;
  // The task owns its job and pin and has its own sender, so it never reaches into the panel from
  // another thread.
  s.seams.spawn([tx = s.task_tx, repaint = s.seams.repaint, clients = s.clients, job = std::move(job),
                 pin = std::move(pin)]() mutable {
    quote_task(std::move(tx), std::move(repaint), std::move(clients), std::move(job), std::move(pin));
  });
}

void apply_catalog(ServicePanel& s, equipment::CatalogPin pin) {
  // Best effort: a later job falls back on this copy when the service has
  // no catalogue to give. An equal copy cached already counts as stored; a
  // different one is kept as it is.
  if (s.catalog_cache_dir) (void)equipment::store_cached_catalog(*s.catalog_cache_dir, pin);
  // Copied here because the pin is moved into the quote below. Without a prepared job, one
  // discarded meanwhile for example, the catalogue is only remembered.
  s.job_catalog = pin;
  if (!s.prepared_job) return;
  PreparedJob job = std::move(*s.prepared_job);
  // Moving out of an optional leaves it engaged, so without this reset the emptied job would be
  // quoted again at the next catalogue.
  s.prepared_job.reset();
  start_quote(s, std::move(job), std::move(pin));
}

// An account means success. Otherwise the title of the message decides between rejected
// credentials, a scheduled retry and a plain stop; no message at all is shown as not configured,
// without a connection error.
void apply_sign_in(ServicePanel& s, Event::SignInFinished& e) {
  // Read and cleared in one go, so the mark of typed credentials counts for this one answer only.
  // It keeps a failed manual sign-in from being retried on the timer below.
  const bool manual = std::exchange(s.credentials_entered, false);
  if (e.account) {
    s.account = std::move(*e.account);
    s.sign_in_state = SignInState::SignedIn;
    s.connection_error.reset();
    s.reset_retries();
    s.status_line.reset();
    s.login_open = false;
    s.job_note.reset();
    s.notice = std::move(e.message);
    return;
  }
  s.sign_in_state = SignInState::SignedOut;
  s.account.reset();
  if (!e.message) {
    s.reset_retries();
    s.status_line = std::string(kNotConfiguredText);
    return;
  }
  const std::string& title = e.message->title;
  s.connection_error = title;
  if (is_credential_title(title)) {
    s.reset_retries();
    s.status_line = std::string(kRejectedText);
  } else if (is_transient_title(title) && !manual) {
    s.on_connect_failure(ServiceStage::CredentialLoad);
  } else {
    s.reset_retries();
    s.status_line = std::string(kNotConfiguredText);
  }
}

// The account is dropped whatever the reason. Only a credential refusal signs the user out; a
// transient failure leaves sign_in_state as it was and schedules another refresh.
void apply_account_failure(ServicePanel& s, const Event::AccountRefreshFailed& e) {
  s.account.reset();
  const std::string& title = e.message.title;
  if (e.credentials_rejected || is_credential_title(title)) {
    s.sign_in_state = SignInState::SignedOut;
    s.connection_error = title;
    s.reset_retries();
    // The refusal can come from the flag alone. With credentials_rejected set but another title,
    // the line reads kNotConfiguredText, not kRejectedText.
    s.status_line = std::string(is_credential_title(title) ? kRejectedText : kNotConfiguredText);
    return;
  }
  s.connection_error = title;
  if (is_transient_title(title)) {
    s.on_connect_failure(ServiceStage::AccountRefresh);
    return;
  }
  s.reset_retries();
  s.status_line = std::string(kNotConfiguredText);
}

// Applies one event; false when the event ends without the drain's
// follow-up (a failed catalogue chain that hands over to the reconnection).
bool apply_event(ServicePanel& s, Event& event, ServiceStage previous, bool catalog_chain, const SourceMap& loaded) {
  // The event is visited by mutable reference so that its payload can be moved into the panel; the
  // event must not be read again afterwards.
  return std::visit(
      [&](auto& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::QuoteReady>) {
          // A quote of sources that are no longer loaded would reserve
          // credits for admissions nobody analyses.
          if (e.sources.sources != loaded || !e.quote) return true;
          // The figures are copied out first, because the next line moves e.quote away.
          // judge_quote reads this copy, while the selection itself travels in pending_job.
          s.quote = e.quote->quote;
          s.pending_job = QuotedJob{std::move(e.records), std::move(e.sources), std::move(e.quote)};
        } else if constexpr (std::is_same_v<E, Event::CatalogReady>) {
          if (!e.pin.verify()) {
            // A catalogue that does not verify is neither cached nor
            // quoted against: the job ends here.
            s.prepared_job.reset();
            // The failure goes through the TaskFailed branch with the same previous stage and
            // chain flag, so it is handled as if the task had reported it. Its return value is
            // passed on for the same reason.
            Event failed{Event::TaskFailed{service::service_error_message(
                service::ServiceError::of(service::ServiceError::Kind::Malformed))}};
            return apply_event(s, failed, previous, catalog_chain, loaded);
          }
          apply_catalog(s, std::move(e.pin));
        } else if constexpr (std::is_same_v<E, Event::RunReady>) {
          // The key of the run is read back from its journal folder. A missing run or unreadable
          // metadata leaves engine_run_key empty and does not stop the run from becoming ready.
          auto meta = e.ready.run ? journal::read_run_metadata(e.ready.run->journal.folder)
                                  : Result<journal::RunMetadata, storage::JournalError>(
                                        err(storage::JournalError::NotFound));
          s.engine_run_key = meta ? std::optional(meta->creation_key) : std::nullopt;
          s.job_code.reset();
          s.run_ready = std::move(e.ready);
        } else if constexpr (std::is_same_v<E, Event::RunFailed>) {
          s.handle_rejected_credentials(e.message.title);
          // After a reset the code of this job is taken off the panel instead of being shown.
          // clear_session_views also clears the notice, so the new notice has to be stored after
          // this block.
          if (e.service_reset) {
            if (s.job_code && *s.job_code == e.creation_key) s.clear_session_views();
          } else {
            s.job_code = e.creation_key;
          }
          s.notice = std::move(e.message);
        } else if constexpr (std::is_same_v<E, Event::SignInFinished>) {
          apply_sign_in(s, e);
        } else if constexpr (std::is_same_v<E, Event::AccountRefreshed>) {
          s.account = std::move(e.account);
          s.sign_in_state = SignInState::SignedIn;
          s.connection_error.reset();
          s.reset_retries();
          s.status_line.reset();
          s.notice = std::move(e.notice);
        } else if constexpr (std::is_same_v<E, Event::AccountRefreshFailed>) {
          apply_account_failure(s, e);
        } else if constexpr (std::is_same_v<E, Event::SavedRunClosed>) {
          // saved_run_outcome is 1 for a closed run, 0 for a failed attempt and 2 for nothing to
          // report. It is set only when a recovery was pending, and the exchange makes sure one
          // recovery reports once.
          if (std::exchange(s.recovery_pending, false)) s.saved_run_outcome = 1;
          if (s.job_code == e.creation_key) s.job_code.reset();
          s.notice.reset();
          s.job_note = std::string(kSavedRunClosedText);
        } else if constexpr (std::is_same_v<E, Event::RunStopped>) {
          if (e.stop) {
            // An empty key leaves the job code shown so far. Both lines read e.stop and so must
            // precede the move below.
            if (!e.stop->creation_key.empty()) s.job_code = e.stop->creation_key;
            s.notice = stop_message(*e.stop);
          }
          // An event without a stop clears any earlier one. A stop stored here is turned into the
          // window's notice later in run_service_frame.
          s.run_stop = std::move(e.stop);
        } else {
          static_assert(std::is_same_v<E, Event::TaskFailed>);
          s.job_note.reset();
          // The stage test comes first, so a failure of some other task leaves recovery_pending
          // set for the saved-run task still to answer.
          if (previous == ServiceStage::SavedRunTask && std::exchange(s.recovery_pending, false)) {
            s.saved_run_outcome = 0;
          }
          const std::string& title = e.message.title;
          s.handle_rejected_credentials(title);
          if (catalog_chain && (is_credential_title(title) || is_transient_title(title))) {
            // By now the stage is free and quote_in_flight is cleared, so this drops the job
            // without setting discard_catalog, and the next catalogue reply is not lost.
            s.discard_pending_job();
            s.account.reset();
            if (is_transient_title(title)) s.on_connect_failure(ServiceStage::AccountRefresh);
            return false;
          }
          // The detail of the message carries the creation key. Only when it names the job on the
          // panel are the views cleared, so an ended older job does not wipe a newer one. The
          // notice is stored afterwards because clearing removes it.
          if ((is_ended_job_title(title) || is_resend_refused_title(title)) && s.job_code && e.message.detail &&
              *e.message.detail == *s.job_code) {
            s.clear_session_views();
          }
          s.notice = std::move(e.message);
        }
        return true;
      },
      event.value);
}

// Callers check that no stage task and no quote is running, because the stage is overwritten here
// unconditionally.
void spawn_catalog_refresh(ServicePanel& s) {
  if (!s.seams.spawn) return;
  s.discard_catalog = false;
  s.stage = ServiceStage::CatalogRefresh;
  s.seams.spawn([tx = s.task_tx, repaint = s.seams.repaint, clients = s.clients, dir = s.catalog_cache_dir]() mutable {
    refresh_equipment_task(std::move(tx), std::move(repaint), std::move(clients), std::move(dir));
  });
}

void to_start(App& app) {
  app.job_busy = false;
  app.screen = Screen{};
}

// One job event, when one is waiting (frame step 6).
void take_job_event(App& app) {
  // Anything but Empty retires the receiver, be it a message or a sender that went away without
  // one. One channel therefore yields at most one event.
  if (!app.job_rx) return;
  auto got = app.job_rx->try_recv();
  if (got.status == analysis::RecvStatus::Empty) return;
  app.job_rx.reset();
  if (!got.message) {
    to_start(app);
    // job_failure is present when the lost task was a run start, because start_ready_run files it
    // beforehand. Any other lost task gets the general preparation text.
    if (app.job_failure) {
      app.handle_job_failure();
    } else {
      app.notice = std::string(kJobPreparationFailedText);
    }
    return;
  }
  JobEvent& event = *got.message;
  // Drops the answer of a superseded job: an event made under generation 4 no longer counts once
  // the counter stands at 5.
  if (event.generation() != app.job_generation) return;
  ServicePanel& s = app.service;
  if (auto* fresh = std::get_if<JobEvent::RecordsReady>(&event.value)) {
    if (!app.grouper || !app.code_table) return to_start(app);
    if (fresh->notice) app.notice = fresh->notice;
    app.records_fingerprint = fresh->fingerprint;
    app.paid_claims = std::move(fresh->claims);
    s.insufficient_credits = false;
    s.job_code.reset();
    s.job_note.reset();
    s.job_catalog.reset();
    app.records_refused = fresh->refused;
    // The job is parked in the panel until apply_catalog takes it for the quote. The tables are
    // shared with the app, so the job keeps the ones it was prepared with.
    s.prepared_job = PreparedJob{std::move(fresh->records), app.grouper, app.code_table,
                                 SourceSnapshot{fresh->fingerprint, std::move(fresh->sources)},
                                 std::move(fresh->evidence)};
    if (s.stage != ServiceStage::None || s.quote_in_flight) return;
    spawn_catalog_refresh(s);
  } else if (auto* cont = std::get_if<JobEvent::ContinueReady>(&event.value)) {
    if (cont->notice) app.notice = cont->notice;
    // A continued run needs the key of the interrupted run; without it, or without the tables, the
    // window goes back to the start.
    if (!app.interrupted_key || !app.grouper || !app.code_table) return to_start(app);
    app.records_fingerprint = cont->fingerprint;
    app.records_refused = cont->refused;
    app.paid_claims = std::move(cont->claims);
    s.job_code.reset();
    s.job_note.reset();
    if (s.stage != ServiceStage::None || s.quote_in_flight || !s.seams.spawn) return;
    s.account.reset();
    // A continued run skips catalogue, quote and reservation: prepare_run_task works from the
    // saved key and answers with the run itself or a failure.
    s.stage = ServiceStage::RunPreparation;
    s.seams.spawn([tx = s.task_tx, repaint = s.seams.repaint, clients = s.clients,
                   snapshot = SourceSnapshot{cont->fingerprint, std::move(cont->sources)},
                   key = *app.interrupted_key, records = std::move(cont->records), tables = app.grouper,
                   codes = app.code_table, claims = app.paid_claims]() mutable {
      prepare_run_task(std::move(tx), std::move(repaint), std::move(clients), std::move(snapshot), std::move(key),
                       std::move(records), std::move(tables), std::move(codes), std::move(claims));
    });
  } else if (auto* started = std::get_if<JobEvent::RunStarted>(&event.value)) {
    // The start task answered but has no run. The job_failure filed by start_ready_run is handled
    // first, and the start screen is set last so that it stands.
    if (!started->run) {
      app.job_busy = false;
      app.handle_job_failure();
      app.screen = Screen{};
      return;
    }
    // Has to be read before the reset on the next line. The reset also marks the start as
    // successful, since job_failure was filed before the task ran.
    app.run_continued = app.job_failure && app.job_failure->continued;
    app.job_failure.reset();
    s.account.reset();
    // The panel keeps the engine beyond the run, because service_run_collected reads its journal,
    // halt reason and stop flags afterwards.
    s.remote_engine = std::move(started->run->engine);
    app.run = std::move(started->run->run);
    app.run_finished = false;
    app.result_slots = std::move(started->run->slots);
    app.read_only_reason.reset();
    app.analysed_sources = app.current_sources();
    // The admissions the record building refused count in the run's
    // total, as in the headless run.
    app.run_refused = app.records_refused;
    app.batch_total = tally_run(app.run ? app.run->total : 0, app.run_refused, 0, false).total;
    app.processed = 0;
    app.failed = 0;
    app.suggestion_count = 0;
    app.run_started = now_of(app.seams);
    app.cancelled = false;
    app.job_busy = false;
    app.screen = Screen{ScreenKind::Running, std::nullopt, std::nullopt};
  } else {
    app.notice = std::get<JobEvent::Failed>(event.value).text;
    to_start(app);
  }
}

// The run start from a run-ready record (frame step 10); false when the
// frame ends here.
bool start_ready_run(App& app, ReadyRun ready) {
  // The returned false makes run_service_frame leave at once, so its panels, second poll and quote
  // check are skipped for that frame.
  auto meta = ready.run ? journal::read_run_metadata(ready.run->journal.folder)
                        : Result<journal::RunMetadata, storage::JournalError>(err(storage::JournalError::NotFound));
  std::optional<std::string> key = meta ? std::optional(meta->creation_key) : std::nullopt;
  // Filed before anything can fail. If the start task vanishes without a message, take_job_event
  // still finds the key and the continued flag; RunStarted clears it again.
  app.job_failure = JobFailure{key, ready.continued};
  // A run is already on: the ready one is not started but handled as a failure, and the screen of
  // the current run is left alone.
  if (app.run) {
    app.job_busy = false;
    app.handle_job_failure();
    return false;
  }
  if (!app.grouper || !app.code_table || !ready.run) {
    app.job_busy = false;
    app.handle_job_failure();
    app.screen = Screen{};
    return false;
  }
  app.run_key = key;
  app.catalog = ready.run->pin;
  app.catalog_mismatch.reset();
  app.reset_saved_work_lookup();
  // The new generation is set before the inputs copy it, so the answer of this start passes the
  // check in take_job_event.
  ++app.job_generation;
  auto [tx, rx] = analysis::make_channel<JobEvent>();
  // Replaces any earlier receiver, so a message still on its way from an older job can no longer
  // be picked up.
  app.job_rx.emplace(std::move(rx));
  RunStartInputs inputs;
  inputs.run = std::move(ready.run);
  inputs.records = std::move(ready.records);
  inputs.fingerprint = app.records_fingerprint;
  inputs.sources = app.current_sources();
  inputs.tables = app.grouper;
  inputs.codes = app.code_table;
  inputs.worker_repaint = app.ui_context;
  inputs.worker_count = static_cast<std::uint32_t>(app.worker_count);
  inputs.generation = app.job_generation;
  inputs.continued = ready.continued;
  app.seams.spawn([tx = std::move(tx), repaint = app.ui_context, inputs = std::move(inputs),
                   starter = app.run_starter]() mutable {
    start_run_task(std::move(tx), std::move(repaint), std::move(inputs), std::move(starter));
  });
  return true;
}

// The quote check and the reservation (frame step 14).
void judge_quote(App& app, bool ready) {
  ServicePanel& s = app.service;
  if (!s.quote) return;
  // A reference into s.quote: it must not be read after discard_pending_job or s.quote.reset()
  // below.
  const protocol::Quote& q = *s.quote;
  const bool billable = q.billing_mode != protocol::BillingMode::measurement;
  // With 12 eligible and 9 affordable the whole job is dropped, not cut down to 9; 12 of 12 goes
  // on. In measurement mode the affordable count is not looked at.
  if (billable && q.affordable_count < q.eligible_count) {
    s.discard_pending_job();
    s.insufficient_credits = true;
    return;
  }
  // A quote that cannot go on yet stays in the panel and is judged again in the next frame.
  if (!ready || s.sign_in_state != SignInState::SignedIn || s.stage != ServiceStage::None || s.quote_in_flight ||
      q.eligible_count == 0 || !s.seams.spawn) {
    return;
  }
  if (!s.pending_job) return;
  QuotedJob job = std::move(*s.pending_job);
  // The emptied job and the quote are both removed, so the same quote cannot be reserved twice and
  // panel_idle depends on the stage alone.
  s.pending_job.reset();
  s.quote.reset();
  s.account.reset();
  s.stage = ServiceStage::Reservation;
  // The task gets a claims object in every case, a fresh one when the app holds none. That fresh
  // one is not stored in the app.
  s.seams.spawn([tx = s.task_tx, repaint = s.seams.repaint, job = std::move(job),
                 claims = app.paid_claims ? app.paid_claims : std::make_shared<PaidRunClaims>()]() mutable {
    reserve_run_task(std::move(tx), std::move(repaint), std::move(job), std::move(claims));
  });
}

// The reconnection timer (frame step 3); true when a frame is wanted soon.
bool reconnect_timer(ServicePanel& s) {
  if (!s.retry_at) return false;
  // A retry that falls due while a job is in progress is kept, not skipped: true is returned until
  // the panel is idle.
  if (panel_idle(s) && now_of(s.seams) >= *s.retry_at) {
    // Only the time and the stage are cleared. The retries count stays, so another failure waits
    // longer than the last.
    const ServiceStage retry = std::exchange(s.retry_stage, ServiceStage::None);
    s.retry_at.reset();
    if (retry == ServiceStage::AccountRefresh) {
      // Not request_account_refresh, which would reset the count and restart the waits at their
      // shortest.
      s.start_account_refresh();
    } else if (retry == ServiceStage::CredentialLoad) {
      s.sign_in_state = SignInState::SigningIn;
      s.start_credential_load();
    }
    return false;
  }
  return true;
}

}  // namespace

void poll_service_tasks(ServicePanel& s, const SourceMap& loaded) {
  for (;;) {
    auto got = s.task_rx.try_recv();
    if (!got.message) return;
    Event& event = *got.message;
    // The stage is freed before the event is applied. Otherwise the refresh at the end of the loop
    // would only be postponed, and discard_pending_job would wait for a reply that is already
    // here.
    const ServiceStage previous = std::exchange(s.stage, ServiceStage::None);
    // The quote task holds no stage: its reply, or a failure while no stage
    // task ran, is the quote's.
    const bool quote_reply = s.quote_in_flight && (std::holds_alternative<Event::QuoteReady>(event.value) ||
                                                   (previous == ServiceStage::None &&
                                                    std::holds_alternative<Event::TaskFailed>(event.value)));
    if (quote_reply) s.quote_in_flight = false;
    const bool catalog_chain = previous == ServiceStage::CatalogRefresh || quote_reply;
    // The reply to a discarded job is dropped whether it succeeded or failed, and the flag is used
    // up with it.
    if (catalog_chain && s.discard_catalog) {
      s.discard_catalog = false;
      request_repaint(s.seams.repaint);
      continue;
    }
    // These stages can change which runs are saved. run_service_frame consumes the flag in step 7;
    // one set by the second poll in step 13 waits for the next frame.
    if (previous == ServiceStage::Reservation || previous == ServiceStage::RunPreparation ||
        previous == ServiceStage::SavedRunTask) {
      s.lookup_reset = true;
    }
    if (!apply_event(s, event, previous, catalog_chain, loaded)) continue;
    // The saved-run task cleared the account when it started, so the account is read again, unless
    // the event itself signed the user out.
    if (previous == ServiceStage::SavedRunTask && s.sign_in_state == SignInState::SignedIn &&
        s.stage == ServiceStage::None) {
      s.request_account_refresh();
    }
    request_repaint(s.seams.repaint);
  }
}

bool run_service_frame(App& app) {
  ServicePanel& s = app.service;
  // 1.
  const bool running = app.run != nullptr;
  // Both flags are read before the events are applied, so the reconnection timer goes by the state
  // in which the frame began.
  const bool preparing = app.job_busy;
  // 2.
  poll_service_tasks(s, app.current_sources());
  // 3.
  bool repaint_soon = false;
  if (!running && !preparing) repaint_soon = reconnect_timer(s);
  // 4.
  if (s.refresh_pending && s.stage == ServiceStage::None && !s.quote_in_flight) s.request_account_refresh();
  // 5.
  std::optional<ReadyRun> ready = std::move(s.run_ready);
  // The moved-from optional would still count as set, keep panel_idle false and start an emptied
  // run in the next frame. A run made ready by the second poll stays in the panel until then.
  s.run_ready.reset();
  // 6.
  take_job_event(app);
  // 7.
  if (std::exchange(s.lookup_reset, false)) app.reset_saved_work_lookup();
  // 8.
  if (app.start_after_resend && s.stage == ServiceStage::None && !s.quote) {
    // The request is used up here even when resend_key is still set; in that case the analysis
    // does not start by itself.
    app.start_after_resend = false;
    if (!s.resend_key) app.start_analysis();
  }
  // 9.
  if (std::exchange(s.saved_run_outcome, 2) == 0 && app.notice == kRetryStartText) {
    app.notice = std::string(kRetryContinueText);
  }
  // 10.
  if (ready) {
    if (!start_ready_run(app, std::move(*ready))) return repaint_soon;
  } else if (app.job_busy && s.stage == ServiceStage::None && !s.quote && !s.quote_in_flight && !app.job_rx) {
    // The job is marked busy but nothing is left that could answer for it, as after a failed
    // reservation, so the window returns to the start.
    to_start(app);
  }
  // 11.
  const bool busy = app.run || app.job_busy || !panel_idle(s);
  if (app.service_view) app.service_view->account_panel(busy, s, app.mock, app.run);
  // 12.
  const bool ready_flag =
      !app.mock && !app.run && app.file_set && app.file_set->is_ready() && app.grouper && app.code_table;
  // 13.
  poll_service_tasks(s, app.current_sources());
  // 14.
  judge_quote(app, ready_flag);
  // How the last run stopped, when it can go on: the window's notice says
  // what happened and what "วิเคราะห์ต่อ" does.
  if (s.run_stop) {
    const service::UserMessage said = stop_message(*s.run_stop);
    app.notice = said.title + " " + said.advice;
    s.run_stop.reset();
  }
  // The claims of a paid job last while any of it is under way: its stage
  // tasks, its run start and its run (whose lease worker closes it before
  // the run is collected).
  if (!app.run && !app.job_busy && !app.job_rx && panel_idle(s)) app.paid_claims.reset();
  // 15.
  if (s.login_open) {
    const bool managed = s.managed_by_environment();
    // Worked out again here, because the steps above may have started a run or a task since the
    // account panel was drawn.
    const bool editable = !app.run && !app.job_busy && panel_idle(s) && !managed;
    const bool still_open = app.service_view ? app.service_view->connection_settings_panel(editable, s, managed) : true;
    if (!still_open) {
      s.login_open = false;
      // Closing the window must not leave a typed token behind in its field.
      s.wipe_token_input();
    }
  }
  return repaint_soon;
}

void begin_automatic_sign_in(App& app) {
  ServicePanel& s = app.service;
  if (s.signed_out || s.stage != ServiceStage::None) return;
  s.sign_in_state = SignInState::SigningIn;
  s.start_credential_load();
}

bool service_controller_frame(App& app) { return run_service_frame(app); }

void service_run_collected(App& app) {
  ServicePanel& s = app.service;
  // Holds its own share of the engine, so it outlives a later forget_remote_engine while the stop
  // task still uses it.
  const std::shared_ptr<const analysis::RemoteEngine> engine = s.remote_engine;
  // Admissions refused by the data limits do not keep the marker: the run
  // has nothing of theirs to continue.
  if (app.collected_saved && !app.run_incomplete && engine) {
    std::uint32_t failed_passes = 0;
    for (const auto& r : app.results) {
      // Only admissions the engine has as cases count. Results with 2 and 1 failed passes, the
      // second not among the cases, give 2.
      if (engine->cases.contains(r.record.an)) failed_passes += r.llm_failed_passes;
    }
    if (analysis::all_passes_settled(*engine, failed_passes) && app.records_fingerprint && app.run_key) {
      if (auto cleared = storage::clear_interrupted_marker(*app.records_fingerprint, *app.run_key); !cleared) {
        app.notice = fmt::format(fmt::runtime(kMarkerCleanupFailedText), storage::journal_error_text(cleared.error()));
      }
    }
  }
  if (engine) {
    if (auto halt = engine->journal.halt->get()) {
      // Any halt reason other than kHaltJournalPredatesServer is shown with the restored text.
      s.job_note = std::string(halt->reason == service::kHaltJournalPredatesServer ? kHaltPredatesText
                                                                                   : kHaltRestoredText);
    }
    // A run stopped by a full disk, or refused because its lease lapsed:
    // how it stands is asked on a task (the service is asked), and said.
    if ((engine->out_of_space.load() || engine->suspension_seen.load()) && s.stage == ServiceStage::None &&
        s.seams.spawn) {
      s.stage = ServiceStage::RunStopCheck;
      s.seams.spawn([tx = s.task_tx, repaint = s.seams.repaint, engine]() mutable {
        run_stop_task(std::move(tx), std::move(repaint), std::move(engine));
      });
    }
  }
  // When the stop check above has taken the stage, this only sets refresh_pending, and step 4 of a
  // later frame sends the refresh.
  s.request_account_refresh();
}

}  // namespace kavrin::app
