// The text predicates the catalogue rules share, and the operation names this
// version supports. The bundle rules themselves are CatalogBundle::validate
// (catalog_bundle.h) and ListCatalog's list rules, applied by it.
//
// All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "equipment/catalog_error.h"
#include "equipment/catalog_members.h"
#include "platform/result.h"

namespace kavrin::equipment {

// Identifiers safe as one path component: 1 to 128 bytes, first byte an
// ASCII letter or digit, then letters, digits, '-', '.' or '_', never "." or
// ".." and no two consecutive dots.
bool is_safe_component(std::string_view text);

// Exactly eight ASCII digits naming a real calendar day of the years 1900 to
// 2200 (Gregorian leap years). No separators, no blanks.
bool is_valid_yyyymmdd(std::string_view text);

// Device codes as compared: Unicode white space dropped, ASCII letters
// upper-cased, Thai digits made ASCII; everything else kept (dots, hyphens).
std::string normalize_catalog_code(std::string_view text);

// A case date: the text trimmed of Unicode white space when what remains is
// exactly eight ASCII digits (no calendar check); else none.
std::optional<std::string> trimmed_yyyymmdd(const std::optional<std::string>& text);

// The nine supported operation names, in their fixed order.
std::vector<std::string> supported_operations();

// The per-list rules of one list; `all_lists` is the bundle's whole list
// array, which resolves `cross_check`.
Result<void, CatalogError> validate_list(const ListCatalog& list,
                                         const std::vector<ListCatalog>& all_lists);

}  // namespace kavrin::equipment
