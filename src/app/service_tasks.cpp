/*
 * Runs the window's work with the analysis service as tasks that take their inputs by value and
 * answer with one event on the channel. Each task puts its body inside `guarded`, so an early
 * return, a normal result and an exception all end in that event and a repaint. A paid run goes
 * from quote to reservation, or from a saved folder through preparation, and comes out as a ready
 * run. Along that path a run folder is claimed first, then the data set is marked as interrupted,
 * and only then is the start or reservation sent. A saved run can instead be closed for good.
 */
#include "app/service_tasks.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <utility>

#include "analysis/service_run.h"
#include "app/paid_run.h"
#include "app/run_reservation.h"
#include "app/startup_timing.h"
#include "equipment/catalog_cache.h"
#include "ingest/source_fingerprint.h"
#include "journal/control_index.h"
#include "journal/rule_restart_link.h"
#include "journal/run_folders.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "journal/service_scope.h"
#include "service/account_scope.h"
#include "service/analysis_preparation.h"
#include "service/equipment_download.h"
#include "service/reconcile.h"
#include "service/reservation.h"
#include "service/rule_restart.h"
#include "service/run_control.h"
#include "service/run_preparation.h"
#include "service/startup_recovery.h"
#include "storage/interrupted_marker.h"
#include "storage/journal_dir.h"

namespace kavrin::app {
namespace {

using service::ServiceError;
using service::UserMessage;
using Kind = service::ServiceError::Kind;
using Code = protocol::ServiceErrorCode;
using Event = ServiceTaskEvent;

// The task's one event, then the repaint; a gone window drops the event.
void finish(ServiceTx& tx, const Repaint& repaint, Event event) {
  // The event goes in before the repaint is asked for; the other way round, the window could draw
  // its frame before there was anything to read and then not look again.
  tx.send(std::move(event));
  request_repaint(repaint);
}

UserMessage message_of(const ServiceError& e, std::optional<std::string> detail = std::nullopt) {
  return service::service_error_message(e, std::move(detail));
}

// Journal errors are turned into service errors first, so a local storage failure gets its text
// from the same place as a failure of the service.
UserMessage journal_message(storage::JournalError e, std::optional<std::string> detail = std::nullopt) {
  return service::service_error_message(ServiceError::from_journal(e), std::move(detail));
}

UserMessage message_of_kind(Kind kind, std::optional<std::string> detail = std::nullopt) {
  return service::service_error_message(ServiceError::of(kind), std::move(detail));
}

// The code is compared only for errors of kind Api; for the other kinds a matching code counts for
// nothing.
bool is_api(const ServiceError& e, std::initializer_list<Code> codes) {
  return e.kind == Kind::Api && std::find(codes.begin(), codes.end(), e.code) != codes.end();
}

// The answer travels as the last field of RunFailed, telling the window that sending this saved
// run again is pointless.
bool resend_refused(const ServiceError& e) {
  return e.kind == Kind::JournalPredatesServer || e.kind == Kind::ServiceRestored;
}

bool rejects_credentials(const ServiceError& e) { return is_api(e, {Code::unauthorized, Code::token_revoked}); }

void timing_mark(std::string_view label) { startup_timing_mark(label); }

// Wall-clock seconds, because the result is compared with the deadline stored in a run's metadata;
// a steady clock has no fixed relation to such a time.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The snapshot's sources still give its fingerprint.
bool sources_unchanged(const SourceSnapshot& snapshot) {
  // Sources that can no longer be read give no fingerprint and so count as changed.
  auto now = ingest::fingerprint_source_files(snapshot.sources);
  return now && *now == snapshot.fingerprint;
}

// A body's faults end in `fallback`, so the task still sends its event.
template <class Body>
void guarded(ServiceTx& tx, const Repaint& repaint, Event fallback, Body&& body) {
  // Stays empty until the body has returned, which is how the last line tells a finished body from
  // one that threw.
  std::optional<Event> event;
  try {
    event = body();
  } catch (...) {
    event.reset();
  }
  // Sending happens outside the try block, so the fallback replaces only a failure of the body and
  // a second event is never sent for a failure while sending.
  finish(tx, repaint, event ? std::move(*event) : std::move(fallback));
}

Event task_failed(UserMessage message) { return Event{Event::TaskFailed{std::move(message)}}; }

// The message of a failed step of run `key` (folder `folder`): a write that
// found no room on the disk names the folder and, with a key, says that
// the run goes on with วิเคราะห์ต่อ; every other failure its service text.
UserMessage failure_message(const ServiceError& e, const std::filesystem::path& folder, std::string key = {}) {
  if (is_disk_full(e)) return stop_message(RunStop{RunStop::Kind::DiskFull, std::move(key), folder});
  // An empty key becomes no detail at all, so that the message is not given an empty job code.
  return message_of(e, key.empty() ? std::nullopt : std::optional<std::string>(std::move(key)));
}

// The fallback for tasks whose failure is an ordinary TaskFailed; the sign-in, account and
// run-stop tasks pass an event of their own kind instead.
Event unexpected_failure() { return task_failed(message_of_kind(Kind::Malformed)); }

// The newest usable cached catalogue: candidates (version, digest) from the
// cache folder and its v2 folder that the cache lookup finds again,
// versions in descending byte order, each version once.
std::optional<equipment::CatalogPin> newest_cached_catalog(const std::filesystem::path& cache_dir) {
  std::vector<std::pair<std::string, std::string>> candidates;
  for (const auto& folder : {cache_dir, cache_dir / "v2"}) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be opened is passed over, so a cache with only one of the
    // two folders still works.
    if (ec) continue;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      // The last dot decides: "a.b.json" is taken, while ".json" (dot at 0), "json" (no dot) and
      // "a.JSON" (other case) are not.
      const auto dot = name.rfind('.');
      if (name == ".." || dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
      auto pin = equipment::load_cached_catalog(it->path());
      if (!pin) continue;
      // A file that loads is not enough: the final choice goes through this lookup by version and
      // digest, so a file the lookup would not find is dropped here.
      if (!equipment::find_cached_catalog_with_digest(cache_dir, pin->version, pin->digest)) continue;
      candidates.emplace_back(pin->version, pin->digest);
    }
  }
  // The sort is stable so that entries of one version keep their scan order, with the cache folder
  // ahead of v2. The step after it keeps the first of each version: 2.1, 2.3, 2.1 is sorted to
  // 2.3, 2.1, 2.1 and ends as 2.3, 2.1. Removing duplicates relies on this order, as std::unique
  // compares only neighbours.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   candidates.end());
  for (const auto& [version, digest] : candidates) {
    // Loaded anew, since only version and digest were kept; if the file has gone in the meantime,
    // the next older candidate gets its turn.
    auto pin = equipment::find_cached_catalog_with_digest(cache_dir, version, digest);
    if (!pin) continue;
    // Marks the pin as coming from the local cache, so that whoever receives it can tell it from
    // one the service has just delivered.
    pin->origin = equipment::CatalogOrigin::local_cached;
    return std::move(*pin);
  }
  return std::nullopt;
}

}  // namespace

// The factory bundles how credentials are loaded, how a client is made of them and the built-in
// address, so tasks reach the service only through what they were handed.
ClientFactory product_client_factory() {
  return ClientFactory{[] { return service::load_service_credentials(); },
                       [](service::ServiceCredentials c) { return service::ServiceClient::create(std::move(c)); },
                       std::string(service::default_service_url())};
}

// Loading and client creation fail with different error types; both are turned into a UserMessage
// here, which callers put into TaskFailed unchanged. The sign-in and account tasks do these two
// steps themselves because they need the error, not just its text.
Result<service::ServiceClient, UserMessage> connect_with(const ClientFactory& clients) {
  auto credentials = clients.load();
  if (!credentials) return err(service::credentials_error_message(credentials.error()));
  auto client = clients.create(std::move(credentials).value());
  if (!client) return err(message_of(client.error()));
  return std::move(client).value();
}

// Ends in SignInFinished whatever happens: with an account on success, with a message on failure.
// Recovery can deliver both, an account and a message to go with it.
void load_credentials_task(ServiceTx tx, Repaint repaint, ClientFactory clients) {
  guarded(tx, repaint, Event{Event::SignInFinished{message_of_kind(Kind::Malformed), std::nullopt}},
          [&]() -> Event {
            startup_timing_mark("credentials start");
            auto credentials = clients.load();
            if (!credentials) {
              // Having no saved credentials is the normal state before the first sign-in, so the
              // event carries neither message nor account and no failure is shown.
              if (credentials.error() == service::CredentialsError::NotSaved) {
                return Event{Event::SignInFinished{}};
              }
              return Event{Event::SignInFinished{service::credentials_error_message(credentials.error()), {}}};
            }
            startup_timing_mark("credentials loaded");
            Event::SignInFinished finished;
            auto client = clients.create(std::move(credentials).value());
            if (!client) {
              finished.message = message_of(client.error());
            } else {
              auto recovered = service::recover_and_refresh_account(*client, timing_mark);
              if (recovered) {
                finished.account = std::move(recovered->account);
                finished.message = std::move(recovered->message);
              } else {
                finished.message = message_of(recovered.error());
              }
            }
            startup_timing_mark("session completed");
            return Event{std::move(finished)};
          });
}

// Checks the typed credentials against the service, stores them, then does the same recovery and
// account refresh as a sign-in from stored credentials. If that last step fails, the credentials
// stay stored although the event carries only a message.
void save_credentials_task(ServiceTx tx, Repaint repaint, ClientFactory clients,
                           service::ServiceCredentials credentials) {
  // The task's own copy of the token is wiped when the task ends; the
  // client holds one shared copy for as long as it lives.
  struct WipeToken {
    std::string& token;
    ~WipeToken() {
      // OPENSSL_cleanse is used because a plain memset on memory that is about to be freed may be
      // optimised away. The guard stands outside `guarded`, so it runs after the event is sent and
      // also when the body threw.
      if (!token.empty()) OPENSSL_cleanse(token.data(), token.size());
    }
  } wipe{credentials.token};
  guarded(tx, repaint, Event{Event::SignInFinished{message_of_kind(Kind::Malformed), std::nullopt}},
          [&]() -> Event {
            // The credentials are copied, not moved, into the client: they are needed again below
            // for storing.
            auto client = clients.create(credentials);
            if (!client) return Event{Event::SignInFinished{message_of(client.error()), {}}};
            // Nothing is stored before the service has accepted the token.
            if (auto account = service::fetch_account(*client); !account) {
              return Event{Event::SignInFinished{message_of(account.error()), {}}};
            }
            if (!service::store_service_credentials(credentials)) {
              return Event{Event::SignInFinished{
                  service::credentials_error_message(service::CredentialsError::LocalStoreUnavailable), {}}};
            }
            auto recovered = service::recover_and_refresh_account(*client, timing_mark);
            if (!recovered) return Event{Event::SignInFinished{message_of(recovered.error()), {}}};
            return Event{Event::SignInFinished{std::move(recovered->message), std::move(recovered->account)}};
          });
}

// The flag in AccountRefreshFailed is true when the credentials themselves are the problem: they
// could not be loaded, or the service answered unauthorized or token_revoked. For other failures,
// such as a lost connection, it is false.
void refresh_account_task(ServiceTx tx, Repaint repaint, ClientFactory clients) {
  guarded(tx, repaint, Event{Event::AccountRefreshFailed{message_of_kind(Kind::Malformed), false}}, [&]() -> Event {
    auto credentials = clients.load();
    if (!credentials) {
      return Event{Event::AccountRefreshFailed{service::credentials_error_message(credentials.error()), true}};
    }
    auto client = clients.create(std::move(credentials).value());
    if (!client) {
      return Event{Event::AccountRefreshFailed{message_of(client.error()), rejects_credentials(client.error())}};
    }
    auto recovered = service::recover_and_refresh_account(*client, timing_mark);
    if (!recovered) {
      return Event{
          Event::AccountRefreshFailed{message_of(recovered.error()), rejects_credentials(recovered.error())}};
    }
    return Event{Event::AccountRefreshed{std::move(recovered->message), std::move(recovered->account)}};
  });
}

void refresh_equipment_task(ServiceTx tx, Repaint repaint, ClientFactory clients,
                            std::optional<std::filesystem::path> cache_dir) {
  guarded(tx, repaint, unexpected_failure(), [&]() -> Event {
    auto client = connect_with(clients);
    if (!client) return task_failed(std::move(client.error()));
    auto pin = service::fetch_equipment_catalog(*client);
    if (pin) return Event{Event::CatalogReady{std::move(*pin)}};
    const ServiceError& e = pin.error();
    // Only these two answers, which say the service has no catalogue to give, lead to the cache.
    // Any other failure, a refused token for example, is reported even if a cached catalogue
    // exists.
    if (!is_api(e, {Code::not_found, Code::equipment_unavailable})) return task_failed(message_of(e));
    if (cache_dir) {
      if (auto cached = newest_cached_catalog(*cache_dir)) return Event{Event::CatalogReady{std::move(*cached)}};
    }
    return task_failed(service::service_error_message(Kind::Api, static_cast<std::uint32_t>(e.code)));
  });
}

// Groups and prices the selection and hands records and sources back together with the quote, so a
// later reservation works on the same data that was quoted.
void quote_task(ServiceTx tx, Repaint repaint, ClientFactory clients, PreparedJob job, equipment::CatalogPin pin) {
  guarded(tx, repaint, unexpected_failure(), [&]() -> Event {
    auto client = connect_with(clients);
    if (!client) return task_failed(std::move(client.error()));
    const grouper::GrouperTables& tables = *job.tables;
    // Captures the tables by reference; that holds because `job` owns them through its pointer and
    // lives until the task ends.
    const journal::GroupRecordFn group = [&tables](const records::Record& r) { return grouper::group_record(tables, r); };
    // Evidence prepared earlier is used up when present; otherwise the selection is quoted from
    // the records alone. Only one branch runs, so client and pin are moved once. The records are
    // passed without a move because the event below still needs them.
    auto quoted = job.evidence ? service::quote_prepared_selection(std::move(client).value(), job.records, group,
                                                                   *job.codes, std::move(pin), std::move(*job.evidence))
                               : service::quote_selection(std::move(client).value(), job.records, group, *job.codes,
                                                          std::move(pin));
    if (!quoted) return task_failed(message_of(quoted.error()));
    return Event{Event::QuoteReady{std::move(job.records), std::move(job.sources),
                                  std::make_shared<service::QuotedSelection>(std::move(quoted).value())}};
  });
}

// Turns an accepted quote into a reserved run. The claims are shared with the caller, so the claim
// on the new folder can outlast this task.
void reserve_run_task(ServiceTx tx, Repaint repaint, QuotedJob job, std::shared_ptr<PaidRunClaims> claims) {
  guarded(tx, repaint, unexpected_failure(), [&]() -> Event {
    // Compared before anything is reserved: the quote belongs to the files as they were, and a
    // changed file would mean paying for other data.
    if (!sources_unchanged(job.sources)) return task_failed(message_of_kind(Kind::InputsChanged));
    auto journals = storage::request_journals_dir();
    if (!journals) return task_failed(journal_message(journals.error()));
    if (!job.quote) return unexpected_failure();
    // The data set is marked as having an interrupted run before the
    // reservation is sent, so a crash before its reply still finds the run.
    const auto mark = [&](const service::ServiceRun& run,
                          const journal::RunMetadata& meta) -> Result<void, storage::JournalError> {
      // The creation time is read back from the run folder; if that fails, the marker is still
      // written, with 0 as its time, rather than leaving the run unmarked.
      auto again = journal::read_run_metadata(run.journal.folder);
      const std::int64_t created_at = again ? again->created_at : 0;
      return storage::write_interrupted_marker(job.sources.fingerprint, meta.creation_key, created_at);
    };
    // Claimed as soon as its folder exists, before its key is written
    // anywhere another process reads.
    auto run = reserve_quoted_run(std::move(*job.quote), *journals, mark, {}, claim_created_run(*claims));
    if (!run) {
      const ReservationFailure& f = run.error();
      // The step reached decides the event. Opening and metadata failures name no run and give the
      // journals folder, a failure just before sending adds the job code, and a failed send
      // becomes RunFailed, which also carries the key and whether a resend is refused.
      switch (f.step) {
        case ReservationFailure::Step::Open:
        case ReservationFailure::Step::Metadata:
          return task_failed(failure_message(f.error, *journals));
        case ReservationFailure::Step::BeforeSend:
          return task_failed(message_of(f.error, f.creation_key));
        case ReservationFailure::Step::Send:
          return Event{Event::RunFailed{f.creation_key, failure_message(f.error, *journals / f.creation_key,
                                                                        f.creation_key),
                                        resend_refused(f.error)}};
      }
      return unexpected_failure();
    }
    // The last field is false for a run reserved just now; prepare_run_task sets it to true for
    // one that is being continued.
    return Event{Event::RunReady{
        ReadyRun{std::make_shared<service::ServiceRun>(std::move(run).value()), std::move(job.records), false}}};
  });
}

// Continues a saved run: check the sources, claim the folder, rebuild the analysis from the
// journal, finish a close left pending, mark, start, and resume if the service has suspended it.
// The start may hand back a different run from the one asked for, so everything after it uses the
// key `r` read from that run's metadata.
void prepare_run_task(ServiceTx tx, Repaint repaint, ClientFactory clients, SourceSnapshot snapshot,
                      std::string creation_key, std::vector<records::Record> records,
                      std::shared_ptr<const grouper::GrouperTables> tables,
                      std::shared_ptr<const grouper::CodeTable> codes, std::shared_ptr<PaidRunClaims> claims) {
  guarded(tx, repaint, unexpected_failure(), [&]() -> Event {
    const std::string& k = creation_key;
    const std::string& fingerprint = snapshot.fingerprint;
    if (!sources_unchanged(snapshot)) return task_failed(message_of_kind(Kind::InputsChanged, k));
    auto client = connect_with(clients);
    if (!client) return task_failed(std::move(client.error()));
    auto journals = storage::request_journals_dir();
    if (!journals) return task_failed(journal_message(journals.error()));
    // Before anything of the run is read or sent: another process working
    // on it stops this one here.
    if (auto held = claims->add_run(*journals / k, k); !held) return task_failed(refusal_message(held.error()));
    auto prepared =
        service::prepare_run_analysis(std::move(client).value(), *journals, k, records, *tables, *codes);
    if (!prepared) return task_failed(failure_message(prepared.error(), *journals / k, k));
    auto keys = journal::update_control_index(prepared->journal.folder);
    if (!keys) return task_failed(journal_message(keys.error(), k));
    // A close that was begun earlier is settled before the start; otherwise the run would be
    // started with its own close still outstanding.
    if (auto closed = service::finish_pending_close(prepared->client, prepared->journal, *keys); !closed) {
      return task_failed(message_of(closed.error(), k));
    }
    auto meta = journal::read_run_metadata(prepared->journal.folder);
    if (!meta) return task_failed(journal_message(meta.error(), k));
    // Written before start_run, so a crash during the start leaves a marker that leads back to
    // this run.
    if (auto marked = storage::write_interrupted_marker(fingerprint, k, meta->created_at); !marked) {
      return task_failed(journal_message(marked.error(), k));
    }
    auto started = service::start_run(std::move(prepared).value(), *journals);
    if (!started) {
      const ServiceError& e = started.error();
      // The service says this run is over, so its marker goes and the result is a plain
      // TaskFailed. Every other error keeps the marker and becomes RunFailed, leaving the run to
      // be found again.
      if (is_api(e, {Code::run_closed, Code::deadline_exceeded})) {
        (void)storage::clear_interrupted_marker(fingerprint, k);
        return task_failed(message_of(e, k));
      }
      return Event{Event::RunFailed{k, message_of(e, k), resend_refused(e)}};
    }
    auto started_meta = journal::read_run_metadata(started->journal.folder);
    if (!started_meta) return task_failed(journal_message(started_meta.error(), k));
    const std::string r = started_meta->creation_key;
    // The order is claim the new run, mark it, then clear the old marker. With k "A" and r "B", a
    // failure to mark B leaves A's marker in place, so the data set is at no point without one.
    if (r != k) {
      if (auto held = claims->add_run(started->journal.folder, r); !held) {
        return task_failed(refusal_message(held.error()));
      }
      if (auto marked = storage::write_interrupted_marker(fingerprint, r, started_meta->created_at); !marked) {
        return task_failed(journal_message(marked.error(), k));
      }
      (void)storage::clear_interrupted_marker(fingerprint, k);
    }
    auto live_meta = journal::read_run_metadata(started->journal.folder);
    // Live means the service gave it an id and its final deadline, if any, lies ahead. The
    // comparison is strict: at time 1000 a deadline of 1000 has passed and 1001 has not. Metadata
    // that cannot be read counts as not live, and the standing and resume steps are then skipped.
    const bool live = live_meta && live_meta->run_id &&
                      (!live_meta->absolute_until || *live_meta->absolute_until > unix_now());
    // A run whose lease lapsed takes no pass until the admissions the
    // service released are reserved again, which the coder asked for by
    // continuing it.
    std::optional<service::RunStanding> standing;
    if (live) {
      // A failed query leaves the standing empty, which counts as not suspended; the run can then
      // still be resumed because of a pending control request.
      if (auto fetched = service::fetch_run_standing(started->client, started->journal.folder)) standing = *fetched;
    }
    const bool suspended = standing && standing->state == protocol::RunState::suspended;
    if (live && (suspended || service::has_pending_control_request(*journals, r))) {
      if (auto resumed = service::resume_run(*started); !resumed) {
        const ServiceError& e = resumed.error();
        if (is_api(e, {Code::run_closed, Code::deadline_exceeded})) {
          (void)storage::clear_interrupted_marker(fingerprint, r);
          return task_failed(message_of(e, r));
        }
        // Missing credit, a missing or expired pack and work in flight do not end the task here. A
        // suspended run goes on to the check below, which reports what holds it; a run that is not
        // suspended goes on to RunReady.
        if (!is_api(e, {Code::insufficient_credits, Code::no_valid_pack, Code::pack_expired, Code::work_in_flight})) {
          return Event{Event::RunFailed{r, failure_message(e, started->journal.folder, r), resend_refused(e)}};
        }
      }
    }
    if (suspended) {
      // Still suspended (nothing could be resumed, say): it stops here,
      // before any pass, with what happened.
      auto stop = suspension_of(started->client, started->journal);
      // Two levels: the query may fail, and it may succeed and find no suspension. Only a
      // suspension actually found ends the task.
      if (stop && *stop) return task_failed(stop_message(**stop));
    }
    return Event{Event::RunReady{
        ReadyRun{std::make_shared<service::ServiceRun>(std::move(started).value()), std::move(records), true}}};
  });
}

namespace {

// The scope check of a run folder; a run-stopping failure is recorded in
// the run's halt cell first.
Result<void, ServiceError> checked_scope(const service::ServiceClient& client, const journal::RunJournal& run) {
  // The error is returned to the caller in either case; recording it in the halt cell is an
  // addition for those errors that halt_for_error maps to a halt.
  auto checked = service::check_run_scope(client, run.folder);
  if (!checked) {
    if (auto halt = service::halt_for_error(checked.error())) run.halt->record(halt->reason, halt->detail);
  }
  return checked;
}

}  // namespace

// Closes a saved run without analysing anything. It makes sure the folder is bound to this service
// and has a run id, follows rule restarts to the run that is current, sends one close and then
// removes the marker.
void resume_saved_run_task(ServiceTx tx, Repaint repaint, ClientFactory clients, std::string creation_key,
                           std::optional<std::string> fingerprint) {
  guarded(tx, repaint, unexpected_failure(), [&]() -> Event {
    const std::string& k = creation_key;
    auto connected = connect_with(clients);
    if (!connected) return task_failed(std::move(connected.error()));
    const service::ServiceClient client = std::move(connected).value();
    auto journals = storage::request_journals_dir();
    if (!journals) return task_failed(journal_message(journals.error()));
    // Held until the close is sent: a run another process works on is not
    // closed under it.
    PaidRunClaims claims;
    if (auto held = claims.add_run(*journals / k, k); !held) return task_failed(refusal_message(held.error()));
    auto opened = journal::open_run(*journals, k);
    if (!opened) return task_failed(journal_message(opened.error(), k));
    journal::RunJournal current = std::move(opened).value();
    auto scope = journal::read_service_scope(current.folder);
    if (!scope) return task_failed(journal_message(scope.error(), k));
    // A folder with no scope on record does not say which service it belongs to. With a run id it
    // is reconciled with the service and the reconciled journal takes its place; without an id
    // there is nothing to match it by, so the task stops.
    if (!*scope) {
      auto meta = journal::read_run_metadata(current.folder);
      if (!meta) return task_failed(journal_message(meta.error(), k));
      if (!meta->run_id) return task_failed(message_of_kind(Kind::ScopeMismatch, k));
      auto reconciled = service::reconcile_run(client, *journals, *meta->run_id);
      if (!reconciled) return task_failed(message_of(reconciled.error(), k));
      current = std::move(reconciled).value();
    }
    if (auto checked = checked_scope(client, current); !checked) return task_failed(message_of(checked.error(), k));
    {
      auto meta = journal::read_run_metadata(current.folder);
      if (!meta) return task_failed(journal_message(meta.error(), k));
      // No id means the service's reservation was never recorded here, so it is sent before the
      // close that refers to the run.
      if (!meta->run_id) {
        if (auto reserved = service::reserve_run(client, current); !reserved) {
          return task_failed(message_of(reserved.error(), k));
        }
      }
    }
    // The chain of rule restarts: the newest run that began is the one to
    // close.
    std::set<std::string> visited;
    // Each turn moves `current` from a run to its restart. In a chain A, B, C where C's folder
    // does not exist, the loop ends with B as the run to close.
    for (;;) {
      auto link = journal::load_rule_restart_link(current.folder);
      if (!link) return task_failed(journal_message(link.error(), k));
      if (!*link) break;
      const std::string next = (*link)->key;
      // A key met a second time means the links form a ring, which would keep the loop going for
      // ever; it is reported as a journal mismatch.
      if (!visited.insert(next).second) return task_failed(journal_message(storage::JournalError::Mismatch, k));
      std::error_code ec;
      // A link can be saved before its folder exists. Such a restart never began, so the parent
      // stays current; an error while looking has the same effect.
      if (!std::filesystem::exists(*journals / next, ec)) break;
      auto child = service::prepare_rule_restart(*journals, current.folder, (*link)->versions, unix_now());
      if (!child) return task_failed(message_of(child.error(), k));
      auto parent_scope = journal::read_service_scope(current.folder);
      if (!parent_scope) return task_failed(journal_message(parent_scope.error(), k));
      if (!*parent_scope) return task_failed(message_of_kind(Kind::ScopeMismatch, k));
      // The child takes over its parent's scope before checked_scope reads it; a child that had
      // none of its own could not be checked against the client.
      if (auto bound = journal::bind_service_scope(child->folder, **parent_scope); !bound) {
        return task_failed(journal_message(bound.error(), k));
      }
      if (auto held = claims.add_run(child->folder, next); !held) return task_failed(refusal_message(held.error()));
      if (auto checked = checked_scope(client, *child); !checked) return task_failed(message_of(checked.error(), k));
      auto child_meta = journal::read_run_metadata(child->folder);
      if (!child_meta) return task_failed(journal_message(child_meta.error(), k));
      if (!child_meta->run_id) {
        if (auto reserved = service::reserve_run(client, *child); !reserved) {
          // The service turned this restart down, so the child never became a run and the parent
          // is still the one to close. Any other error stops the task, as it leaves open which of
          // the two is current.
          if (is_api(reserved.error(), {Code::rule_restart_refused, Code::version_unsupported})) break;
          return task_failed(message_of(reserved.error(), k));
        }
      }
      current = std::move(child).value();
    }
    // The close to send: the first unacknowledged one saved, else a new
    // cancel.
    auto keys = journal::update_control_index(current.folder);
    if (!keys) return task_failed(journal_message(keys.error(), k));
    std::optional<std::string> close_key;
    for (const auto& key : *keys) {
      auto saved = journal::read_saved_operation(current.folder, key);
      // Keys of other operations are passed over, as are entries that cannot be read.
      if (!saved || saved->request.kind != journal::OperationKind::Close) continue;
      auto acked = journal::read_ack(current.folder, key);
      // An acknowledgement that cannot be read counts as missing, so that close is sent again
      // under its saved key rather than a second one being created.
      if (!acked || !*acked) {
        close_key = key;
        break;
      }
    }
    if (!close_key) {
      auto prepared = service::prepare_close_request(current.folder, true);
      if (!prepared) return task_failed(message_of(prepared.error(), k));
      close_key = prepared->request.operation_key;
    }
    if (auto sent = service::send_close(client, current, *close_key); !sent) {
      return task_failed(message_of(sent.error(), k));
    }
    // Cleared only after the close went through; if sending fails, the marker stays and the run
    // can be found for another attempt. Without a fingerprint there is no marker to look up.
    if (fingerprint) {
      if (auto cleared = storage::clear_interrupted_marker(*fingerprint, k); !cleared) {
        return task_failed(journal_message(cleared.error(), k));
      }
    }
    // Reports the key the caller asked about, even when the run closed was a restart further down
    // the chain.
    return Event{Event::SavedRunClosed{k}};
  });
}

void run_stop_task(ServiceTx tx, Repaint repaint, std::shared_ptr<const analysis::RemoteEngine> engine) {
  guarded(tx, repaint, Event{Event::RunStopped{}}, [&]() -> Event {
    // With no engine there is nothing to ask, and the event without a stop is the same one that
    // `guarded` sends if the body throws.
    if (!engine) return Event{Event::RunStopped{}};
    return Event{Event::RunStopped{stop_of_ended_run(*engine)}};
  });
}

// Adapts start_analysis_run to the window's RunStarter: it reduces the error to its text and
// splits the result into run handle, result slots and engine.
RunStarter service_run_starter() {
  return [](service::ServiceRun run, std::vector<records::Record> records, std::uint32_t worker_count,
            std::shared_ptr<const grouper::GrouperTables> tables, std::shared_ptr<const grouper::CodeTable> codes,
            Repaint worker_repaint, bool continued) -> Result<StartedRun, std::string> {
    auto started = analysis::start_analysis_run(std::move(run), std::move(records), worker_count, std::move(tables),
                                                std::move(codes), std::move(worker_repaint), continued);
    if (!started) return err(std::move(started.error()));
    auto handle = std::make_unique<analysis::RunHandle>(std::move(started->run));
    // Taken before the handle is moved: a braced list is evaluated from left to right, so reading
    // the slots inside it would go through an already emptied pointer.
    auto slots = handle->results;
    return StartedRun{std::move(handle), std::move(slots), std::move(started->engine)};
  };
}

}  // namespace kavrin::app
