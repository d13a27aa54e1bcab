// kavrin-dev service quote / catalog / run / reserve / start-run: the road
// from a selection of admissions to a reserved run, against the configured
// service. `reserve` commits credits only with --accept-charges;
// `start-run` takes a stored run up again (a rule restart is free).
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "json/codec.h"
#include "platform/plain_file.h"
#include "records/record.h"
#include "service/analysis_preparation.h"
#include "service/equipment_download.h"
#include "service/quote.h"
#include "service/reservation.h"
#include "service/run_details.h"
#include "service/run_preparation.h"
#include "service/saved_run.h"
#include "service/user_message.h"
#include "service_connect.h"
#include "storage/journal_dir.h"

namespace kavrin::dev {
namespace {

// An admission record of more than this is not plausible.
constexpr std::uint64_t kMaxRecordBytes = 64u << 20;

// The name must be longer than the suffix and the match is case-sensitive: "a.json" passes, while
// ".json" and "A.JSON" do not.
bool is_record_file(const std::string& path) {
  return path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0;
}

// The admissions named on the command line: admission-record files (JSON)
// as they are, or a claim export (table files, folders or a ZIP) built into
// records with the pack's codes. Prints why not when they cannot be read.
std::optional<std::vector<records::Record>> read_records(const std::vector<std::string>& paths,
                                                         const grouper::CodeTable& codes) {
  std::vector<records::Record> out;
  // One path that is not a record file turns the whole list into a claim export: with "a.json" and
  // "claims.zip", both go to read_claim_set. An empty list would pass this test and give no
  // records, so the callers refuse empty lists first.
  if (!std::all_of(paths.begin(), paths.end(), is_record_file)) {
    const std::vector<std::filesystem::path> named(paths.begin(), paths.end());
    auto set = ingest::read_claim_set(named);
    if (!set) {
      fail(set.error().to_string());
      return std::nullopt;
    }
    // Errors kept inside the set are only warnings: records are still built from what could be
    // read. Only a failure of the whole read, handled above, stops the command.
    for (const auto& [kind, message] : set->errors()) std::cerr << "warning: " << kind << ": " << message << '\n';
    return ingest::build_records(*set, codes).records;
  }
  // Record files are all or nothing: the first one that cannot be read or parsed ends the call,
  // and the records gathered so far are dropped. Their order follows the command line.
  for (const std::string& path : paths) {
    auto text = platform::read_plain_file(path, kMaxRecordBytes, platform::FollowLinks::Yes);
    if (!text.ok()) {
      fail(file_error(path, text.error()));
      return std::nullopt;
    }
    auto record = json::from_text<records::Record>(*text);
    if (!record.ok()) {
      fail(path + ": " + record.error().to_string());
      return std::nullopt;
    }
    out.push_back(std::move(record).value());
  }
  return out;
}

// Shared by quote and reserve, so both show the quote in the same form. The rest of the selection
// is not printed.
void print_quote(const service::QuotedSelection& selection) {
  std::cout << json::to_pretty(selection.quote) << '\n';
}

// The catalogue, then the checked quote of the records; a failure is
// printed and gives none.
std::optional<service::QuotedSelection> quote_records(const std::vector<std::string>& paths) {
  // The pack comes first because its codes are needed to build records from claim tables. All
  // local input is read before connecting, so an unreadable file or a bad pack is reported without
  // contacting the service.
  auto tables = grouper::load_grouper_pack();
  if (!tables.ok()) {
    fail(tables.error().message);
    return std::nullopt;
  }
  // Goes to standard error, so standard output carries only the command's own result.
  if (grouper::built_from_demo_tables(*tables)) fmt::print(stderr, "{}\n", grouper::kDemoTablesNotice);
  const grouper::CodeTable codes = grouper::collect_pack_codes(*tables);
  auto records = read_records(paths, codes);
  if (!records) return std::nullopt;
  auto client = connect();
  if (!client) return std::nullopt;
  auto pin = service::fetch_equipment_catalog(*client);
  if (!pin) {
    service_failure(pin.error());
    return std::nullopt;
  }
  // The client and the catalogue are moved in and must not be used here afterwards. The records,
  // tables and codes are passed without a move.
  auto selection = service::quote_selection(std::move(*client), *records, *tables, codes, std::move(pin).value());
  if (!selection) {
    service_failure(selection.error());
    return std::nullopt;
  }
  return std::move(selection).value();
}

// Stops once the quote is printed; reserve begins with the same steps and goes on from there.
int quote(Args args) {
  auto paths = positional(args);
  if (paths.empty()) return fail("usage: service quote <claim paths...>");
  auto selection = quote_records(paths);
  if (!selection) return 1;
  print_quote(*selection);
  return 0;
}

// Prints only what identifies the catalogue. It needs neither the grouper pack nor claim files,
// unlike a quote, which downloads the catalogue as one of its steps.
int catalog(Args args) {
  if (!positional(args).empty()) return fail("usage: service catalog");
  auto client = connect();
  if (!client) return 1;
  auto pin = service::fetch_equipment_catalog(*client);
  if (!pin) return service_failure(pin.error());
  std::cout << "version: " << pin->version << "\ndigest: " << pin->digest << '\n';
  return 0;
}

// Takes the service's run id rather than a creation key, and reads no journal folder.
int run(Args args) {
  auto pos = positional(args);
  if (pos.size() != 1) return fail("usage: service run <run_id>");
  auto client = connect();
  if (!client) return 1;
  auto details = service::fetch_run_details(*client, pos[0]);
  if (!details) return service_failure(details.error());
  std::cout << json::to_pretty(*details) << '\n';
  return 0;
}

// Passes its gates in a fixed order: quote, flag, affordable count, then the journal, and only
// then the reservation. Leaving at one of the first three opens no journal.
int reserve(Args args) {
  auto paths = positional(args);
  if (paths.empty()) return fail("usage: service reserve <claim paths...> [--accept-charges]");
  auto selection = quote_records(paths);
  if (!selection) return 1;
  print_quote(*selection);
  // Without the flag the command acts as a quote and ends with 0, so a script has to look for the
  // "run:" line to know that a reservation was made.
  if (!has_flag(args, "--accept-charges")) {
    std::cout << "not reserved: pass --accept-charges to reserve these admissions\n";
    return 0;
  }
  // No part of a selection is reserved. With 5 admissions and 3 affordable the command fails; with
  // 5 and 5 it goes on.
  if (selection->quote.affordable_count < selection->evidence.size()) {
    return fail(fmt::format("the account affords {} of {} admissions; nothing reserved",
                            selection->quote.affordable_count, selection->evidence.size()));
  }
  auto root = storage::request_journals_dir();
  if (!root) return service_failure(service::ServiceError::from_journal(root.error()));
  // The selection is moved away here, so its quote and evidence have to be read above this line.
  // Later steps use the client and journal held by the opened run.
  auto run = service::open_saved_run(std::move(*selection), *root);
  if (!run) return service_failure(run.error());
  auto meta = journal::read_run_metadata(run->journal.folder);
  if (!meta) return service_failure(service::ServiceError::from_journal(meta.error()));
  // The key is read back from the journal and flushed before the reservation is sent. If that send
  // fails, the user still has the key that start-run needs to take the run up again.
  std::cout << "creation key: " << meta->creation_key << '\n' << std::flush;
  auto reserved = service::reserve_run(run->client, run->journal);
  if (!reserved) return service_failure(reserved.error());
  std::cout << "run: " << reserved->run_id << '\n';
  return 0;
}

// Loads the pack and the records itself instead of using quote_records, because taking up a stored
// run here involves no quote step. As there, local files are read before connecting.
int start_run(Args args) {
  auto pos = positional(args);
  if (pos.size() < 2) return fail("usage: service start-run <creation key> <claim paths...> [--resume-released]");
  const std::string key = pos[0];
  // The first word is the creation key and the rest are claim paths, so "K a.zip" gives one path.
  // The size check above ensures there is at least one.
  const std::vector<std::string> paths(pos.begin() + 1, pos.end());
  auto tables = grouper::load_grouper_pack();
  if (!tables.ok()) return fail(tables.error().message);
  if (grouper::built_from_demo_tables(*tables)) fmt::print(stderr, "{}\n", grouper::kDemoTablesNotice);
  const grouper::CodeTable codes = grouper::collect_pack_codes(*tables);
  auto records = read_records(paths, codes);
  if (!records) return 1;
  auto client = connect();
  if (!client) return 1;
  auto root = storage::request_journals_dir();
  if (!root) return service_failure(service::ServiceError::from_journal(root.error()));

  // The client is moved into the preparation, and the preparation into start_run; from then on the
  // started run is the only object to work with.
  auto prepared = service::prepare_run_analysis(std::move(*client), *root, key, *records, *tables, codes);
  if (!prepared) return service_failure(prepared.error());
  auto run = service::start_run(std::move(prepared).value(), *root);
  if (!run) return service_failure(run.error());
  // Read from the folder of the run that was started, not looked up by the key given: a restart
  // may have led to another run, and the output must name the one in use.
  auto meta = journal::read_run_metadata(run->journal.folder);
  if (!meta) return service_failure(service::ServiceError::from_journal(meta.error()));
  std::cout << "run folder: " << run->journal.folder.string() << '\n'
            << "run: " << meta->run_id.value_or("") << '\n' << std::flush;
  // Done last, after the folder and run lines are flushed, so these stay visible if resuming
  // fails. In that case the run has already been started although the exit status reports a
  // failure.
  if (has_flag(args, "--resume-released")) {
    auto resumed = service::resume_run(*run);
    if (!resumed) return service_failure(resumed.error());
    std::cout << "released analyses resumed\n";
  }
  return 0;
}

const Registrar kQuote{{"service quote", "<claim paths...>",
                        "quote the admissions (claim tables, or admission records as JSON) against the service; print the checked quote", &quote}};
const Registrar kCatalog{{"service catalog", "",
                          "download the service's current equipment catalogue; print its version and digest",
                          &catalog}};
const Registrar kRun{{"service run", "<run_id>", "fetch the run's details from the service and print them checked",
                      &run}};
const Registrar kReserve{{"service reserve", "<claim paths...> [--accept-charges]",
                          "quote, then with --accept-charges open the run's journal and reserve it", &reserve}};
const Registrar kStartRun{{"service start-run", "<creation key> <claim paths...> [--resume-released]",
                           "take a stored run up again for the admissions (restarting it free of charge under the "
                           "service's current rules when needed); print the run folder and run used; with "
                           "--resume-released also resume its released analyses",
                           &start_run}};

}  // namespace
}  // namespace kavrin::dev
