// How many heaps ("arenas") the C library's allocator keeps for the threads
// of this process.
#pragma once

namespace kavrin::platform {

inline constexpr unsigned kArenasPerCpu = 2;

// glibc gives new threads heaps of their own until there are eight per
// processor, and every heap keeps, free but mapped, the most its threads
// ever held in it at once. With the 500 workers of a paid run that made
// the peak memory a matter of which threads were preempted while holding
// their buffers: 1,000 admissions peaked between 319 and 544 MiB over
// three identical runs on 3 cores, and at 6 heaps between 186 and 212 MiB
// at the same CPU time. This caps the heaps at kArenasPerCpu per processor
// the process may run on (usable_cpus), so the memory they keep grows
// with the cores, not with the threads.
//
// Call once, first thing in main, before any thread starts. A limit that
// the user set (MALLOC_ARENA_MAX) stands. Returns the limit set, or 0 when
// none was set here (the user's stands, or the allocator is not glibc's,
// e.g. a sanitizer's).
unsigned limit_allocator_arenas();

}  // namespace kavrin::platform
