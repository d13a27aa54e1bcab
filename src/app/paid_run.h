// The rules of a paid run that both front ends keep, each in one place: the
// claims that let one process at a time work on a claim set and on a run,
// and the ways a run ends that can go on later (its lease lapsed, the disk
// was full). Each operation returns what happened; the headless run says it
// in English, the window in Thai, with the sayings kept here side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/remote_engine.h"
#include "journal/run_journal.h"
#include "platform/file_lock.h"
#include "platform/result.h"
#include "records/analysis_result.h"
#include "service/saved_run.h"
#include "service/service_client.h"
#include "service/service_error.h"
#include "service/user_message.h"
#include "storage/journal_error.h"

namespace kavrin::app {

// The folder of the per-user folder that holds one lock file per claim set
// (beside request-journals: a claim is no journal of a run).
inline constexpr std::string_view kSetClaimsFolder = "set-claims";

// Why a paid run may not start or go on here.
struct PaidRunRefusal {
  enum class Kind : std::uint8_t {
    SetInUse = 0,  // another process works on a run of this claim set
    RunInUse = 1,  // another process works on this run
    Journal = 2,   // the claim could not be taken (`journal`)
  };
  Kind kind = Kind::Journal;
  std::string creation_key;  // RunInUse
  storage::JournalError journal = storage::JournalError::SaveFailed;
};

// What one process holds while it works on a paid run: the claim of its
// claim set and of each run folder it took up (a rule restart adds the
// replacement's). Claims are exclusive non-waiting locks that go with the
// process, so a killed one leaves none behind; they are released when the
// last holder of this value lets it go. Thread-safe.
class PaidRunClaims {
 public:
  PaidRunClaims() = default;
  PaidRunClaims(const PaidRunClaims&) = delete;
  PaidRunClaims& operator=(const PaidRunClaims&) = delete;

  // Claims the claim set whose source fingerprint is `fingerprint`
  // (set-claims/<fingerprint>.lock in the per-user folder `data_dir`):
  // SetInUse while another process holds it. Creates the folder and the
  // lock file when needed.
  Result<void, PaidRunRefusal> add_set(const std::filesystem::path& data_dir, std::string_view fingerprint);
  // Claims the run folder `folder` of `creation_key`: RunInUse when another
  // process (or another claim in this one) holds it. A folder that is not
  // there adds nothing: the run's own opening says so.
  Result<void, PaidRunRefusal> add_run(const std::filesystem::path& folder, std::string_view creation_key);
  // Keeps `lock`, the claim of a run folder taken elsewhere.
  void keep(platform::FileLock lock);
  std::size_t held() const;

 private:
  mutable std::mutex mu_;
  std::vector<platform::FileLock> locks_;
};

// The hook that claims a new run folder into `claims` as soon as it exists
// (reserve_quoted_run's on_created); `claims` must outlive the call it is
// given to. Another holder of the new folder is SaveFailed.
service::RunCreated claim_created_run(PaidRunClaims& claims);

// New claims holding the claim set of `fingerprint` (add_set), taken
// before anything of a paid run is sent; sends nothing.
Result<std::shared_ptr<PaidRunClaims>, PaidRunRefusal> claim_paid_set(const std::filesystem::path& data_dir,
                                                                    std::string_view fingerprint);
// The same in the process's per-user folder (none: StoreUnavailable).
Result<std::shared_ptr<PaidRunClaims>, PaidRunRefusal> claim_paid_set(std::string_view fingerprint);

// The sayings of a refusal: "another kavrin process is analysing this claim
// set", "run <key> is in use by another kavrin process", else the journal
// kind's text; in the window a Thai title and advice (detail: the key).
std::string refusal_line(const PaidRunRefusal& refusal);
service::UserMessage refusal_message(const PaidRunRefusal& refusal);

// How a paid run ended when it can go on, or cannot though it looks as if.
struct RunStop {
  enum class Kind : std::uint8_t {
    // The lease lapsed; the service released the credits it had not
    // debited; a resume reserves them again.
    Suspended = 0,
    // The lease lapsed with nothing left to resume: the run was closed.
    CannotContinue = 1,
    // As CannotContinue, but the close failed and is sent at the next start.
    CannotContinueCloseLater = 2,
    // A write found no room on the disk: the run stopped where it was.
    DiskFull = 3,
  };
  Kind kind = Kind::Suspended;
  // Empty for a DiskFull before the run had its key.
  std::string creation_key;
  // DiskFull: the folder that had no room.
  std::filesystem::path folder;

  friend bool operator==(const RunStop&, const RunStop&) = default;
};

// At the start of either front end: removes the run folders (and staging
// folders) of stores that were killed or failed before their reservation
// was sent and that no live process holds (journal::sweep_unreserved_runs);
// nothing is sent. Returns the names removed.
std::vector<std::string> sweep_unreserved_runs();

// A continued run never makes a result worse: where an admission of
// `results` came back without a complete result (a repeated exchange
// failed) while the claim set's saved session holds a complete one for the
// very same admission record under the same analysis versions, that one is
// kept in its place. Returns how many were kept. Reads the saved session
// of `sources`; changes nothing else.
std::size_t keep_complete_results(std::vector<records::AnalysisResult>& results,
                                  const std::map<std::string, std::filesystem::path>& sources);

// True for a journal failure that found no room on the disk.
bool is_disk_full(const service::ServiceError& e);
bool is_disk_full(storage::JournalError e);

// Asks the service how `run` stands. A suspended run with admissions to
// resume is Suspended; one with none is closed at once (CannotContinue, or
// CannotContinueCloseLater when the close failed and stays journaled). A
// run that is not suspended: none.
Result<std::optional<RunStop>, service::ServiceError> suspension_of(const service::ServiceClient& client,
                                                                   const journal::RunJournal& run);

// A saved run just taken up: with `resume_released` the admissions the
// service released undebited are reserved again first; then a run still
// suspended stops here, before any pass, with its stop.
Result<std::optional<RunStop>, service::ServiceError> settle_suspension(const service::ServiceRun& run,
                                                                       bool resume_released);

// The stop of a service run whose workers have all ended, from its engine:
// DiskFull when a write of the run found no room; otherwise, when the
// workers were stopped (not by a halt) and the service may have suspended
// the run, suspension_of. A failed status request gives none.
std::optional<RunStop> stop_of_ended_run(const analysis::RemoteEngine& engine);

// True when the engine saw what may be a suspension, so that asking the
// service is worth a request (the window asks on a task of its own).
bool may_be_suspended(const analysis::RemoteEngine& engine);

// The sayings of a stop: one English line for the headless run (printed as
// "service: <line>"), whose resume command is the way to go on; a Thai
// title and advice for the window, whose "วิเคราะห์ต่อ" is.
std::string stop_line(const RunStop& stop);
service::UserMessage stop_message(const RunStop& stop);

}  // namespace kavrin::app
