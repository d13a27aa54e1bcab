#include "ui/host.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <fmt/format.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/fonts.h"
#include "ui/helpers.h"
#include "ui/icon.h"
#include "ui/screens.h"
#include "ui/service_view.h"

namespace kavrin::ui {
namespace {

// GLFW reports errors through a callback; the last one is the reason a
// start fails.
std::string g_glfw_error;
void on_glfw_error(int code, const char* text) { g_glfw_error = fmt::format("GLFW error {}: {}", code, text ? text : ""); }

// Set by every input event of the window (the window thread only). The
// loop then draws a few frames without waiting: ImGui sees a press and its
// release one frame apart, and the logic step carries out a click in the
// frame after the one that saw the release, so a click whose press and
// release arrived in one poll would otherwise wait for the next event.
bool g_input_arrived = false;
void on_mouse_button(GLFWwindow*, int, int, int) { g_input_arrived = true; }
void on_cursor_pos(GLFWwindow*, double, double) { g_input_arrived = true; }
void on_scroll(GLFWwindow*, double, double) { g_input_arrived = true; }
void on_key(GLFWwindow*, int, int, int, int) { g_input_arrived = true; }
void on_char(GLFWwindow*, unsigned int) { g_input_arrived = true; }

// Dropped paths since the last frame (the window thread only).
std::vector<std::filesystem::path>* g_drops = nullptr;
void on_drop(GLFWwindow*, int count, const char** paths) {
  g_input_arrived = true;
  if (!g_drops) return;
  for (int i = 0; i < count; ++i) {
    if (paths[i] && *paths[i]) g_drops->emplace_back(paths[i]);
  }
}

// The OpenGL driver's libraries stay mapped until the process ends. GLFW
// unloads the driver at glfwTerminate; allocations the driver never frees
// would then be reported by the leak checker of sanitizer builds against
// an unknown module, which no suppression by library name can match.
void keep_driver_loaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        for (std::string_view part : {"_dri.so", "libGLX_mesa", "libgallium", "libglapi", "libLLVM"}) {
          if (name.find(part) != std::string_view::npos) {
            (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            break;
          }
        }
        return 0;
      },
      nullptr);
}

std::string failure(std::string_view what) {
  return g_glfw_error.empty() ? std::string(what) : fmt::format("{}: {}", what, g_glfw_error);
}

// Everything made before the loop, released in reverse order whatever
// happens.
struct Session {
  bool glfw = false;
  GLFWwindow* window = nullptr;
  GLFWcursor* help_cursor = nullptr;
  bool imgui = false;
  bool glfw_backend = false;
  bool gl_backend = false;
  std::shared_ptr<GlfwRepaint> repaint;

  ~Session() {
    if (repaint) repaint->shut_down();
    if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
    if (glfw_backend) ImGui_ImplGlfw_Shutdown();
    if (imgui) ImGui::DestroyContext();
    if (help_cursor) glfwDestroyCursor(help_cursor);
    if (window) glfwDestroyWindow(window);
    if (glfw) glfwTerminate();
    g_drops = nullptr;
  }
};

}  // namespace

void GlfwRepaint::request_repaint() {
  std::lock_guard lock(mutex_);
  if (alive_) glfwPostEmptyEvent();
}

void GlfwRepaint::request_repaint_after(double seconds) {
  std::lock_guard lock(mutex_);
  if (!alive_) return;
  const double at = glfwGetTime() + seconds;
  double current = deadline_.load();
  while (at < current && !deadline_.compare_exchange_weak(current, at)) {
  }
}

void GlfwRepaint::wait(double max_wait) {
  const double now = glfwGetTime();
  const double until = std::min(deadline_.exchange(1e300), now + max_wait);
  if (until > now) glfwWaitEventsTimeout(until - now);
  else glfwPollEvents();
}

void GlfwRepaint::shut_down() {
  std::lock_guard lock(mutex_);
  alive_ = false;
}

Result<void, std::string> run_window(const app::WindowSettings& settings, const app::LaunchSettings& launch,
                                     const HostHooks& hooks) {
  Session s;
  g_glfw_error.clear();
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return Err{failure("the window system could not be started")};
  s.glfw = true;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "kavrin");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "kavrin");
  const std::string title(settings.title);
  s.window = glfwCreateWindow(static_cast<int>(settings.width), static_cast<int>(settings.height), title.c_str(),
                              nullptr, nullptr);
  if (!s.window) return Err{failure("the window could not be created")};
  glfwSetWindowSizeLimits(s.window, static_cast<int>(settings.min_width), static_cast<int>(settings.min_height),
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
  // A decoding failure only leaves the window without an icon.
  if (std::optional<IconImage> icon = decode_png(builtin_icon_png())) {
    GLFWimage image{icon->width, icon->height, icon->rgba.data()};
    glfwSetWindowIcon(s.window, 1, &image);
  }
  {
    GLFWimage cursor{kHelpCursorSize, kHelpCursorSize, const_cast<unsigned char*>(help_cursor_pixels())};
    s.help_cursor = glfwCreateCursor(&cursor, kHelpCursorSize / 2, kHelpCursorSize / 2);
  }
  glfwMakeContextCurrent(s.window);
  keep_driver_loaded();
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  s.imgui = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window is kept between runs
  io.LogFilename = nullptr;
  (void)load_window_fonts(io);
  apply_window_style(ImGui::GetStyle());
  // Installed before the backend's own, which call these after theirs.
  glfwSetMouseButtonCallback(s.window, on_mouse_button);
  glfwSetCursorPosCallback(s.window, on_cursor_pos);
  glfwSetScrollCallback(s.window, on_scroll);
  glfwSetKeyCallback(s.window, on_key);
  glfwSetCharCallback(s.window, on_char);
  if (!ImGui_ImplGlfw_InitForOpenGL(s.window, true)) return Err{failure("the window's input could not be set up")};
  s.glfw_backend = true;
  if (!ImGui_ImplOpenGL3_Init("#version 130")) return Err{failure("OpenGL 3 could not be set up")};
  s.gl_backend = true;

  std::vector<std::filesystem::path> drops;
  g_drops = &drops;
  glfwSetDropCallback(s.window, on_drop);

  s.repaint = std::make_shared<GlfwRepaint>();
  std::unique_ptr<app::App> app = app::create_app(launch, app::production_seams(s.repaint));
  use_window_service_view(*app);
  app::FrameActions actions;
  // Input needs a few frames to settle in ImGui (hover, release, the
  // click carried out, a dialog it opens shown); after an event the loop
  // runs these before waiting again.
  constexpr int kSettleFrames = 3;
  int busy_frames = kSettleFrames;
  g_input_arrived = false;
  while (!glfwWindowShouldClose(s.window)) {
    if (busy_frames > 0) {
      --busy_frames;
      glfwPollEvents();
    } else {
      s.repaint->wait(1.0);
      busy_frames = kSettleFrames - 1;
    }
    if (std::exchange(g_input_arrived, false)) busy_frames = kSettleFrames;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    app::FrameInput input;
    input.now = ImGui::GetTime();
    input.dropped = std::move(drops);
    drops.clear();
    input.actions = std::move(actions);
    if (hooks.on_frame_input) hooks.on_frame_input(input);
    const app::FrameView view = app::frame_step(*app, input);
    actions = draw_frame(*app, view);
    if (view.repaint_within_second) s.repaint->request_repaint_after(1.0);
    if (view.next_frame_at_once) s.repaint->request_repaint_after(0.0);
    if (help_cursor_requested() && s.help_cursor) glfwSetCursor(s.window, s.help_cursor);
    ImGui::Render();
    int width = 0, height = 0;
    glfwGetFramebufferSize(s.window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.94f, 0.94f, 0.94f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(s.window);
    if (hooks.after_frame) hooks.after_frame(*app);
  }
  // A task still reading (the grouper pack, a drop, a lookup) is given a
  // bounded time to send its one message, so the process does not end in
  // the middle of it; the run's workers are told to stop and joined.
  constexpr auto kTaskGrace = std::chrono::seconds(10);
  if (app->grouper_rx) (void)app->grouper_rx->recv_for(kTaskGrace);
  if (app->ingest_rx) (void)app->ingest_rx->recv_for(kTaskGrace);
  if (app->lookup_rx) (void)app->lookup_rx->recv_for(kTaskGrace);
  app.reset();
  return {};
}

Result<void, std::string> start_window(const app::WindowSettings& window, const app::LaunchSettings& launch) {
  return run_window(window, launch, HostHooks{});
}

}  // namespace kavrin::ui
