// The one error of JSON reading: a fixed sentence, and the line and column at
// which it was found when it was read from text (0 when it has no position,
// as for errors found in a value tree).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrin::json {

// Syntax errors of JSON text, each with its fixed sentence (error_text).
enum class SyntaxCode {
  kEofWhileParsingList,
  kEofWhileParsingObject,
  kEofWhileParsingString,
  kEofWhileParsingValue,
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedSomeIdent,
  kExpectedSomeValue,
  kExpectedDoubleQuote,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidUnicodeCodePoint,
  kControlCharacterWhileParsingString,
  kKeyMustBeAString,
  kLoneLeadingSurrogateInHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kUnexpectedEndOfHexEscape,
  kRecursionLimitExceeded,
  kTreeTooLarge,
};

std::string_view error_text(SyntaxCode code);

struct Error {
  std::string message;
  std::size_t line = 0;    // from 1; 0: no position
  std::size_t column = 0;  // bytes of that line consumed when the error was raised

  bool has_position() const { return line != 0; }
  // "<message>" or "<message> at line L column C".
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

// Errors of the typed readers (no position; the text reader adds it).
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_type(std::string_view found, std::string_view wanted);
Error invalid_value(std::string_view found, std::string_view wanted);
Error invalid_length(std::size_t count, std::string_view wanted);
Error unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
Error unknown_field(std::string_view key, const std::string_view* keys, std::size_t count);
Error custom_error(std::string message);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no fields" /
// "there are no variants" style texts are not needed by any record.
std::string name_list(const std::string_view* names, std::size_t count);

}  // namespace kavrin::json
