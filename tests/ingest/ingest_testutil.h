// Shared helpers of the ingest tests: a scratch folder and small byte-level
// builders for dBase files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::ingest::testing {

// A fresh folder under the build tree, removed with its content at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// A small sound table of `kind` as pipe-delimited text: the columns AN and
// HN, then the first of each group of needed_columns(kind) besides them,
// and one row: A1, H1 and "1" in every other column.
std::string sound_table_text(std::string_view kind);

// One dBase field: raw name bytes (at most 11) and length.
struct DbfField {
  std::string name;
  std::uint8_t length;
};

// A dBase III file with the given fields and records (each record given as
// its raw bytes after the flag; `flags` gives each record's flag byte, ' '
// when shorter). The header length and record length are computed unless
// overridden.
std::string make_dbf(const std::vector<DbfField>& fields, const std::vector<std::string>& records,
                     std::string_view flags = "", int header_len = -1, int record_len = -1);

}  // namespace kavrin::ingest::testing
