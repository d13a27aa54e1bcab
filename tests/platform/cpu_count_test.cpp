// usable_cpus counts the processors of the affinity mask, not the machine's.
#include "platform/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/first_cpu.h"

namespace kavrin::platform {
namespace {

TEST(UsableCpus, FollowsTheAffinityMask) {
  cpu_set_t original;
  CPU_ZERO(&original);
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(usable_cpus(), static_cast<unsigned>(CPU_COUNT(&original)));

  // Pinned to the first processor it may use: one.
  testenv::PinnedToFirstCpu pin;
  ASSERT_TRUE(pin.pinned());
  const unsigned pinned = usable_cpus();
  // A thread started now inherits the mask.
  unsigned in_thread = 0;
  std::thread([&] { in_thread = usable_cpus(); }).join();
  ASSERT_TRUE(pin.restore());
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(in_thread, 1u);
  EXPECT_EQ(usable_cpus(), static_cast<unsigned>(CPU_COUNT(&original)));
}

}  // namespace
}  // namespace kavrin::platform
