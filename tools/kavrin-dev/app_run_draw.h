// The hook through which `app-run --draw` reaches the window's draw: set by
// cmd_ui.cpp when the window library is part of the build.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"

namespace kavrin::dev {

// The texts one frame of the current screen draws, in drawing order.
using AppRunDrawer = std::function<std::vector<std::string>(app::App&)>;
AppRunDrawer& app_run_drawer();

}  // namespace kavrin::dev
