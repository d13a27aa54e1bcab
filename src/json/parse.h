// Parsing JSON text into a value tree.
#pragma once

#include <string_view>

#include "json/error.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "platform/result.h"

namespace kavrin::json {

// Reads the whole text as one JSON document. A repeated object key keeps its
// last value. Nesting deeper than 127 is refused; so is anything but
// whitespace after the value.
Result<Value, Error> parse_value(std::string_view text);

// Reads one value at the reader's position (the same rules, no end check).
Result<Value, Error> parse_value_at(TextReader& reader);

// Strict reading for service replies and stored documents whose meaning must
// not depend on how a lenient reader resolves ambiguities: an object that
// names a member twice fails with "duplicate object key", a non-finite
// number with "non-finite number". The caller caps the size first.
Result<Value, Error> parse_json_strict(std::string_view bytes);
Result<Value, Error> parse_strict_json(TextReader& reader);

}  // namespace kavrin::json
