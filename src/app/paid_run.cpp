/*
 * Guards a paid run at both ends. Before and during a run, PaidRunClaims gathers file locks, first
 * for the claim set and then for run folders, and a lock that cannot be had becomes a
 * PaidRunRefusal. When a saved run is taken up or the workers have ended, the service's standing
 * or a full disk becomes a RunStop. Both values carry just a kind and its details; separate
 * functions turn them into an English line or a Thai message from the constants below, so wording
 * stays out of the control flow.
 */
#include "app/paid_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "journal/run_claim.h"
#include "journal/run_folders.h"
#include "journal/timestamp.h"
#include "storage/journal_dir.h"
#include "journal/run_metadata.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"
#include "protocol/service_enums.h"
#include "service/run_control.h"
#include "service/run_preparation.h"
#include "sessions/session_store.h"

namespace kavrin::app {

namespace {

using service::ServiceError;
using storage::JournalError;

// The `journal` default is a filler for SetInUse and RunInUse: both text functions read that field
// only for the Journal kind.
Err<PaidRunRefusal> refused(PaidRunRefusal::Kind kind, std::string key = {},
                            JournalError journal = JournalError::SaveFailed) {
  return err(PaidRunRefusal{kind, std::move(key), journal});
}

// These go through fmt::runtime, so the compiler does not check the placeholders. Their number and
// order must match the arguments in refusal_line and stop_line: kLineDiskFullRun, for one, takes
// the folder, then the key twice.
constexpr std::string_view kLineSetInUse = "another kavrin process is analysing this claim set";
constexpr std::string_view kLineRunInUse = "run {} is in use by another kavrin process";
constexpr std::string_view kLineSuspended =
    "run {} is suspended: its lease lapsed, and the service released the credits it had not debited; continue it "
    "with --resume-run {} --resume-released --accept-charges";
constexpr std::string_view kLineCannotContinue =
    "run {} cannot continue: its lease lapsed and it is suspended with no admission left to resume; the service "
    "released the credits it had not debited, and the run is closed";
constexpr std::string_view kLineCannotContinueCloseLater =
    "run {} cannot continue: its lease lapsed and it is suspended with no admission left to resume; the service "
    "released the credits it had not debited, and its close is sent again at the next start";
constexpr std::string_view kLineDiskFullRun =
    "no space left on the disk of {}: run {} stopped where it was and keeps what it did; free some space, then "
    "continue it with --resume-run {} --accept-charges";
constexpr std::string_view kLineDiskFullNoRun =
    "no space left on the disk of {}: nothing was reserved; free some space, then start the run again";

// Only the two disk-full titles hold a placeholder, for the folder; stop_message copies the other
// Thai texts unformatted.
constexpr std::string_view kTitleSetInUse = "มีโปรแกรม kavrin อีกตัวหนึ่งกำลังวิเคราะห์ข้อมูลชุดนี้อยู่";
constexpr std::string_view kTitleRunInUse = "งานนี้กำลังทำอยู่ในโปรแกรม kavrin อีกตัวหนึ่ง";
// Promises that no request was sent and no credit used, so it fits only a claim tried before the
// first request.
constexpr std::string_view kAdviceInUse = "รอให้งานนั้นเสร็จก่อน แล้วลองใหม่ ยังไม่ได้ส่งคำขอและยังไม่ได้ใช้เครดิต";
constexpr std::string_view kTitleSuspended =
    "งานหยุดกลางคัน เพราะเวลาจองงานกับเซิร์ฟเวอร์หมดลง เซิร์ฟเวอร์คืนเครดิตที่ยังไม่ได้หักแล้ว";
constexpr std::string_view kAdviceSuspended = "กด วิเคราะห์ต่อ เพื่อจองเครดิตเหล่านั้นอีกครั้งและทำต่อ";
constexpr std::string_view kTitleCannotContinue =
    "เวลาจองงานกับเซิร์ฟเวอร์หมดลง และไม่เหลือผู้ป่วยที่ทำต่อได้ เซิร์ฟเวอร์คืนเครดิตที่ยังไม่ได้หักแล้ว";
constexpr std::string_view kAdviceClosed = "ปิดงานนี้แล้ว ยังเปิดดูผลที่บันทึกไว้ได้";
constexpr std::string_view kAdviceCloseLater = "จะส่งคำขอปิดงานอีกครั้งเมื่อเปิดโปรแกรมครั้งถัดไป ยังเปิดดูผลที่บันทึกไว้ได้";
constexpr std::string_view kTitleDiskFull = "พื้นที่ในเครื่องเต็ม งานหยุดที่ {} ผลที่ทำแล้วยังอยู่ครบ";
constexpr std::string_view kAdviceDiskFullRun = "เพิ่มพื้นที่ว่าง แล้วกด วิเคราะห์ต่อ งานเดิมไม่ถูกหักเครดิตซ้ำ";
constexpr std::string_view kTitleDiskFullNoRun = "พื้นที่ในเครื่องเต็ม บันทึกข้อมูลงานที่ {} ไม่ได้";
constexpr std::string_view kAdviceDiskFullNoRun = "ยังไม่ได้จองเครดิต เพิ่มพื้นที่ว่าง แล้วลองใหม่";

}  // namespace

Result<void, PaidRunRefusal> PaidRunClaims::add_run(const std::filesystem::path& folder,
                                                    std::string_view creation_key) {
  auto claim = journal::try_claim_run(folder);
  if (!claim) {
    // Success with no lock kept: held() does not grow, so a successful return alone does not prove
    // that the folder is claimed.
    if (claim.error() == JournalError::NotFound) return {};
    return refused(PaidRunRefusal::Kind::Journal, {}, claim.error());
  }
  // The outer result says whether the attempt worked, the inner optional whether the lock was
  // obtained; an empty one means another holder.
  if (!*claim) return refused(PaidRunRefusal::Kind::RunInUse, std::string(creation_key));
  keep(std::move(**claim));
  return {};
}

// Locks are only ever added, so each lasts as long as this object. The mutex covers just the list;
// the file locking itself is done before it is taken.
void PaidRunClaims::keep(platform::FileLock lock) {
  std::lock_guard guard(mu_);
  locks_.push_back(std::move(lock));
}

std::size_t PaidRunClaims::held() const {
  std::lock_guard guard(mu_);
  return locks_.size();
}

Result<void, PaidRunRefusal> PaidRunClaims::add_set(const std::filesystem::path& data_dir,
                                                    std::string_view fingerprint) {
  // Only a fingerprint (hexadecimal digits) ever names a lock file, so no
  // text can name a path outside the folder.
  if (fingerprint.empty() || fingerprint.size() > 128 ||
      fingerprint.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    // Upper case is refused as well: "ab12" leads to ab12.lock while "AB12" ends here, so one
    // fingerprint cannot be spelled as two different lock files.
    return refused(PaidRunRefusal::Kind::Journal, {}, JournalError::Invalid);
  }
  const std::filesystem::path folder = data_dir / kSetClaimsFolder;
  // The folder has to exist before a lock file can be created in it.
  if (auto made = platform::create_private_dirs(folder); !made) {
    return refused(PaidRunRefusal::Kind::Journal, {}, storage::write_failure(made.error()));
  }
  auto lock = platform::try_lock_file(folder / (std::string(fingerprint) + ".lock"));
  if (!lock) return refused(PaidRunRefusal::Kind::Journal, {}, storage::write_failure(lock.error()));
  if (!*lock) return refused(PaidRunRefusal::Kind::SetInUse);
  keep(std::move(**lock));
  return {};
}

Result<std::shared_ptr<PaidRunClaims>, PaidRunRefusal> claim_paid_set(const std::filesystem::path& data_dir,
                                                                    std::string_view fingerprint) {
  // Shared because the type can be neither copied nor moved, and several holders may need the
  // locks to last. If add_set refuses, the early return drops the object, so no caller gets claims
  // that lack the set's lock.
  auto claims = std::make_shared<PaidRunClaims>();
  KAVRIN_TRY(claims->add_set(data_dir, fingerprint));
  return claims;
}

Result<std::shared_ptr<PaidRunClaims>, PaidRunRefusal> claim_paid_set(std::string_view fingerprint) {
  const std::optional<std::filesystem::path> base = platform::user_data_dir();
  if (!base) return refused(PaidRunRefusal::Kind::Journal, {}, JournalError::StoreUnavailable);
  return claim_paid_set(*base, fingerprint);
}

std::string refusal_line(const PaidRunRefusal& refusal) {
  switch (refusal.kind) {
    case PaidRunRefusal::Kind::SetInUse: return std::string(kLineSetInUse);
    case PaidRunRefusal::Kind::RunInUse: return fmt::format(fmt::runtime(kLineRunInUse), refusal.creation_key);
    // Leaves the switch for the journal text below; a kind added without its own case would end up
    // there too.
    case PaidRunRefusal::Kind::Journal: break;
  }
  return std::string(storage::journal_error_text(refusal.journal));
}

service::UserMessage refusal_message(const PaidRunRefusal& refusal) {
  switch (refusal.kind) {
    case PaidRunRefusal::Kind::SetInUse:
      return {std::string(kTitleSetInUse), std::string(kAdviceInUse), std::nullopt};
    case PaidRunRefusal::Kind::RunInUse:
      return {std::string(kTitleRunInUse), std::string(kAdviceInUse), refusal.creation_key};
    case PaidRunRefusal::Kind::Journal: break;
  }
  return service::service_error_message(ServiceError::from_journal(refusal.journal));
}

service::RunCreated claim_created_run(PaidRunClaims& claims) {
  return [&claims](const journal::RunJournal& run) -> Result<void, JournalError> {
    // The folder's name serves as the creation key. It would matter only in the RunInUse text,
    // which this hook cannot pass on: its error type is a bare JournalError, hence the mapping
    // below.
    if (auto held = claims.add_run(run.folder, run.folder.filename().string()); !held) {
      return err(held.error().kind == PaidRunRefusal::Kind::Journal ? held.error().journal : JournalError::SaveFailed);
    }
    return {};
  };
}

std::vector<std::string> sweep_unreserved_runs() {
  auto journals = storage::request_journals_dir();
  // An unavailable folder gives the same empty list as a sweep that removed nothing.
  if (!journals) return {};
  return journal::sweep_unreserved_runs(*journals, journal::now_unix_seconds());
}

// With five results of which two are incomplete, and a saved complete match for one of those two,
// that one is replaced, the other stays incomplete and 1 is returned.
std::size_t keep_complete_results(std::vector<records::AnalysisResult>& results,
                                  const std::map<std::string, std::filesystem::path>& sources) {
  const auto complete = [](const records::AnalysisResult& r) { return r.llm_failed_passes == 0 && !r.grouper_failed; };
  // Spares reading the saved session when there is nothing to improve.
  if (std::all_of(results.begin(), results.end(), complete)) return 0;
  std::optional<sessions::SavedSession> saved = sessions::load_current_session(sources);
  if (!saved) return 0;
  // Holds views and pointers into saved->results, so `saved` must stay alive and unchanged until
  // the loop below ends. For a repeated `an`, emplace keeps the first complete result.
  std::map<std::string_view, const records::AnalysisResult*> by_an;
  for (const records::AnalysisResult& r : saved->results) {
    if (complete(r)) by_an.emplace(r.record.an, &r);
  }
  std::size_t kept = 0;
  for (records::AnalysisResult& r : results) {
    if (complete(r)) continue;
    auto it = by_an.find(r.record.an);
    // The same `an` is not enough: if the record or the analysis versions have changed, the saved
    // result answers a different question and the incomplete one stays.
    if (it == by_an.end() || it->second->record != r.record || it->second->analysis_versions != r.analysis_versions) {
      continue;
    }
    r = it->second->clone();
    ++kept;
  }
  return kept;
}

bool is_disk_full(JournalError e) { return e == JournalError::NoSpace; }

bool is_disk_full(const ServiceError& e) {
  // The kind is tested first, so a NoSpace value sitting in an error of another kind does not
  // count.
  return e.kind == ServiceError::Kind::Journal && is_disk_full(e.journal);
}

// More than a query: for a suspended run with nothing resumable it also sends a close. Callers
// must therefore be ready for the run to be over when it returns.
Result<std::optional<RunStop>, ServiceError> suspension_of(const service::ServiceClient& client,
                                                          const journal::RunJournal& run) {
  const service::RunStanding standing = KAVRIN_TRY(service::fetch_run_standing(client, run.folder));
  if (standing.state != protocol::RunState::suspended) return std::optional<RunStop>();
  auto meta = journal::read_run_metadata(run.folder);
  if (!meta) return err(ServiceError::from_journal(meta.error()));
  RunStop stop{RunStop::Kind::Suspended, meta->creation_key, run.folder};
  // With 3 resumable admissions the run is left as it is and reported as Suspended; with 0 control
  // goes on to the close.
  if (standing.resumable > 0) return std::optional<RunStop>(std::move(stop));
  // Nothing can be taken back into the run: it is closed now, so that the
  // service settles it instead of leaving it suspended.
  auto prepared = service::prepare_close_request(run.folder, /*cancel=*/false);
  // The close is sent only if its request could be prepared. Failure of either step is folded into
  // the stop's kind instead of being returned as an error.
  const bool closed = prepared && service::send_close(client, run, prepared->request.operation_key);
  stop.kind = closed ? RunStop::Kind::CannotContinue : RunStop::Kind::CannotContinueCloseLater;
  return std::optional<RunStop>(std::move(stop));
}

Result<std::optional<RunStop>, ServiceError> settle_suspension(const service::ServiceRun& run, bool resume_released) {
  // Must come before the standing is asked for, so that the answer reflects the resume. If the
  // resume fails, the function returns its error here and suspension_of, which might close the
  // run, is not reached.
  if (resume_released) KAVRIN_TRY(service::resume_run(run));
  return suspension_of(run.client, run.journal);
}

bool may_be_suspended(const analysis::RemoteEngine& engine) {
  if (engine.suspension_seen.load()) return true;
  // A cancel counts only while no halt is recorded, because a halt already explains why the
  // workers stopped. Cancel set and halt set gives false; cancel set alone gives true.
  return engine.cancel->load(std::memory_order_acquire) && !engine.journal.halt->get();
}

std::optional<RunStop> stop_of_ended_run(const analysis::RemoteEngine& engine) {
  // Checked before the service is involved: a full disk is known locally and takes precedence over
  // a possible suspension.
  if (engine.out_of_space.load()) {
    auto meta = journal::read_run_metadata(engine.journal.folder);
    // Unreadable metadata leaves the key empty, which makes stop_line and stop_message choose
    // their texts for a run that reserved nothing.
    return RunStop{RunStop::Kind::DiskFull, meta ? meta->creation_key : std::string(), engine.journal.folder};
  }
  if (!may_be_suspended(engine)) return std::nullopt;
  auto stop = suspension_of(engine.client, engine.journal);
  // The error is dropped here, so the caller cannot tell a failed request from a run that is not
  // suspended.
  if (!stop) return std::nullopt;
  return std::move(stop).value();
}

std::string stop_line(const RunStop& stop) {
  const std::string& key = stop.creation_key;
  switch (stop.kind) {
    case RunStop::Kind::Suspended: return fmt::format(fmt::runtime(kLineSuspended), key, key);
    case RunStop::Kind::CannotContinue: return fmt::format(fmt::runtime(kLineCannotContinue), key);
    case RunStop::Kind::CannotContinueCloseLater: return fmt::format(fmt::runtime(kLineCannotContinueCloseLater), key);
    case RunStop::Kind::DiskFull: break;
  }
  const std::string folder = platform::display_path(stop.folder);
  // For DiskFull the empty key is the only sign that no run existed yet, so it selects the text
  // without a resume command.
  if (key.empty()) return fmt::format(fmt::runtime(kLineDiskFullNoRun), folder);
  return fmt::format(fmt::runtime(kLineDiskFullRun), folder, key, key);
}

service::UserMessage stop_message(const RunStop& stop) {
  // Serves twice: as the message's detail, and below as the test for which disk-full text applies.
  std::optional<std::string> key;
  if (!stop.creation_key.empty()) key = stop.creation_key;
  switch (stop.kind) {
    case RunStop::Kind::Suspended: return {std::string(kTitleSuspended), std::string(kAdviceSuspended), key};
    case RunStop::Kind::CannotContinue: return {std::string(kTitleCannotContinue), std::string(kAdviceClosed), key};
    case RunStop::Kind::CannotContinueCloseLater:
      return {std::string(kTitleCannotContinue), std::string(kAdviceCloseLater), key};
    case RunStop::Kind::DiskFull: break;
  }
  const std::string folder = platform::display_path(stop.folder);
  if (!key) {
    return {fmt::format(fmt::runtime(kTitleDiskFullNoRun), folder), std::string(kAdviceDiskFullNoRun), key};
  }
  return {fmt::format(fmt::runtime(kTitleDiskFull), folder), std::string(kAdviceDiskFullRun), key};
}

}  // namespace kavrin::app
