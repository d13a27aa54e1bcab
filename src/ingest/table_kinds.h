// The sixteen claim table kinds and how a file name is recognised as one.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin::ingest {

// The sixteen kinds, in the fixed order of FileSet::errors.
inline constexpr std::array<std::string_view, 16> TABLE_KINDS = {
    "INS", "PAT", "OPD", "ORF", "ODX", "OOP", "IPD", "IRF",
    "IDX", "IOP", "CHT", "CHA", "AER", "ADP", "LVD", "DRU"};

// The kinds a claim must have, in the fixed order of
// FileSet::missing_required.
inline constexpr std::array<std::string_view, 9> REQUIRED_TABLES = {
    "IPD", "IDX", "IOP", "DRU", "CHA", "PAT", "LVD", "ADP", "INS"};

// The text after the last "." of the file name, unless that "." is the
// name's first character; "" when there is none or when it is not valid
// UTF-8.
std::string path_extension(const std::filesystem::path& path);

// The file name without "." and extension; "" when not valid UTF-8.
std::string path_stem(const std::filesystem::path& path);

// True when the extension, lower-cased (ASCII), equals `lower_ext`.
bool has_extension(const std::filesystem::path& path, std::string_view lower_ext);

// The table kind a file name names (IPD.txt, ipd2567.DBF, IPD01.dbf), or
// none: the extension must be "dbf" or "txt" and the upper-cased stem a kind
// followed only by ASCII digits.
std::optional<std::string> recognize_table_kind(const std::filesystem::path& path);

}  // namespace kavrin::ingest
