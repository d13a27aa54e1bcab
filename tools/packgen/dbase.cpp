/*
 * Loads a table from its bytes held in memory: the count and lengths in the fixed header, then the
 * field descriptors, then the records cut up by those field lengths. The sizes are checked against
 * each other and against the file before the first record is read, which lets the record loop
 * index without further tests. Fields and records are appended, so callers start with an empty
 * table.
 */
#include "dbase.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "platform/cp874.h"

namespace kavrin::packgen {
namespace {

// The least significant byte comes first: 02 01 00 00 gives 2 + 256 = 258. The cast to uint8_t
// keeps a byte above 0x7F from being sign-extended over the others. The caller makes sure that
// four bytes exist from `at`.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(b[at + i])} << (8 * i);
  return v;
}
std::uint16_t u16_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                    (static_cast<std::uint8_t>(b[at + 1]) << 8));
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Trailing blanks and no-break spaces, in any mix.
void trim_trailing(std::string& s) {
  while (true) {
    if (ends_with(s, " ")) {
      s.pop_back();
    } else if (ends_with(s, "\xC2\xA0")) {
      s.resize(s.size() - 2);
    } else {
      return;
    }
  }
}

void trim_blanks(std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  // An all-blank cell ends here, because substr would throw when given npos as its start.
  if (b == std::string::npos) {
    s.clear();
    return;
  }
  s = s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

int DbfTable::field_index(const std::string& name) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

bool read_dbf(const std::string& path, DbfTable& table, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = fmt::format("{}: cannot open", path);
    return false;
  }
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 32) {
    error = fmt::format("{}: too short for a dBase header", path);
    return false;
  }
  std::uint32_t count = u32_at(b, 4);
  std::size_t header_len = u16_at(b, 8);
  std::size_t record_len = u16_at(b, 10);
  std::size_t record_sum = 1;  // the deletion flag
  for (std::size_t at = 32;; at += 32) {
    // Tested before b[at] is read, so a header without the closing 0x0D ends as an error and not
    // as a read past the data.
    if (at >= b.size() || at >= header_len) {
      error = fmt::format("{}: field descriptors do not end inside the header", path);
      return false;
    }
    if (static_cast<std::uint8_t>(b[at]) == 0x0D) break;
    if (at + 32 > header_len) {
      error = fmt::format("{}: field descriptor past the header", path);
      return false;
    }
    DbfField f;
    std::string raw = b.substr(at, 11);
    // The name stops at the first NUL; with none, find gives npos and all 11 bytes are kept.
    f.name = raw.substr(0, raw.find('\0'));
    f.type = b[at + 11];
    f.length = static_cast<std::uint8_t>(b[at + 16]);
    f.decimals = static_cast<std::uint8_t>(b[at + 17]);
    record_sum += f.length;
    table.fields.push_back(f);
  }
  // Fields of 5 and 10 bytes need a record length of 16, the deletion flag included.
  if (record_sum != record_len) {
    error = fmt::format("{}: record length {} does not match its fields ({})", path, record_len,
                        record_sum);
    return false;
  }
  // The product is taken in 64 bits, since a 32-bit count times a 16-bit length can exceed 32
  // bits.
  if (header_len + std::uint64_t{count} * record_len > b.size()) {
    error = fmt::format("{}: {} records do not fit in the file", path, count);
    return false;
  }
  table.records.reserve(count);
  for (std::uint32_t r = 0; r < count; ++r) {
    std::size_t at = header_len + std::size_t{r} * record_len;
    // An asterisk in the flag byte marks a deleted record, so records may end up shorter than
    // count.
    if (b[at] == '*') continue;
    std::vector<std::string> cells;
    cells.reserve(table.fields.size());
    std::size_t pos = at + 1;
    for (const auto& f : table.fields) {
      std::string cell = platform::decode_cp874(std::string_view(b).substr(pos, f.length));
      pos += f.length;
      if (f.type == 'C') {
        trim_trailing(cell);
      } else {
        trim_blanks(cell);
      }
      cells.push_back(std::move(cell));
    }
    table.records.push_back(std::move(cells));
  }
  return true;
}

}  // namespace kavrin::packgen
