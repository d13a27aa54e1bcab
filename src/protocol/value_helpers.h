// Small helpers shared by the reply readers, the resume check and the
// headless run. All are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

struct ResumedAnalysis;

// An unsigned 32-bit count from a parsed value: an integer from 0 to
// 4294967295. A larger or negative integer is an invalid value, a number
// with a fraction or an exponent (7.0 included) and any other JSON value an
// invalid type, each against "u32".
Read<std::uint32_t> value_as_u32(const json::Value& v);

// True when one of `args` is exactly "--accept-charges" (no prefix, case or
// "=value" forms). The headless run reserves credits only then.
bool has_accept_charges_arg(std::span<const std::string> args);

// True as soon as one entry of a resume reply is not accounted for, in
// order: its client reference was not requested, or was seen before (the
// reference is added to `seen`), or the run's `analysis_ids` do not map it
// to exactly the entry's analysis identifier, or its `pack_id` is present
// and not a "pak_" identifier. False when every entry passes. The caller
// checks first that there are as many entries as distinct requested
// references, which makes the entries a one-to-one match.
bool find_unlisted_client_ref(std::span<const ResumedAnalysis> entries, const std::set<std::string>& requested,
                              std::set<std::string>& seen,
                              const std::map<std::string, std::string>& analysis_ids);

// A JSON array of the texts, in order.
json::Value strings_to_json_array(std::span<const std::string> texts);

}  // namespace kavrin::protocol
