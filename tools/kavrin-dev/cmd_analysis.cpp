// kavrin-dev analyze <claim paths...> --script <engine.json> | --mock
// [--threads N]: the worker pool over a claim set against a scripted engine
// (answers per AN and pass number from a JSON file) or against the mock
// engine that mock mode chooses for the set (printed as "engine: <name>"). Each event is printed on standard
// error as the headless run prints it ("done AN1 suggestions=1
// best_delta=+0.2000", "failed ...", "finished"), after the line "workers:
// <actual>"; the stored results go to standard output as pretty JSON.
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
#include "command.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "platform/plain_file.h"
#include "records/analysis_result.h"

namespace kavrin::dev {
namespace {

constexpr std::uint64_t kMaxScriptBytes = 64u << 20;
constexpr std::uint32_t kDefaultThreads = 30;

struct AnalyzeOptions {
  std::vector<std::string> paths;
  std::string script;
  bool mock = false;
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
    } else if (a.starts_with("--")) {
      return Err{fmt::format("unknown option {}", a)};
    } else {
      o.paths.push_back(a);
    }
  }
  if (o.paths.empty() || have_script == o.mock) {
    return Err{std::string("usage: analyze <claim paths...> --script <engine.json> | --mock [--threads N]")};
  }
  return o;
}

int analyze_cmd(Args args) {
  auto options = parse_options(args);
  if (!options) return fail(options.error());

  std::shared_ptr<const analysis::AnalysisEngine> engine;
  if (!options->mock) {
    auto script_text = platform::read_plain_file(options->script, kMaxScriptBytes, platform::FollowLinks::Yes);
    if (!script_text) return fail(file_error(options->script, script_text.error()));
    auto script = analysis::read_engine_script(*script_text);
    if (!script) return fail(fmt::format("{}: {}", options->script, script.error()));
    engine = std::make_shared<analysis::ScriptedEngine>(std::move(*script));
  }

  const std::vector<std::filesystem::path> named(options->paths.begin(), options->paths.end());
  auto set = ingest::read_claim_set(named);
  if (!set) return fail(set.error().to_string());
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
  while (std::optional<analysis::WorkerEvent> event = run->events.recv()) {
    fmt::print(stderr, "{}\n", analysis::describe_worker_event(*event));
    if (std::holds_alternative<analysis::WorkerEvent::Finished>(event->value)) break;
  }
  run->join();
  fmt::print("{}\n", records::write_results_pretty(run->collect_results()));
  return 0;
}

const Registrar kAnalyze{{"analyze", "<claim paths...> --script <engine.json> | --mock [--threads N]",
                          "run the worker pool over a claim set with a scripted engine or the mock engine the "
                          "set selects; events on stderr, results as JSON",
                          &analyze_cmd}};

}  // namespace
}  // namespace kavrin::dev
