// The window host: GLFW 3.3 with OpenGL 3 and Dear ImGui. Opens the window
// with the window settings, builds App and runs one logic step and one
// draw per frame until the window is closed. Nothing is stored between
// runs (no imgui.ini).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "analysis/worker_event.h"
#include "app/frame.h"
#include "app/process_entry.h"

namespace kavrin::ui {

// Wakes the window from any thread. The window waits in
// glfwWaitEventsTimeout until an event, a repaint request or the earliest
// requested deadline; requests after the window has gone do nothing.
class GlfwRepaint final : public analysis::RepaintHandle {
 public:
  // Thread-safe: posts an empty event while the window is alive.
  void request_repaint() override;
  // Thread-safe: a frame at the latest `seconds` from now.
  void request_repaint_after(double seconds);
  // The window thread: waits for events up to the deadline (at most
  // `max_wait` seconds), then clears the deadline.
  void wait(double max_wait);
  // The window thread, before glfwTerminate: later requests do nothing.
  void shut_down();

 private:
  std::mutex mutex_;
  bool alive_ = true;
  // Seconds of glfwGetTime; infinity when none is requested.
  std::atomic<double> deadline_{1e300};
};

// What the test host adds to the product's loop.
struct HostHooks {
  // Called with each frame's input before the logic step; it may add
  // actions (a scripted test clicks through the screens this way).
  std::function<void(app::FrameInput&)> on_frame_input;
  // Called after each frame has been drawn, with the state it showed.
  std::function<void(const app::App&)> after_frame;
};

Result<void, std::string> run_window(const app::WindowSettings& window, const app::LaunchSettings& launch,
                                     const HostHooks& hooks);

// The product's window starter.
Result<void, std::string> start_window(const app::WindowSettings& window, const app::LaunchSettings& launch);

}  // namespace kavrin::ui
