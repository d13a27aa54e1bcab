// kavrin-dev app-run <script.json>: drives the window's application state
// without a window. The script is {"mock": true, "actions": [...]}; each
// action is one of
//   {"action": "drop", "paths": [...]} or {"action": "drop", "mock_gates": true}
//   {"action": "wait"}  {"action": "start"}
//   {"action": "tick", "row": N}  {"action": "untick", "row": N}
//   {"action": "recode", "row": N, "code": "E119"}  {"action": "undo", "row": N}
//   {"action": "open_saved"}  {"action": "audit"}  {"action": "export"}
// and, for a service session ("mock": false), with the service named by
// KAVRIN_SERVICE_URL and KAVRIN_SERVICE_TOKEN in the environment:
//   {"action": "sign_in"}                  the start-up sign-in
//   {"action": "sign_in", "token": "..."}  the sign-in window's button
//   {"action": "refresh_account"}  {"action": "discard"}  {"action": "log_out"}
//   {"action": "start", "consent": false}  refuses a re-analysis that
//                                          would use credits again
// where a row is a position in the review table. A start confirms a
// re-analysis unless "consent" is false. Tasks run on real threads;
// after each action the command waits until no task is in flight, then
// prints the screen, the notice, the counts, the ticks, the approved gain
// and the review rows in order. With --draw it also lays out the screen
// through the window's draw with no renderer and prints each text it draws
// ("draw: <text>"), when the window is part of this build.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "analysis/mock_cases.h"
#include "app/app.h"
#include "app/recode.h"
#include "app/service_frame.h"
#include "app_run_draw.h"
#include "command.h"
#include "json/codec.h"
#include "platform/plain_file.h"

namespace kavrin::dev {
namespace {

struct ScriptAction {
  std::string action;
  std::vector<std::string> paths;
  bool mock_gates = false;
  std::uint64_t row = 0;
  std::string code;
  std::optional<std::string> token;
  bool consent = true;

  static constexpr std::string_view kJsonName = "ScriptAction";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("action", &ScriptAction::action), field("paths", &ScriptAction::paths, kDefault),
                      field("mock_gates", &ScriptAction::mock_gates, kDefault),
                      field("row", &ScriptAction::row, kDefault), field("code", &ScriptAction::code, kDefault),
                      field("token", &ScriptAction::token, kDefault), field("consent", &ScriptAction::consent, kDefault)};
  }
};

struct Script {
  bool mock = true;
  std::vector<ScriptAction> actions;

  static constexpr std::string_view kJsonName = "Script";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("mock", &Script::mock, json::kDefault), json::field("actions", &Script::actions)};
  }
};

constexpr std::uint64_t kMaxScriptBytes = 1u << 20;
constexpr auto kSettleLimit = std::chrono::minutes(10);

bool in_flight(const app::App& a) {
  const app::ServicePanel& s = a.service;
  return a.grouper_rx || a.ingest_rx || a.lookup_rx || a.run || a.job_rx || a.audit_building() ||
         s.stage != app::ServiceStage::None || s.quote_in_flight || s.run_ready;
}

// Applies the tasks' messages until none is in flight; the service
// controller runs as in every frame of the window.
bool settle(app::App& a) {
  const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
  for (;;) {
    a.poll_grouper();
    a.poll_ingest();
    a.poll_lookup();
    (void)app::run_service_frame(a);
    if (a.poll_run() && !a.mock) app::service_run_collected(a);
    (void)a.poll_audit();  // the Audit screen's rows, a slice per round
    if (a.start_queued && !a.ingest_rx && !a.lookup_rx) {
      a.start_queued = false;
      a.request_start();
    }
    if (!in_flight(a)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string cell_text(const app::App& a, const app::CellRef& cell) {
  const auto& r = a.results[cell.first];
  const auto& s = r.suggestions[cell.second];
  return fmt::format("{}:{} {} {} {}->{} {:+.4f}", cell.first, cell.second, r.record.an, s.kind,
                     s.current_code.value_or("-"), s.proposed_code, s.delta_adjrw);
}

void print_state(const app::App& a, std::size_t step, const std::string& action) {
  fmt::print("== {} {}\n", step, action);
  fmt::print("screen: {}\n", app::screen_name(a.screen.kind));
  fmt::print("notice: {}\n", a.notice.value_or("-"));
  fmt::print("admissions: {} results: {} review rows: {} processed: {} failed: {}\n", a.dataset_summary.admissions,
             a.results.size(), a.review_cells.size(), a.processed, a.failed);
  std::vector<std::string> ticks;
  for (const auto& [row, index] : a.tick_order) ticks.push_back(fmt::format("{}:{}", row, index));
  fmt::print("ticks: [{}]\n", fmt::join(ticks, ", "));
  fmt::print("approved gain: {:.4f}\n", a.approved_gain);
  for (std::size_t i = 0; i < a.review_cells.size(); ++i) fmt::print("  {} {}\n", i, cell_text(a, a.review_cells[i]));
  if (!a.mock) {
    const app::ServicePanel& s = a.service;
    constexpr std::array<std::string_view, 3> kStates = {"signed out", "signing in", "signed in"};
    fmt::print("service: {} status: {}\n", kStates[static_cast<std::size_t>(s.sign_in_state)],
               s.status_line.value_or("-"));
    if (s.account) {
      fmt::print("credits: available {} held {}\n", s.account->available_total, s.account->held_total);
    } else {
      fmt::print("credits: -\n");
    }
    if (auto line = s.show_job_code()) fmt::print("job: {}\n", line->hover);
    if (s.insufficient_credits) fmt::print("insufficient credits\n");
  }
  if (a.screen.exported) {
    fmt::print("export zip: {}\n", a.screen.exported->zip_path.string());
    fmt::print("export xlsx: {}\n", a.screen.exported->summary_path.string());
    fmt::print("export pdf: {}\n",
               a.screen.exported->report_path ? a.screen.exported->report_path->string() : std::string("-"));
  }
}

Result<app::CellRef, std::string> review_row(const app::App& a, std::uint64_t row) {
  if (row >= a.review_cells.size()) return Err{fmt::format("no review row {}", row)};
  return a.review_cells[row];
}

Result<void, std::string> run_action(app::App& a, const ScriptAction& act) {
  if (act.action == "drop") {
    std::vector<std::filesystem::path> paths(act.paths.begin(), act.paths.end());
    if (act.mock_gates) {
      auto folder = analysis::write_mock_gate_set();
      if (!folder) return Err{folder.error()};
      paths.push_back(*folder);
    }
    a.start_ingest(paths);
  } else if (act.action == "wait") {
  } else if (act.action == "start") {
    a.request_start();
    if (a.reanalysis_confirm_open) {  // the script answers the re-analysis question
      a.clear_pending_start();
      if (act.consent) a.start_analysis();
    }
  } else if (act.action == "sign_in") {
    if (act.token) {
      a.service.token_input = *act.token;
      if (!a.service.save_and_sign_in(true)) fmt::print("sign-in refused\n");
    } else {
      app::begin_automatic_sign_in(a);
    }
  } else if (act.action == "refresh_account") {
    a.service.request_account_refresh();
  } else if (act.action == "discard") {
    a.service.discard_pending_job();
  } else if (act.action == "log_out") {
    a.service.log_out();
  } else if (act.action == "tick" || act.action == "untick") {
    const app::CellRef cell = KAVRIN_TRY(review_row(a, act.row));
    if (act.action == "tick") {
      if (!a.tick_set.contains(cell)) a.toggle_tick(cell.first, cell.second);
    } else {
      a.untick({cell});
    }
  } else if (act.action == "recode") {
    const app::CellRef cell = KAVRIN_TRY(review_row(a, act.row));
    auto outcome = app::apply_manual_recode(a, cell.first, cell.second, act.code);
    if (!outcome) fmt::print("recode refused: {}\n", outcome.error());
  } else if (act.action == "undo") {
    const app::CellRef cell = KAVRIN_TRY(review_row(a, act.row));
    app::undo_manual_recode(a, cell.first, cell.second);
  } else if (act.action == "open_saved") {
    a.open_saved_result();
  } else if (act.action == "audit") {  // the Review screen's "next"
    a.open_audit();
  } else if (act.action == "export") {
    (void)a.export_approved();
  } else {
    return Err{fmt::format("unknown action {}", act.action)};
  }
  if (!settle(a)) return Err{std::string("the tasks did not finish in time")};
  return {};
}

int app_run_cmd(Args args) {
  const auto paths = positional(args);
  if (paths.size() != 1) return fail("usage: app-run <script.json> [--draw]");
  const bool draw = has_flag(args, "--draw");
  if (draw && !app_run_drawer()) return fail("the window is not part of this build");
  auto text = platform::read_plain_file(paths[0], kMaxScriptBytes, platform::FollowLinks::Yes);
  if (!text) return fail(file_error(paths[0], text.error()));
  auto script = json::from_text<Script>(*text);
  if (!script) return fail(fmt::format("{}: {}", paths[0], script.error().to_string()));

  app::LaunchSettings launch;
  launch.mock = script->mock;
  auto a = app::create_app(launch, app::production_seams(nullptr));
  // The service is the one the environment names; the typed token of a
  // sign-in goes to the same endpoint, and the two variables do not lock
  // the sign-in as they lock the window's.
  if (const char* url = std::getenv("KAVRIN_SERVICE_URL")) a->service.clients.default_endpoint = url;
  a->service.seams.env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "KAVRIN_SERVICE_URL" || name == "KAVRIN_SERVICE_TOKEN") return std::nullopt;
    return app::process_env()(name);
  };
  if (!settle(*a)) return fail("the grouper was not prepared in time");
  if (a->grouper_error) return fail(*a->grouper_error);
  for (std::size_t i = 0; i < script->actions.size(); ++i) {
    const ScriptAction& act = script->actions[i];
    auto done = run_action(*a, act);
    if (!done) return fail(done.error());
    print_state(*a, i + 1, act.action);
    if (draw) {
      for (const std::string& text : app_run_drawer()(*a)) fmt::print("draw: {}\n", text);
    }
  }
  return 0;
}

const Registrar kAppRun{{"app-run", "<script.json> [--draw]",
                         "drive the application state without a window from a script of actions and print the "
                         "state after each",
                         &app_run_cmd}};

}  // namespace
}  // namespace kavrin::dev

namespace kavrin::dev {

AppRunDrawer& app_run_drawer() {
  static AppRunDrawer drawer;
  return drawer;
}

}  // namespace kavrin::dev
