// kavrin-dev session key|save|show and history show: the data-set key of a
// set of claim tables, saving a list of results as the session of those
// tables, the current session of those tables (no patient fields), and the
// audit history of a data-set key. Everything lives in the per-user folder.
#include <fmt/format.h>

#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "equipment/embedded_catalog.h"
#include "ingest/file_set.h"
#include "platform/plain_file.h"
#include "platform/utf8.h"
#include "records/analysis_result.h"
#include "sessions/audit_history.h"
#include "sessions/session_store.h"
#include "storage/protected_file_format.h"

namespace kavrin::dev {
namespace {

// The source map of the claim tables found at `paths` (files or folders),
// as a loaded data set has it; a path that cannot be read is an error.
Result<sessions::SourceMap, std::string> sources_of(const std::vector<std::string>& paths) {
  // Refused here so that each command using these sources gets the same message for an empty list.
  if (paths.empty()) return err(std::string("no claim tables given"));
  const ingest::IngestLimits limits;
  ingest::FileSet set(limits);
  std::uint64_t budget = limits.max_entries;
  for (const auto& p : paths) {
    // Stored in the session as full paths, as the window stores them.
    std::error_code ec;
    // The error_code form does not throw when the path cannot be resolved; the path is then added
    // as it was typed.
    std::filesystem::path full = std::filesystem::absolute(p, ec);
    set.add_path(ec ? std::filesystem::path(p) : full, budget);
  }
  // Errors are looked at once, after all paths are added. Paths that were read but held no claim
  // table are a separate failure, so a caller never gets an empty source map.
  if (set.error) return err(*set.error);
  if (set.sources.empty()) return err(std::string("no claim table among the paths"));
  return set.sources;
}

// Prints the same key text as the first line of session show for the same sources.
int session_key(Args args) {
  auto sources = sources_of(positional(args));
  if (!sources) return fail(sources.error());
  std::cout << sessions::dataset_key_text(sessions::dataset_key_of(*sources)) << '\n';
  return 0;
}

// Reads its options by hand because --tables splits the words: a plain word before it is the
// results file, those after it are tables. The flags count on either side: "r.json --tables a b
// --mock" gives input r.json, tables a and b, and mock set.
int session_save(Args args) {
  std::optional<std::string> input;
  std::vector<std::string> tables;
  bool mock = false;
  bool partial = false;
  bool in_tables = false;
  for (const std::string& a : args) {
    if (a == "--tables") {
      in_tables = true;
    } else if (a == "--mock") {
      mock = true;
    } else if (a == "--partial") {
      partial = true;
    } else if (a.starts_with("--")) {
      return fail("unknown option " + a);
    } else if (in_tables) {
      tables.push_back(a);
    } else if (!input) {
      input = a;
    } else {
      // A second plain word before --tables is refused rather than taken as a table.
      return fail("usage: session save <results.json> --tables <paths...>");
    }
  }
  // Also catches a results file placed after --tables: it was counted as a table, so input is
  // still empty.
  if (!input || tables.empty()) return fail("usage: session save <results.json> --tables <paths...>");
  auto text = platform::read_plain_file(*input, storage::kSessionsLimit, platform::FollowLinks::Yes);
  if (!text) return fail(file_error(*input, text.error()));
  auto results = records::read_analysis_results(*text);
  if (!results) return fail(platform::display_path(*input) + ": " + results.error().to_string());
  auto sources = sources_of(tables);
  if (!sources) return fail(sources.error());
  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  // The request holds a pointer to the local pin, so pin has to live until save_session returns.
  // The count passed last is the number of results in the file, also with --partial, which sets
  // only its flag.
  sessions::SaveRequest request{*sources, {*results, {}, {}, mock, partial, results->size()}, &pin};
  auto saved = sessions::save_session(request, std::cerr);
  if (!saved) return fail("session not saved");
  std::cout << "session saved: " << platform::display_path(*saved) << '\n';
  return 0;
}

// Finds the session through the claim tables, so the tables must be readable even though only the
// saved session is printed.
int session_show(Args args) {
  auto sources = sources_of(positional(args));
  if (!sources) return fail(sources.error());
  auto session = sessions::load_current_session(*sources);
  if (!session) return fail("no readable saved session of this data set");
  // One name and value per line, separated by a tab. Results, ticks and stay fixes appear as
  // counts, so the contents of the results are not shown.
  std::cout << "key\t" << sessions::dataset_key_text(sessions::dataset_key_of(*sources)) << '\n'
            << "saved_at\t" << session->saved_at << '\n'
            << "version\t" << session->version << '\n'
            << "equipment_format\t" << equipment::equipment_format_text(session->equipment_format) << '\n'
            << "mock\t" << (session->mock ? "true" : "false") << '\n'
            << "partial\t" << (session->partial ? "true" : "false") << '\n'
            << "batch_total\t" << session->batch_total << '\n'
            << "results\t" << session->results.size() << '\n'
            << "ticks\t" << session->ticks.size() << '\n'
            << "stay_fixes\t" << session->stay_fixes.size() << '\n';
  // Ticks follow the totals, one line each, with the row and the proposal as second and third
  // column.
  for (const auto& [row, proposal] : session->ticks) std::cout << "tick\t" << row << '\t' << proposal << '\n';
  return 0;
}

int history_show(Args args) {
  auto keys = positional(args);
  if (keys.size() != 1) return fail("usage: history show <key>");
  // The key names a file: only the characters a key may have.
  if (!storage::is_valid_history_key(keys[0])) return fail("not a data-set key: " + keys[0]);
  auto dir = sessions::audit_history_dir();
  if (!dir) return fail(std::string(storage::audit_history_error_text(dir.error())));
  // The key becomes part of a file name, so this must stay below the validity check.
  const std::string file = (*dir / (keys[0] + ".json")).string();
  // Links are not followed here, unlike for the results file of session save: this path is built
  // by the program inside its own folder, not chosen by the user.
  auto text = platform::read_plain_file(file, sessions::kHistoryLimit, platform::FollowLinks::No);
  if (!text) {
    // A history above the limit is reported with the text for a damaged one. Other read errors,
    // such as a missing file, name the file instead.
    if (text.error().kind == platform::FsError::Kind::TooLarge)
      return fail(std::string(storage::audit_history_error_text(storage::AuditHistoryError::Damaged)));
    return fail(file_error(file, text.error()));
  }
  auto history = sessions::AuditHistory::deserialize(*text);
  if (!history) return fail(file + ": " + history.error().to_string());
  std::cout << json::to_pretty(*history) << '\n';
  return 0;
}

const Registrar kSessionKey{{"session key", "<paths...>", "the data-set key of the claim tables at the paths",
                             &session_key}};
const Registrar kSessionSave{{"session save", "<results.json> --tables <paths...> [--mock] [--partial]",
                              "save a list of analysis results as the session of those claim tables "
                              "(pinned to the built-in equipment catalogue)",
                              &session_save}};
const Registrar kSessionShow{{"session show", "<paths...>",
                              "the current saved session of those claim tables: date, counts and ticks",
                              &session_show}};
const Registrar kHistoryShow{{"history show", "<key>", "the audit history of a data-set key, as pretty JSON",
                              &history_show}};

}  // namespace
}  // namespace kavrin::dev
