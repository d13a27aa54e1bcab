// service_reserve_driver: the child of the crash tests of a run's journal,
// its reservation, its close and its reconciliation, killed by SIGKILL and
// started again.
//
//   open <journal dir> <endpoint> <kill at>  quote two admissions, open the
//       run's journal, dying by SIGKILL at the <kill at>th rename (0: never);
//       prints "key <creation key>" when the journal is open.
//   open-reserve <journal dir> <endpoint>    the same without dying, then
//       reserves; prints "key ..." before sending and "run <run_id>" after.
//   reserve <journal dir> <endpoint> <key>   reserves the stored run again.
//   close <journal dir> <endpoint> <key>     journals a close of the stored
//       run, prints "close <operation key>", then sends it.
//   reconcile <journal dir> <endpoint> <run_id> <kill at>  reconciles the
//       run, dying by SIGKILL at the <kill at>th rename (0: never); prints
//       "key <creation key>" of the discovered folder.
//   fetch <journal dir> <endpoint> <key> <operation key> <kill at>
//       fetches the operation's job result, dying by SIGKILL at the
//       <kill at>th rename (0: never); prints "result <job_id>".
//   open-outdated <journal dir> <endpoint>   quotes the two admissions,
//       then opens and reserves their run under an older rule version than
//       the service's; prints "key <creation key>".
//   start-run <journal dir> <endpoint> <key> <kill at>  prepares the stored
//       run for the two admissions and starts it (restarting it under the
//       service's versions when needed), dying by SIGKILL at the <kill at>th
//       rename (0: never); prints "run <folder name> <run_id>".
//
// Exit 0 on success, 3 with the error on standard error otherwise.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "equipment/embedded_catalog.h"
#include "journal/case_evidence.h"
#include "journal/run_folders.h"
#include "journal/run_metadata.h"
#include "platform/file_system.h"
#include "service/curl_transport.h"
#include "service/job_result.h"
#include "service/analysis_preparation.h"
#include "service/quote.h"
#include "service/reconcile.h"
#include "service/reservation.h"
#include "service/run_control.h"
#include "service/run_preparation.h"
#include "service/saved_run.h"

namespace {

using namespace kavrin;

// Dies by SIGKILL at its Nth rename (either kind); the writes before it
// are complete, as they would be at a power cut after their fsync.
class KillAtRename : public platform::FileSystem {
 public:
  explicit KillAtRename(long kill_at) : kill_at_(kill_at) {}
  Result<void, platform::FsError> rename(const std::filesystem::path& a, const std::filesystem::path& b) override {
    due();
    return FileSystem::rename(a, b);
  }
  Result<void, platform::FsError> rename_no_replace(const std::filesystem::path& a,
                                                    const std::filesystem::path& b) override {
    due();
    return FileSystem::rename_no_replace(a, b);
  }

 private:
  void due() {
    if (++calls_ == kill_at_) ::raise(SIGKILL);
  }
  long kill_at_;
  long calls_ = 0;
};

int failed(const char* step, const service::ServiceError& e) {
  std::fprintf(stderr, "%s: %s\n", step, service::describe_service_error(e).c_str());
  return 3;
}

std::optional<service::ServiceClient> client_for(const std::string& endpoint) {
  const std::string token = "tok_" + std::string(26, '0') + "." + std::string(52, '0');
  auto credentials = service::validate_service_credentials(endpoint, token);
  if (!credentials) return std::nullopt;
  auto client = service::create_test_client(std::move(credentials).value(), {});
  if (!client) return std::nullopt;
  return std::move(client).value();
}

records::Record admission(std::string an) {
  records::Record r;
  r.an = std::move(an);
  r.hn = "HN0099887";
  r.los = 3;
  r.diagnoses = {{"J189", 1, std::nullopt}, {"E119", 2, std::nullopt}};
  r.drugs = {{"D1", "Ceftriaxone", 120.0}};
  r.services = {{"2", "1001", 1.0, 300.0, std::nullopt}};
  return r;
}

Result<grouper::GroupOutcome, std::string> fixed_grouping(const records::Record&) {
  grouper::GroupOutcome o;
  o.drg = "04103";
  o.rw = 1.25;
  o.adjrw = 1.5;
  o.valid = true;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3) return 2;
  const std::string& mode = args[0];
  const std::filesystem::path journal_dir = args[1];
  service::HttpGlobalInit http;
  auto client = client_for(args[2]);
  if (!client) return 2;

  if (mode == "reserve") {
    if (args.size() != 4) return 2;
    auto run = journal::open_run(journal_dir, args[3]);
    if (!run) return failed("open", service::ServiceError::from_journal(run.error()));
    auto reserved = service::reserve_run(*client, *run);
    if (!reserved) return failed("reserve", reserved.error());
    std::printf("run %s\n", reserved->run_id.c_str());
    return 0;
  }
  if (mode == "close") {
    if (args.size() != 4) return 2;
    auto run = journal::open_run(journal_dir, args[3]);
    if (!run) return failed("open", service::ServiceError::from_journal(run.error()));
    auto saved = service::prepare_close_request(run->folder, false);
    if (!saved) return failed("prepare", saved.error());
    std::printf("close %s\n", saved->request.operation_key.c_str());
    std::fflush(stdout);
    auto closed = service::send_close(*client, *run, saved->request.operation_key);
    if (!closed) return failed("close", closed.error());
    return 0;
  }
  if (mode == "reconcile") {
    if (args.size() != 5) return 2;
    KillAtRename fs(std::strtol(args[4].c_str(), nullptr, 10));
    auto run = service::reconcile_run(*client, journal_dir, args[3], fs);
    if (!run) return failed("reconcile", run.error());
    std::printf("key %s\n", run->folder.filename().c_str());
    return 0;
  }
  if (mode == "fetch") {
    if (args.size() != 6) return 2;
    auto run = journal::open_run(journal_dir, args[3]);
    if (!run) return failed("open", service::ServiceError::from_journal(run.error()));
    KillAtRename fs(std::strtol(args[5].c_str(), nullptr, 10));
    auto result = service::fetch_job_result(*client, run->folder, args[4], fs);
    if (!result) return failed("fetch", result.error());
    std::printf("result %s\n", result->job_id.c_str());
    return 0;
  }

  grouper::CodeTable codes;
  codes.dc_levels.insert_or_assign("0410", std::vector<std::uint32_t>{0, 1, 3});
  const std::vector<records::Record> records = {admission("A1"), admission("A2")};
  if (mode == "start-run") {
    if (args.size() != 5) return 2;
    KillAtRename fs(std::strtol(args[4].c_str(), nullptr, 10));
    auto prepared = service::prepare_run_analysis(*client, journal_dir, args[3], records, fixed_grouping, codes);
    if (!prepared) return failed("prepare", prepared.error());
    auto run = service::start_run(std::move(prepared).value(), journal_dir, fs);
    if (!run) return failed("start", run.error());
    auto meta = journal::read_run_metadata(run->journal.folder);
    if (!meta || !meta->run_id) return 3;
    std::printf("run %s %s\n", run->journal.folder.filename().c_str(), meta->run_id->c_str());
    return 0;
  }
  if (mode == "open-outdated") {
    auto selection =
        service::quote_selection(*client, records, fixed_grouping, codes, equipment::embedded_catalog_pin());
    if (!selection) return failed("quote", selection.error());
    selection->quote.versions.rule = "rules-6.3.0";
    auto evidence =
        journal::prepare_case_evidence(records, fixed_grouping, codes, selection->quote.versions, std::nullopt);
    if (!evidence) return failed("evidence", service::ServiceError::from_journal(evidence.error()));
    selection->evidence = std::move(evidence).value();
    auto run = service::open_saved_run(std::move(selection).value(), journal_dir);
    if (!run) return failed("open", run.error());
    auto reserved = service::reserve_run(run->client, run->journal);
    if (!reserved) return failed("reserve", reserved.error());
    std::printf("key %s\n", run->journal.folder.filename().c_str());
    return 0;
  }
  if (mode != "open" && mode != "open-reserve") return 2;
  auto selection =
      service::quote_selection(*client, records, fixed_grouping, codes, equipment::embedded_catalog_pin());
  if (!selection) return failed("quote", selection.error());
  KillAtRename fs(mode == "open" && args.size() == 4 ? std::strtol(args[3].c_str(), nullptr, 10) : 0);
  auto run = service::open_saved_run(std::move(selection).value(), journal_dir, fs);
  if (!run) return failed("open", run.error());
  std::printf("key %s\n", run->journal.folder.filename().c_str());
  std::fflush(stdout);
  if (mode == "open") return 0;
  auto reserved = service::reserve_run(run->client, run->journal);
  if (!reserved) return failed("reserve", reserved.error());
  std::printf("run %s\n", reserved->run_id.c_str());
  return 0;
}
