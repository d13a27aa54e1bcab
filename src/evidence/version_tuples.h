// The version tuples the client builds itself, the predicates that decide
// whether a tuple is one the client can work with, and the confidence rank
// of a proposal. Every comparison with a fixed text is byte-exact and
// case-sensitive. The well-formedness of a whole block (every member a
// version token) is records::Versions::is_well_formed.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/versions.h"

namespace kavrin::evidence {

// v1, stage1-v1, config-v1, client-v1, local-v1, meter-v1.
records::Versions stage_one();
// v1, stage2-evidence-v1, analysis-config-v1, analysis-v1, local-v1, meter-v1.
records::Versions local_review();
// The local-review tuple with `rule` analysis-cloud-v1 and `safeguard`
// cloud-review-v1.
records::Versions cloud_review();

// `api` v1, `schema` stage2-evidence-v1, `safeguard` cloud-review-v1, and
// `rule`, `config` and `policy` any version tokens: the service may announce
// its own rule, configuration and policy versions.
bool is_cloud_review(const records::Versions& v);

// is_cloud_review, or the local-review form: `schema` stage2-evidence-v1,
// `api` v1, `rule` analysis-v1, `safeguard` local-v1 (`config` and `policy`
// not examined, empty ones included).
bool is_supported(const records::Versions& v);

// The rank of a confidence word: 1 low, 2 medium, 3 high, 0 anything else.
// White space (Unicode White_Space) is trimmed from both ends and the rest
// lower-cased the full Unicode way before comparing.
std::uint8_t parse_confidence_level(std::string_view text);

}  // namespace kavrin::evidence
