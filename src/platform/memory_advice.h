// Hints to the kernel about how large buffers will be used.
#pragma once

#include <cstddef>

namespace kavrin::platform {

// Asks for transparent huge pages on the whole 2 MiB blocks of
// [data, data + bytes). Filling a large buffer touches each of its pages
// once, and every first touch is a page fault; on a virtual machine those
// faults can cost more than the work itself, and huge pages cut their number
// several hundredfold. Only a hint: contents never change, small buffers are
// left alone, and where the kernel refuses nothing happens.
void advise_large_pages(const void* data, std::size_t bytes);

// Maps the pages of [data, data + bytes) in ahead of their first write, so
// that several threads can each take the page faults of their part of a
// buffer that one thread then fills (filling it then costs no fault). Only a
// hint: contents never change, and where the kernel refuses nothing happens.
void populate_pages(void* data, std::size_t bytes);

// Hands the whole pages within [data, data + bytes) back to the system, for
// a buffer whose start has been used up while the rest is still in use; the
// buffer itself stays allocated and later reads of those pages give zeros.
// Gives the length from `data` to the end of the last page handed back (0
// when none was), so that a caller moving forward through a buffer can go on
// from there.
std::size_t release_pages(const void* data, std::size_t bytes);

}  // namespace kavrin::platform
