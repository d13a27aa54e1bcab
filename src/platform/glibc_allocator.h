// Whether the allocator of this process is the C library's own (glibc's
// malloc, which mallopt and malloc_trim act on) and not one that a
// sanitizer puts in its place: then KAVRIN_GLIBC_ALLOCATOR is defined and
// <malloc.h> included.
#pragma once

#include <cstdlib>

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
#define KAVRIN_GLIBC_ALLOCATOR 1
#endif
