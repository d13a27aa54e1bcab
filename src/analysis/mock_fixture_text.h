// The maker of the built-in fixed mock examples: the review answers of the
// mock claim set, each bound to the digest of the admission that our own
// record builder makes from the set. The text is kept in the program; the
// generator tool writes it and a test remakes it, so that a change to the
// tables, the record builder or the digest shows at once.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "records/record.h"

namespace kavrin::analysis {

// The admissions that the record builder makes from the mock claim set read
// in memory (every procedure code counts as known), in AN order.
std::vector<records::Record> mock_case_records();

// The text of the fixed mock examples: one pretty JSON object of the 21
// fixtures in name order, no final line feed. Fails only when an admission
// of the set cannot be digested.
Result<std::string, std::string> make_fixed_mock_examples_text();

}  // namespace kavrin::analysis
