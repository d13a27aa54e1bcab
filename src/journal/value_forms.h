// The JSON forms in which the journal keeps byte strings and file times.
// A byte string is an array of decimal byte values ("[104,105]", "[]"); a
// time pair is [seconds, nanoseconds] since 1970-01-01 00:00:00 UTC, seconds
// an unsigned 64-bit and nanoseconds an unsigned 32-bit integer (not checked
// against one second: the pair is kept as read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/codec.h"

namespace kavrin::journal {

// Appends the byte array form of `bytes` as one value.
void write_byte_array(std::string_view bytes, json::Writer& w);

using TimePair = std::pair<std::uint64_t, std::uint32_t>;

// Appends [seconds,nanoseconds] as one value.
void write_time_pair(std::uint64_t seconds, std::uint32_t nanos, json::Writer& w);
// Reads the next value as a time pair: an array of exactly two integers;
// anything else (an object, one or three elements, a negative number, a
// fraction) is a reading error.
Result<TimePair, json::Error> read_time_pair(json::TextReader& r);

// Field codec of a byte string kept in a std::string: each element an
// integer 0 to 255.
struct ByteArrayCodec {
  static Result<void, json::Error> read_text(json::TextReader& r, std::string& out);
  static Result<void, json::Error> read_value(const json::Value& v, std::string& out);
  static void write(json::Writer& w, const std::string& v) { write_byte_array(v, w); }
  static json::Value to_value(const std::string& v);
};

// The same for an optional byte string: null gives none.
struct OptionalByteArrayCodec {
  static Result<void, json::Error> read_text(json::TextReader& r, std::optional<std::string>& out);
  static Result<void, json::Error> read_value(const json::Value& v, std::optional<std::string>& out);
  static void write(json::Writer& w, const std::optional<std::string>& v);
  static json::Value to_value(const std::optional<std::string>& v);
};

}  // namespace kavrin::journal
