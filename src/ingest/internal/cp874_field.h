#pragma once

// Code page 874 text fields of dBase records decoded to UTF-8 straight into
// a row's text: the hot path of reading a Thai export.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kavrin::ingest::internal {

// A code page 874 byte as UTF-8: the bytes of its character (unused ones
// zero) and how many there are. Four bytes, stored whole: a byte decodes
// with one load and one store, without a branch.
struct Cp874Utf8 {
  char bytes[3];
  std::uint8_t size;
};
static_assert(sizeof(Cp874Utf8) == 4);
using Cp874Utf8Table = std::array<Cp874Utf8, 256>;

// Every byte of the code page, taken from the code page's own decoder so the
// two can never differ. Thread-safe.
const Cp874Utf8Table& cp874_utf8_table();

// Bytes a field decode may write past the field's worst case
// (platform::kMaxCp874Utf8Bytes per byte).
inline constexpr std::size_t kCp874FieldSlack = 32;

// Decodes the code page 874 bytes [b, e) at `out`; gives the end of what it
// wrote, which is the UTF-8 of the bytes as platform::decode_cp874 gives it.
// Requires: [b, e) lies before `readable_end`, and every byte up to
// `readable_end` may be read (bytes past `e` are read, never used); `out`
// has room for the field's worst case plus kCp874FieldSlack, and what lies
// past the end it gives is left undefined. `table` is cp874_utf8_table().
// Thread-safe.
//
// Thai letters (0xA1-0xDA, 0xDF-0xFB) and ASCII, all a Thai claim table
// holds, are decoded sixteen bytes at a time with byte shuffles where the
// processor has them (chosen once); every other byte goes through `table`.
char* decode_cp874_field(char* out, const char* b, const char* e, const char* readable_end,
                         const Cp874Utf8Table& table);

// The bytes the code page leaves undefined (each decoded as U+FFFD) that
// this thread's calls of decode_cp874_field have met so far. A reader takes
// the difference across its decoding: the decoders count them where a byte
// goes through the table (the shuffling form's paths for ASCII and Thai
// letters never meet one), which spares a second pass over the text.
std::uint64_t undefined_bytes_decoded();

// The two forms decode_cp874_field chooses from, for tests. The shuffling
// one exists on x86 only and requires a processor with SSSE3
// (cpu_has_ssse3()).
char* decode_cp874_field_portable(char* out, const char* b, const char* e, const char* readable_end,
                                  const Cp874Utf8Table& table);
#if defined(__x86_64__) || defined(__i386__)
#define KAVRIN_CP874_SHUFFLE 1
char* decode_cp874_field_ssse3(char* out, const char* b, const char* e, const char* readable_end,
                               const Cp874Utf8Table& table);
bool cpu_has_ssse3();
#endif

}  // namespace kavrin::ingest::internal
