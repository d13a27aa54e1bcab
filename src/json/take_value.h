// The two steps with which the readers of service replies take integer
// members out of a parsed object one by one: each takes the member's value
// out of the object (it is removed whatever the outcome) and reads it as a
// signed or unsigned 64-bit integer with the integer rules of every record
// field (codec.h), so the error texts are the same:
//   - "invalid value: integer `9223372036854775808`, expected i64" for an
//     integer out of range (a negative one for the unsigned step);
//   - "invalid type: floating point `1.0`, expected i64" for a float, even a
//     whole one, and the same form for null, booleans, texts, lists and maps;
//   - "value is missing" when the object holds no value under the key.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/error.h"
#include "json/value.h"
#include "platform/result.h"

namespace kavrin::json {

Result<std::int64_t, Error> take_map_value(Value::Object& object, std::string_view key);
Result<std::uint64_t, Error> take_map_value_u64(Value::Object& object, std::string_view key);

}  // namespace kavrin::json
