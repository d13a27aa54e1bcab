// The journal of a new run: its folder, with the saved reservation, the
// admissions' sources, the service scope, the equipment pin and the
// evidence, all on disk before the first byte of the reservation is sent,
// so that a lost reply or a crash sends the same reservation again.
#pragma once

#include <functional>

#include <filesystem>

#include "equipment/catalog_bundle.h"
#include "journal/case_evidence.h"
#include "journal/evidence_store.h"
#include "journal/run_journal.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "service/quote.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::service {

// A service run between its reservation and its analysis. The analysis
// engine knows it as PreparedRun, and each entry of its evidence map as a
// PreparedCase (CaseEvidence where the run operations speak of it): one
// type each, the other names are aliases.
struct ServiceRun {
  ServiceClient client;
  journal::RunJournal journal;            // the run folder and its halt cell
  equipment::CatalogPin pin;              // the catalogue the run is audited against
  journal::PreparedEvidenceMap evidence;  // AN -> prepared evidence, byte order
};

using PreparedRun = ServiceRun;
using CaseEvidence = journal::PreparedEvidence;
using PreparedCase = journal::PreparedEvidence;

// Makes a new run folder under `journal_root` from an accepted selection
// (taken over): a fresh creation key, create_run with the selection's client
// references in AN order, its versions, the current time and recovery
// generation; then, each under the folder's lock for its own write, the
// sources (AN -> client reference and admission digest), the scope
// (endpoint text, hospital, billing mode), the equipment pin and the
// evidence of every admission that has a binding. Sends nothing. The first
// failure ends the call as Journal with its kind (create_run's error
// unchanged); what was written stays, and every call makes a new folder.
// `progress` is told of the evidence store as it goes (store_run_evidence).
// `on_created`, when given, runs as soon as the folder exists, before
// anything else is written into it (the caller claims the folder there, so
// that no sweep of folders whose reservation was never sent removes it
// under the store); its failure ends the call as Journal with its kind.
using RunCreated = std::function<Result<void, storage::JournalError>(const journal::RunJournal& run)>;
Result<ServiceRun, ServiceError> open_saved_run(QuotedSelection selection, const std::filesystem::path& journal_root,
                                                platform::FileSystem& fs = platform::real_file_system(),
                                                const journal::StoreProgress& progress = {},
                                                const RunCreated& on_created = {});

}  // namespace kavrin::service
