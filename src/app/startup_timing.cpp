/*
 * Writes timed start-up lines to a newly created file, through one process-wide log that is
 * installed once and then reached by an atomic pointer. Free functions load that pointer and
 * forward to the object, whose mutex guards both the write and the finished flag.
 */
#include "app/startup_timing.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace kavrin::app {

std::string startup_timing_line(double elapsed_ms, std::string_view label) {
  return fmt::format("{:.3f} ms\t{}\n", elapsed_ms, label);
}

Result<StartupTiming, std::string> StartupTiming::create(const std::filesystem::path& path) {
  // Create-new: a file that exists already is an error, never reused.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Err{std::string(std::strerror(errno))};
  // The clock is read after the file is open, so the time spent opening it is not counted.
  return StartupTiming(platform::UniqueFd(fd), std::chrono::steady_clock::now());
}

// A mutex cannot be moved, so the new object gets its own. The source is read without its lock, so
// move a log only before other threads can reach it.
StartupTiming::StartupTiming(StartupTiming&& other) noexcept
    : file_(std::move(other.file_)), start_(other.start_), finished_(other.finished_) {}

void StartupTiming::write_locked(std::chrono::steady_clock::duration elapsed, std::string_view label) {
  if (finished_ || !file_.valid()) return;
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  const std::string line = startup_timing_line(ms, label);
  std::string_view rest = line;
  // One write may take only part of the line, so the rest is retried; an interrupted call is
  // repeated.
  while (!rest.empty()) {
    ssize_t n = ::write(file_.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // dropped: timing never stops the program
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The elapsed time is taken before waiting for the lock, so lines from competing threads can land
// slightly out of time order.
void StartupTiming::mark(std::string_view label) { mark_at(std::chrono::steady_clock::now() - start_, label); }

void StartupTiming::mark_at(std::chrono::steady_clock::duration elapsed, std::string_view label) {
  std::lock_guard lock(mutex_);
  write_locked(elapsed, label);
}

void StartupTiming::ready() {
  std::lock_guard lock(mutex_);
  write_locked(std::chrono::steady_clock::now() - start_, "startup ready");
  // Set under the same lock as the last line, so no other mark can slip in after it.
  finished_ = true;
}

namespace {

// Set once before any thread that marks starts; never replaced or freed
// (marks may come from threads until the process ends).
std::atomic<StartupTiming*> g_timing{nullptr};

}  // namespace

void install_startup_timing(StartupTiming timing) {
  auto owned = std::make_unique<StartupTiming>(std::move(timing));
  StartupTiming* expected = nullptr;
  // Ownership is given up only if the exchange succeeds; otherwise the unique pointer destroys the
  // later log. The release order pairs with the acquire loads below, so a thread that sees the
  // pointer also sees the finished object.
  if (g_timing.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) owned.release();
}

void startup_timing_mark(std::string_view label) {
  if (StartupTiming* timing = g_timing.load(std::memory_order_acquire)) timing->mark(label);
}

void startup_timing_ready() {
  if (StartupTiming* timing = g_timing.load(std::memory_order_acquire)) timing->ready();
}

}  // namespace kavrin::app
