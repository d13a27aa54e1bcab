// The raw sections of a loaded grouper pack, and the readers the table
// builder uses on them. A section is a byte string, a list of u64, a list of
// u32 or a table of typed columns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "grouper/text_map.h"

namespace kavrin::grouper {

using PackBytes = std::vector<std::uint8_t>;

// The texts of one column, stored back to back in one buffer (a loaded pack
// holds a few hundred thousand text cells; one buffer per column keeps them
// compact and quick to load). The buffer grows without clearing what it
// adds first, and a big one gets huge pages (see text_map.h).
// Requires: fewer than 4 GiB of text per column.
class TextCells {
 public:
  TextCells() = default;
  TextCells(const std::vector<std::string>& texts);  // NOLINT: implicit by design
  TextCells(const TextCells& other);
  TextCells(TextCells&& other) noexcept;
  TextCells& operator=(const TextCells& other);
  TextCells& operator=(TextCells&& other) noexcept;
  ~TextCells();

  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_ + begin, ends_[i] - begin);
  }
  void reserve(std::size_t cells) { ends_.reserve(cells); }
  // Room for `bytes` more text bytes without reallocation.
  void reserve_bytes(std::size_t bytes);
  void push_back(std::string_view text);
  // Appends a cell of `n` bytes and returns where to write them; the caller
  // fills them before any other change to the cells.
  char* append_raw(std::size_t n);
  // Replaces the last cell's bytes.
  void replace_last(std::string_view text);
  std::vector<std::string> to_vector() const;

  friend bool operator==(const TextCells& a, const TextCells& b) {
    return a.ends_ == b.ends_ && std::string_view(a.bytes_, a.used_) == std::string_view(b.bytes_, b.used_);
  }

 private:
  void grow(std::size_t needed);

  char* bytes_ = nullptr;  // used_ of capacity_ bytes hold texts
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  // Cut from the tables' blocks like the texts (huge pages while a pack is
  // loaded): a few hundred thousand ends would otherwise fault in page by
  // page.
  TableArray<std::uint32_t> ends_;
};

// One column of a table section: R texts, R signed integers or R reals.
struct PackColumn {
  std::string name;
  std::variant<TextCells, TableArray<std::int64_t>, TableArray<double>> data;
};

// A table section. Every column produced by the loader holds exactly `rows`
// values; the readers below still treat a row past a column's end as an
// empty cell, so a hand-made table cannot make them read out of bounds.
struct PackTable {
  std::uint32_t rows = 0;
  std::vector<PackColumn> columns;  // in header order
};

using PackSection =
    std::variant<PackBytes, TableArray<std::uint64_t>, TableArray<std::uint32_t>, PackTable>;

// Sections by name; a name given twice in a pack keeps the later section.
using SectionMap = std::unordered_map<std::string, PackSection>;

// The bytes of the byte-string section `name`; empty when the section is
// absent or of another kind. The section stays in the map, and the view is
// valid as long as it does.
std::span<const std::uint8_t> get_bytes(const SectionMap& sections, std::string_view name);

// Removes the section `name` from the map and returns it; nothing when absent.
std::optional<PackSection> take_section(SectionMap& sections, std::string_view name);

// The first column named exactly `name` (case-sensitive), or null.
const PackColumn* find_column(const PackTable& table, std::string_view name);

// A copy of the texts of column `name`: one empty text per row for a numeric
// column, an empty list when the table has no such column.
std::vector<std::string> column_texts(const PackTable& table, std::string_view name);

// The text cell at `row`; empty for a numeric column.
std::string_view cell_text(const PackColumn& column, std::size_t row);

// The cell at `row` as an integer. Text: an optional single sign and one or
// more ASCII digits within the i64 range, nothing else (no blanks), else 0.
// Real: truncated toward zero, NaN 0, out of range clamped to the bounds.
std::int64_t cell_i64(const PackColumn& column, std::size_t row);

// The cell at `row` as a real. Text: optional sign, digits with optional
// fraction and exponent, or inf/infinity/nan in any case; no blanks; text
// that does not parse gives 0. Integer: converted.
double cell_f64(const PackColumn& column, std::size_t row);

// The text rules of cell_i64 and cell_f64, on their own.
std::int64_t parse_i64_or_zero(std::string_view text);
double parse_f64_or_zero(std::string_view text);

}  // namespace kavrin::grouper
