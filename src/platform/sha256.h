// SHA-256 digests written as text, the form in which the system records and
// compares content digests (catalogues, evidence, source files).
#pragma once

#include <string>
#include <string_view>

namespace kavrin::platform {

// The SHA-256 of `bytes` (any length, empty allowed) as exactly 64 lowercase
// hexadecimal digits. Never fails: libcrypto's one-shot digest cannot fail for
// SHA-256 on a memory buffer short of memory exhaustion, which aborts.
std::string sha256_hex(std::string_view bytes);

}  // namespace kavrin::platform
