#include "app/headless_run.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "analysis/mock_cases.h"
#include "analysis/mock_engines.h"
#include "app/internal/say.h"
#include "app/local_storage.h"
#include "app/paid_run.h"
#include "app/run_rules.h"
#include "checks/approved_outcome.h"
#include "checks/grouper_regrouper.h"
#include "checks/proposal_conflicts.h"
#include "equipment/embedded_catalog.h"
#include "exports/export_archive.h"
#include "ingest/claim_fields.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "ingest/table_kinds.h"
#include "platform/plain_file.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"
#include "sessions/results_output.h"
#include "sessions/session_store.h"

namespace kavrin::app {

namespace {

using internal::say;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) {
    if (!joined.empty()) joined += ", ";
    joined += p;
  }
  return joined;
}

// The IPD admissions, each once in row order, whose HN has no PAT row.
std::vector<std::string> admissions_without_patient(const ingest::FileSet& set) {
  std::set<std::string, std::less<>> patients;
  for (const ingest::TableRow& row : set.table_rows("PAT")) {
    std::string_view hn = trim(ingest::row_field(row, "HN"));
    if (!hn.empty()) patients.emplace(hn);
  }
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> missing;
  for (const ingest::TableRow& row : set.table_rows("IPD")) {
    std::string_view an = trim(ingest::row_field(row, "AN"));
    if (an.empty() || !seen.emplace(an).second) continue;
    std::string_view hn = trim(ingest::row_field(row, "HN"));
    if (patients.empty() || !patients.contains(hn)) missing.emplace_back(an);
  }
  return missing;
}

void report_record_building(const ingest::RecordSet& built, std::ostream& err) {
  for (const std::string& an : built.duplicate_ans) say(err, fmt::format("duplicate AN {}: kept the first row only", an));
  for (const auto& [an, reason] : built.skipped) say(err, fmt::format("AN={}: admission refused: {}", an, reason));
  for (const auto& [an, codes] : built.unrecognized_procedures) {
    say(err, fmt::format("AN={}: dropped non-ICD-9 OPER value(s): {}", an, join(codes)));
  }
}

// The incomplete admissions the end of a run lists by AN.
constexpr std::size_t kListedIncomplete = 20;

// Prints every event until Finished (or the channel closes); returns the
// ANs of the admissions that ended without a complete result, in the order
// they ended.
std::vector<std::string> follow_run(analysis::RunHandle& run, std::ostream& err) {
  std::uint64_t finished = 0;
  std::vector<std::string> incomplete;
  while (std::optional<analysis::WorkerEvent> event = run.events.recv()) {
    if (const auto* done = std::get_if<analysis::WorkerEvent::Done>(&event->value)) {
      ++finished;
      if (done->incomplete) {
        incomplete.push_back(done->an);
        say(err, fmt::format("{}/{} AN={}: incomplete: {}", finished, run.total, done->an, *done->incomplete));
      } else if (done->not_grouped) {
        say(err, fmt::format("{}/{} AN={} not grouped: {}", finished, run.total, done->an, *done->not_grouped));
      } else {
        say(err, fmt::format("{}/{} AN={} suggestions={} best={:+.4f}", finished, run.total, done->an,
                             done->suggestions, done->best_delta));
      }
    } else if (const auto* failed = std::get_if<analysis::WorkerEvent::Failed>(&event->value)) {
      ++finished;
      incomplete.push_back(failed->an);
      say(err, fmt::format("{}/{} AN={} failed: {}", finished, run.total, failed->an, failed->reason));
    } else if (const auto* status = std::get_if<analysis::WorkerEvent::Status>(&event->value)) {
      say(err, fmt::format("service: {}", status->text));
    } else {
      break;
    }
  }
  return incomplete;
}

// Every admission of the run without a complete result: those that ended
// so, in the order they ended, then those that never started or whose
// result never arrived (a run stopped by a full disk or a lapsed lease),
// in admission order. `admissions` are the ANs the run was given.
std::vector<std::string> without_complete_result(const std::vector<std::string>& ended_incomplete,
                                                 const std::vector<std::string>& admissions,
                                                 const std::vector<records::AnalysisResult>& results) {
  std::set<std::string, std::less<>> settled;
  for (const records::AnalysisResult& r : results) {
    if (sessions::is_complete(r)) settled.insert(r.record.an);
  }
  std::vector<std::string> listed;
  for (const std::vector<std::string>* ans : {&ended_incomplete, &admissions}) {
    for (const std::string& an : *ans) {
      if (settled.insert(an).second) listed.push_back(an);
    }
  }
  return listed;
}

// "incomplete: N admission(s) without a complete result: AN, AN, ..." with
// the first kListedIncomplete ANs.
std::string incomplete_line(const std::vector<std::string>& ans) {
  std::vector<std::string> listed(ans.begin(), ans.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min(ans.size(), kListedIncomplete)));
  return fmt::format("incomplete: {} admission(s) without a complete result: {}{}", ans.size(), join(listed),
                     ans.size() > kListedIncomplete ? fmt::format(" (the first {})", kListedIncomplete) : "");
}

// The admissions not grouped that the end of a run lists by AN.
constexpr std::size_t kListedNotGrouped = 20;

// "not grouped: N admission(s): AN (cause), AN (cause), ..." with the first
// kListedNotGrouped results, in result order, that have no baseline
// grouping, each with the cause its result holds; none when every
// admission was grouped.
std::optional<std::string> not_grouped_line(const std::vector<records::AnalysisResult>& results) {
  std::vector<std::string> listed;
  std::size_t count = 0;
  for (const records::AnalysisResult& r : results) {
    if (r.baseline_valid) continue;
    if (++count > kListedNotGrouped) continue;
    // A result saved before the cause was kept has none.
    listed.push_back(fmt::format("{} ({})", r.record.an, r.grouper_error.empty() ? "no baseline DRG" : r.grouper_error));
  }
  if (count == 0) return std::nullopt;
  return fmt::format("not grouped: {} admission(s): {}{}", count, join(listed),
                     count > kListedNotGrouped ? fmt::format(" (the first {})", kListedNotGrouped) : "");
}

// Every proposal of every result.
checks::PairSet every_cell(const std::vector<records::AnalysisResult>& results) {
  checks::PairSet cells;
  for (std::uint64_t row = 0; row < results.size(); ++row) {
    for (std::uint64_t i = 0; i < results[row].suggestions.size(); ++i) cells.emplace(row, i);
  }
  return cells;
}

// What ticking every proposal that does not lower the AdjRW would give; it
// changes nothing.
std::string tick_all_line(const std::vector<records::AnalysisResult>& results,
                          const grouper::GrouperTables& tables) {
  checks::PairSet ticks;
  for (const auto& [row, index] : every_cell(results)) {
    // A delta that is not a number is not ticked (the comparison is false).
    if (results[row].suggestions[index].delta_adjrw >= 0.0) ticks.emplace(row, index);
  }
  const checks::PairSet shown = checks::resolve_selection(results);
  const std::uint64_t lowering = static_cast<std::uint64_t>(std::count_if(
      shown.begin(), shown.end(), [&](const auto& cell) { return results[cell.first].suggestions[cell.second].delta_adjrw < 0.0; }));
  const checks::GrouperRegrouper regrouper(tables);
  const double delta = checks::approved_outcome(&regrouper, results, ticks);
  return fmt::format("tick-all: rows={} delta_adjrw={:+.4f} (lowering rows shown, not ticked: {})",
                     shown.size() - lowering, delta, lowering);
}

// True when `out_path` names, links followed, the very file (device and
// inode) of the path the set was read from (a ZIP archive or a table file)
// or of one of its tables: replacing it would destroy what was read.
bool out_names_claim_set_file(const ingest::FileSet& set, const std::string& named, const std::string& out_path) {
  struct stat out;
  if (::stat(out_path.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return false;
  auto same_file = [&out](const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
  };
  if (same_file(named)) return true;
  return std::any_of(set.sources.begin(), set.sources.end(), [&](const auto& source) { return same_file(source.second); });
}

// Whether `path` is `folder` or lies inside it, component by component.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [stop, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  // A trailing separator of the folder leaves an empty last component.
  return stop == folder.end() || (std::next(stop) == folder.end() && stop->empty());
}

constexpr std::string_view kMsgOutNotAFile = "--out {} is {}; name a regular file or /dev/null";

// What a file that is no regular file and no folder is, for a refusal.
std::string_view special_file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// "/proc" or "/sys" when `path` (resolved) lies in one of the kernel's
// folders, by its name or by the file system it is on.
std::optional<std::string_view> kernel_folder(const std::filesystem::path& path) {
  for (std::string_view folder : {"/proc", "/sys"}) {
    if (is_within(path, std::filesystem::path(folder))) return folder;
  }
  struct statfs fs;
  // The file, or the folder it would be made in.
  if (::statfs(path.c_str(), &fs) != 0 && ::statfs(path.parent_path().c_str(), &fs) != 0) return std::nullopt;
  if (fs.f_type == PROC_SUPER_MAGIC) return "/proc";
  if (fs.f_type == SYSFS_MAGIC) return "/sys";
  return std::nullopt;
}

// `path` with its links and dots resolved as far as it exists.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path.lexically_normal();
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

}  // namespace

std::optional<std::string> out_path_refusal(const std::string& out_path) {
  if (out_path.empty()) return std::string("--out needs a file name");
  struct stat st;
  const bool exists = ::stat(out_path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fmt::format("--out {} is a folder; name a file", out_path);
  // Only stat: opening a FIFO to look at it could wait forever.
  if (exists && !S_ISREG(st.st_mode) && !platform::is_null_device(st)) {
    return fmt::format(fmt::runtime(kMsgOutNotAFile), out_path, special_file_kind(st.st_mode));
  }
  // The file a write replaces, links followed (write_results_file replaces
  // what a link names).
  const std::filesystem::path target = resolved(out_path);
  for (const std::optional<std::filesystem::path>& own : {platform::user_data_dir(), platform::user_config_dir()}) {
    if (!own) continue;
    const std::filesystem::path folder = resolved(*own);
    if (is_within(target, folder))
      return fmt::format("--out {} is inside Kavrin's own folder {}; choose a file outside it", out_path,
                         platform::display_path(folder));
  }
  if (exists && !S_ISREG(st.st_mode)) return std::nullopt;  // the null device
  // The kernel's own files look like files; what they take is no results
  // document.
  if (std::optional<std::string_view> kernel = kernel_folder(target)) {
    return fmt::format(fmt::runtime(kMsgOutNotAFile), out_path, fmt::format("in {}", *kernel));
  }
  // Results written over a table of any claim set (the one being read, or
  // another the path names by slip) would destroy it, and a new file named
  // as a table would join the claim set of its folder at its next read; a
  // link is judged by both names.
  if (ingest::recognize_table_kind(out_path) || ingest::recognize_table_kind(target)) {
    return fmt::format("--out {} is a claim table; name another file", out_path);
  }
  const std::filesystem::path folder = target.parent_path();
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return fmt::format("--out {}: cannot write into {}: {}", out_path, platform::display_path(folder),
                       std::strerror(errno));
  return std::nullopt;
}

HeadlessServiceStage service_not_built() {
  return [](const ArgList&, const ClaimSources&, std::vector<records::Record>, std::uint64_t,
            std::shared_ptr<const grouper::GrouperTables>,
            std::shared_ptr<const grouper::CodeTable>, std::ostream&) -> Result<ServiceRunStart, ServiceRefusal> {
    return Err{ServiceRefusal{std::string(kMsgServiceNotBuilt)}};
  };
}

int run_headless(const HeadlessOptions& options, const ArgList& args, const EnvLookup& env, std::ostream& out,
                 std::ostream& err, const HeadlessServiceStage& service) {
  // Before anything is read or written: a run, paid or not, never ends
  // without the file its results were asked for.
  if (options.out_path) {
    if (std::optional<std::string> refusal = out_path_refusal(*options.out_path)) {
      say(err, *refusal);
      return kExitUnusable;
    }
  }
  const LocalStorageCheck storage_check = check_local_storage();
  for (const LocalStorageNote& note : storage_check.notes) say(err, note.english);
  if (storage_check.refusal) {
    say(err, storage_check.refusal->english);
    return kExitUnusable;
  }

  // Opening a FIFO or a device could wait forever, and it would only read
  // as a set with every table missing.
  if (ingest::is_special_file(options.folder)) {
    say(err, fmt::format("{}: not a folder, ZIP archive or claim table", options.folder));
    return kExitUnusable;
  }

  ingest::FileSet set{ingest::IngestLimits{}};
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(options.folder, budget);
  set.note_unjoined_rows();
  for (const ingest::SetNote& note : set.all_notes()) say(err, note.english);
  // After an error of the set (an archive that could not be opened, two
  // exports) the tables it did not read are not missing: its error says why.
  if (std::vector<std::string> missing = set.missing_required(); !missing.empty() && !set.error) {
    say(err, fmt::format("missing files: {}", join(missing)));
  }
  for (const auto& [kind, message] : set.errors()) {
    // The set's own error names what it is about itself.
    if (kind == ingest::kSetErrorLabel)
      say(err, message);
    else
      say(err, fmt::format("unreadable required file {}: {}", kind, message));
  }
  if (!set.is_ready()) return kExitUnusable;

  // Both refused before anything is written or any credit is asked for.
  if (options.out_path && out_names_claim_set_file(set, options.folder, *options.out_path)) {
    say(err, fmt::format("--out {} is a file of the claim set being read", *options.out_path));
    return kExitUnusable;
  }
  if (!ingest::has_admissions(set)) {
    say(err, fmt::format("no in-patient admissions found in {}", options.folder));
    return kExitUnusable;
  }

  if (std::vector<std::string> orphans = admissions_without_patient(set); !orphans.empty()) {
    say(err, fmt::format("no PAT row for {} admission(s): {}", orphans.size(), join(orphans)));
  }

  const auto pack_started = std::chrono::steady_clock::now();
  const std::optional<std::string> pack_path = env("KAVRIN_PACK");
  auto loaded = grouper::load_grouper_pack_from(pack_path ? pack_path->c_str() : nullptr);
  if (!loaded) {
    say(err, fmt::format("grouper: {}", loaded.error().message));
    return kExitUnusable;
  }
  auto tables = std::make_shared<const grouper::GrouperTables>(std::move(loaded).value());
  auto codes = std::make_shared<const grouper::CodeTable>(grouper::collect_pack_codes(*tables));
  say(err, fmt::format("grouper ready in {:.1f}s",
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - pack_started).count()));
  if (grouper::built_from_demo_tables(*tables)) say(err, grouper::kDemoTablesNotice);

  ingest::RecordSet built = ingest::build_records(set, *codes);
  say(err, fmt::format("loaded {} records from {}", built.records.size(), options.folder));
  // The pool takes at most 500 workers, so a larger request means the same.
  const auto requested = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(options.requested_workers, std::numeric_limits<std::uint32_t>::max()));
  say(err, fmt::format("workers: build_default={} requested={} actual={}", kDefaultWorkerCount,
                       options.requested_workers, analysis::worker_count(requested, built.records.size())));
  report_record_building(built, err);

  // Admissions the record building refused have no result: they count in
  // the run's total, so the run can never read as complete without them.
  const std::uint64_t refused = built.skipped.size();

  std::vector<std::string> run_admissions_ans;
  run_admissions_ans.reserve(built.records.size());
  for (const records::Record& record : built.records) run_admissions_ans.push_back(record.an);

  const bool mock_set = options.mock && analysis::is_mock_case_set(set);
  std::optional<analysis::RunHandle> run;
  equipment::CatalogPin pin;
  std::function<std::optional<std::string>()> finish_service_run;
  std::function<void()> left_nothing_to_continue;
  std::optional<std::string> run_key;
  if (built.records.empty()) {
    // Every admission was refused: nothing is analysed, and nothing is
    // quoted or reserved at the service.
    pin = equipment::embedded_catalog_pin();
  } else if (options.mock) {
    std::shared_ptr<const analysis::AnalysisEngine> engine;
    if (mock_set) {
      engine = std::make_shared<const analysis::MockCaseEngine>();
    } else {
      engine = std::make_shared<const analysis::FixedMockEngine>();
    }
    auto started = analysis::run_analysis_workers(std::move(built.records), requested, tables, codes, engine, nullptr);
    if (!started) {
      say(err, fmt::format("analysis: {}", started.error()));
      return kExitIncomplete;
    }
    run.emplace(std::move(started).value());
    pin = equipment::embedded_catalog_pin();
  } else {
    auto started = service(args, set.sources, std::move(built.records), options.requested_workers, tables, codes, err);
    if (!started) {
      if (started.error().message) say(err, fmt::format("service: {}", *started.error().message));
      return kExitService;
    }
    run.emplace(std::move(started->run));
    pin = std::move(started->pin);
    finish_service_run = std::move(started->finish);
    left_nothing_to_continue = std::move(started->left_nothing_to_continue);
    run_key = std::move(started->creation_key);
  }

  std::vector<records::AnalysisResult> results;
  std::uint64_t run_admissions = 0;
  bool cancelled = false;
  std::vector<std::string> incomplete_ans;
  if (run) {
    incomplete_ans = follow_run(*run, err);
    run->join();
    results = run->collect_results();
    run_admissions = run->total;
    cancelled = run->cancel->load(std::memory_order_acquire);
  }
  // A take-up never leaves an admission worse than the set's saved
  // session had it.
  if (run_key && has_flag(args, "--resume-run")) {
    if (const std::size_t kept = keep_complete_results(results, set.sources); kept > 0) {
      say(err, fmt::format("kept {} complete result(s) of the saved session that this take-up could not repeat", kept));
    }
  }
  // Asked at once, so that what it settles at the service is settled
  // before the outputs; its line comes last.
  const std::optional<std::string> service_stop = finish_service_run ? finish_service_run() : std::nullopt;
  const RunTally tally = tally_run(run_admissions, refused, results.size(), cancelled);
  const std::uint64_t total = tally.total;
  const bool incomplete = tally.partial;
  if (run) incomplete_ans = without_complete_result(incomplete_ans, run_admissions_ans, results);
  if (!incomplete_ans.empty()) say(err, incomplete_line(incomplete_ans));
  if (std::optional<std::string> line = not_grouped_line(results)) say(err, *line);
  // How to go on: the service's stop says it; a paid run that ended with
  // admissions left to finish is taken up with its key.
  const std::optional<std::string> way_forward =
      service_stop ? std::optional<std::string>(fmt::format("service: {}", *service_stop))
      : run_key && (incomplete || !incomplete_ans.empty())
          ? std::optional<std::string>(fmt::format("run {} is incomplete; continue it with --resume-run {}", *run_key,
                                                   *run_key))
          : std::nullopt;
  // Admissions the record building refused leave the run nothing of
  // theirs to continue.
  if (left_nothing_to_continue && !service_stop && !tally.run_incomplete && incomplete_ans.empty()) {
    left_nothing_to_continue();
  }

  platform::FileSystem& fs = options.fs != nullptr ? *options.fs : platform::real_file_system();
  std::optional<std::vector<analysis::GateOutcome>> gates;
  if (mock_set) gates = analysis::check_mock_gates(results);
  const bool gates_detected =
      !gates || std::all_of(gates->begin(), gates->end(), [](const auto& g) { return g.detected; });
  // The results go out first: whatever happens to the session save or the
  // export afterwards (a full or read-only per-user folder), the run's
  // results are on standard output and in --out. A missed mock gate hands
  // out none.
  bool results_out = true;
  if (gates_detected) {
    results_out = sessions::hand_out_results(sessions::print_results_pretty(results), options.out_path, out, err, fs);
  }

  const sessions::SaveRequest request{set.sources, {results, {}, {}, options.mock, incomplete, total}, &pin};
  if (std::optional<std::filesystem::path> saved = sessions::save_session(request, err, fs)) {
    say(err, fmt::format("session saved: {}", platform::display_path(*saved)));
  } else {
    say(err, "session not saved");
  }

  if (gates) {
    for (const std::string& line : analysis::mock_gate_report(*gates)) say(err, line);
    if (!gates_detected) return kExitFailed;
  }

  if (has_flag(args, "--export")) {
    const checks::PairSet cells = every_cell(results);
    const std::set<std::string, std::less<>> no_stay_fixes;
    const exports::ExportInputs inputs{.source_files = set.sources,
                                       .results = results,
                                       .ticks = cells,
                                       .stay_fixes = no_stay_fixes,
                                       .codes = *codes,
                                       .mock = options.mock,
                                       .cancelled = incomplete,
                                       .tables = tables.get(),
                                       .catalog = pin,
                                       .reader_text = {},
                                       .fs = options.fs};
    auto exported = exports::export_results(inputs);
    if (!exported) {
      say(err, fmt::format("export: {}", exported.error().alternate()));
      if (way_forward) say(err, *way_forward);
      return kExitFailed;
    }
    say(err, fmt::format("exported {} change(s)", exported->applied_count));
    say(err, fmt::format("zip: {}", platform::display_path(exported->zip_path)));
    say(err, fmt::format("xlsx: {}", platform::display_path(exported->summary_path)));
    say(err, fmt::format("pdf: {}", exported->report_path ? platform::display_path(*exported->report_path)
                                                          : std::string("(none: nothing written)")));
  }

  say(err, tick_all_line(results, *tables));

  const sessions::ResultsOutput completion{.admissions = total, .out_path = options.out_path, .partial = incomplete};
  const int code = results_out ? sessions::report_completion(results, completion, err) : sessions::kExitFailed;
  // After the "complete" line, which is printed unless the results could
  // not be handed out.
  if (refused > 0 && code != sessions::kExitFailed) {
    say(err, fmt::format("refused over the data limits: {} admission(s); split the export into smaller sets", refused));
  }
  if (way_forward) say(err, *way_forward);
  if (service_stop) return kExitService;
  return code;
}

}  // namespace kavrin::app
