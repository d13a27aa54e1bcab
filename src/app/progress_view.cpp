/*
 * Turns run counts and steady-clock times into the progress screen's numbers and Thai texts,
 * keeping no state; a fraction passes through the clamp before it becomes a percentage.
 */
#include "app/progress_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kavrin::app {

std::uint64_t run_total(const App& app) { return app.run ? app.run->total : app.results.size(); }

float progress_fraction(std::uint64_t processed, std::uint64_t total) {
  if (total == 0) return 0.0f;
  return static_cast<float>(processed) / static_cast<float>(total);
}

float progress_bar_value(float fraction) {
  // std::clamp would hand NaN straight through, and progress_bar_text would then cast it to int,
  // which is undefined.
  if (std::isnan(fraction)) return 0.0f;
  return std::clamp(fraction, 0.0f, 1.0f);
}

std::string progress_bar_text(float fraction) {
  // Truncated, not rounded: 0.999 shows "99%".
  return fmt::format("{}%", static_cast<int>(std::trunc(progress_bar_value(fraction) * 100.0f)));
}

std::uint64_t elapsed_seconds(std::optional<std::chrono::steady_clock::time_point> started,
                              std::chrono::steady_clock::time_point now) {
  // A negative span would wrap to a huge number in the unsigned cast.
  if (!started || *started > now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *started).count());
}

std::string elapsed_text(std::uint64_t s) {
  // 11109 seconds: 3 hours, 185 % 60 = 5 minutes, 9 seconds.
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::array<CounterRow, 4> progress_counters(std::uint64_t processed, std::uint64_t total, std::uint64_t failed,
                                            std::uint64_t proposals, std::uint64_t elapsed) {
  return {{{"ประมวลผลแล้ว", fmt::format("{}/{} ราย", processed, total)},
           {"พบข้อเสนอ", fmt::format("{} รายการ", proposals)},
           {"ล้มเหลว", fmt::format("{} ราย", failed)},
           {"เวลาที่ใช้", elapsed_text(elapsed)}}};
}

}  // namespace kavrin::app
