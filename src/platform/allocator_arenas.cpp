/*
 * Caps glibc's malloc arenas in proportion to the processors this process may use.
 */
#include "platform/allocator_arenas.h"

#include <cstdlib>

#include "platform/cpu_count.h"
#include "platform/glibc_allocator.h"

namespace kavrin::platform {

unsigned limit_allocator_arenas() {
#ifdef KAVRIN_GLIBC_ALLOCATOR
  // An empty MALLOC_ARENA_MAX counts as unset, so the cap still applies.
  if (const char* set = std::getenv("MALLOC_ARENA_MAX"); set && *set) return 0;
  const unsigned arenas = kArenasPerCpu * usable_cpus();
  if (::mallopt(M_ARENA_MAX, static_cast<int>(arenas)) != 1) return 0;
  return arenas;
#else
  return 0;
#endif
}

}  // namespace kavrin::platform
