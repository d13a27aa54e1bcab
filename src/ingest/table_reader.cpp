#include "ingest/table_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "ingest/internal/byte_masks.h"
#include "ingest/internal/checked_sum.h"
#include "ingest/internal/cp874_field.h"
#include "ingest/internal/parallel.h"
#include "ingest/internal/table_source.h"
#include "ingest/internal/work_share.h"
#include "ingest/table_checks.h"
#include "ingest/table_kinds.h"
#include "ingest/unicode_text.h"
#include "platform/cp874.h"
#include "platform/plain_file.h"
#include "platform/utf8.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"

namespace kavrin::ingest {
namespace {

using internal::cp874_utf8_table;
using internal::Cp874Utf8Table;
using internal::decode_cp874_field;
using internal::equal_bits;
using internal::high_bits;
using internal::LineWindows;
using internal::low_bits;
using internal::RecordWindows;
using internal::TableSource;
using internal::Window;

using internal::fail;

bool is_id_column(std::string_view name) {
  std::string key = upper_case_full(trim_white_space(name));
  return key == "AN" || key == "HN";
}

std::uint64_t cell_limit(const IngestLimits& limits, bool id_column) {
  return id_column ? limits.max_id_cell_bytes : limits.max_cell_bytes;
}


// The code page 874 bytes whose character is White_Space: ASCII 0x09-0x0D
// and 0x20, and 0xA0, the no-break space; no other byte of the code page
// decodes to White_Space, so trimming before decoding is exact.
inline bool cp874_space(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  return b == 0x20 || b == 0xA0 || (b >= 0x09 && b <= 0x0D);
}


// `n` bytes from `from` to `to`. Reads and writes sixteen bytes when
// `from + 16` is readable; `to` must have room for sixteen.
inline void copy_short(char* to, const char* from, std::size_t n, const char* readable_end) {
  if (n <= 16 && readable_end - from >= 16)
    std::memcpy(to, from, 16);
  else
    std::memcpy(to, from, n);
}

// Bytes a cell copy may write past the cell's end (and read past its
// source, where the parser checked it may): cells up to kMaxBlockCopy bytes
// are copied in whole sixteen-byte blocks, without a call or a branch per
// byte count.
constexpr std::size_t kCopySlack = 64;
constexpr std::size_t kMaxBlockCopy = kCopySlack - 8;

// `n` bytes from `from` to `to` in sixteen-byte blocks: up to sixteen bytes
// past the `n` are read and written. Requires: those bytes readable from
// `from` and writable at `to` (kCopySlack bytes on, when n <= kMaxBlockCopy).
inline void copy_blocks(char* to, const char* from, std::size_t n) {
  std::memcpy(to, from, 16);
  for (std::size_t i = 16; i < n; i += 16) std::memcpy(to + i, from + i, 16);
}

// [b, e) without its code page 874 white space at both ends. The sixteen
// bytes before `e` may be read back to `readable_begin`. dBase pads text
// fields with blanks on the right and numbers on the left.
inline void trim_cp874(const char*& b, const char*& e, const char* readable_begin) {
  if (b < e && cp874_space(*b)) {
    while (e - b >= 16 && equal_bits(b, ' ') == 0xFFFF) b += 16;
    while (b < e && cp874_space(*b)) ++b;
  }
  while (e > b && e - readable_begin >= 16) {
    const unsigned other = ~equal_bits(e - 16, ' ') & 0xFFFF;
    if (other == 0) {
      e = e - b > 16 ? e - 16 : b;
      continue;
    }
    const char* const after = e - 16 + std::bit_width(other);
    e = after > b ? after : b;
    break;
  }
  // Other white space, and what the wide steps could not reach.
  while (e > b && cp874_space(e[-1])) --e;
}

// A cell decode writes at most this far past the cell's worst case.
static_assert(kCopySlack >= internal::kCp874FieldSlack);

// Whether the four readable bytes at `p` start with a Thai letter in UTF-8:
// E0, then B8 or B9, then a continuation byte; one load and one compare.
inline bool thai_letter_at(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  if constexpr (std::endian::native == std::endian::little)
    return (word & 0x00C0FEFFu) == 0x0080B8E0u;
  else
    return (word & 0xFFFEC000u) == 0xE0B88000u;
}

// Whether `text` is valid UTF-8, as is_valid_utf8 decides. Claim tables are
// ASCII and Thai: ASCII is passed over sixteen bytes at a time (the last
// few one at a time) and Thai letters (E0 B8/B9 and a continuation byte)
// three at a time, to the text's very end, since a line is often checked
// on its own; the first character of any other kind leaves the rest, from
// that character on, to is_valid_utf8.
bool is_valid_table_text(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    while (end - p >= 16) {
      const unsigned high = high_bits(p);
      if (high != 0) {
        p += std::countr_zero(high);
        break;
      }
      p += 16;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p == end) return true;
    const char* const run = p;
    while (end - p >= 4 && thai_letter_at(p)) p += 3;
    if (end - p == 3 && static_cast<unsigned char>(p[0]) == 0xE0 && (static_cast<unsigned char>(p[1]) & 0xFE) == 0xB8 &&
        (static_cast<unsigned char>(p[2]) & 0xC0) == 0x80)
      p += 3;
    if (p == run) break;
  }
  return is_valid_utf8(std::string_view(p, static_cast<std::size_t>(end - p)));
}

// Whether `text` holds a carriage return that no line feed follows: a line
// end of its own (a lone CR ends a line as LF and CR LF do), which the line
// splitting here, at line feeds, would not see. A carriage return that ends
// the text is the end of its last line, which the splitting drops anyway.
bool has_lone_cr(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while ((p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)))) != nullptr) {
    if (++p == end) return false;
    if (*p != '\n') return true;
  }
  return false;
}

// Whether `text` can be split as it stands: valid UTF-8 without a lone
// carriage return. Text that cannot is normalised whole first (see
// parse_text_table).
bool is_plain_table_text(std::string_view text) { return !has_lone_cr(text) && is_valid_table_text(text); }

// Whether `line` is empty after trimming Unicode white space; none when it
// is not valid UTF-8 (checked only when it holds a byte above 0x7F, which
// trimming needs). Most lines start with a visible ASCII character, which
// settles it at once.
std::optional<bool> is_blank_line(std::string_view line) {
  for (char ch : line) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) {
      if (!is_valid_table_text(line)) return std::nullopt;
      return trim_white_space(line).empty();
    }
    if (b != ' ' && (b < 0x09 || b > 0x0D)) return false;
  }
  return true;
}

// How many line feeds `text` holds. Counted sixteen bytes at a time without
// a branch per line: the first window read in memory is the whole table,
// millions of lines.
inline std::uint64_t count_line_feeds(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::uint64_t count = 0;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  auto feeds_at = [&](const char* at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), feed);
  };
  while (end - p >= 16) {
    // Each byte of `sums` counts the feeds at its place, up to 255 of them
    // before the bytes are added up: 63 steps of four blocks, or 255 of one.
    __m128i sums = _mm_setzero_si128();
    const std::size_t steps = std::min<std::size_t>(static_cast<std::size_t>(end - p) / 64, 63);
    for (std::size_t i = 0; i < steps; ++i, p += 64)
      sums = _mm_sub_epi8(_mm_sub_epi8(sums, _mm_add_epi8(feeds_at(p), feeds_at(p + 16))),
                          _mm_add_epi8(feeds_at(p + 32), feeds_at(p + 48)));
    if (steps == 0)
      for (; end - p >= 16; p += 16) sums = _mm_sub_epi8(sums, feeds_at(p));
    const __m128i total = _mm_sad_epu8(sums, _mm_setzero_si128());
    count += static_cast<std::uint64_t>(_mm_cvtsi128_si32(total)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(total, 8)));
  }
#endif
  for (; p < end; ++p) count += *p == '\n';
  return count;
}

// The most 64-byte blocks of a line that scan_line looks at: longer lines
// are rare in claim tables and are split the way that needs no list of
// their bars.
constexpr std::size_t kScanBlocks = 16;

// What scan_line found: the line feed ending the line, null when none was
// found (see scan_line); and whether every byte of the line above 0x7F
// belongs to a Thai letter.
struct LineScan {
  const char* feed = nullptr;
  bool thai_only = false;
};

#if defined(__SSE2__)
// Bit i stands for byte i of the 64 in `v` (each byte 0x00 or 0xFF).
inline std::uint64_t mask64(const __m128i (&v)[4]) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v[0]))) |
         static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v[1]))) << 16 |
         static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v[2]))) << 32 |
         static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v[3]))) << 48;
}
#endif

// Finds where the line starting at `p` ends, its bars, and whether every
// byte of it above 0x7F belongs to a Thai letter (E0, then B8 or B9, then a
// continuation byte), which is always valid UTF-8: one pass over the line,
// 64 bytes at a time, in place of a search for the line feed, a second pass
// for the bars and a third to check the line's UTF-8. A line with anything
// else above 0x7F has its UTF-8 checked whole, as before. The bars of the
// line's i-th block of 64 bytes go to bit (position in the block) of
// `bars[i]`. No line feed is given when there is none before `end` within
// kScanBlocks blocks whose bytes can all be read before `readable_end`: the
// caller then finds the line's end and bars itself.
inline LineScan scan_line(const char* p, const char* end, const char* readable_end, std::uint64_t* bars) {
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i bar = _mm_set1_epi8('|');
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xE0));
  const __m128i low_bit_off = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i second = _mm_set1_epi8(static_cast<char>(0xB8));
  const __m128i below_c0 = _mm_set1_epi8(static_cast<char>(0xC0));
  // Bits of the next block that a lead byte near the end of this one makes
  // a letter's second (bit 0) or third byte (bits 0 and 1); and the bytes
  // above 0x7F so far that are not where a Thai letter puts them.
  std::uint64_t carry2 = 0, carry3 = 0, stray = 0;
  const char* q = p;
  for (std::size_t i = 0; i < kScanBlocks && readable_end - q >= 64; ++i, q += 64) {
    __m128i v[4], feeds_v[4], bars_v[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
      feeds_v[k] = _mm_cmpeq_epi8(v[k], feed);
      bars_v[k] = _mm_cmpeq_epi8(v[k], bar);
    }
    const std::uint64_t feeds = mask64(feeds_v);
    // The block's bytes up to the line feed, when it holds one.
    const std::uint64_t line = feeds != 0 ? feeds ^ (feeds - 1) : ~std::uint64_t{0};
    bars[i] = mask64(bars_v) & line;
    const __m128i any_high = _mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]));
    if ((_mm_movemask_epi8(any_high) | carry2 | carry3) != 0) {
      __m128i leads_v[4], seconds_v[4], continuations_v[4];
      for (int k = 0; k < 4; ++k) {
        leads_v[k] = _mm_cmpeq_epi8(v[k], lead);
        seconds_v[k] = _mm_cmpeq_epi8(_mm_and_si128(v[k], low_bit_off), second);
        // Signed: 0x80-0xBF are the bytes below 0xC0 that are above 0x7F.
        continuations_v[k] = _mm_cmplt_epi8(v[k], below_c0);
      }
      const std::uint64_t high = mask64(v), leads = mask64(leads_v);
      const std::uint64_t need2 = leads << 1 | carry2, need3 = leads << 2 | carry3;
      stray |= ((high & ~(leads | need2 | need3)) | (need2 & ~mask64(seconds_v)) | (need3 & ~mask64(continuations_v))) &
               line;
      carry2 = leads >> 63;
      carry3 = leads >> 62;
    }
    if (feeds != 0) {
      const char* const at = q + std::countr_zero(feeds);
      if (at >= end) return {};
      return {at, stray == 0};
    }
  }
#else
  (void)p;
  (void)end;
  (void)readable_end;
  (void)bars;
#endif
  return {};
}

}  // namespace

std::string decode_thai_single_byte(std::string_view bytes) {
  return platform::decode_cp874(bytes);
}

Result<void, std::string> check_cell_length(const IngestLimits& limits,
                                            std::optional<std::string_view> column_name,
                                            std::uint64_t cell_bytes) {
  bool id = column_name && is_id_column(*column_name);
  if (cell_bytes > cell_limit(limits, id)) return fail(kMsgCellTooLong);
  return {};
}

std::string not_regular_file_message(const std::filesystem::path& path) {
  return fmt::format("{} is not a regular file", platform::display_path(path));
}

Result<std::string, std::string> read_table_bytes(const std::filesystem::path& path,
                                                  std::uint64_t cap) {
  // Files the archive import left protected in its cache read like plain
  // files; links, folders, FIFOs and devices are refused without blocking.
  auto read = storage::read_protected_file(path, cap);
  if (read) return std::move(read->bytes);
  if (read.error().not_regular_file) return Err{not_regular_file_message(path)};
  if (read.error().kind == storage::ProtectedFileError::Kind::InvalidData)
    return fail(kMsgFileTooLarge);
  return Err{fmt::format("อ่าน {} ไม่ได้: {}", platform::display_path(path), read.error().message())};
}

namespace {

// The U+FFFD characters of text decoded from code page 874: one for each
// byte the code page leaves undefined (of the code page's characters only
// U+FFFD has a UTF-8 form that starts with 0xEF).
std::uint64_t count_undefined_bytes(std::string_view decoded) {
  std::uint64_t n = 0;
  const char* const end = decoded.data() + decoded.size();
  for (const char* p = decoded.data();
       (p = static_cast<const char*>(std::memchr(p, '\xEF', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
    n += end - p >= 3 && p[1] == '\xBF' && p[2] == '\xBD';
  return n;
}

std::uint64_t count_undefined_bytes(const std::vector<std::string>& names) {
  std::uint64_t n = 0;
  for (const std::string& name : names) n += count_undefined_bytes(name);
  return n;
}

// How many parts a body of `bytes` is split into for `options`.
std::size_t part_count(const ReadOptions& options, std::uint64_t bytes) {
  const std::uint64_t by_size = bytes / std::max<std::size_t>(options.min_part_bytes, 1);
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(internal::thread_count(options.threads), by_size)));
}

// Runs `work(part)` for every part: on the set's shared threads when there
// are some, else each part on its own thread (part 0 on the calling one).
// `work` must not throw.
template <class Work>
void run_parts(const ReadOptions& options, std::size_t parts, Work&& work) {
  if (options.share != nullptr) {
    options.share->run_parts(parts, work);
    return;
  }
  // `parts` never exceeds the thread count it was derived from.
  internal::run_indexed(parts, static_cast<unsigned>(parts), work);
}

// run_parts as a callable object, for TableRows::take_parts.
auto run_all(const ReadOptions& options) {
  return [&options](std::size_t parts, auto&& work) { run_parts(options, parts, work); };
}

// What parsing a source came to: the table or the message; or none when the
// source could not be parsed as it stands (a file that could not be read,
// changed while it was read, or text that is not plain: not valid UTF-8, or
// with a lone carriage return), and the bytes must be read whole and parsed
// from memory instead.
using Parsed = Result<TableFile, std::string>;

// ---- Pipe-delimited text ----

// The header of a pipe-delimited table: its column names, and the longest
// cell each column accepts (AN and HN columns have the shorter limit).
struct TextHeader {
  std::vector<std::string> columns;
  std::vector<std::uint64_t> cell_limits;
  // The limit of a cell beyond the header's columns, and the smallest limit
  // of any column: a line no longer than that holds no cell too long.
  std::uint64_t other_limit = 0;
  std::uint64_t smallest_limit = 0;
};

Result<TextHeader, std::string> parse_text_header(std::string_view header, const IngestLimits& limits) {
  TextHeader out;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = header.find('|', start);
    std::string_view cell = header.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (out.columns.size() >= limits.max_table_columns) return fail(kMsgTooManyColumns);
    if (cell.size() > kMaxHeaderNameBytes) return fail(kMsgHeaderNameTooLong);
    out.columns.emplace_back(cell);
    out.cell_limits.push_back(cell_limit(limits, is_id_column(cell)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  out.other_limit = cell_limit(limits, false);
  out.smallest_limit = std::min(out.other_limit, *std::min_element(out.cell_limits.begin(), out.cell_limits.end()));
  return out;
}

// The first line of `text` (up to its first line feed, without a carriage
// return before the feed), and where what follows the feed starts (the
// text's size when there is no feed).
std::pair<std::string_view, std::size_t> first_line(std::string_view text) {
  const std::size_t lf = text.find('\n');
  std::string_view line = text.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return {line, lf == std::string_view::npos ? text.size() : lf + 1};
}

// Builds the rows of a text table (or of one part of it) from its lines, a
// window of whole lines at a time, counting rows and cells from zero.
class TextRows {
 public:
  TextRows(const TextHeader& header, const IngestLimits& limits, TableRows& rows)
      : header_(header), limits_(limits), rows_(rows) {}

  // Sizes the store once, from the lines of the first window: the line
  // count bounds the rows (estimated from the window when more follows),
  // and the cell texts never exceed the bytes. Untouched reserve costs no
  // pages; a low estimate only costs the store's growing.
  void reserve(std::string_view first, std::uint64_t body_bytes) {
    std::uint64_t lines = count_line_feeds(first);
    if (first.size() < body_bytes) lines = lines * (body_bytes / std::max<std::size_t>(first.size(), 1) + 1) * 5 / 4;
    lines = std::min<std::uint64_t>(lines + 1, limits_.max_table_rows);
    // Every cell but a line's first follows a '|', which bounds the count
    // whatever the header claims. A row is started with room for as many
    // cell ends as its line could hold; that room, for the last line, comes
    // on top.
    const std::uint64_t column_count = header_.columns.size();
    const std::uint64_t cells =
        std::min<std::uint64_t>({lines * column_count, limits_.max_table_cells, lines + body_bytes}) +
        std::min<std::uint64_t>(limits_.max_table_columns, body_bytes + 1);
    rows_.reserve(static_cast<std::size_t>(lines), static_cast<std::size_t>(cells),
                  static_cast<std::size_t>(body_bytes) + kCopySlack);
  }

  // Adds the lines of `w`, checking as it splits them that the window's
  // text is valid UTF-8 (a line with a byte above 0x7F is checked whole;
  // lines split at line feeds, which no UTF-8 sequence contains, so the
  // window is valid exactly when each line is). Fails with the message of
  // the first limit a line breaks, the rest of the window then checked
  // too, or when the text is not plain (not valid UTF-8, or a window with a
  // lone carriage return): text_valid() then says so.
  Result<void, std::string> add(const Window& w);

  std::uint64_t cells() const { return cell_total_; }
  // False once a window given to add() was found not plain.
  bool text_valid() const { return text_valid_; }

 private:
  const TextHeader& header_;
  const IngestLimits& limits_;
  TableRows& rows_;
  // What splitting one line into cells came to: the end of the row's text
  // and the cell count, or the message of the first limit a cell broke.
  struct Split {
    const char* text_end = nullptr;
    std::size_t cells = 0;
    std::string_view error;
    // Whether a byte above 0x7F was seen (up to the error, if any).
    bool non_ascii = false;
  };
  // Copies the cells of `line` to `row` (room for the line plus kCopySlack),
  // the end of each (bytes into the row) to `ends` (room for as many cells
  // as the line can hold). `bars`, when given, holds the line's bars as
  // scan_line found them; else they are looked for here.
  template <class End>
  Split split_line(std::string_view line, const std::uint64_t* bars, char* row, End* ends,
                   const char* readable_end) const;

  std::uint64_t cell_total_ = 0;
  bool text_valid_ = true;
  // The cell ends of a line too long for 16-bit offsets, reused from line
  // to line.
  std::vector<std::uint32_t> cell_ends_;
};

template <class End>
TextRows::Split TextRows::split_line(std::string_view line, const std::uint64_t* bars, char* row, End* ends,
                                     const char* readable_end) const {
  // Held in locals: the cell bytes are written through char pointers, which
  // would otherwise make the compiler load every one of these again after
  // each cell.
  const std::uint64_t max_columns = limits_.max_table_columns;
  const std::uint64_t* const cell_limits = header_.cell_limits.data();
  const std::size_t limited_cells = header_.cell_limits.size();
  const std::uint64_t other_limit = header_.other_limit;
  const std::uint64_t smallest_limit = header_.smallest_limit;
  const char* const line_end = line.data() + line.size();
  // Every cell of the line may be read kCopySlack bytes on.
  const bool fast = readable_end - line_end >= static_cast<std::ptrdiff_t>(kCopySlack);
  char* out = row;
  std::size_t index = 0;
  const char* cell = line.data();
  std::string_view error;
  auto end_cell = [&](const char* cell_end) -> bool {
    if (index >= max_columns) {
      error = kMsgTooManyColumns;
      return false;
    }
    const auto n = static_cast<std::size_t>(cell_end - cell);
    // No cell up to the smallest limit is too long for its column.
    if (n > smallest_limit && n > (index < limited_cells ? cell_limits[index] : other_limit)) {
      error = kMsgCellTooLong;
      return false;
    }
    // In sixteen-byte blocks, whatever the length: they read and write at
    // most sixteen bytes past the cell, within the kCopySlack bytes readable
    // after the line and writable after the row's room.
    if (fast)
      copy_blocks(out, cell, n);
    else
      copy_short(out, cell, n, readable_end);
    out += n;
    ends[index++] = static_cast<End>(out - row);
    cell = cell_end + 1;
    return true;
  };
  if (bars != nullptr) {
    // No bar lies at or after the line's end (the carriage return or the
    // line feed), nor in a block that starts there.
    for (const char* block = line.data(); block < line_end; block += 64, ++bars)
      for (std::uint64_t m = *bars; m != 0; m &= m - 1)
        if (!end_cell(block + std::countr_zero(m))) return {out, index, error, true};
    end_cell(line_end);
    return {out, index, error, true};
  }
  // The bars, and any byte above 0x7F, are found sixteen bytes at a time.
  bool ok = true;
  unsigned high = 0;
  for (const char* block = line.data(); ok && block < line_end; block += 16) {
    const auto left = static_cast<std::size_t>(line_end - block);
    unsigned bar_bits, block_high;
    if (readable_end - block >= 16) {
      bar_bits = equal_bits(block, '|');
      block_high = high_bits(block);
    } else {
      bar_bits = block_high = 0;
      for (std::size_t i = 0; i < std::min<std::size_t>(left, 16); ++i) {
        bar_bits |= static_cast<unsigned>(block[i] == '|') << i;
        block_high |= static_cast<unsigned>(static_cast<unsigned char>(block[i]) >> 7) << i;
      }
    }
    if (left < 16) {
      bar_bits &= low_bits(left);
      block_high &= low_bits(left);
    }
    high |= block_high;
    for (; bar_bits != 0 && ok; bar_bits &= bar_bits - 1) ok = end_cell(block + std::countr_zero(bar_bits));
  }
  if (ok) end_cell(line_end);
  return {out, index, error, high != 0};
}

// Flattened: the store's row building (vector resizes) must be inlined here,
// where it runs once per line, whatever the compiler's budget for the file.
[[gnu::flatten]] Result<void, std::string> TextRows::add(const Window& w) {
  // Lines split at line feeds only: a window with another line end is
  // parsed from its normalised text instead.
  if (has_lone_cr(w.text)) {
    text_valid_ = false;
    return fail("");
  }
  const std::uint64_t column_count = header_.columns.size();
  const std::uint64_t max_columns = limits_.max_table_columns;
  const char* const readable_end = w.readable_end;
  const char* p = w.text.data();
  const char* const end = p + w.text.size();
  // A limit broken at the line starting at `from`: the text from there on
  // must still be valid UTF-8, as the whole window would have been checked
  // first.
  auto broken = [&](const char* from, std::string_view message) -> Result<void, std::string> {
    if (!is_plain_table_text(std::string_view(from, static_cast<std::size_t>(end - from)))) {
      text_valid_ = false;
      return fail("");
    }
    return fail(message);
  };
  // What every row's line owes once its cells are in: valid UTF-8 (a line
  // scan_line found holds nothing but ASCII and Thai letters unless it says
  // otherwise), and the cells within the table's limit. `next` is where the
  // following line starts.
  auto end_line = [&](std::string_view line, bool check_text, std::size_t cells,
                      const char* next) -> Result<void, std::string> {
    if (check_text && !is_valid_table_text(line)) {
      text_valid_ = false;
      return fail("");
    }
    cell_total_ += std::max<std::uint64_t>(cells, column_count);
    if (cell_total_ > limits_.max_table_cells) return broken(next, kMsgTooManyCells);
    return {};
  };
  std::uint64_t bars[kScanBlocks];
  // Rows are made through a run while it takes them, which is nearly
  // always; a line it cannot take (see below) closes it for that line.
  TableRows::NarrowRun run(rows_);
  while (p < end) {
    if (!run.is_open()) run.open();
    const LineScan scan = scan_line(p, end, readable_end, bars);
    // A line that starts with a visible ASCII character is not blank.
    if (const auto first = static_cast<unsigned char>(*p);
        scan.feed != nullptr && first > ' ' && first < 0x80 && run.is_open()) {
      const char* const line_end = scan.feed - (scan.feed[-1] == '\r' ? 1 : 0);
      const std::string_view line(p, static_cast<std::size_t>(line_end - p));
      if (run.size() >= limits_.max_table_rows) return broken(p, kMsgTooManyRows);
      const auto most_cells = static_cast<std::size_t>(std::min<std::uint64_t>(line.size() + 1, max_columns));
      const TableRows::NarrowRow row = run.start_row(line.size() + kCopySlack, most_cells);
      if (row.text != nullptr) {
        const Split split = split_line(line, bars, row.text, row.ends, readable_end);
        if (!split.error.empty()) return broken(p, split.error);
        run.end_row(split.text_end, row.ends + split.cells);
        p = scan.feed + 1;
        KAVRIN_TRY(end_line(line, !scan.thai_only, split.cells, p));
        continue;
      }
    }
    // Any other line, one row at a time.
    run.close();
    const void* lf = scan.feed != nullptr ? scan.feed : std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* line_end = lf ? static_cast<const char*>(lf) : end;
    const char* const line_start = p;
    const std::string_view line(p, static_cast<std::size_t>(line_end - p) -
                                       (line_end > p && line_end[-1] == '\r' ? 1 : 0));
    p = lf ? line_end + 1 : end;

    const std::optional<bool> blank = is_blank_line(line);
    if (!blank) {
      text_valid_ = false;
      return fail("");
    }
    if (*blank) continue;
    if (rows_.size() >= limits_.max_table_rows) return broken(line_start, kMsgTooManyRows);
    // Only limits lifted far beyond any claim file let a line reach this; its
    // cells are then too long for the table's store.
    if (line.size() > kMaxRowTextBytes) return broken(line_start, kMsgCellTooLong);
    // A row's text is the line without its bars, each cell copied in place.
    // A line has no more cells than bytes plus one, nor more than the column
    // limit. Rows whose offsets fit 16 bits (nearly all) take their cell
    // ends straight into the store.
    const auto most_cells = static_cast<std::size_t>(std::min<std::uint64_t>(line.size() + 1, max_columns));
    const std::size_t room = line.size() + kCopySlack;
    Split split;
    if (rows_.fits_narrow(room)) {
      const TableRows::NarrowRow row = rows_.start_narrow_row(room, most_cells);
      split = split_line(line, scan.feed != nullptr ? bars : nullptr, row.text, row.ends, readable_end);
      if (split.error.empty()) rows_.end_narrow_row(split.text_end, row.ends + split.cells);
    } else {
      if (cell_ends_.size() < most_cells) cell_ends_.resize(most_cells);
      char* const row = rows_.start_raw_row(room);
      split = split_line(line, nullptr, row, cell_ends_.data(), readable_end);
      if (split.error.empty())
        rows_.end_raw_row(split.text_end, std::span<const std::uint32_t>(cell_ends_.data(), split.cells));
    }
    if (!split.error.empty()) return broken(line_start, split.error);
    KAVRIN_TRY(end_line(line, scan.feed != nullptr ? !scan.thai_only : split.non_ascii, split.cells, p));
  }
  return {};
}

// Reads the windows of `lines` to their end, checking each is plain text:
// what a parse that failed early still owes, since the whole text would
// have been checked (and normalised) first. False when one is not, or the
// file cannot be read.
bool rest_is_valid(LineWindows& lines) {
  for (;;) {
    const auto w = lines.next();
    if (!w) return false;
    if (w->text.empty()) return true;
    if (!is_plain_table_text(w->text)) return false;
  }
}

// The table of a text source, on one thread; none when the bytes are not
// all plain text or the file cannot be read as it was.
std::optional<Parsed> parse_text_one(const TableSource& source, const IngestLimits& limits,
                                     std::size_t window_bytes) {
  LineWindows lines(source, 0, source.size(), window_bytes);
  auto first = lines.next();
  if (!first) return std::nullopt;
  // What a file says once all of it was read: whether it stayed as it was
  // and was plain text (from the window after `w` on; `w` itself too
  // when given).
  auto settle = [&](Parsed parsed, std::optional<std::string_view> w = std::nullopt) -> std::optional<Parsed> {
    if ((w && !is_plain_table_text(*w)) || !rest_is_valid(lines) || !source.ends_at_size()) return std::nullopt;
    return parsed;
  };
  std::string_view text = first->text;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.empty()) return settle(fail(kMsgNoHeaderRow), first->text);

  TableFile table;
  table.bytes = source.size();
  const auto [header_line, body_at] = first_line(text);
  auto header = parse_text_header(header_line, limits);
  if (!header) return settle(Err{std::move(header).error()}, first->text);
  // The header is checked here, the lines after it as they are split.
  if (!is_plain_table_text(first->text.substr(0, static_cast<std::size_t>(text.data() - first->text.data()) + body_at)))
    return std::nullopt;
  TextRows rows(*header, limits, table.rows);
  const std::string_view body = text.substr(body_at);
  rows.reserve(body, source.size() - static_cast<std::uint64_t>(body.data() - first->text.data()));
  Window w{body, first->readable_begin, first->readable_end};
  for (;;) {
    if (auto added = rows.add(w); !added) {
      if (!rows.text_valid()) return std::nullopt;
      return settle(Err{std::move(added).error()});
    }
    const auto next = lines.next();
    if (!next) return std::nullopt;
    if (next->text.empty()) break;
    w = *next;
  }
  if (!source.ends_at_size()) return std::nullopt;
  table.cells = rows.cells();
  table.columns = std::move(header->columns);
  return Parsed(std::move(table));
}

// The same table as parse_text_one, its lines parsed in `parts` parts on as
// many threads; none when any part fails, is not valid UTF-8 or cannot be
// read, or the parts together break a table limit: the one-thread parse
// then gives the exact first error (or finds the text invalid).
std::optional<TableFile> parse_text_in_parts(const TableSource& source, const IngestLimits& limits,
                                             std::size_t parts, const ReadOptions& options) {
  const std::size_t window_bytes = options.window_bytes;
  // The header is the first line: read far enough to hold it.
  LineWindows head_lines(source, 0, source.size(), window_bytes);
  const auto head = head_lines.next();
  if (!head || head->text.empty()) return std::nullopt;
  std::string_view text = head->text;
  std::uint64_t begin = 0;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
    begin = 3;
  }
  if (text.empty()) return std::nullopt;
  const auto [header_line, body_at] = first_line(text);
  // Without a line feed the header is all there is: no rows to split.
  if (body_at == text.size() && text.back() != '\n') return std::nullopt;
  if (!is_plain_table_text(text.substr(0, body_at))) return std::nullopt;
  auto header = parse_text_header(header_line, limits);
  if (!header) return std::nullopt;
  const std::uint64_t body = begin + body_at;

  // Parts start at line starts, so no UTF-8 sequence or line is split.
  std::vector<std::uint64_t> starts{body};
  for (std::size_t p = 1; p < parts; ++p) {
    const std::uint64_t nominal = body + (source.size() - body) * p / parts;
    const auto start = internal::line_start_from(source, body, std::max(nominal, starts.back()), source.size());
    if (!start) return std::nullopt;
    starts.push_back(*start);
  }
  starts.push_back(source.size());
  const std::size_t count = starts.size() - 1;
  std::vector<TableRows> rows(count);
  std::vector<std::uint64_t> cells(count, 0);
  std::vector<char> ok(count, 0);
  run_parts(options, count, [&](std::size_t p) {
    try {
      LineWindows lines(source, starts[p], starts[p + 1], window_bytes);
      TextRows part(*header, limits, rows[p]);
      for (bool first = true;; first = false) {
        const auto w = lines.next();
        if (!w) return;
        if (w->text.empty()) break;
        if (first) part.reserve(w->text, starts[p + 1] - starts[p]);
        if (!part.add(*w)) return;
      }
      cells[p] = part.cells();
      ok[p] = 1;
    } catch (...) {
      // Left as failed: the one-thread parse meets the same condition.
    }
  });

  std::uint64_t row_total = 0, cell_total = 0;
  for (std::size_t p = 0; p < count; ++p) {
    if (!ok[p]) return std::nullopt;
    row_total += rows[p].size();
    cell_total += cells[p];
  }
  if (row_total > limits.max_table_rows || cell_total > limits.max_table_cells) return std::nullopt;
  if (!source.ends_at_size()) return std::nullopt;

  TableFile table;
  table.bytes = source.size();
  table.columns = std::move(header->columns);
  table.cells = cell_total;
  table.rows.take_parts(rows, run_all(options));
  return table;
}

// The table of a text source whose bytes are plain text; none when they are
// not, or the file cannot be read as it was.
std::optional<Parsed> parse_text_source(const TableSource& source, const IngestLimits& limits,
                                        const ReadOptions& options) {
  if (const std::size_t parts = part_count(options, source.size()); parts > 1)
    if (auto table = parse_text_in_parts(source, limits, parts, options)) return Parsed(std::move(*table));
  return parse_text_one(source, limits, options.window_bytes);
}

// ---- dBase ----

// The longest field whose bytes are looked at sixteen at a time as a
// whole (up to four blocks of white space and non-ASCII bits in one word)
// and whose ASCII cell is copied in whole blocks.
constexpr std::size_t kMaxShortField = 56;
static_assert(kMaxShortField <= kMaxBlockCopy);

// Bit i of `space` is set when byte i of a field is code page 874 white
// space (see cp874_space), bit i of `high` when it is above 0x7F.
struct FieldBits {
  std::uint64_t space = 0;
  std::uint64_t high = 0;
};

// The bits of the sixteen bytes at `p`. With `kWhole` all sixteen are
// readable; else only those before `readable_end` (at least one), and the
// rest count as neither white space nor above 0x7F.
template <bool kWhole>
inline FieldBits block_bits(const char* p, const char* readable_end) {
  char last[16] = {};
  if (!kWhole && readable_end - p < 16) {
    std::memcpy(last, p, static_cast<std::size_t>(readable_end - p));
    p = last;
  }
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // 0x20 and 0xA0 are the bytes that are 0x20 without their top bit;
  // 0x09-0x0D the bytes that, plus 0x77, are the five smallest signed bytes.
  const __m128i blank = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(0x7F)), _mm_set1_epi8(0x20));
  const __m128i control = _mm_cmpgt_epi8(_mm_set1_epi8(-123), _mm_add_epi8(v, _mm_set1_epi8(0x77)));
  return {static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, control))),
          static_cast<unsigned>(_mm_movemask_epi8(v))};
#else
  FieldBits bits;
  for (unsigned i = 0; i < 16; ++i) {
    bits.space |= static_cast<std::uint64_t>(cp874_space(p[i])) << i;
    bits.high |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]) >> 7) << i;
  }
  return bits;
#endif
}

// The bits of a field of `size` bytes at `p` (size <= kMaxShortField),
// sixteen bytes at a time; bits past the field are arbitrary. With `kWhole`
// the sixteen-byte blocks covering the field are readable; else only up to
// `readable_end`, which the field does not pass.
template <bool kWhole>
inline FieldBits field_bits(const char* p, std::size_t size, const char* readable_end) {
  FieldBits bits = block_bits<kWhole>(p, readable_end);
  for (unsigned at = 16; at < size; at += 16) {
    const FieldBits more = block_bits<kWhole>(p + at, readable_end);
    bits.space |= more.space << at;
    bits.high |= more.high << at;
  }
  return bits;
}

// A field as the record loop reads it: sixteen bytes, four to a cache line.
struct DbfField {
  // A bit for each byte of a short field (at most kMaxShortField bytes).
  std::uint64_t field_bits;
  std::uint16_t start;  // offset within the record
  std::uint16_t size;   // bytes, cut at the record length
  // The longest cell the field may give: kNoLimit when even a field of
  // only Thai letters decodes within the limit, and the check is left out.
  std::uint32_t limit;
  static constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

  bool short_field() const { return size <= kMaxShortField; }
};
static_assert(sizeof(DbfField) == 16);

// What the header of a dBase file says, checked against the limits.
struct DbfLayout {
  std::vector<std::string> columns;
  std::vector<DbfField> fields;
  std::size_t header_len = 0;
  std::size_t record_len = 0;
  std::uint64_t records = 0;
  // Every field is short and none needs its limit checked: the record loop
  // then takes neither of those branches (nearly every claim table).
  bool plain = true;
};

// The layout of a dBase file of `size` bytes from its first bytes `head`
// (at least the header, or the whole file when shorter).
Result<DbfLayout, std::string> read_dbf_layout(std::string_view display_path, std::string_view head,
                                               std::uint64_t size, const IngestLimits& limits) {
  if (size < 32) return Err{fmt::format("{}: not a DBF (file shorter than its header)", display_path)};
  DbfLayout layout;
  layout.header_len = internal::read_le(head, 8, 2);
  layout.record_len = internal::read_le(head, 10, 2);
  const std::size_t header_len = layout.header_len, record_len = layout.record_len;
  if (header_len <= 32 || record_len == 0 || size < header_len)
    return Err{fmt::format("{}: DBF header is not usable", display_path)};

  std::size_t running = 1;  // after the flag byte
  std::size_t at = 32;
  for (; at + 32 <= header_len; at += 32) {
    if (static_cast<unsigned char>(head[at]) == 0x0D) break;
    if (layout.fields.size() >= limits.max_table_columns) return fail(kMsgTooManyColumns);
    std::string_view raw_name = head.substr(at, 11);
    raw_name = raw_name.substr(0, raw_name.find('\0'));
    std::string name = upper_case_full(trim_white_space(decode_thai_single_byte(raw_name)));
    std::size_t length = static_cast<unsigned char>(head[at + 16]);
    // Both fit 16 bits: the record length does.
    const std::size_t start = std::min(running, record_len), end = std::min(running + length, record_len);
    const std::uint64_t limit = cell_limit(limits, name == "AN" || name == "HN");
    DbfField f;
    f.start = static_cast<std::uint16_t>(start);
    f.size = static_cast<std::uint16_t>(end - start);
    // A limit below the worst case is below 3 * 65,535.
    f.limit = platform::kMaxCp874Utf8Bytes * f.size > limit ? static_cast<std::uint32_t>(limit) : DbfField::kNoLimit;
    f.field_bits = f.short_field() ? (std::uint64_t{1} << f.size) - 1 : 0;
    layout.plain = layout.plain && f.short_field() && f.limit == DbfField::kNoLimit;
    running += length;
    layout.fields.push_back(f);
    layout.columns.push_back(std::move(name));
  }
  if (layout.fields.empty()) return Err{fmt::format("{}: DBF declares no fields", display_path)};
  // A header out of step with its fields would have every record read at
  // the wrong offsets: the descriptors must end (0x0D) within the header,
  // not run on past its length, and a record must be the flag byte and the
  // fields, nothing more or less.
  const bool descriptors_cut = at < header_len && static_cast<unsigned char>(head[at]) != 0x0D;
  if (descriptors_cut || running != record_len) return Err{fmt::format("{}: DBF header is not usable", display_path)};

  // The records read are those the file holds, never more than it holds:
  // a header that declares more is that of a file cut short, whose missing
  // records would silently be missing admissions. Both totals are checked
  // before any record is read.
  if (std::optional<TableFault> cut = dbf_shortfall(display_path, head, size)) return Err{std::move(cut->english)};
  layout.records = (size - header_len) / record_len;
  if (layout.records > limits.max_table_rows) return fail(kMsgTooManyRows);
  const std::uint64_t field_count = layout.fields.size();
  if (layout.records != 0 && field_count > limits.max_table_cells / layout.records) return fail(kMsgTooManyCells);
  if (layout.records * field_count > limits.max_table_cells) return fail(kMsgTooManyCells);
  return layout;
}

// Writes the cell of a short field at `out` from the field's bits
// (`field_mask` has a bit for each byte of the field) and gives its end:
// the field less its white space at both ends, copied when ASCII, else
// decoded. With `kOneBlock` the field has at most sixteen bytes. With
// `kFast` the sixteen-byte blocks covering the field are readable; `out`
// has room for the cell's worst case plus kCopySlack.
template <bool kFast, bool kOneBlock>
inline char* put_short_field(char* out, const char* field, std::uint64_t field_mask, const FieldBits& bits,
                             const char* readable_end, const Cp874Utf8Table& table) {
  const std::uint64_t keep = ~bits.space & field_mask;
  if (keep == 0) return out;
  const auto first = static_cast<unsigned>(std::countr_zero(keep));
  const auto last = static_cast<unsigned>(63 ^ std::countl_zero(keep));
  const std::size_t n = last + 1 - first;
  const char* const b = field + first;
  // Any byte above 0x7F in the field, kept or not, sends it through the
  // decoder, which copies ASCII as it is.
  if ((bits.high & field_mask) != 0) return decode_cp874_field(out, b, b + n, readable_end, table);
  if constexpr (!kFast)
    copy_short(out, b, n, readable_end);
  else if constexpr (kOneBlock)
    std::memcpy(out, b, 16);
  else
    copy_blocks(out, b, n);
  return out + n;
}

// Decodes the fields of one record at `row`, the end of each cell (bytes
// into the row) at `ends`; gives the end of the row's text, or null when a
// cell is too long. A short field's white space and non-ASCII bytes are
// found sixteen bytes at a time, the field is trimmed from those bits
// without looking at its bytes again, and an ASCII one copied in whole
// sixteen-byte blocks. With `kFast` every such block read from the record
// is readable: the caller checked that kCopySlack bytes past the record
// are. With `kPlain` the layout is plain (DbfLayout::plain). `row` has room
// for the record's worst case plus kCopySlack.
template <bool kFast, bool kPlain, class End>
inline char* decode_dbf_record(const char* record, const DbfField* fields, std::size_t field_count, char* row,
                               End* ends, const char* readable_begin, const char* readable_end,
                               const Cp874Utf8Table& table) {
  char* out = row;
  const DbfField* const fields_end = fields + field_count;
  for (const DbfField* at = fields; at != fields_end; ++at, ++ends) {
    const DbfField& f = *at;
    char* const cell = out;
    const char* const field = record + f.start;
    if (f.size == 1) {
      // Flags and one-letter codes, a quarter of a claim table's cells: the
      // byte itself tells.
      const auto c = static_cast<unsigned char>(*field);
      if (c - 0x21u < 0x5Fu)
        *out++ = static_cast<char>(c);
      else if (!cp874_space(static_cast<char>(c)))
        out = decode_cp874_field(out, field, field + 1, readable_end, table);
    } else if (kPlain || f.short_field()) {
      // Most fields fit one block, and their cells one copy.
      if (f.size <= 16) [[likely]]
        out = put_short_field<kFast, true>(out, field, f.field_bits, block_bits<kFast>(field, readable_end),
                                           readable_end, table);
      else
        out = put_short_field<kFast, false>(out, field, f.field_bits, field_bits<kFast>(field, f.size, readable_end),
                                            readable_end, table);
    } else {
      const char* b = field;
      const char* e = field + f.size;
      if (b < e) {
        trim_cp874(b, e, readable_begin);
        out = decode_cp874_field(out, b, e, readable_end, table);
      }
    }
    if (!kPlain && static_cast<std::uint64_t>(out - cell) > f.limit) return nullptr;
    *ends = static_cast<End>(out - row);
  }
  return out;
}

// Decodes the records of `w` into `rows`. Stops at an end-of-file marker
// (setting `ended`); false when a cell is too long. `Rows` is the writer of
// one part of an even build (TableRows::EvenPart), used when a record's
// worst case fits 16-bit cell ends (records shorter than about 21,000
// bytes): the window's rows go straight into the store, its text sized once
// for the window's worst case. Else it is a TableRows, whose rows are built
// through a row of 32-bit ends.
// Flattened: the store's row building (vector resizes) must be inlined
// here, where it runs once per record or window, whatever the compiler's
// budget for the file.
template <bool kPlain, class Rows>
[[gnu::flatten]] bool decode_dbf_window_as(const Window& w, const DbfLayout& layout, Rows& rows, bool& ended) {
  const std::size_t record_len = layout.record_len;
  const std::size_t room = platform::kMaxCp874Utf8Bytes * record_len + kCopySlack;
  const char* const stop = w.text.data() + w.text.size();
  const Cp874Utf8Table& table = cp874_utf8_table();
  // Held in locals: the cell bytes are written through char pointers, which
  // would otherwise make the compiler load every one of these again after
  // each cell.
  const DbfField* const fields = layout.fields.data();
  const std::size_t field_count = layout.fields.size();
  const char* const readable_begin = w.readable_begin;
  const char* const readable_end = w.readable_end;
  // Records before this one may be read kCopySlack bytes past their end.
  const char* const fast_end =
      readable_end - w.text.data() >= static_cast<std::ptrdiff_t>(record_len + kCopySlack)
          ? readable_end - record_len - kCopySlack + 1
          : w.text.data();
  auto decode = [&](const char* record, char* row, auto* ends) {
    return record < fast_end ? decode_dbf_record<true, kPlain>(record, fields, field_count, row, ends,
                                                               readable_begin, readable_end, table)
                             : decode_dbf_record<false, kPlain>(record, fields, field_count, row, ends,
                                                                readable_begin, readable_end, table);
  };
  if constexpr (std::is_same_v<Rows, TableRows>) {
    std::vector<std::uint32_t> wide_ends(field_count);
    for (const char* record = w.text.data(); record < stop; record += record_len) {
      const auto flag = static_cast<unsigned char>(record[0]);
      if (flag == '*') continue;
      if (flag == 0x1A) {
        ended = true;
        return true;
      }
      char* const row = rows.start_raw_row(room);
      const char* const end = decode(record, row, wide_ends.data());
      if (end == nullptr) return false;
      rows.end_raw_row(end, wide_ends);
    }
    return true;
  } else {
    // Rows follow one another, so only the last needs the copy slack.
    char* out = rows.start_run(platform::kMaxCp874Utf8Bytes * w.text.size() + kCopySlack);
    for (const char* record = w.text.data(); record < stop; record += record_len) {
      const auto flag = static_cast<unsigned char>(record[0]);
      if (flag == '*') continue;
      if (flag == 0x1A) {
        ended = true;
        break;
      }
      char* const end = decode(record, out, rows.add_row(out));
      if (end == nullptr) {
        rows.end_run(out);
        return false;
      }
      out = end;
    }
    rows.end_run(out);
    return true;
  }
}

template <class Rows>
bool decode_dbf_window(const Window& w, const DbfLayout& layout, Rows& rows, bool& ended) {
  return layout.plain ? decode_dbf_window_as<true>(w, layout, rows, ended)
                      : decode_dbf_window_as<false>(w, layout, rows, ended);
}

// What decoding a range of records came to.
enum class Decoded : unsigned char { Ok, Ended, CellTooLong, Unreadable };

// Decodes records [first, last) of `source` into `rows` (as for
// decode_dbf_window), a window at a time, adding the bytes the code page
// leaves undefined in them to `undefined`.
template <class Rows>
Decoded decode_dbf_records(const TableSource& source, const DbfLayout& layout, std::uint64_t first,
                           std::uint64_t last, std::size_t window_bytes, Rows& rows,
                           std::uint64_t& stopped_at, std::uint64_t& undefined) {
  // Sized once: a row per record, a cell per field, and the text's bound (a
  // byte below 0x80 decodes to one byte of UTF-8 and any other to at most
  // three), with room for the last row's worst case. Untouched reserve costs
  // no pages.
  const std::uint64_t count = last - first;
  const auto text_bound =
      static_cast<std::size_t>(platform::kMaxCp874Utf8Bytes * (count + 1) * layout.record_len + kCopySlack);
  if constexpr (std::is_same_v<Rows, TableRows>)
    rows.reserve(static_cast<std::size_t>(count), static_cast<std::size_t>(count * layout.fields.size()), text_bound);
  else
    rows.reserve_text(text_bound);
  RecordWindows windows(source, layout.header_len, layout.record_len, first, last, window_bytes);
  // The decoder counts them as it meets them, on this thread.
  const std::uint64_t undefined_before = internal::undefined_bytes_decoded();
  Decoded result = Decoded::Ok;
  for (;;) {
    stopped_at = windows.offset();
    const auto w = windows.next();
    if (!w) {
      result = Decoded::Unreadable;
      break;
    }
    if (w->text.empty()) break;
    bool ended = false;
    if (!decode_dbf_window(*w, layout, rows, ended)) {
      result = Decoded::CellTooLong;
      break;
    }
    if (ended) {
      result = Decoded::Ended;
      break;
    }
  }
  undefined += internal::undefined_bytes_decoded() - undefined_before;
  return result;
}

// The table of a dBase source; none when the file cannot be read as it was.
std::optional<Parsed> parse_dbf_source(std::string_view display_path, const TableSource& source,
                                       const IngestLimits& limits, const ReadOptions& options) {
  std::string head_buffer;
  std::string_view head = source.bytes();
  if (!source.in_memory()) {
    head_buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), 65'536)));
    if (!source.read(0, head_buffer.data(), head_buffer.size())) return std::nullopt;
    head = head_buffer;
  }
  // A file that stopped being read early (a damaged header, a limit, an
  // end-of-file marker, a too-long cell) must still read to its end as it
  // was, as when it was read whole first.
  auto settle = [&](Parsed parsed, std::uint64_t read_to) -> std::optional<Parsed> {
    if (!source.rest_is_readable(read_to)) return std::nullopt;
    return parsed;
  };
  auto layout = read_dbf_layout(display_path, head, source.size(), limits);
  if (!layout) return settle(Err{std::move(layout).error()}, head.size());

  TableFile table;
  table.bytes = source.size();
  table.columns = layout->columns;
  const std::uint64_t records = layout->records;
  const std::uint64_t data_bytes = records * layout->record_len;
  // Records are decoded in parts on as many threads and joined in order;
  // as when reading straight through, an end-of-file marker ends the table
  // and a too-long cell after it is never seen. A part that throws (out of
  // memory) sends the whole table through the one-thread path, which then
  // meets the same condition where the caller can see it. Every row has a
  // cell per field, so when a record's worst case fits 16-bit cell ends
  // (nearly always) each part writes its rows straight into their place in
  // the table; otherwise each fills a store of its own, joined after.
  const std::size_t parts = part_count(options, data_bytes);
  const bool in_place = TableRows().fits_narrow(platform::kMaxCp874Utf8Bytes * layout->record_len + kCopySlack);
  // No row's text is longer than its record's worst case.
  const std::size_t max_row_text = platform::kMaxCp874Utf8Bytes * layout->record_len;
  std::vector<TableRows> rows(in_place ? 0 : parts);
  std::vector<std::size_t> bounds(parts + 1), written(parts, 0);
  for (std::size_t p = 0; p <= parts; ++p) bounds[p] = static_cast<std::size_t>(records * p / parts);
  std::vector<Decoded> decoded(parts, Decoded::Ok);
  std::vector<char> threw(parts, 0);
  std::vector<std::uint64_t> undefined(parts, 0);
  if (parts > 1) {
    if (in_place) table.rows.start_even_parts(bounds, layout->fields.size(), max_row_text);
    run_parts(options, parts, [&](std::size_t p) {
      try {
        std::uint64_t stopped_at = 0;
        if (in_place) {
          TableRows::EvenPart part = table.rows.even_part(p);
          decoded[p] = decode_dbf_records(source, *layout, bounds[p], bounds[p + 1], options.window_bytes, part,
                                          stopped_at, undefined[p]);
          written[p] = part.size();
        } else {
          decoded[p] = decode_dbf_records(source, *layout, bounds[p], bounds[p + 1], options.window_bytes, rows[p],
                                          stopped_at, undefined[p]);
        }
      } catch (...) {
        threw[p] = 1;
      }
    });
  }
  if (parts <= 1 || std::find(threw.begin(), threw.end(), 1) != threw.end()) {
    table.rows.clear();
    std::uint64_t stopped_at = 0, undefined_in_records = 0;
    Decoded result = Decoded::Ok;
    if (in_place) {
      // One part of an even build: the rows keep no cell starts.
      const std::size_t whole[] = {0, static_cast<std::size_t>(records)};
      table.rows.start_even_parts(whole, layout->fields.size(), max_row_text);
      TableRows::EvenPart part = table.rows.even_part(0);
      result = decode_dbf_records(source, *layout, 0, records, options.window_bytes, part, stopped_at,
                                  undefined_in_records);
      const std::size_t written[] = {part.size()};
      table.rows.end_even_parts(written, 1);
    } else {
      result = decode_dbf_records(source, *layout, 0, records, options.window_bytes, table.rows, stopped_at,
                                  undefined_in_records);
    }
    if (result == Decoded::Unreadable) return std::nullopt;
    if (result == Decoded::CellTooLong) return settle(fail(kMsgCellTooLong), stopped_at);
    // Past the records only a partial one can follow.
    if (result == Decoded::Ok) stopped_at = layout->header_len + data_bytes;
    table.cells = table.rows.size() * layout->fields.size();
    table.undefined_bytes = count_undefined_bytes(table.columns) + undefined_in_records;
    return settle(std::move(table), stopped_at);
  }
  if (std::find(decoded.begin(), decoded.end(), Decoded::Unreadable) != decoded.end()) return std::nullopt;
  // A part that stopped early left the rest of its range unread: the
  // records are read again to their end then.
  const bool all_read = std::all_of(decoded.begin(), decoded.end(), [](Decoded d) { return d == Decoded::Ok; });
  const std::uint64_t read_to = all_read ? layout->header_len + data_bytes : layout->header_len;
  std::size_t used = 0;
  while (used < parts) {
    if (decoded[used] == Decoded::CellTooLong) return settle(fail(kMsgCellTooLong), read_to);
    if (decoded[used++] == Decoded::Ended) break;
  }
  if (in_place)
    table.rows.end_even_parts(written, used);
  else
    table.rows.take_parts(std::span<TableRows>(rows.data(), used), run_all(options));
  table.cells = table.rows.size() * layout->fields.size();
  table.undefined_bytes = count_undefined_bytes(table.columns);
  for (std::size_t p = 0; p < used; ++p) table.undefined_bytes += undefined[p];
  return settle(std::move(table), read_to);
}

// The table of the plain file at `path`, read a window at a time; none when
// it must be read whole instead: it cannot be opened, is larger than `cap`
// or protected (the whole read says why, or unprotects it), or it cannot be
// read as it was (it changed, or its text is not plain).
std::optional<Parsed> read_table_streamed(const std::filesystem::path& path, std::uint64_t cap,
                                          const IngestLimits& limits, const ReadOptions& options) {
  if (cap > std::numeric_limits<std::uint64_t>::max() - storage::kProtectedSlack) return std::nullopt;
  struct stat st;
  auto fd = platform::open_plain_file(path, platform::FollowLinks::No, &st);
  if (!fd || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > cap) return std::nullopt;
  const TableSource source(fd->get(), static_cast<std::uint64_t>(st.st_size));
  if (source.size() >= storage::kProtectedTag.size()) {
    std::string prefix(storage::kProtectedTag.size(), '\0');
    if (!source.read(0, prefix.data(), prefix.size()) || prefix == storage::kProtectedTag) return std::nullopt;
  }
  return has_extension(path, "dbf") ? parse_dbf_source(platform::display_path(path), source, limits, options)
                                    : parse_text_source(source, limits, options);
}

}  // namespace

Result<TableFile, std::string> parse_text_table(std::string_view bytes, const IngestLimits& limits,
                                                const ReadOptions& options) {
  if (auto parsed = parse_text_source(TableSource(bytes), limits, options)) return std::move(*parsed);
  // Not plain. Bytes that are not UTF-8 are the Thai single-byte code page,
  // as the hospital systems write their tables (and as dBase tables are
  // read); a lone carriage return ends a line as a line feed does. What is
  // parsed then is that text, decoded and normalised, all of it at once.
  TextForm form;
  std::string text;
  if (is_valid_utf8(bytes)) {
    text = std::string(bytes);
  } else {
    // A byte-order mark says UTF-8, but what follows it is not: the mark
    // is dropped, not decoded into three Thai characters of the first name.
    text = decode_thai_single_byte(bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes);
    form.thai_code_page = true;
    const std::size_t lf = bytes.find('\n');
    form.crlf = lf != std::string_view::npos && lf > 0 && bytes[lf - 1] == '\r';
  }
  for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', cr + 1))
    if (cr + 1 < text.size() && text[cr + 1] != '\n') text[cr] = '\n';
  auto parsed = parse_text_one(TableSource(text), limits, options.window_bytes);
  if (parsed && *parsed) {
    (*parsed)->bytes = bytes.size();
    (*parsed)->form = form;
    // Blank lines hold none, and the byte-order mark was dropped.
    if (form.thai_code_page) (*parsed)->undefined_bytes = count_undefined_bytes(text);
  }
  return parsed ? std::move(*parsed) : fail(kMsgNoHeaderRow);
}

Result<TableFile, std::string> parse_dbf_table(std::string_view display_path,
                                               std::string_view bytes,
                                               const IngestLimits& limits,
                                               const ReadOptions& options) {
  // Bytes in memory always read as they are.
  return *parse_dbf_source(display_path, TableSource(bytes), limits, options);
}

Result<TableFile, std::string> read_table_file(const std::filesystem::path& path,
                                               const IngestLimits& limits,
                                               std::uint64_t budget,
                                               const ReadOptions& options) {
  const std::uint64_t cap = std::min(limits.max_file_bytes, budget);
  std::optional<Parsed> streamed = read_table_streamed(path, cap, limits, options);
  Result<TableFile, std::string> result = Err{std::string()};
  if (streamed) {
    result = std::move(*streamed);
  } else {
    auto bytes = read_table_bytes(path, cap);
    result = bytes ? (has_extension(path, "dbf") ? parse_dbf_table(platform::display_path(path), *bytes, limits, options)
                                                 : parse_text_table(*bytes, limits, options))
                   : Result<TableFile, std::string>(Err{std::move(bytes).error()});
  }
  if (!result && result.error() == kMsgFileTooLarge && budget < limits.max_file_bytes)
    return fail(kMsgSetTooLarge);
  return result;
}

}  // namespace kavrin::ingest
