// The headless run's progress lines of a long evidence store.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

#include <fmt/format.h>

#include "app/internal/say.h"
#include "journal/evidence_store.h"

namespace kavrin::app::internal {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// "storing evidence: <stored>/<total>" on `log`, at most once per `every`,
// the first one `every` after the progress was made: a short store prints
// nothing, a long one is never silent for longer. `log` must outlive the
// store.
inline journal::StoreProgress store_progress_lines(std::ostream& log,
                                                   SteadyClock clock = std::chrono::steady_clock::now,
                                                   std::chrono::nanoseconds every = std::chrono::seconds(1)) {
  auto last = std::make_shared<std::chrono::steady_clock::time_point>(clock());
  return [&log, clock = std::move(clock), every, last](std::size_t stored, std::size_t total) {
    const auto now = clock();
    if (now - *last < every) return;
    *last = now;
    say(log, fmt::format("storing evidence: {}/{}", stored, total));
  };
}

}  // namespace kavrin::app::internal
