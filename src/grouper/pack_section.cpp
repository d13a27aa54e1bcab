/*
 * Stores the text cells of a table column in one growing buffer and reads sections, columns and
 * cells back as text, integers or reals. ends_ records where each cell stops, so a cell starts
 * where the previous one ended, and every change to the cells must leave used_ equal to the last
 * end. The cell readers branch on the column's stored type: numeric columns answer directly, while
 * text passes through cell_text to the strict parsers. Absent rows and unreadable text come back
 * as 0 or empty, so a caller cannot tell them from a real 0.
 */
#include "grouper/pack_section.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "grouper/text_map.h"

namespace kavrin::grouper {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `a` is folded to lower case, so `b` must already be in lower case.
bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != b[i]) return false;
  }
  return true;
}

// True when `s` is [digits][.digits][(e|E)[sign]digits] with at least one
// digit in the mantissa.
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0, mantissa_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  }
  // Rejects "", "." and "e5"; "5." and ".5" pass, because digits on both sides of the point share
  // one count.
  if (mantissa_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

TextCells::TextCells(const std::vector<std::string>& texts) {
  ends_.reserve(texts.size());
  // Summing the sizes first gives one allocation for all the texts instead of repeated growth.
  std::size_t total = 0;
  for (const auto& t : texts) total += t.size();
  reserve_bytes(total);
  for (const auto& t : texts) push_back(t);
}

TextCells::TextCells(const TextCells& other) : ends_(other.ends_) {
  reserve_bytes(other.used_);
  if (other.used_ > 0) std::memcpy(bytes_, other.bytes_, other.used_);
  used_ = other.used_;
}

TextCells::TextCells(TextCells&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      ends_(std::move(other.ends_)) {
  // size() is read from ends_, so the source must lose its ends along with its buffer, or it would
  // still report cells over a null pointer.
  other.ends_.clear();
}

TextCells& TextCells::operator=(const TextCells& other) {
  // The copy is finished in a temporary before anything here changes, so a failed allocation
  // leaves this object as it was.
  if (this != &other) *this = TextCells(other);
  return *this;
}

TextCells& TextCells::operator=(TextCells&& other) noexcept {
  if (this != &other) {
    detail::free_block(bytes_, capacity_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    used_ = std::exchange(other.used_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    ends_ = std::move(other.ends_);
    other.ends_.clear();
  }
  return *this;
}

TextCells::~TextCells() {
  if (bytes_ != nullptr) detail::free_block(bytes_, capacity_);
}

// Doubling keeps many small appends cheap, and a request beyond the double is met exactly: from
// 256 bytes, needing 300 gives 512 and needing 1000 gives 1000. When the block has to move,
// earlier pointers and views into it become invalid.
void TextCells::grow(std::size_t needed) {
  std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 256);
  if (capacity < needed) capacity = needed;
  // The blocks of the tables' own allocator. While a pack is read, the
  // column being read is the last block cut and grows where it lies.
  if (bytes_ != nullptr && detail::extend_block(bytes_, capacity_, capacity)) {
    capacity_ = capacity;
    return;
  }
  auto* p = static_cast<char*>(detail::allocate_block(capacity));
  if (used_ > 0) std::memcpy(p, bytes_, used_);
  if (bytes_ != nullptr) detail::free_block(bytes_, capacity_);
  bytes_ = p;
  capacity_ = capacity;
}

void TextCells::reserve_bytes(std::size_t bytes) {
  if (capacity_ - used_ < bytes) grow(used_ + bytes);
}

// `text` must not point into this object's own buffer, since append_raw can move that buffer
// before the copy.
void TextCells::push_back(std::string_view text) {
  char* at = append_raw(text.size());
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
}

char* TextCells::append_raw(std::size_t n) {
  // The null test serves an empty first cell: 0 bytes fit a capacity of 0, yet a real pointer has
  // to be returned.
  if (capacity_ - used_ < n || bytes_ == nullptr) grow(used_ + n);
  char* at = bytes_ + used_;
  used_ += n;
  ends_.push_back(static_cast<std::uint32_t>(used_));
  return at;
}

// Needs at least one cell. With ends 3 and 7, a 2-byte text is written at 3 and leaves ends 3 and
// 5. used_ is lowered before growing, so that grow copies only the cells that stay.
void TextCells::replace_last(std::string_view text) {
  std::size_t begin = ends_.size() < 2 ? 0 : ends_[ends_.size() - 2];
  used_ = begin;
  if (capacity_ - used_ < text.size()) grow(used_ + text.size());
  if (!text.empty()) std::memcpy(bytes_ + used_, text.data(), text.size());
  used_ += text.size();
  ends_.back() = static_cast<std::uint32_t>(used_);
}

std::vector<std::string> TextCells::to_vector() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

std::span<const std::uint8_t> get_bytes(const SectionMap& sections, std::string_view name) {
  auto it = sections.find(std::string(name));
  if (it == sections.end()) return {};
  if (const auto* bytes = std::get_if<PackBytes>(&it->second)) return *bytes;
  return {};
}

std::optional<PackSection> take_section(SectionMap& sections, std::string_view name) {
  // extract unhooks the map node, so the section is moved out rather than copied.
  auto node = sections.extract(std::string(name));
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

const PackColumn* find_column(const PackTable& table, std::string_view name) {
  for (const auto& c : table.columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::vector<std::string> column_texts(const PackTable& table, std::string_view name) {
  const PackColumn* column = find_column(table, name);
  if (!column) return {};
  if (const auto* texts = std::get_if<TextCells>(&column->data)) return texts->to_vector();
  return std::vector<std::string>(table.rows);
}

std::string_view cell_text(const PackColumn& column, std::size_t row) {
  if (const auto* texts = std::get_if<TextCells>(&column.data)) {
    if (row < texts->size()) return (*texts)[row];
  }
  return {};
}

std::int64_t parse_i64_or_zero(std::string_view s) {
  bool negative = false;
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return 0;
  // Accumulate as a negative number so that the i64 minimum parses.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return 0;
    int d = s[i] - '0';
    // Tested before multiplying, because signed overflow is undefined. Division rounds toward
    // zero, which makes the bound exact: after -922337203685477580 a digit 8 passes and gives the
    // minimum, while a 9 meets the bound -922337203685477579 and returns 0.
    if (value < (kMin + d) / 10) return 0;
    value = value * 10 - d;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so 9223372036854775808 without a minus is out of
  // range.
  if (value == kMin) return 0;
  return -value;
}

double parse_f64_or_zero(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  // At most one sign is removed, and nothing below accepts another, so "+-5" gives 0.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double value;
  if (equals_nocase(body, "inf") || equals_nocase(body, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (equals_nocase(body, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (is_decimal_number(body)) {
    // strtod_l rounds correctly, gives infinity on overflow and 0 or a
    // subnormal on underflow; the C locale keeps '.' as the decimal point.
    std::string text(body);
    // is_decimal_number has already shut out the blanks and hexadecimal forms that strtod_l would
    // take; the string copy supplies the terminating zero.
    value = strtod_l(text.c_str(), nullptr, c_locale());
  } else {
    return 0.0;
  }
  return negative ? -value : value;
}

std::int64_t cell_i64(const PackColumn& column, std::size_t row) {
  if (const auto* ints = std::get_if<TableArray<std::int64_t>>(&column.data)) {
    return row < ints->size() ? (*ints)[row] : 0;
  }
  if (const auto* reals = std::get_if<TableArray<double>>(&column.data)) {
    if (row >= reals->size()) return 0;
    double v = (*reals)[row];
    // NaN fails both comparisons below, so it has to be caught first; casting it or an
    // out-of-range real to an integer is undefined.
    if (std::isnan(v)) return 0;
    // 2^63 is exactly representable; anything at or above it clamps.
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
  }
  return parse_i64_or_zero(cell_text(column, row));
}

double cell_f64(const PackColumn& column, std::size_t row) {
  if (const auto* ints = std::get_if<TableArray<std::int64_t>>(&column.data)) {
    return row < ints->size() ? static_cast<double>((*ints)[row]) : 0.0;
  }
  if (const auto* reals = std::get_if<TableArray<double>>(&column.data)) {
    return row < reals->size() ? (*reals)[row] : 0.0;
  }
  return parse_f64_or_zero(cell_text(column, row));
}

}  // namespace kavrin::grouper
