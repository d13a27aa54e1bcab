// How many processors this process may run its threads on.
#pragma once

namespace kavrin::platform {

// The processors in the process's affinity mask (taskset, cgroup cpusets),
// at least 1. Extra threads beyond this share processors and only add the
// cost of starting them; std::thread::hardware_concurrency counts every
// processor of the machine instead. Thread-safe.
unsigned usable_cpus();

}  // namespace kavrin::platform
