// kavrin-dev rewrite and export: the claim-table rewrite of an analysed
// claim set (the rewritten IDX table and applied_changes.txt), and a whole
// export into the per-user folder.
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "equipment/embedded_catalog.h"
#include "exports/claim_rewrite.h"
#include "exports/export_archive.h"
#include "exports/source_check.h"
#include "exports/staging_folder.h"
#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "platform/plain_file.h"
#include "platform/utf8.h"
#include "results_file.h"
#include "ticks_option.h"

namespace kavrin::dev {
namespace {

// Runs the claim-table rewrite or a whole export from command-line words. parse_args sorts the
// words into ArchiveArgs, load turns those into a Loaded with the claim files, results, ticks and
// code table, and rewrite or export_claims passes its parts on as ExportInputs. The inputs hold a
// pointer into Loaded's tables, so the Loaded value has to stay alive until the exports call
// returns. rewrite works in a staging folder and prints the outcome, while export_claims prints
// where the finished files are.
struct ArchiveArgs {
  std::vector<std::string> claim_paths;
  std::string results_path;
  std::string ticks;
  std::string stay_fixes;
  bool mock = false;
};

// <claim paths...> <results.json> with --ticks (required), and --stay-fixes
// and --mock where `full` allows them.
Result<ArchiveArgs, std::string> parse_args(Args args, bool full, std::string_view usage) {
  ArchiveArgs out;
  std::vector<std::string> words;
  bool ticks_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that takes a value needs a word after it. As the last word, --ticks falls through
    // to the unknown-option error, and so does --stay-fixes when full is false.
    if ((a == "--ticks" || (full && a == "--stay-fixes")) && i + 1 < args.size()) {
      (a == "--ticks" ? out.ticks : out.stay_fixes) = args[++i];
      // Records that the option was present, not that it held anything: --ticks with an empty
      // value is accepted and gives an empty set.
      ticks_given = ticks_given || a == "--ticks";
    } else if (full && a == "--mock") {
      out.mock = true;
    } else if (a.starts_with("--")) {
      return Err{fmt::format("unknown option {}\n{}", a, usage)};
    } else {
      words.push_back(a);
    }
  }
  // Two plain words are the least that works, one claim path and the results file. The last word
  // is always the results file: for "a b r.json" the claim paths are a and b.
  if (words.size() < 2 || !ticks_given) return Err{std::string(usage)};
  out.results_path = words.back();
  words.pop_back();
  out.claim_paths = std::move(words);
  return out;
}

// The claim set as the analysis read it, the results, the ticks, and the
// pack's code table (an empty one without a pack, as the window has before
// its pack is ready).
struct Loaded {
  ingest::FileSet files;
  std::vector<records::AnalysisResult> results;
  checks::PairSet ticks;
  std::set<std::string, std::less<>> stay_fixes;
  // Empty when no pack could be loaded; the commands then pass a null tables pointer.
  std::optional<grouper::GrouperTables> tables;
  grouper::CodeTable codes;
};

// Fills Loaded step by step. Unreadable claim files, a bad results file or a malformed tick end it
// through KAVRIN_TRY with that error, but a pack that does not load is only reported.
Result<Loaded, std::string> load(const ArchiveArgs& a) {
  Loaded out;
  // Read as a dropped set is read: an export needs no table the claim does
  // not have, only every table it has.
  std::uint64_t budget = out.files.limits.max_entries;
  // The same budget variable goes into each call instead of a fresh one per path, so that the
  // entry limit applies to the claim set as a whole.
  for (const std::string& path : a.claim_paths) out.files.add_path(path, budget);
  KAVRIN_TRY(exports::check_source_readable(out.files));
  out.results = KAVRIN_TRY(read_results_file(a.results_path));
  out.ticks = KAVRIN_TRY(parse_ticks(a.ticks));
  out.stay_fixes = parse_stay_fix_keys(a.stay_fixes);
  if (auto pack = grouper::load_grouper_pack(); pack.ok()) {
    out.tables = std::move(pack).value();
    // Reads from out.tables because pack has just been moved from.
    out.codes = grouper::collect_pack_codes(*out.tables);
  } else {
    // Goes to standard error, which keeps standard output for the rewritten table or the export's
    // paths.
    std::cerr << "no grouper pack (" << pack.error().message << "); nothing is regrouped\n";
  }
  return out;
}

constexpr std::string_view kRewriteUsage = "usage: rewrite <claim paths...> <results.json> --ticks <row:index,...>";
constexpr std::string_view kExportUsage =
    "usage: export <claim paths...> <results.json> --ticks <row:index,...> [--stay-fixes <key,...>] [--mock]";

int rewrite(Args args) {
  auto parsed = parse_args(args, false, kRewriteUsage);
  if (!parsed) return fail(parsed.error());
  auto loaded = load(*parsed);
  if (!loaded) return fail(loaded.error());
  // The rewrite has no --stay-fixes option, since parse_args refuses it when full is false, so its
  // inputs get an empty set.
  const std::set<std::string, std::less<>> no_fixes;
  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  const exports::ExportInputs inputs{.source_files = loaded->files.sources,
                                     .results = loaded->results,
                                     .ticks = loaded->ticks,
                                     .stay_fixes = no_fixes,
                                     .codes = loaded->codes,
                                     .tables = loaded->tables ? &*loaded->tables : nullptr,
                                     .catalog = pin,
                                     .reader_text = {}};
  const std::optional<std::filesystem::path> root = exports::staging_root();
  if (!root) return fail(exports::no_user_folder_error().alternate());
  // Held like an export's, so a sweep of another process never takes it.
  auto staging = exports::StagingFolder::create(*root, "rewrite_" + exports::export_stamp(std::time(nullptr)));
  if (!staging) return fail(staging.error().alternate());

  // Failures below set code instead of returning, so that every branch leaves through the one
  // return at the end.
  int code = 0;
  // Each step runs only if the one before it succeeded. A name declared in an if condition stays
  // in scope in the later else branches, which is how the last branch can still use staged, audit
  // and idx.
  if (auto staged = exports::stage_and_rewrite_idx(staging->path(), inputs); !staged) {
    code = fail(staged.error().alternate());
  } else if (auto audit = staged->applied_changes.append(exports::audit_section(staged->results)); !audit) {
    // The audit section is appended before anything is printed, so the applied changes shown at
    // the end include it. A failure here therefore prints no part of the result.
    code = fail(audit.error().alternate());
  } else if (auto idx = platform::read_plain_file(staged->idx_path, 1ull << 28, platform::FollowLinks::No); !idx) {
    // Reached when the staged table cannot be read, which includes a file over the limit of 1 <<
    // 28 = 268435456 bytes.
    code = fail(platform::display_path(staged->idx_path) + ": " + idx.error().to_string());
  } else {
    std::cout << "== " << platform::display_path(staged->idx_path.filename()) << '\n' << *idx;
    // Adds a line break only if the table lacks one, so the next "==" heading starts on its own
    // line. The empty test comes first because back() is not allowed on an empty string.
    if (!idx->empty() && idx->back() != '\n') std::cout << '\n';
    std::cout << "== " << exports::kAppliedChangesFileName << '\n' << staged->applied_changes.text() << '\n';
  }
  return code;  // the staging folder goes with `staging`
}

// Takes the same path as rewrite up to the inputs, but parses with full set, so the stay fixes and
// the mock flag reach the export. It makes no staging folder itself; export_results does the whole
// job and returns the paths.
int export_claims(Args args) {
  auto parsed = parse_args(args, true, kExportUsage);
  if (!parsed) return fail(parsed.error());
  auto loaded = load(*parsed);
  if (!loaded) return fail(loaded.error());
  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  const exports::ExportInputs inputs{.source_files = loaded->files.sources,
                                     .results = loaded->results,
                                     .ticks = loaded->ticks,
                                     .stay_fixes = loaded->stay_fixes,
                                     .codes = loaded->codes,
                                     .mock = parsed->mock,
                                     .tables = loaded->tables ? &*loaded->tables : nullptr,
                                     .catalog = pin,
                                     .reader_text = {}};
  auto outcome = exports::export_results(inputs);
  if (!outcome) return fail(outcome.error().alternate());
  std::cout << fmt::format("exported {} change(s)\n", outcome->applied_count);
  std::cout << "zip: " << platform::display_path(outcome->zip_path) << '\n';
  std::cout << "xlsx: " << platform::display_path(outcome->summary_path) << '\n';
  // The report path is optional: an export without a PDF still counts as done and shows "-".
  std::cout << "pdf: " << (outcome->report_path ? platform::display_path(*outcome->report_path) : "-") << '\n';
  return 0;
}

const Registrar kRewrite{{"rewrite", "<claim paths...> <results.json> --ticks <row:index,...>",
                          "write the ticked proposals into a staged copy of the IDX table and print it with "
                          "applied_changes.txt (the source files are only read)",
                          &rewrite}};
const Registrar kExport{{"export",
                         "<claim paths...> <results.json> --ticks <row:index,...> [--stay-fixes <key,...>] [--mock]",
                         "a whole export into the per-user folder: prints the count and the zip, xlsx and pdf paths",
                         &export_claims}};

}  // namespace
}  // namespace kavrin::dev
