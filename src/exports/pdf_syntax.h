// The written forms of PDF numbers and strings shared by the drawing
// primitives and the document writer.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::exports {

// An integral value within the 32-bit range as an integer ("13", "-2");
// otherwise the shortest plain decimal that reads back as the same
// single-precision value ("801.89", "0.35"). Never an exponent form. A value
// that is not finite is written as 0, which every reader accepts.
std::string pdf_number(float value);

// A literal string in parentheses when every byte is below 0x80 (backslash
// and parentheses escaped with a backslash, control bytes as \ddd), else a
// hexadecimal string in angle brackets with upper-case digits.
std::string pdf_string(std::string_view bytes);

}  // namespace kavrin::exports
