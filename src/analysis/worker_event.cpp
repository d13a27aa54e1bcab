/*
 * Turns a worker event into one line of text by visiting its variant, with a compile-time branch
 * for each alternative.
 */
#include "analysis/worker_event.h"

#include <type_traits>

#include <fmt/format.h>

namespace kavrin::analysis {

std::string describe_worker_event(const WorkerEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, WorkerEvent::Done>) {
          // The sign is always written: 0.5 gives +0.5000 and 0.0 gives +0.0000. `incomplete` and
          // `not_grouped` do not appear in the line.
          return fmt::format("done {} suggestions={} best_delta={:+.4f}", e.an, e.suggestions, e.best_delta);
        } else if constexpr (std::is_same_v<E, WorkerEvent::Failed>) {
          return fmt::format("failed {}: {}", e.an, e.reason);
        } else if constexpr (std::is_same_v<E, WorkerEvent::Status>) {
          return fmt::format("status: {}", e.text);
        } else {
          return std::string("finished");
        }
      },
      event.value);
}

}  // namespace kavrin::analysis
