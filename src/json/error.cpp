/*
 * Builds the message text of JSON errors, both for syntax codes and for mismatches between a value
 * and the type wanted. Syntax codes map to constant sentences, while the other builders format
 * names or counts into an Error whose line and column stay 0. A position set on the Error later
 * shows up only when to_string joins it to the message. The two unknown-name builders share
 * name_list for the accepted names.
 */
#include "json/error.h"

#include <fmt/format.h>

namespace kavrin::json {

// The views point at string literals, so they stay valid for the whole run and need no owner.
std::string_view error_text(SyntaxCode code) {
  switch (code) {
    case SyntaxCode::kEofWhileParsingList: return "EOF while parsing a list";
    case SyntaxCode::kEofWhileParsingObject: return "EOF while parsing an object";
    case SyntaxCode::kEofWhileParsingString: return "EOF while parsing a string";
    case SyntaxCode::kEofWhileParsingValue: return "EOF while parsing a value";
    case SyntaxCode::kExpectedColon: return "expected `:`";
    case SyntaxCode::kExpectedListCommaOrEnd: return "expected `,` or `]`";
    case SyntaxCode::kExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case SyntaxCode::kExpectedSomeIdent: return "expected ident";
    case SyntaxCode::kExpectedSomeValue: return "expected value";
    case SyntaxCode::kExpectedDoubleQuote: return "expected `\"`";
    case SyntaxCode::kInvalidEscape: return "invalid escape";
    case SyntaxCode::kInvalidNumber: return "invalid number";
    case SyntaxCode::kNumberOutOfRange: return "number out of range";
    case SyntaxCode::kInvalidUnicodeCodePoint: return "invalid unicode code point";
    case SyntaxCode::kControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case SyntaxCode::kKeyMustBeAString: return "key must be a string";
    case SyntaxCode::kLoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case SyntaxCode::kTrailingComma: return "trailing comma";
    case SyntaxCode::kTrailingCharacters: return "trailing characters";
    case SyntaxCode::kUnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case SyntaxCode::kRecursionLimitExceeded: return "recursion limit exceeded";
    case SyntaxCode::kTreeTooLarge: return "document too large for memory";
  }
  // Reached only by a value that matches no case, such as an integer cast to SyntaxCode.
  return "invalid JSON";
}

std::string Error::to_string() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

Error missing_field(std::string_view key) { return {fmt::format("missing field `{}`", key)}; }

Error duplicate_field(std::string_view key) { return {fmt::format("duplicate field `{}`", key)}; }

// Both texts go in as given, without the backquotes that field and variant names get, so a caller
// wanting quotes must include them.
Error invalid_type(std::string_view found, std::string_view wanted) {
  return {fmt::format("invalid type: {}, expected {}", found, wanted)};
}

Error invalid_value(std::string_view found, std::string_view wanted) {
  return {fmt::format("invalid value: {}, expected {}", found, wanted)};
}

Error invalid_length(std::size_t count, std::string_view wanted) {
  return {fmt::format("invalid length {}, expected {}", count, wanted)};
}

// Needs count of at least 1: with 0 the result would be a bare "one of ". Both callers here branch
// on 0 first.
std::string name_list(const std::string_view* names, std::size_t count) {
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    // The comma goes before every name but the first, so none trails.
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

Error unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  if (count == 0) return {fmt::format("unknown variant `{}`, there are no variants", name)};
  return {fmt::format("unknown variant `{}`, expected {}", name, name_list(names, count))};
}

// With count 0 the keys pointer is never read. The key is a format argument, so braces in it are
// copied as plain text.
Error unknown_field(std::string_view key, const std::string_view* keys, std::size_t count) {
  if (count == 0) return {fmt::format("unknown field `{}`, there are no fields", key)};
  return {fmt::format("unknown field `{}`, expected {}", key, name_list(keys, count))};
}

// The message is moved in without formatting, so braces in it need no escaping.
Error custom_error(std::string message) { return {std::move(message)}; }

}  // namespace kavrin::json
