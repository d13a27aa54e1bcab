#pragma once

#include <filesystem>
#include <optional>

namespace kavrin::app {

// What the process entry hands to the window's application creator.
struct LaunchSettings {
  std::optional<std::filesystem::path> open_path;
  bool mock = false;
  bool autorun = false;
  bool show_mock_label = true;
};

}  // namespace kavrin::app
