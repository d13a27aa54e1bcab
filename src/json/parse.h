// Parsing JSON text into a value tree.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/error.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "platform/result.h"

namespace kavrin::json {

// The memory a tree read from text may take beyond the copy of its text, for
// a caller that caps the text at `size_cap` bytes. A node takes 16 bytes and
// every complete value costs at least two bytes of text, so a text within
// the cap, whole or cut short, never reaches the budget and reads or fails as
// it would without one; a longer text whose tree would not fit is refused
// with "document too large for memory" before the memory is taken.
constexpr std::size_t tree_budget(std::size_t size_cap) {
  return size_cap > (SIZE_MAX - 64) / 8 ? SIZE_MAX : size_cap * 8 + 64;
}

// Reads the whole text as one JSON document. A repeated object key keeps its
// last value. Nesting deeper than 127 is refused; so is anything but
// whitespace after the value. With a size cap, the tree is held to
// tree_budget(size_cap).
Result<Value, Error> parse_value(std::string_view text);
Result<Value, Error> parse_value(std::string_view text, std::size_t size_cap);

// Reads one value at the reader's position (the same rules, no end check).
Result<Value, Error> parse_value_at(TextReader& reader);

// Strict reading for service replies and stored documents whose meaning must
// not depend on how a lenient reader resolves ambiguities: an object that
// names a member twice fails with "duplicate object key", a non-finite
// number with "non-finite number". The caller caps the size first.
Result<Value, Error> parse_json_strict(std::string_view bytes);
Result<Value, Error> parse_json_strict(std::string_view bytes, std::size_t size_cap);
Result<Value, Error> parse_strict_json(TextReader& reader);

}  // namespace kavrin::json
