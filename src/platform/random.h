// Random bytes from the kernel (getrandom). A failure is an error: callers
// never go on with a buffer that was not filled.
#pragma once

#include <cstddef>
#include <span>

#include "platform/fs_error.h"
#include "platform/result.h"

namespace kavrin::platform {

// Fills all of `out`, or fails (op Random) leaving its content unspecified.
Result<void, FsError> random_bytes(std::span<std::byte> out);

}  // namespace kavrin::platform
