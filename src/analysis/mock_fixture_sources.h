// The admissions of the mock claim set as our record builder makes them,
// and the refresh of the fixed mock examples' `source` digests. The examples
// themselves live in one place only, the built-in asset
// (assets/mock/fixed_mock_examples.json) that the mock engine reads; what
// this program owns is each admission's digest, which changes whenever the
// record builder, the digest or the mock tables change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/record.h"

namespace kavrin::analysis {

// The admissions that the record builder makes from the mock claim set read
// in memory (every procedure code counts as known), in AN order.
std::vector<records::Record> mock_case_records();

// `text` (laid out like the built-in examples) with the "source" of every
// fixture set to the admission digest of the mock admission of the same
// name; every other byte stays as it is. Fails when the text does not read
// as examples, a fixture has no mock admission or an admission no fixture,
// a digest cannot be made, or a fixture's source is not found exactly once
// as a "source" member.
Result<std::string, std::string> restamp_fixture_sources(std::string_view text);

}  // namespace kavrin::analysis
