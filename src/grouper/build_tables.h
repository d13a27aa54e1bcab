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

}  // namespace kavrin::grouper
