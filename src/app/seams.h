// What App and its tasks take from the outside, so that tests decide when a
// task runs, what time it is and what the environment says.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analysis/worker_event.h"

namespace kavrin::app {

// One task body. A body never throws: each catches everything and still
// sends its one message.
using TaskBody = std::function<void()>;

// Runs a task body somewhere else. Production: one detached std::thread per
// body. Tests: keep the bodies and run them on demand.
using Spawner = std::function<void(TaskBody)>;

// The monotonic clock of the window (run start, elapsed time).
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Environment lookups: the value of a variable, none when it is unset.
using Env = std::function<std::optional<std::string>(const std::string& name)>;

struct Seams {
  Spawner spawn;
  Clock now;
  Env env;
  // May be null (nothing to wake).
  std::shared_ptr<analysis::RepaintHandle> repaint;
};

// A detached std::thread per body; a thread that cannot be started runs
// the body on the caller's thread, so its message is still sent.
Spawner thread_spawner();
// getenv.
Env process_env();
// thread_spawner, the steady clock, process_env and `repaint`.
Seams production_seams(std::shared_ptr<analysis::RepaintHandle> repaint);

// Asks for a repaint when there is a handle.
void request_repaint(const std::shared_ptr<analysis::RepaintHandle>& repaint);

}  // namespace kavrin::app
