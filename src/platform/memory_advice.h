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

}  // namespace kavrin::platform
