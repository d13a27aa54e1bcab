// Small fixtures of the evidence tests: readable row references, a counting
// random source (so that built row references are predictable), a grouping
// outcome and a code table with one DRG ladder, and a valid evidence record
// to break one field at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "evidence/evidence.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "records/record.h"
#include "storage/identifier.h"

namespace kavrin::evidence::testing {

// "row_" and the 26-digit form of `n` (row_0000000000000000000000000007).
std::string ref(std::uint64_t n);

// A random source that yields 1, 2, 3, ... as 16-byte big-endian numbers,
// so that new row references are ref(1), ref(2), ...; copies share the
// counter.
storage::RandomFill counting_fill();

grouper::GroupOutcome outcome(std::string drg, double rw = 1.25, double adjrw = 1.5);

// A code table whose ladder table maps "0410" to 0, 1, 3.
grouper::CodeTable ladder_codes();

// A valid evidence record: schema, sex, los, a baseline, one row in each
// of the seven lists (references ref(1) to ref(7)).
Evidence sample_evidence();

}  // namespace kavrin::evidence::testing
