// The state of one run against the remote analysis service: its client,
// journal, version block and cases, and the bookkeeping of its pass jobs
// (the saved pass-request index, the progress table of every pass slot and
// two sets of slots). The pass-job steps work on it from many worker
// threads at once; the lease worker and the window ask it whether every
// pass of the run has reached a final state.
//
// Lock order (a lock is never taken while a later one in this list is held):
//   1. the result-slot lock of the run handle (outside this engine);
//   2. the slot-index lock (`slot_index`);
//   3. the run folder's journal.lock, taken with storage::lock_journal by
//      the journal calls made while a new pass request is journaled under
//      the slot-index lock;
//   4. the halt cell of the run (`journal.halt`).
// The progress lock, the lock of `run_closed_passes` and the lock of
// `recovery_attempts` are leaves: each is held for one lookup, update or
// copy, never together with another of the engine's locks (the progress
// lock is released before `recovery_attempts` is taken), never across a
// service request, a journal call or a wait. Nothing that can throw runs
// under any of them: entries are allocated before the lock is taken.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/analysis_engine.h"
#include "analysis/pass_error.h"
#include "analysis/saved_slot_index.h"
#include "evidence/evidence_binding.h"
#include "journal/run_journal.h"
#include "protocol/service_enums.h"
#include "records/versions.h"
#include "platform/result.h"
#include "service/saved_run.h"
#include "service/service_client.h"

namespace kavrin::analysis {

// One admission of the run: its analysis on the service, the admission
// digest recorded when the run was reserved, and its committed evidence.
struct RunCase {
  std::string analysis_id;    // anl_
  std::string source_sha256;  // 64 lowercase hexadecimal digits
  evidence::EvidenceBinding binding;

  friend bool operator==(const RunCase&, const RunCase&) = default;
};

// The latest known state of one pass slot. The values are fixed.
enum class PassStatus : std::uint8_t {
  ResultStored = 0,       // the result was downloaded or read back from the journal
  Open = 1,               // pending, or its fate is unknown
  Failed = 2,             // the job failed
  ResultUnavailable = 3,  // the job ended without a result
  RecoveryRequired = 4,   // the service asks for an explicit recovery
  Refused = 5,            // the service refused the pass
  Cancelled = 6,          // the run's cancel flag ended the wait
  Halted = 7,             // the service halted the run
  Ambiguous = 8,          // the saved requests need review, no stored result
};

// "ResultStored", "Open", ...: for logs, tests and the developer tool.
std::string_view pass_status_name(PassStatus status);

// The key of the progress table and of the two slot sets: the admission's
// AN, the slot kind's name and the slot index, ordered in that order by
// bytes and value.
struct PassKey {
  std::string an;
  std::string slot_kind;  // "base", "correction" or "auxiliary"
  std::uint32_t slot_index = 0;

  friend auto operator<=>(const PassKey&, const PassKey&) = default;
  friend bool operator==(const PassKey&, const PassKey&) = default;
};

PassKey pass_key(std::string_view an, std::uint32_t slot_index, bool is_correction);

struct PassProgress {
  std::string an;
  std::optional<std::string> operation_key;  // idk_ of the pass's saved request
  // As last reported by a job status of this slot; absent until one was read.
  std::optional<std::uint32_t> recoveries_remaining;
  std::uint32_t slot_index = 0;
  protocol::SlotKind slot_kind = protocol::SlotKind::base;
  std::optional<bool> debited;  // as last reported; absent until a status was read
  PassStatus status = PassStatus::Open;

  PassKey key() const;
  friend bool operator==(const PassProgress&, const PassProgress&) = default;
};

using ProgressMap = std::map<PassKey, PassProgress>;

// The progress table: one entry per pass slot worked on in this engine,
// created by its first write and replaced by every later one, never
// removed, kept in memory only. Thread-safe.
//
// A write that cannot be stored (its entry cannot be allocated) is lost;
// the table then remembers that it is incomplete, and a table with a lost
// write never counts as settled.
class ProgressTable {
 public:
  // Puts the entry under its key, replacing an earlier one. Never throws.
  void upsert(PassProgress entry) const noexcept;
  // Marks the table incomplete: a progress write was lost.
  void mark_lost() const noexcept;

  // Runs `read` on the entries under the lock and returns its value, or
  // none when a write was lost. `read` must not throw, send or wait.
  template <class Fn>
  auto read(Fn&& read) const noexcept -> std::optional<std::invoke_result_t<Fn, const ProgressMap&>> {
    static_assert(std::is_nothrow_invocable_v<Fn, const ProgressMap&>, "no throw under the progress lock");
    std::lock_guard lock(mu_);
    if (lost_) return std::nullopt;
    return read(static_cast<const ProgressMap&>(entries_));
  }

 private:
  mutable std::mutex mu_;
  mutable ProgressMap entries_;
  mutable bool lost_ = false;
};

// A set of pass slots that only grows. Readers get a snapshot that later
// inserts do not change, so no reader holds the lock longer than it takes
// to copy a pointer. Thread-safe.
class PassKeySet {
 public:
  // Adds the key; false when it was there already. A key that cannot be
  // allocated is not added (and false is returned). Never throws.
  bool insert(const PassKey& key) const noexcept;
  bool contains(const PassKey& key) const noexcept;
  std::shared_ptr<const std::set<PassKey>> snapshot() const noexcept;

 private:
  mutable std::mutex mu_;
  mutable std::shared_ptr<const std::set<PassKey>> keys_ = std::make_shared<const std::set<PassKey>>();
};

// The saved pass-request index of the run folder, absent until first
// needed, behind the slot-index lock. Thread-safe.
class SlotIndexCell {
 public:
  // Runs `use` on the index (absent until built) with the slot-index lock
  // held: one lookup or update, or a build with the journal work that goes
  // with it. The journal lock may be taken inside; no service request and
  // no wait. The lock is released when `use` returns or throws.
  template <class Fn>
  auto with(Fn&& use) const {
    std::lock_guard lock(mu_);
    return use(index_);
  }

 private:
  mutable std::mutex mu_;
  mutable std::optional<SavedSlotIndex> index_;
};

// The monotonic clock of the waits; tests give their own with the sleep.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// A sleep and a clock for an engine's pass-job waits, handed to a run
// start by tests and benchmarks; an empty member leaves the engine's real
// one. Both must be safe to call from every worker at once.
struct PassWaits {
  service::SleepFn sleep;
  MonotonicClock clock;
};

inline constexpr std::uint64_t kPollBudgetMs = 1'200'000;
inline constexpr std::uint32_t kMaxPolls = 300;

// The analysis engine of a run against the remote analysis service.
// Thread-safe: shared by every worker of the run, the lease worker and the
// window. The members without a lock of their own are set when the engine
// is made and only read afterwards; `cancel` is atomic; the others lock
// themselves (see the lock order above).
struct RemoteEngine final : AnalysisEngine {
  service::ServiceClient client;
  // The run folder and its shared halt cell (`journal.halt`).
  journal::RunJournal journal;
  // The run's version block from run.meta (a cloud-review block in an
  // opened engine).
  records::Versions run_versions;
  // The run's cancel flag, shared with the workers; raised here when the
  // service halts the run, never lowered.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // How the pass-job waits sleep and tell the time.
  service::SleepFn sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  // AN (ordered by bytes) -> its case.
  std::map<std::string, RunCase, std::less<>> cases;

  SlotIndexCell slot_index;
  ProgressTable progress;
  PassKeySet run_closed_passes;  // pass requests refused with run_closed
  PassKeySet recovery_attempts;
  // The slots holding any saved request; present only when the engine
  // continues a saved run.
  std::optional<std::set<SlotKey>> journaled_slots;
  // Raised, with the cancel flag, when a write of the run found no room on
  // the disk: the run stops where it is and goes on once there is room.
  mutable std::atomic<bool> out_of_space{false};
  // Raised when the service refused a request of the run because the run
  // is suspended (its lease lapsed).
  mutable std::atomic<bool> suspension_seen{false};
  std::uint64_t poll_budget_ms = kPollBudgetMs;
  std::uint32_t max_polls = kMaxPolls;
  bool continues_saved_run = false;

  explicit RemoteEngine(service::ServiceClient c) : client(std::move(c)) {}
  RemoteEngine(const RemoteEngine&) = delete;
  RemoteEngine& operator=(const RemoteEngine&) = delete;

  // The operations of the analysis engine. Every failure is the text of a
  // PassError; none throws on a bad reply or journal content.
  std::optional<records::Versions> versions() const override { return run_versions; }
  bool is_halted() const override;
  bool is_outside_run(std::string_view an) const override { return !cases.contains(an); }
  bool supports_passes() const override;
  // find_case_evidence, the binding loaded (RecordChanged), run_case_passes
  // on base slot `pass` with the proposal payload, check_pass_result.
  EngineResult<PassOutcome> run_pass(const records::Record& admission, std::uint32_t pass) const override;
  // finalize_case without proposals: its blocking findings and rule.
  EngineResult<BlockingFindings> case_blocking_findings(const records::Record& admission) const override;
  // finalize_case with the proposals: the kept positions in the reply's
  // order, and its rule.
  EngineResult<FinalizeOutcome> finalize_suggestions(const records::Record& admission,
                                                     const std::vector<records::Suggestion>& suggestions) const override;
  // A correction pass in correction slot `correction` for the seed of a drop
  // of base slot seed.origin.slot. Refused before anything is sent when the
  // admission or its binding fails as in run_pass, the base slot has no
  // stored result (NoUsableResult), or the seed's texts fail the outbound
  // guard ("egress guard: ..."). The answer must echo the seed in every
  // member (else Malformed).
  EngineResult<PassOutcome> filtered_correction(const records::Record& admission, std::uint32_t correction,
                                                const protocol::CorrectionSeedWire& seed) const override;
};

// Notes what a failed pass or finalize of the run means for the whole run
// (a full disk stops every worker) and returns the failure's text.
std::string note_pass_failure(const RemoteEngine& engine, const PassError& error);

// The correction outcome of `result` echoes `sent` in all eight members
// (origin, kind, codes, invalid references, reason and note).
bool echoes_seed(const protocol::Stage2Result& result, const protocol::CorrectionSeedWire& sent);

// Writes the slot's entry with this key and status, keeping the
// `recoveries_remaining` and `debited` of its earlier entry (both absent
// when there is none).
void record_pass_status(const RemoteEngine& engine, std::string_view an, std::uint32_t slot_index,
                        protocol::SlotKind slot_kind, std::optional<std::string> operation_key, PassStatus status);

// Puts the entry under its key in the progress table, replacing an earlier
// one.
void upsert_pass_progress(const RemoteEngine& engine, PassProgress entry);

// Writes exactly these values (the facts of a job status) as the slot's
// entry.
void store_pass_progress(const RemoteEngine& engine, std::string_view an, std::uint32_t slot_index,
                         bool is_correction, std::string_view operation_key, PassStatus status,
                         std::uint32_t recoveries_remaining, std::optional<bool> debited);

struct PassFacts {
  std::optional<bool> debited;
  std::optional<std::uint32_t> recoveries_remaining;
  friend bool operator==(const PassFacts&, const PassFacts&) = default;
};

// `debited` and `recoveries_remaining` of the slot's entry; both absent
// when the slot has none or the table lost a write.
PassFacts lookup_pass_progress(const RemoteEngine& engine, std::string_view an, std::uint32_t slot_index,
                               bool is_correction);

// The status of the slot's entry, if it has one (tests, developer tool).
std::optional<PassStatus> pass_status_of(const RemoteEngine& engine, const PassKey& key);

// True when every pass of the run has reached a final state, given the
// number of failed passes the collected results of the run count. Works on
// a snapshot and may see a slightly older state. A progress table that
// lost a write is never settled.
bool all_passes_settled(const RemoteEngine& engine, std::uint32_t expected_failures);

// The rule itself, on given entries and run_closed_passes.
bool passes_settled(const ProgressMap& entries, const std::set<PassKey>& run_closed,
                    std::uint32_t expected_failures) noexcept;

// Opens the engine of a prepared run (taken over), sharing the run's cancel
// flag. Every cross-check of the run folder and the prepared cases is made
// here, before any thread of the run is started; a refused run keeps
// nothing. In this order, every refusal a Service Journal error: run.meta
// read (its kind); no versions, an origin other than reservation, no run
// id, versions that are not the cloud-review block, no prepared cases or
// not as many as run.meta's sources (Mismatch); each case (AN order) in the
// sources with its client reference and admission digest (Mismatch); the
// committed evidence collected (its kind); each case's committed binding
// present (Damaged), equal to the case's own binding with no plain evidence
// text beside it, and an analysis id for its client reference (Mismatch);
// with `continues_saved_run`, the journaled slots (their failure).
Result<std::shared_ptr<RemoteEngine>, PassError> open_remote_engine(service::PreparedRun prepared,
                                                                    std::shared_ptr<std::atomic<bool>> cancel,
                                                                    bool continues_saved_run);

}  // namespace kavrin::analysis
