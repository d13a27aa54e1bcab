/*
 * Splits file names at their last dot into stem and extension, and decides from the two which
 * claim table, if any, a path stands for; the file itself is never opened.
 */
#include "ingest/table_kinds.h"

#include "ingest/unicode_text.h"

namespace kavrin::ingest {
namespace {

// The extension's "." position in `name`, or npos.
std::size_t extension_dot(std::string_view name) {
  // Without this, ".." would split at its second dot into the stem "." and an empty extension.
  if (name == "..") return std::string_view::npos;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  std::size_t dot = extension_dot(name);
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot + 1);
  return is_valid_utf8(ext) ? ext : std::string();
}

std::string path_stem(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  std::size_t dot = extension_dot(name);
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  return is_valid_utf8(stem) ? stem : std::string();
}

bool has_extension(const std::filesystem::path& path, std::string_view lower_ext) {
  std::string ext = path_extension(path);
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // Only the path's side was folded, so a `lower_ext` holding capitals never matches.
  return ext == lower_ext;
}

std::optional<std::string> recognize_table_kind(const std::filesystem::path& path) {
  if (!has_extension(path, "dbf") && !has_extension(path, "txt")) return std::nullopt;
  // A stem that is not valid UTF-8 arrives here empty and so matches no kind.
  std::string stem = upper_case_full(path_stem(path));
  for (std::string_view kind : TABLE_KINDS) {
    if (!std::string_view(stem).starts_with(kind)) continue;
    // Stays true for a bare "IPD"; "IPD2567" passes too, while "IPD_1" or "IPD.2" fails.
    bool digits = true;
    for (std::size_t i = kind.size(); i < stem.size(); ++i)
      if (stem[i] < '0' || stem[i] > '9') digits = false;
    if (digits) return std::string(kind);
  }
  return std::nullopt;
}

}  // namespace kavrin::ingest
