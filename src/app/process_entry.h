// The program's entry after the runtime's own start-up: reads the command
// line, switches on start-up timing, decides mock mode, makes the mock gate
// set when mock mode has nothing else to work on, and hands over to one of
// the two front ends: the headless run (its code becomes the exit code) or
// the window, started through the given starter so that this library never
// depends on the window toolkit.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/headless_run.h"
#include "app/launch_settings.h"
#include "app/window_settings.h"
#include "platform/result.h"

namespace kavrin::app {

// Opens the window and runs it until it closes; an error is the toolkit's
// description of why it could not start or run.
using WindowStarter = std::function<Result<void, std::string>(const WindowSettings&, const LaunchSettings&)>;

inline constexpr std::string_view kMsgWindowNotBuilt = "the window is not part of this build";
inline constexpr std::string_view kMsgHeadlessUsage =
    "--headless requires a folder, or use --mock --headless for gate examples";

// A starter that fails with kMsgWindowNotBuilt: what this build has.
WindowStarter window_not_built();

// What the front ends are started with.
struct EntryFrontEnds {
  WindowStarter start_window;
  HeadlessServiceStage service;
};

// The entry's steps; returns the process exit code: 2 for an unusable
// timing file, a mock gate set that cannot be made or --headless without a
// folder; the headless run's code; 1 when the window fails ("Error: ..."),
// 0 when it closes normally. Lines go to `err`, the results JSON to `out`.
// `process_args` is the whole process argument list, the program path
// first; options are read from the elements after it only.
int run_main(const ArgList& process_args, const EnvLookup& env, std::ostream& out, std::ostream& err,
             const EntryFrontEnds& front_ends);

}  // namespace kavrin::app
