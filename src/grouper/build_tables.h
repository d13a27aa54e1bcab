// build_tables: the typed GrouperTables made from a pack's raw sections.
#pragma once

#include "grouper/grouper_tables.h"
#include "grouper/pack_error.h"
#include "grouper/pack_section.h"
#include "platform/result.h"

namespace kavrin::grouper {

// Builds every pool, keyed table and table of GrouperTables from `sections`,
// which the build consumes. Fails with "pack table is missing column {}"
// when a table with rows lacks a column it needs (the first missing column
// of the first such table in build order). Also refuses, with
// "pack data is inconsistent: {}", compact sections that would make a lookup
// read outside its arrays or bisect unsorted keys (see build_tables.cpp).
// Absent sections, sections of another kind and unparsable numbers are not
// failures.
Result<GrouperTables, PackError> build_tables(SectionMap sections);

// (Re)derives t.dc_rows from dc_levels, dc_rw0d, dc_offset and pcl_band
// and sets dc_rows_indexed; leaves it unset (grouping then reads the four
// tables) when a level digit lies outside 0 to 9 or a band digit outside
// what a DcRow holds. build_tables calls it.
void index_dc_rows(GrouperTables& t);

}  // namespace kavrin::grouper
