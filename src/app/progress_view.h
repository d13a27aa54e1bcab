// What the Running screen shows, as values: the progress bar's value and
// text, the four counters and the texts of the preparing and cancelling
// rows. Pure functions of the counts and the clock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace kavrin::app {

inline constexpr std::string_view kPreparingJobText = "กำลังเตรียมข้อมูลและตรวจสอบงานกับเซิฟเวอร์";
inline constexpr std::string_view kCancelRunText = "ยกเลิก";
inline constexpr std::string_view kCancellingText = "กำลังยกเลิก รอรายการที่กำลังประมวลผลอยู่ให้เสร็จก่อน";

// The admissions of the run: the run handle's count while one is held,
// else the number of results.
std::uint64_t run_total(const App& app);
// processed / total in single precision; 0 for a total of 0.
float progress_fraction(std::uint64_t processed, std::uint64_t total);
// The bar's value: the fraction clamped to 0..1.
float progress_bar_value(float fraction);
// "30%": the bar's value times 100, cut toward zero.
std::string progress_bar_text(float fraction);

// Whole seconds from `started` to `now`; 0 without a start or for a start
// after now.
std::uint64_t elapsed_seconds(std::optional<std::chrono::steady_clock::time_point> started,
                              std::chrono::steady_clock::time_point now);
// "03:05:09"; the hours are not wrapped ("100:00:01").
std::string elapsed_text(std::uint64_t seconds);

struct CounterRow {
  std::string_view label;
  std::string value;
  friend bool operator==(const CounterRow&, const CounterRow&) = default;
};
// The counters grid: processed, proposals found, failed, elapsed time.
std::array<CounterRow, 4> progress_counters(std::uint64_t processed, std::uint64_t total, std::uint64_t failed,
                                            std::uint64_t proposals, std::uint64_t elapsed);

}  // namespace kavrin::app
