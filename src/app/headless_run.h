// The headless run: one linear job over a folder of claim tables on the
// calling thread. It checks the --out path and the local files, reads and
// checks the tables, loads the grouper, builds the admission records, runs
// the analysis (the mock engines in mock mode, else the service stage it is
// given), follows the workers' events, hands out the results JSON, saves
// the session, checks the mock gates, exports with --export and reports
// what ticking every non-lowering proposal would give. Progress and errors go to `err` in English, one line each; `out`
// receives only the results JSON. Nothing is asked: every decision comes
// from the command line and the data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/run_pool.h"
#include "app/command_line.h"
#include "equipment/catalog_bundle.h"
#include "grouper/grouper_pack.h"
#include "grouper/grouper_tables.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "records/record.h"

namespace kavrin::app {

// Exit codes of the headless run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // gate missed, export or results output failed
inline constexpr int kExitUnusable = 2; // local files, table set or grouper pack unusable
inline constexpr int kExitService = 4;  // the service stage refused or failed
inline constexpr int kExitIncomplete = 5;

// The started analysis of a service run with the run's equipment pin.
struct ServiceRunStart {
  analysis::RunHandle run;
  equipment::CatalogPin pin;
  // Asked once every thread of the run has ended: a line that ends the run
  // with kExitService, printed last as "service: <line>" (the service
  // suspended the run, the disk was full, say), or none. Kept until the
  // run's end, it holds what the stage must hold that long (the claims of
  // the claim set and of the run). May be empty.
  std::function<std::optional<std::string>()> finish;
  // The creation key of the run the analysis works on (a rule restart's
  // replacement key), for the way to go on when the run ends incomplete.
  std::optional<std::string> creation_key;
  // Called once the run is over when it left nothing to continue (every
  // admission of the run complete, no stop): the claim set's mark of an
  // unfinished run goes. May be empty.
  std::function<void()> left_nothing_to_continue;
};

// Why the service stage did not start a run: a message the run prints as
// "service: <message>", or none when the stage printed its own line.
struct ServiceRefusal {
  std::optional<std::string> message;
};

// The source files of the claim set being read, by table kind.
using ClaimSources = std::map<std::string, std::filesystem::path>;

// The service stage of a run outside mock mode: given the options, the
// claim set's source files, the records, the requested worker count, the
// shared grouper tables and code table and the log stream, it starts the
// billed analysis or refuses.
using HeadlessServiceStage = std::function<Result<ServiceRunStart, ServiceRefusal>(
    const ArgList& args, const ClaimSources& sources, std::vector<records::Record> records,
    std::uint64_t requested_workers,
    std::shared_ptr<const grouper::GrouperTables> tables, std::shared_ptr<const grouper::CodeTable> codes,
    std::ostream& err)>;

inline constexpr std::string_view kMsgServiceNotBuilt = "the analysis service is not part of this build";

// A stage that refuses every run with kMsgServiceNotBuilt before any
// request: for hosts that are built without the service (kavrin itself has
// headless_service_stage).
HeadlessServiceStage service_not_built();

struct HeadlessOptions {
  // Passed to the table reader unchanged: a folder, a ZIP or a table file.
  std::string folder;
  bool mock = false;
  std::uint64_t requested_workers = kDefaultWorkerCount;
  // The results file (--out): a finished file replaces an existing one
  // whole, never in place.
  std::optional<std::string> out_path;
  // Carries the writes of the results file, the session and the export;
  // null: the real file system (tests fail its steps).
  platform::FileSystem* fs = nullptr;
};

// Why the results file `out_path` (--out, as given) cannot be used, found
// before any work and without opening it: none when it can. Refused are an
// empty path, a folder, anything but a regular file or /dev/null (a FIFO,
// a socket, a device: "--out <path> is a FIFO; name a regular file or
// /dev/null"), a file inside the per-user folder or the protection key's
// folder (links followed: the results would replace a session, a journal
// or the key), a file in /proc or /sys, a file named as a claim table,
// existing or new (IPD.txt, ipd2567.DBF; by its own name or the name a
// link leads to: "--out <path> is a claim table; name another file"), and a file
// whose folder is missing or cannot be written ("--out <path>: cannot
// write into <folder>: <system text>").
std::optional<std::string> out_path_refusal(const std::string& out_path);

// Runs the job and returns the process exit code (0, 1, 2, 4 or 5). `args`
// holds the command-line options after the program's name (read for
// --export and by the service stage); `env` supplies KAVRIN_PACK. The
// per-user folder is the process's.
//
// The results are handed out (--out, then standard output) as soon as the
// analysis has ended, before the session is saved and the export is made,
// so that neither can cost them; the lines of those steps and the
// "complete" line follow in their usual order.
//
// Admissions that the record building refuses (its data limits) count as
// admissions without a complete result: they are in the "complete" line's
// total, mark the saved session partial and make the code 5. A set without
// any admission, a path that is no folder, ZIP archive or table, and an
// --out path naming a file of the set being read end the run with 2 before
// the grouper is loaded and before anything is written; so does an --out
// path that out_path_refusal refuses, before the local files are looked at.
int run_headless(const HeadlessOptions& options, const ArgList& args, const EnvLookup& env, std::ostream& out,
                 std::ostream& err, const HeadlessServiceStage& service);

}  // namespace kavrin::app
