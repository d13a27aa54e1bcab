// The service panel's task bodies. Each is the whole body of one thread:
// it takes its inputs by value, talks to the service and the local journal,
// sends exactly one ServiceTaskEvent (a send to a closed channel is
// discarded) and then asks for a repaint. A fault inside a body still ends
// in its one event: an exception escaping a detached thread would end the
// process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "analysis/channel.h"
#include "app/service_events.h"
#include "app/tasks.h"

namespace kavrin::app {

using ServiceTx = analysis::Sender<ServiceTaskEvent>;

// The start-up sign-in with the stored credentials; nothing stored is a
// SignInFinished with neither message nor account.
void load_credentials_task(ServiceTx tx, Repaint repaint, ClientFactory clients);

// Checks typed credentials with the service, stores them only then, and
// opens the account session.
void save_credentials_task(ServiceTx tx, Repaint repaint, ClientFactory clients,
                           service::ServiceCredentials credentials);

void refresh_account_task(ServiceTx tx, Repaint repaint, ClientFactory clients);

// The service's current catalogue, else the newest valid cached one.
void refresh_equipment_task(ServiceTx tx, Repaint repaint, ClientFactory clients,
                            std::optional<std::filesystem::path> cache_dir);

void quote_task(ServiceTx tx, Repaint repaint, ClientFactory clients, PreparedJob job, equipment::CatalogPin pin);

// Opens the run folder of a quoted job, claims it (into `claims`), marks
// the data set as having an interrupted run and sends the reservation.
void reserve_run_task(ServiceTx tx, Repaint repaint, QuotedJob job,
                      std::shared_ptr<PaidRunClaims> claims = std::make_shared<PaidRunClaims>());

// Claims the saved run `creation_key` of the data set (into `claims`) and
// brings it up to date for its analysis to continue; a run the service
// suspended has the admissions it released undebited reserved again first
// (the coder asked to continue it).
void prepare_run_task(ServiceTx tx, Repaint repaint, ClientFactory clients, SourceSnapshot snapshot,
                      std::string creation_key, std::vector<records::Record> records,
                      std::shared_ptr<const grouper::GrouperTables> tables,
                      std::shared_ptr<const grouper::CodeTable> codes,
                      std::shared_ptr<PaidRunClaims> claims = std::make_shared<PaidRunClaims>());

// Claims and closes the saved run `creation_key` (following its rule
// restarts); with a data-set fingerprint also removes that data set's
// marker of the run.
void resume_saved_run_task(ServiceTx tx, Repaint repaint, ClientFactory clients, std::string creation_key,
                           std::optional<std::string> fingerprint);

// How the collected run of `engine` ended (stop_of_ended_run): a RunStopped.
void run_stop_task(ServiceTx tx, Repaint repaint, std::shared_ptr<const analysis::RemoteEngine> engine);

// The product's run start: the run's engine, workers and lease worker.
RunStarter service_run_starter();

}  // namespace kavrin::app
