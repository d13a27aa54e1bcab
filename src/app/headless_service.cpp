#include "app/headless_service.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "analysis/service_run.h"
#include "app/internal/say.h"
#include "app/internal/store_progress.h"
#include "app/paid_run.h"
#include "app/run_reservation.h"
#include "app/run_rules.h"
#include "app/saved_work.h"
#include "ingest/source_fingerprint.h"
#include "journal/control_index.h"
#include "journal/evidence_store.h"
#include "journal/run_metadata.h"
#include "protocol/run_replies.h"
#include "protocol/value_helpers.h"
#include "service/analysis_preparation.h"
#include "service/credentials.h"
#include "service/equipment_download.h"
#include "service/quote.h"
#include "service/run_control.h"
#include "service/run_preparation.h"
#include "service/startup_recovery.h"
#include "service/user_message.h"
#include "storage/identifier.h"
#include "storage/interrupted_marker.h"
#include "storage/journal_dir.h"
#include "storage/journal_error.h"

namespace kavrin::app {

namespace {

constexpr std::string_view kResumeRun = "--resume-run";
constexpr std::string_view kResumeReleased = "--resume-released";
constexpr std::string_view kCreationKeyPrefix = "idk_";

constexpr std::string_view kMsgReleasedNeedsConsent =
    "--resume-released re-reserves undebited admissions and requires --accept-charges";
constexpr std::string_view kMsgResumeRunOnce = "supply --resume-run only once";
constexpr std::string_view kMsgResumeRunKey =
    "--resume-run requires a saved creation key; --resume-released requires --resume-run";
constexpr std::string_view kMsgInsufficientCredits =
    "insufficient credits; reduce the selected batch or ask the operator for a pack";
constexpr std::string_view kMsgTooManyAdmissions =
    "{} eligible admissions are more than one run can hold ({}); split the export into sets of at most {} eligible "
    "admissions";
constexpr std::string_view kLineUnfinishedRun =
    "claim set has an unfinished paid run {}: continue it with --resume-run {} (a fresh run is charged again)";
constexpr std::string_view kNoReservationLine =
    "No reservation made. Use --accept-charges for a fresh analysis, or --resume-run <saved creation key> for "
    "existing work.";

// Flushed at once: the creation key line must be out before the
// reservation is sent, so that a process killed while waiting for its reply
// has already shown the key to take it up again with.
using internal::say;

Err<ServiceRefusal> refuse(std::string message) { return err(ServiceRefusal{std::move(message)}); }

Err<ServiceRefusal> refuse(std::string_view message) { return refuse(std::string(message)); }

// The creation key of --resume-run, none for a fresh run, or the message of
// the first option check that fails. Reads nothing but the arguments.
Result<std::optional<std::string>, std::string_view> resume_key(const ArgList& args) {
  const bool released = has_flag(args, kResumeReleased);
  if (released && !protocol::has_accept_charges_arg(args)) return err(kMsgReleasedNeedsConsent);
  const auto resume_options = std::count(args.begin(), args.end(), kResumeRun);
  if (resume_options > 1) return err(kMsgResumeRunOnce);
  if (resume_options == 1) {
    std::optional<std::string> key = option_value(args, kResumeRun);
    // Only a well-formed identifier ever reaches the journal folder, so no
    // key can name a path outside it.
    if (!key || !storage::is_valid_id(*key, kCreationKeyPrefix)) return err(kMsgResumeRunKey);
    return key;
  }
  if (released) return err(kMsgResumeRunKey);
  return std::optional<std::string>{};
}

// The closes that earlier runs of this folder journaled and never saw
// answered, so the credits those runs did not use go back. One that still
// fails stays journaled for the next start and does not hold up this run.
void send_pending_closes(const service::ServiceClient& client, const std::filesystem::path& journals,
                         std::ostream& log) {
  if (auto sent = service::send_pending_closes(client, journals); !sent) {
    say(log, fmt::format("could not send the pending closes of earlier runs ({}); they are sent again at the "
                         "next start",
                         service::service_error_line(sent.error())));
  }
}

// The refusal of a failed service step. A write that found no room on the
// disk says so, with the folder and, once the run has a key, the resume
// command; every other failure its service line.
ServiceRefusal refusal_of(const service::ServiceError& e, const std::filesystem::path& folder,
                          std::string creation_key = {}) {
  if (is_disk_full(e)) return ServiceRefusal{stop_line(RunStop{RunStop::Kind::DiskFull, std::move(creation_key), folder})};
  return ServiceRefusal{service::service_error_line(e)};
}

Err<ServiceRefusal> refuse(const PaidRunRefusal& refusal) { return refuse(refusal_line(refusal)); }

// A fresh run of a set whose earlier paid run has work left to continue is
// charged again: before the quote, the coder is told how to continue that
// one instead (its marker, with its run folder still here). A marker that
// cannot be read says nothing: it decides nothing.
void say_unfinished_run(const std::filesystem::path& journals, const std::string& fingerprint, std::ostream& log) {
  auto newest = newest_interrupted_run(fingerprint);
  if (!newest || !*newest) return;
  const std::string& key = (*newest)->second;
  std::error_code ec;
  if (!std::filesystem::is_directory(journals / key, ec)) return;
  say(log, fmt::format(fmt::runtime(kLineUnfinishedRun), key, key));
}

// The run is over for good on the service: it has nothing to continue.
bool run_is_over(const service::ServiceError& e) {
  return e.kind == service::ServiceError::Kind::Api &&
         (e.code == protocol::ServiceErrorCode::run_closed || e.code == protocol::ServiceErrorCode::deadline_exceeded);
}

std::string_view billing_mode_label(protocol::BillingMode mode) {
  return mode == protocol::BillingMode::measurement ? "Measurement" : "Billable";
}

// A new run: the catalogue, the quote, the consent, the affordability and
// the reservation, with the creation key printed before it is sent.
Result<service::ServiceRun, ServiceRefusal> reserve_fresh_run(const service::ServiceClient& client,
                                                              const std::filesystem::path& journals,
                                                              const ArgList& args,
                                                              const std::vector<records::Record>& records,
                                                              const grouper::GrouperTables& tables,
                                                              const grouper::CodeTable& codes,
                                                              const std::string& fingerprint, std::ostream& log,
                                                              PaidRunClaims& claims) {
  // Before any request for the run: a selection no run can hold is
  // refused with its size, not by the service after the quote.
  auto evidence = prepare_run_selection(records, tables, codes);
  if (!evidence) {
    if (const auto* large = std::get_if<RunTooLarge>(&evidence.error())) {
      return refuse(fmt::format(fmt::runtime(kMsgTooManyAdmissions), large->eligible, large->limit, large->limit));
    }
    return refuse(service::service_error_line(std::get<service::ServiceError>(evidence.error())));
  }
  auto pin = service::fetch_equipment_catalog(client);
  if (!pin) return refuse(fmt::format("equipment unavailable: {}", service::service_error_text(pin.error())));
  const journal::GroupRecordFn group = [&tables](const records::Record& r) { return grouper::group_record(tables, r); };
  auto quoted = service::quote_prepared_selection(client, records, group, codes, std::move(pin).value(),
                                                  std::move(evidence).value());
  if (!quoted) return refuse(service::service_error_line(quoted.error()));
  const protocol::Quote& quote = quoted->quote;
  say(log, fmt::format("service quote: {}, eligible={}, affordable={}, available={}. One credit per admission at "
                       "first usable proposal, including an empty result; partial results may be charged. Starting "
                       "fresh creates new chargeable analyses.",
                       billing_mode_label(quote.billing_mode), quote.eligible_count, quote.affordable_count,
                       quote.available_total));
  if (!protocol::has_accept_charges_arg(args)) {
    say(log, kNoReservationLine);
    return Err<ServiceRefusal>{ServiceRefusal{}};
  }
  if (quote.affordable_count < quote.eligible_count) return refuse(kMsgInsufficientCredits);

  // The run is claimed as soon as its folder exists, before its key is
  // shown: from then on another process may be given the key. The set is
  // marked as having an unfinished run before the reservation is sent, as
  // the window marks it, so that a later fresh run of it, in either front
  // end, is told of this one.
  const auto show_key = [&](const service::ServiceRun&,
                            const journal::RunMetadata& meta) -> Result<void, storage::JournalError> {
    KAVRIN_TRY(storage::write_interrupted_marker(fingerprint, meta.creation_key, meta.created_at));
    say(log, fmt::format("saved run creation key: {}; reuse --resume-run {} after an interrupted response",
                         meta.creation_key, meta.creation_key));
    return {};
  };
  auto run = reserve_quoted_run(std::move(quoted).value(), journals, show_key, internal::store_progress_lines(log),
                                claim_created_run(claims));
  if (!run) {
    const ReservationFailure& failure = run.error();
    if (failure.step == ReservationFailure::Step::Metadata && !is_disk_full(failure.error)) {
      return refuse(storage::journal_error_text(failure.error.journal));
    }
    return Err<ServiceRefusal>{refusal_of(failure.error, journals, failure.creation_key)};
  }
  return std::move(run).value();
}

// The saved run `key`, brought up to date with the service (and restarted
// under the current rules when they changed), its released admissions
// reserved again with --resume-released.
Result<service::ServiceRun, ServiceRefusal> resume_saved_run(const service::ServiceClient& client,
                                                             const std::filesystem::path& journals,
                                                             const std::string& key, const ArgList& args,
                                                             const std::vector<records::Record>& records,
                                                             const grouper::GrouperTables& tables,
                                                             const grouper::CodeTable& codes,
                                                             const std::string& fingerprint, std::ostream& log,
                                                             PaidRunClaims& claims) {
  const std::filesystem::path folder = journals / key;
  auto prepared = service::prepare_run_analysis(client, journals, key, records, tables, codes);
  if (!prepared) return Err<ServiceRefusal>{refusal_of(prepared.error(), folder, key)};
  // A close of this run that an earlier process journaled and never saw
  // answered goes out first, under its own key: a new close would make a
  // second one of the same run.
  auto control_keys = journal::update_control_index(prepared->journal.folder);
  if (!control_keys) return refuse(storage::journal_error_text(control_keys.error()));
  if (auto closed = service::finish_pending_close(prepared->client, prepared->journal, *control_keys); !closed) {
    return Err<ServiceRefusal>{refusal_of(closed.error(), folder, key)};
  }
  send_pending_closes(client, journals, log);
  // Marked as the window marks a run it takes up (one started before runs
  // were marked has none yet).
  auto created = journal::read_run_metadata(prepared->journal.folder);
  if (!created) return refuse(storage::journal_error_text(created.error()));
  if (auto marked = storage::write_interrupted_marker(fingerprint, key, created->created_at); !marked) {
    return refuse(storage::journal_error_text(marked.error()));
  }
  auto started = service::start_run(std::move(prepared).value(), journals);
  if (!started) {
    if (run_is_over(started.error())) (void)storage::clear_interrupted_marker(fingerprint, key);
    return Err<ServiceRefusal>{refusal_of(started.error(), folder, key)};
  }
  auto meta = journal::read_run_metadata(started->journal.folder);
  if (!meta) return refuse(storage::journal_error_text(meta.error()));
  if (meta->creation_key != key) {
    say(log, fmt::format("Rules changed: restarting every original admission without another credit charge. Saved "
                         "replacement key: {}",
                         meta->creation_key));
    // The replacement has a key of its own that another process may be
    // given; it is the run left to continue now.
    if (auto held = claims.add_run(started->journal.folder, meta->creation_key); !held) return refuse(held.error());
    if (auto marked = storage::write_interrupted_marker(fingerprint, meta->creation_key, meta->created_at); !marked) {
      return refuse(storage::journal_error_text(marked.error()));
    }
    (void)storage::clear_interrupted_marker(fingerprint, key);
  }
  // A run the service suspended takes no pass: it ends here, before any is
  // sent, with what is left to do.
  auto suspended = settle_suspension(*started, has_flag(args, kResumeReleased));
  if (!suspended) return Err<ServiceRefusal>{refusal_of(suspended.error(), started->journal.folder, meta->creation_key)};
  if (*suspended) return refuse(stop_line(**suspended));
  return std::move(started).value();
}

}  // namespace

Result<ServiceRunStart, ServiceRefusal> prepare_headless_service_run(
    const ClientFactory& clients, const ArgList& args, const ClaimSources& sources,
    std::vector<records::Record> records,
    std::uint64_t requested_workers, std::shared_ptr<const grouper::GrouperTables> tables,
    std::shared_ptr<const grouper::CodeTable> codes, std::ostream& log) {
  auto key = resume_key(args);
  if (!key) return refuse(key.error());

  auto credentials = clients.load();
  if (!credentials) return refuse(service::credentials_error_text(credentials.error()));
  auto client = clients.create(std::move(credentials).value());
  if (!client) return refuse(service::service_error_text(client.error()));
  auto journals = storage::request_journals_dir();
  if (!journals) return refuse(storage::journal_error_text(journals.error()));
  (void)sweep_unreserved_runs();

  // Before anything is sent: while another process works on the run, or
  // on a run of this claim set, this one stops here. A run taken up is
  // claimed first, so that its own refusal names it.
  auto fingerprint = ingest::fingerprint_source_files(sources);
  if (!fingerprint) return refuse(fingerprint.error());
  auto claims = std::make_shared<PaidRunClaims>();
  if (*key) {
    if (auto held = claims->add_run(*journals / **key, **key); !held) return refuse(held.error());
  }
  if (auto held = claims->add_set(journals->parent_path(), *fingerprint); !held) return refuse(held.error());

  if (!*key) {
    send_pending_closes(*client, *journals, log);
    say_unfinished_run(*journals, *fingerprint, log);
  }
  auto run = *key ? resume_saved_run(*client, *journals, **key, args, records, *tables, *codes, *fingerprint, log,
                                     *claims)
                  : reserve_fresh_run(*client, *journals, args, records, *tables, *codes, *fingerprint, log, *claims);
  if (!run) return Err<ServiceRefusal>{std::move(run.error())};
  auto run_meta = journal::read_run_metadata(run->journal.folder);
  std::optional<std::string> run_key = run_meta ? std::optional(run_meta->creation_key) : std::nullopt;

  equipment::CatalogPin pin = run->pin;
  // The worker pool takes at most 500 workers, so a larger request means
  // the same.
  const auto workers = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(requested_workers, std::numeric_limits<std::uint32_t>::max()));
  auto started = analysis::start_analysis_run(std::move(run).value(), std::move(records), workers, std::move(tables),
                                              std::move(codes), nullptr, key->has_value());
  if (!started) return refuse(std::move(started.error()));
  // After the run: one the workers stopped early may have been stopped by
  // a full disk or suspended by the service. The claims go with this, so
  // they last the whole run.
  std::shared_ptr<const analysis::RemoteEngine> engine = started->engine;
  auto finish = [claims, engine]() -> std::optional<std::string> {
    std::optional<RunStop> stop = engine ? stop_of_ended_run(*engine) : std::nullopt;
    if (!stop) return std::nullopt;
    return stop_line(*stop);
  };
  std::function<void()> left_nothing;
  if (run_key) {
    left_nothing = [fingerprint = *fingerprint, key = *run_key] {
      (void)storage::clear_interrupted_marker(fingerprint, key);
    };
  }
  return ServiceRunStart{std::move(started->run), std::move(pin), std::move(finish), std::move(run_key),
                         std::move(left_nothing)};
}

HeadlessServiceStage headless_service_stage(ClientFactory clients) {
  return [clients = std::move(clients)](const ArgList& args, const ClaimSources& sources,
                                        std::vector<records::Record> records,
                                        std::uint64_t requested_workers,
                                        std::shared_ptr<const grouper::GrouperTables> tables,
                                        std::shared_ptr<const grouper::CodeTable> codes,
                                        std::ostream& err) -> Result<ServiceRunStart, ServiceRefusal> {
    return prepare_headless_service_run(clients, args, sources, std::move(records), requested_workers, std::move(tables),
                                        std::move(codes), err);
  };
}

}  // namespace kavrin::app
