// UTF-8 decoding shared by every reader of text: one character at a time,
// with the maximal-invalid-prefix rule, so that every place that repairs or
// validates text agrees on where a bad sequence ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavrin::platform {

// What next_utf8 yields for an invalid sequence (not a character).
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// Decodes the character at `s[i]` and advances `i` past it. An invalid
// sequence (overlong forms, surrogates, values above U+10FFFF, truncation)
// advances past its maximal invalid prefix, at least one byte, and yields
// kInvalidUtf8. Requires: i < s.size().
char32_t next_utf8(std::string_view s, std::size_t& i);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// `bytes` as UTF-8 text: each maximal invalid byte sequence becomes one
// U+FFFD; valid text comes back unchanged.
std::string repair_utf8(std::string_view bytes);

// A path as text for people to read (messages, JSON): its bytes through
// repair_utf8, since a file name need not be UTF-8 (a folder named in code
// page 874 by a Thai zipper, for example).
std::string display_path(const std::filesystem::path& path);

}  // namespace kavrin::platform
