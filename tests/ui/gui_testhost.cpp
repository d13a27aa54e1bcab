// kavrin-gui-testhost: the window of the product (the same host, App and
// draw) with the test hooks: with KAVRIN_GUI_REGISTRY it writes the widget
// registry to that file after every frame; with KAVRIN_GUI_DROPS it appends
// every dropped path of a frame's input to that file, one per line; with
// KAVRIN_GUI_ACTIONS, a file that the test writes, it adds the actions
// named in it (one per line: review_next, audit_export) to the next
// frame's input and removes the file; with KAVRIN_GUI_FRAME_LOG it appends
// one line per frame: the seconds since the window opened, the time the
// frame's logic step, draw and rendering took (milliseconds) and the
// screen shown.
// `kavrin-gui-testhost --repaint-probe` instead checks that a repaint
// requested from another thread wakes a loop waiting in
// glfwWaitEventsTimeout: exit 0 when it woke well before its timeout.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/command_line.h"
#include "app/headless_run.h"
#include "app/process_entry.h"
#include "ui/host.h"
#include "ui/widget_registry.h"

namespace {

int repaint_probe() {
  if (!glfwInit()) return 3;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "probe", nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return 3;
  }
  kavrin::ui::GlfwRepaint repaint;
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    repaint.request_repaint();
  });
  glfwPollEvents();
  const auto start = std::chrono::steady_clock::now();
  repaint.wait(30.0);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  other.join();
  repaint.shut_down();
  repaint.request_repaint();  // after shut-down: nothing happens
  glfwDestroyWindow(window);
  glfwTerminate();
  std::printf("woke after %.3f s\n", waited);
  return waited < 10.0 ? 0 : 1;
}

// The actions named in `path`, added to `actions`; the file is removed, so
// each line acts once.
void add_scripted_actions(const std::filesystem::path& path, kavrin::app::FrameActions& actions) {
  std::ifstream in(path);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "review_next") actions.review_next = true;
    if (line == "audit_export") actions.audit_export = true;
  }
  in.close();
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--repaint-probe") return repaint_probe();
  kavrin::ui::HostHooks hooks;
  std::optional<std::filesystem::path> registry_file, frame_log;
  if (const char* registry = std::getenv("KAVRIN_GUI_REGISTRY")) {
    kavrin::ui::install_widget_registry();
    registry_file = registry;
  }
  if (const char* log = std::getenv("KAVRIN_GUI_FRAME_LOG")) frame_log = log;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point opened = Clock::now();
  auto frame_started = std::make_shared<Clock::time_point>(opened);
  hooks.after_frame = [registry_file, frame_log, opened, frame_started](const kavrin::app::App& app) {
    if (frame_log) {
      const Clock::time_point now = Clock::now();
      std::ofstream out(*frame_log, std::ios::app);
      out << fmt::format("{:.3f}\t{:.1f}\t{}\n", std::chrono::duration<double>(now - opened).count(),
                         std::chrono::duration<double, std::milli>(now - *frame_started).count(),
                         kavrin::app::screen_name(app.screen.kind));
    }
    if (registry_file) {
      (void)kavrin::ui::write_widget_registry(*registry_file);
      kavrin::ui::begin_registry_frame();
    }
  };
  std::optional<std::filesystem::path> drops_file, actions_file;
  if (const char* drops = std::getenv("KAVRIN_GUI_DROPS")) drops_file = drops;
  if (const char* actions = std::getenv("KAVRIN_GUI_ACTIONS")) actions_file = actions;
  hooks.on_frame_input = [drops_file, actions_file, frame_started](kavrin::app::FrameInput& input) {
    *frame_started = Clock::now();
    if (drops_file && !input.dropped.empty()) {
      std::ofstream out(*drops_file, std::ios::app);
      for (const auto& p : input.dropped) out << p.string() << '\n';
    }
    if (actions_file) add_scripted_actions(*actions_file, input.actions);
  };
  const kavrin::app::ArgList args(argv, argv + argc);
  const kavrin::app::EntryFrontEnds front_ends{
      .start_window = [&hooks](const kavrin::app::WindowSettings& w, const kavrin::app::LaunchSettings& l) {
        return kavrin::ui::run_window(w, l, hooks);
      },
      .service = kavrin::app::service_not_built()};
  return kavrin::app::run_main(args, kavrin::app::process_environment(), std::cout, std::cerr, front_ends);
}
