// Start-up timing: with --startup-timing, one line per named start-up step,
// "<ms> ms\t<label>\n", the milliseconds since the file was created with
// three decimals. The process entry installs the log once before the first
// mark; the window writes the last line, "startup ready", after which
// nothing more is written.
//
// Thread-safe: the entry, the window and background threads mark at once;
// one lock keeps each line whole. A failing write is dropped silently.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace kavrin::app {

// "{:.3f} ms\t{}\n".
std::string startup_timing_line(double elapsed_ms, std::string_view label);

class StartupTiming {
 public:
  // Creates `path` new (never an existing file: it is neither appended to
  // nor emptied) and takes the start instant. Error: the system's text.
  static Result<StartupTiming, std::string> create(const std::filesystem::path& path);

  StartupTiming(StartupTiming&& other) noexcept;
  StartupTiming& operator=(StartupTiming&&) = delete;

  // One line for `label`; nothing once finished.
  void mark(std::string_view label);
  // The line "startup ready" (at most once), then finished.
  void ready();
  // Tests: a line as if `elapsed` had passed since the start.
  void mark_at(std::chrono::steady_clock::duration elapsed, std::string_view label);

 private:
  StartupTiming(platform::UniqueFd file, std::chrono::steady_clock::time_point start)
      : file_(std::move(file)), start_(start) {}
  void write_locked(std::chrono::steady_clock::duration elapsed, std::string_view label);

  std::mutex mutex_;
  platform::UniqueFd file_;
  std::chrono::steady_clock::time_point start_;
  bool finished_ = false;
};

// Installs the process-wide log (first call wins; later ones are ignored
// and their log dropped). Without a call every mark does nothing.
void install_startup_timing(StartupTiming timing);

// A mark on the process-wide log; nothing while none is installed.
void startup_timing_mark(std::string_view label);
// "startup ready" on the process-wide log, which then writes no more.
void startup_timing_ready();

}  // namespace kavrin::app
