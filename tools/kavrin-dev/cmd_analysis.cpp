// kavrin-dev analyze <claim paths...> --script <engine.json> | --mock |
// --service [--accept-charges] [--threads N]: the worker pool over a claim
// set against a scripted engine (answers per AN and pass number from a JSON
// file), against the mock engine that mock mode chooses for the set
// (printed as "engine: <name>"), or against the configured analysis
// service. Each event is printed on standard error as the headless run
// prints it ("done AN1 suggestions=1 best_delta=+0.2000", "failed ...",
// "finished"), after the line "workers: <actual>"; the stored results go to
// standard output as pretty JSON.
//
// With --service the admissions are quoted first; without --accept-charges
// the checked quote is printed on standard output and nothing is reserved.
// With it the quote goes to standard error, the admissions are reserved,
// the run is prepared and started, and the lease worker's status lines come
// among the events; its "finished" is the last one.
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/mock_engines.h"
#include "analysis/run_pool.h"
#include "analysis/scripted_engine.h"
#include "analysis/service_run.h"
#include "command.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "platform/plain_file.h"
#include "records/analysis_result.h"
#include "service/analysis_preparation.h"
#include "service/equipment_download.h"
#include "service/quote.h"
#include "service/reservation.h"
#include "service/run_preparation.h"
#include "service/saved_run.h"
#include "service_connect.h"
#include "storage/journal_dir.h"

namespace kavrin::dev {
namespace {

constexpr std::uint64_t kMaxScriptBytes = 64u << 20;
constexpr std::uint32_t kDefaultThreads = 30;
constexpr std::string_view kUsage =
    "usage: analyze <claim paths...> --script <engine.json> | --mock | --service [--accept-charges] [--threads N]";

struct AnalyzeOptions {
  std::vector<std::string> paths;
  std::string script;
  bool mock = false;
  bool service = false;
  bool accept_charges = false;
  std::uint32_t threads = kDefaultThreads;
};

Result<AnalyzeOptions, std::string> parse_options(Args args) {
  AnalyzeOptions o;
  bool have_script = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--script" || a == "--threads") {
      if (i + 1 >= args.size()) return Err{fmt::format("{} needs a value", a)};
      const std::string& v = args[++i];
      if (a == "--script") {
        o.script = v;
        have_script = true;
      } else {
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.threads);
        if (ec != std::errc() || end != v.data() + v.size()) return Err{"--threads needs a whole number"};
      }
    } else if (a == "--mock") {
      o.mock = true;
    } else if (a == "--service") {
      o.service = true;
    } else if (a == "--accept-charges") {
      o.accept_charges = true;
    } else if (a.starts_with("--")) {
      return Err{fmt::format("unknown option {}", a)};
    } else {
      o.paths.push_back(a);
    }
  }
  const int engines = (have_script ? 1 : 0) + (o.mock ? 1 : 0) + (o.service ? 1 : 0);
  if (o.paths.empty() || engines != 1 || (o.accept_charges && !o.service)) {
    return Err{std::string(kUsage)};
  }
  return o;
}

// Prints the events until the run's Finished, then the results.
int follow_run(analysis::RunHandle& run) {
  while (std::optional<analysis::WorkerEvent> event = run.events.recv()) {
    fmt::print(stderr, "{}\n", analysis::describe_worker_event(*event));
    if (std::holds_alternative<analysis::WorkerEvent::Finished>(event->value)) break;
  }
  run.join();
  fmt::print("{}\n", records::write_results_pretty(run.collect_results()));
  return 0;
}

// The run against the service: quote, and with charges accepted reserve,
// prepare and start it.
int analyze_service(const AnalyzeOptions& options, const ingest::FileSet& set) {
  auto tables = grouper::load_grouper_pack();
  if (!tables) return fail(tables.error().message);
  if (grouper::built_from_demo_tables(*tables)) fmt::print(stderr, "{}\n", grouper::kDemoTablesNotice);
  auto shared_tables = std::make_shared<const grouper::GrouperTables>(std::move(*tables));
  auto codes = std::make_shared<const grouper::CodeTable>(grouper::collect_pack_codes(*shared_tables));
  std::vector<records::Record> records = ingest::build_records(set, *codes).records;

  auto client = connect();
  if (!client) return 1;
  auto pin = service::fetch_equipment_catalog(*client);
  if (!pin) return service_failure(pin.error());
  auto selection = service::quote_selection(*client, records, *shared_tables, *codes, std::move(pin).value());
  if (!selection) return service_failure(selection.error());
  const std::string quote = json::to_pretty(selection->quote);
  if (!options.accept_charges) {
    fmt::print("{}\nnot reserved: pass --accept-charges to reserve these admissions\n", quote);
    return 0;
  }
  fmt::print(stderr, "{}\n", quote);
  if (selection->quote.affordable_count < selection->evidence.size()) {
    return fail(fmt::format("the account affords {} of {} admissions; nothing reserved",
                            selection->quote.affordable_count, selection->evidence.size()));
  }

  auto root = storage::request_journals_dir();
  if (!root) return service_failure(service::ServiceError::from_journal(root.error()));
  auto saved = service::open_saved_run(std::move(*selection), *root);
  if (!saved) return service_failure(saved.error());
  auto meta = journal::read_run_metadata(saved->journal.folder);
  if (!meta) return service_failure(service::ServiceError::from_journal(meta.error()));
  fmt::print(stderr, "creation key: {}\n", meta->creation_key);
  auto reserved = service::reserve_run(saved->client, saved->journal);
  if (!reserved) return service_failure(reserved.error());
  fmt::print(stderr, "run: {}\n", reserved->run_id);

  auto prepared = service::prepare_run_analysis(std::move(*client), *root, meta->creation_key, records,
                                                *shared_tables, *codes);
  if (!prepared) return service_failure(prepared.error());
  auto started = service::start_run(std::move(prepared).value(), *root);
  if (!started) return service_failure(started.error());

  const std::uint32_t actual = analysis::worker_count(options.threads, records.size());
  auto run = analysis::start_analysis_run(std::move(started).value(), std::move(records), options.threads,
                                          shared_tables, codes, nullptr, false);
  if (!run) return fail(run.error());
  fmt::print(stderr, "workers: {}\n", actual);
  return follow_run(run->run);
}

int analyze_cmd(Args args) {
  auto options = parse_options(args);
  if (!options) return fail(options.error());

  std::shared_ptr<const analysis::AnalysisEngine> engine;
  if (options->script.size() > 0) {
    auto script_text = platform::read_plain_file(options->script, kMaxScriptBytes, platform::FollowLinks::Yes);
    if (!script_text) return fail(file_error(options->script, script_text.error()));
    auto script = analysis::read_engine_script(*script_text);
    if (!script) return fail(fmt::format("{}: {}", options->script, script.error()));
    engine = std::make_shared<analysis::ScriptedEngine>(std::move(*script));
  }

  const std::vector<std::filesystem::path> named(options->paths.begin(), options->paths.end());
  auto set = ingest::read_claim_set(named);
  if (!set) return fail(set.error().to_string());
  if (options->service) {
    for (const auto& [kind, message] : set->errors()) std::cerr << "warning: " << kind << ": " << message << '\n';
    return analyze_service(*options, *set);
  }
  if (options->mock) {
    auto chosen = analysis::select_mock_engine(*set);
    const bool case_engine = dynamic_cast<const analysis::MockCaseEngine*>(chosen.get()) != nullptr;
    fmt::print(stderr, "engine: {}\n", case_engine ? "MockCaseEngine" : "FixedMockEngine");
    engine = std::move(chosen);
  }
  for (const auto& [kind, message] : set->errors()) std::cerr << "warning: " << kind << ": " << message << '\n';

  auto tables = grouper::load_grouper_pack();
  if (!tables) return fail(tables.error().message);
  if (grouper::built_from_demo_tables(*tables)) fmt::print(stderr, "{}\n", grouper::kDemoTablesNotice);
  auto shared_tables = std::make_shared<const grouper::GrouperTables>(std::move(*tables));
  auto codes = std::make_shared<const grouper::CodeTable>(grouper::collect_pack_codes(*shared_tables));
  ingest::RecordSet records = ingest::build_records(*set, *codes);

  const std::uint32_t actual = analysis::worker_count(options->threads, records.records.size());
  auto run = analysis::run_analysis_workers(std::move(records.records), options->threads, shared_tables, codes,
                                            engine, nullptr);
  if (!run) return fail(run.error());
  fmt::print(stderr, "workers: {}\n", actual);
  return follow_run(*run);
}

const Registrar kAnalyze{{"analyze", kUsage.substr(std::string_view("usage: analyze ").size()),
                          "run the worker pool over a claim set with a scripted engine, the mock engine the "
                          "set selects or the analysis service (quote; with --accept-charges reserve and run); "
                          "events on stderr, results as JSON",
                          &analyze_cmd}};

}  // namespace
}  // namespace kavrin::dev
