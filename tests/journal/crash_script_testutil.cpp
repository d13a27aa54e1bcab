/*
 * Lays out one run's life as pairs of functions: one performs a journal operation through the
 * given file system, the other reads the run folder to tell whether its effect is there. The steps
 * meet only through fixed keys in the folder: 10 for the pass, 20 for its recovery, 11 for the
 * renewal and 12 for the close. A request has to be saved before a later step records its job,
 * links a recovery to it or acknowledges it, so the order counts.
 */
#include "journal/crash_script_testutil.h"

#include <optional>

#include "journal/control_index.h"
#include "journal/journal_testutil.h"
#include "journal/recovery_chain.h"
#include "journal/run_folders.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"

namespace kavrin::journal::testing {

namespace {

template <class R>
bool step_ok(const R& r) {
  return r.ok();
}

}  // namespace

// The helpers are captured by copy because the returned functions outlive this call; references to
// folder and saved would dangle.
std::vector<ScriptStep> journal_script() {
  auto folder = [](const std::filesystem::path& dir) { return dir / id("idk_", 1); };
  auto saved = [](const std::filesystem::path& f, std::uint64_t key) {
    return read_saved_operation(f, id("idk_", key));
  };
  return {
      {"create run",
       [](const std::filesystem::path& dir, platform::FileSystem& fs) {
         // An existing run counts as success, so a repeat does not create it again. The other
         // steps leave a repeat to the journal operation they call.
         if (open_run(dir, id("idk_", 1))) return true;
         return step_ok(create_run(dir, {id("ref_", 1), id("ref_", 2)}, versions(), kCreatedAt, kGeneration,
                                   id("idk_", 1), std::nullopt, fs));
       },
       [](const std::filesystem::path& f) { return step_ok(open_run(f.parent_path(), id("idk_", 1))); }},
      {"record sources",
       [=](const std::filesystem::path& dir, platform::FileSystem& fs) {
         return step_ok(update_run_refs(folder(dir), JournalEnv::sources(), fs));
       },
       [](const std::filesystem::path& f) { return read_run_metadata(f)->sources == JournalEnv::sources(); }},
      {"record reservation",
       [=](const std::filesystem::path& dir, platform::FileSystem& fs) {
         return step_ok(record_reserved_run(folder(dir), id("run_", 1), JournalEnv::analysis_ids(), kDeadline,
                                            versions(), fs));
       },
       [](const std::filesystem::path& f) { return read_run_metadata(f)->run_id == id("run_", 1); }},
      {"save pass",
       [=](const std::filesystem::path& dir, platform::FileSystem& fs) {
         return step_ok(save_request_locked(folder(dir), pass_request(10, 1), fs));
       },
       [=](const std::filesystem::path& f) { return step_ok(saved(f, 10)); }},
      {"record pass job",
       [=](const std::filesystem::path& dir, platform::FileSystem& fs) {
         return step_ok(record_job_id(folder(dir), id("idk_", 10), id("job_", 1), fs));
       },
       [=](const std::filesystem::path& f) { return saved(f, 10)->job_id == id("job_", 1); }},
      {"link recovery",
       [=](const std::filesystem::path& dir, platform::FileSystem& fs) {
         auto r = save_recovery_request(folder(dir), id("idk_", 10), recovery_request(20, 1), fs);
         // A result naming another key counts as failure. The check looks for the link in pass 10,
         // so a saved request 20 that the pass does not point to is not yet a finished step.
         return r && r->operation_key == id("idk_", 20);
       },
       [=](const std::filesystem::path& f) { return saved(f, 10)->next_recovery == id("idk_", 20); }},
      {"record recovery job",
       [=](const std::filesystem::path& dir, platform::FileSystem& fs) {
         return step_ok(record_job_id(folder(dir), id("idk_", 20), id("job_", 2), fs));
       },
       [=](const std::filesystem::path& f) { return saved(f, 20)->job_id == id("job_", 2); }},
      {"save renew",
       [=](const std::filesystem::path& dir, platform::FileSystem& fs) {
         return step_ok(
             save_request_locked(folder(dir), control_request(OperationKind::Renew, 11, id("run_", 1)), fs));
       },
       [=](const std::filesystem::path& f) { return step_ok(saved(f, 11)); }},
      {"acknowledge renew",
       [=](const std::filesystem::path& dir, platform::FileSystem& fs) {
         // The check turns a failed read into false, so an unreadable acknowledgement counts as
         // not done.
         return step_ok(write_ack(folder(dir), id("idk_", 11), fs));
       },
       [](const std::filesystem::path& f) { return read_ack(f, id("idk_", 11)).value_or(false); }},
      {"save close",
       [=](const std::filesystem::path& dir, platform::FileSystem& fs) {
         return step_ok(
             save_request_locked(folder(dir), control_request(OperationKind::Close, 12, id("run_", 1)), fs));
       },
       [=](const std::filesystem::path& f) { return step_ok(saved(f, 12)); }},
      {"acknowledge close",
       [=](const std::filesystem::path& dir, platform::FileSystem& fs) {
         return step_ok(write_ack(folder(dir), id("idk_", 12), fs));
       },
       [](const std::filesystem::path& f) { return read_ack(f, id("idk_", 12)).value_or(false); }},
      {"index controls",
       [=](const std::filesystem::path& dir, platform::FileSystem& fs) {
         // Comes last, when both controls are saved and acknowledged. Its check asks only whether
         // the index file exists, not what it lists.
         return step_ok(update_control_index(folder(dir), fs));
       },
       [](const std::filesystem::path& f) { return std::filesystem::exists(f / kControlIndexName); }},
  };
}

// Built with the same arguments as the script's save steps, so a change to one has to be made in
// the other. Job ids, acknowledgements and the recovery link are recorded by separate steps and
// are not given here.
std::map<std::string, SavedRequest> journal_script_requests() {
  return {{id("idk_", 10), pass_request(10, 1)},
          {id("idk_", 20), recovery_request(20, 1)},
          {id("idk_", 11), control_request(OperationKind::Renew, 11, id("run_", 1))},
          {id("idk_", 12), control_request(OperationKind::Close, 12, id("run_", 1))}};
}

}  // namespace kavrin::journal::testing
