// The two generic readers behind every record's `from_value` and
// `deserialize` (and their list forms, with T a std::vector).
#pragma once

#include "json/codec.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol::internal {

template <class T>
Read<T> read_value(const json::Value& v) {
  return json::from_value<T>(v);
}

// Reads one T at the reader's position; what follows is the caller's.
template <class T>
Read<T> read_text(json::TextReader& r) {
  T out{};
  KAVRIN_TRY(json::read_text(r, out));
  return out;
}

}  // namespace kavrin::protocol::internal
