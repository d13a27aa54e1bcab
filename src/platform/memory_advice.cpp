/*
 * Passes madvise hints about buffers, fitting their byte ranges to page boundaries. Advising huge
 * pages and releasing memory round inward, populating starts from the page that holds the first
 * byte, and outside Linux all three do nothing.
 */
#include "platform/memory_advice.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kavrin::platform {

void advise_large_pages(const void* data, std::size_t bytes) {
#ifdef __linux__
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (data == nullptr || bytes < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounds the start up and the end down to 2 MiB: 6 MiB of data starting at 5 MiB ends at 11 MiB,
  // so 6 to 10 is advised.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void populate_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (data == nullptr || bytes == 0 || page == 0) return;
  // madvise takes a page-aligned start; the partial first page belongs to
  // the same buffer, so taking it in is harmless.
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

std::size_t release_pages(const void* data, std::size_t bytes) {
#ifdef __linux__
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (data == nullptr || page == 0) return 0;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounding inward spares whatever shares the edge pages, which MADV_DONTNEED would discard too.
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(page - 1);
  if (last <= first || ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) return 0;
  // Counted from `data`, skipped head included: with 4096-byte pages, 10000 bytes at address 4196
  // release 8192 to 12288 and give 8092.
  return static_cast<std::size_t>(last - begin);
#else
  (void)data;
  (void)bytes;
  return 0;
#endif
}

}  // namespace kavrin::platform
