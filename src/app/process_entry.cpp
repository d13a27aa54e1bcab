#include "app/process_entry.h"

#include <filesystem>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "analysis/mock_cases.h"
#include "app/internal/say.h"
#include "app/startup_timing.h"
#include "exports/staging_folder.h"
#include "platform/signals.h"
#include "platform/standard_output.h"

namespace kavrin::app {

using internal::say;

WindowStarter window_not_built() {
  return [](const WindowSettings&, const LaunchSettings&) -> Result<void, std::string> {
    return Err{std::string(kMsgWindowNotBuilt)};
  };
}

int run_main(const ArgList& process_args, const EnvLookup& env, std::ostream& out, std::ostream& err,
             const EntryFrontEnds& front_ends) {
  // Before anything is opened: no file may take the number of a closed
  // standard descriptor.
  platform::reserve_standard_descriptors();
  // Before anything is written: a write past a file-size limit, or to a
  // pipe whose reader has gone, must fail with its error, not end the
  // process half-way through a file or before the session is saved.
  platform::ignore_file_size_signal();
  platform::ignore_broken_pipe_signal();
  // Every reader below, the headless run and its service stage included,
  // sees the same list: the options after the program's name.
  const ArgList args = option_arguments(process_args);
  // A slip on the headless command line (a claim set after another option,
  // a misspelt option) stops here, before anything is written or read: it
  // would run another set, or without what was asked. The window ignores
  // such words: launchers pass their own.
  if (has_flag(args, "--headless")) {
    if (std::optional<std::string> word = stray_headless_word(args)) {
      say(err, fmt::format(fmt::runtime(kMsgStrayWord), *word));
      return kExitUnusable;
    }
  }
  // Timing first: nothing else has run when the start instant is taken.
  if (std::optional<std::string> timing_path = option_value(args, "--startup-timing")) {
    auto timing = StartupTiming::create(*timing_path);
    if (!timing) {
      say(err, fmt::format("startup timing file: {}", timing.error()));
      return 2;
    }
    install_startup_timing(std::move(timing).value());
  }
  startup_timing_mark("main");
  // A results file that cannot be written is refused before the per-user
  // folder is touched (the sweeps below, the mock gate set).
  if (has_flag(args, "--headless")) {
    if (std::optional<std::string> results = option_value(args, "--out")) {
      if (std::optional<std::string> refusal = out_path_refusal(*results)) {
        say(err, *refusal);
        return kExitUnusable;
      }
    }
  }
  // Staging folders of exports that were killed hold plain copies of claim
  // tables; no live process holds them any more.
  exports::remove_dead_staging();

  const bool mock = mock_mode(args, env);
  const bool headless = has_flag(args, "--headless");
  const std::optional<std::string> headless_folder = option_operand(args, "--headless");
  const std::optional<std::string> open_path = option_operand(args, "--open");

  std::optional<std::filesystem::path> gate_folder;
  if (mock && !headless_folder && !open_path) {
    auto written = analysis::write_mock_gate_set();
    if (!written) {
      say(err, fmt::format("creating mock gate examples: {}", written.error()));
      return 2;
    }
    gate_folder = std::move(written).value();
  }

  if (headless) {
    std::optional<std::string> folder = headless_folder;
    // The gate folder by its own bytes, so the run reads exactly that folder.
    if (!folder && gate_folder) folder = gate_folder->string();
    if (!folder) {
      say(err, kMsgHeadlessUsage);
      return 2;
    }
    HeadlessOptions options{.folder = *folder, .mock = mock, .out_path = option_value(args, "--out")};
    if (std::optional<std::string> threads = option_value(args, "--threads")) {
      // An unreadable count is no error: the default is used.
      options.requested_workers = parse_thread_count(*threads).value_or(kDefaultWorkerCount);
    }
    return run_headless(options, args, env, out, err, front_ends.service);
  }

  // The window front end (console detachment is nothing here).
  LaunchSettings launch;
  launch.open_path = gate_folder ? gate_folder : open_path ? std::optional<std::filesystem::path>(*open_path)
                                                           : std::nullopt;
  launch.mock = mock;
  launch.autorun = gate_folder.has_value() || has_flag(args, "--autorun");
  launch.show_mock_label = !has_flag(args, "--no-mock-label");
  if (auto shown = front_ends.start_window(WindowSettings{}, launch); !shown) {
    say(err, fmt::format("Error: {}", shown.error()));
    return 1;
  }
  return 0;
}

}  // namespace kavrin::app
