// Test helper shared by the platform and grouper tests: runs the calling
// thread, and the threads it starts meanwhile, on one processor.
#pragma once

#include <sched.h>

namespace kavrin::testenv {

// Pins the calling thread to the first processor of its affinity mask (or
// the first `count`) for the object's lifetime (or until restore()), then
// gives the whole mask back. Not pinned when the mask holds fewer.
// Requires: destroyed on the thread that made it.
class PinnedToFirstCpu {
 public:
  explicit PinnedToFirstCpu(int count = 1) {
    CPU_ZERO(&original_);
    if (::sched_getaffinity(0, sizeof original_, &original_) != 0) return;
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&first) < count; ++cpu) {
      if (CPU_ISSET(cpu, &original_)) CPU_SET(cpu, &first);
    }
    if (CPU_COUNT(&first) < count) return;
    pinned_ = ::sched_setaffinity(0, sizeof first, &first) == 0;
  }
  PinnedToFirstCpu(const PinnedToFirstCpu&) = delete;
  PinnedToFirstCpu& operator=(const PinnedToFirstCpu&) = delete;
  ~PinnedToFirstCpu() { (void)restore(); }

  // Whether the thread was pinned.
  bool pinned() const { return pinned_; }
  // How many processors the thread could use before.
  unsigned cpus_before() const { return static_cast<unsigned>(CPU_COUNT(&original_)); }

  // Gives the thread its whole mask back; true when it has it (or was never
  // pinned).
  bool restore() {
    if (!pinned_) return true;
    pinned_ = ::sched_setaffinity(0, sizeof original_, &original_) != 0;
    return !pinned_;
  }

 private:
  cpu_set_t original_;
  bool pinned_ = false;
};

}  // namespace kavrin::testenv
