// Windows code page 874 (the TIS-620 layout with the Windows additions), by
// our own 128-entry table: the claim tables hospitals export in dBase format
// and the grouper pack's Thai texts use it.
//
// Decoding never fails: each byte becomes exactly one character, and the
// bytes the code page leaves unassigned become U+FFFD. Encoding never fails:
// each character becomes exactly one byte, and a character outside the code
// page (or an invalid UTF-8 sequence) becomes "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrin::platform {

// The character of one code page 874 byte (U+FFFD for unassigned bytes).
char32_t cp874_to_unicode(std::uint8_t byte);

// The code page 874 byte of one character, or '?' when it has none.
std::uint8_t unicode_to_cp874(char32_t c);

// Decodes code page 874 bytes to UTF-8; the result has as many characters
// as `bytes` has bytes.
std::string decode_cp874(std::string_view bytes);

// Appends the UTF-8 decoding of `bytes` to `out` (same result as
// decode_cp874, without a temporary string).
void append_decoded_cp874(std::string& out, std::string_view bytes);

// Most UTF-8 bytes one code page 874 byte decodes to.
inline constexpr std::size_t kMaxCp874Utf8Bytes = 3;

// Writes the UTF-8 decoding of `bytes` at `out` and returns the end of what
// it wrote. Requires: `out` has room for kMaxCp874Utf8Bytes * bytes.size()
// bytes (the bytes past the returned end may be overwritten).
char* decode_cp874_into(char* out, std::string_view bytes);

// Encodes UTF-8 text to code page 874, one byte per character; each maximal
// invalid UTF-8 sequence counts as one character outside the code page.
std::string encode_cp874(std::string_view utf8);

}  // namespace kavrin::platform
