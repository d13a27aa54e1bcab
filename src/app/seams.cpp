/*
 * Supplies the production side of the seams: tasks on detached threads, the steady clock and
 * getenv, bundled for App by production_seams.
 */
#include "app/seams.h"

#include <cstdlib>
#include <system_error>
#include <thread>

namespace kavrin::app {

Spawner thread_spawner() {
  return [](TaskBody body) {
    try {
      // The thread gets a copy of body, so the original is still whole for the catch below when
      // the thread cannot start.
      std::thread(body).detach();
    } catch (const std::system_error&) {
      body();
    }
  };
}

Env process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

Seams production_seams(std::shared_ptr<analysis::RepaintHandle> repaint) {
  return Seams{thread_spawner(), [] { return std::chrono::steady_clock::now(); }, process_env(),
               std::move(repaint)};
}

void request_repaint(const std::shared_ptr<analysis::RepaintHandle>& repaint) {
  if (repaint) repaint->request_repaint();
}

}  // namespace kavrin::app
