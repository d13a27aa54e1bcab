// Tab-separated price lists: the source form of a catalogue list.
//
// Lines end in LF (a CR right before the LF goes with it). Blank lines and
// lines whose first byte is '#' are skipped. The first other line is the
// header "code\tname\tunit\tprice\tfrom" (trailing white space allowed); each
// later one is a row of exactly five tab-separated fields, each trimmed of
// Unicode white space. The parser checks each row's form; ordering,
// duplicates and coverage dates are left to validation.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "equipment/catalog_error.h"
#include "equipment/catalog_members.h"
#include "platform/result.h"

namespace kavrin::equipment {

// The rows in file order, or the first bad line's Invalid error (the message
// names the fault, not the line). A header without rows gives no rows.
Result<std::vector<CatalogRow>, CatalogError> parse_catalog_tsv(std::string_view text);

// Stable ascending sort by code, then by from (byte-wise; an undated row
// precedes the dated rows of its code): the order validation requires.
void sort_catalog_rows(std::vector<CatalogRow>& rows);

// The number of distinct codes, compared byte for byte.
std::size_t count_distinct_codes(const std::vector<CatalogRow>& rows);

}  // namespace kavrin::equipment
