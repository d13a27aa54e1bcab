// What the window host opens: the application name as its title and its
// sizes in logical points. Plain data: the window toolkit keeps every other
// setting at its default, and nothing of the window is saved between runs.
#pragma once

#include <string_view>

namespace kavrin::app {

inline constexpr std::string_view kApplicationName = "Kavrin ระบบตรวจสอบรหัสโรคผู้ป่วยใน";

struct WindowSettings {
  std::string_view title = kApplicationName;
  float width = 1500.0f;
  float height = 940.0f;
  float min_width = 1120.0f;
  float min_height = 720.0f;
};

}  // namespace kavrin::app
