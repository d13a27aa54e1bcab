#include "platform/allocator_arenas.h"

#include <cstdlib>

#include "platform/cpu_count.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KAVRIN_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVRIN_SANITIZED_ALLOCATOR 1
#endif

#if defined(__GLIBC__) && !defined(KAVRIN_SANITIZED_ALLOCATOR)
#include <malloc.h>
#define KAVRIN_GLIBC_ARENAS 1
#endif

namespace kavrin::platform {

unsigned limit_allocator_arenas() {
#ifdef KAVRIN_GLIBC_ARENAS
  if (const char* set = std::getenv("MALLOC_ARENA_MAX"); set && *set) return 0;
  const unsigned arenas = kArenasPerCpu * usable_cpus();
  if (::mallopt(M_ARENA_MAX, static_cast<int>(arenas)) != 1) return 0;
  return arenas;
#else
  return 0;
#endif
}

}  // namespace kavrin::platform
