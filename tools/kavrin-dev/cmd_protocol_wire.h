// The reply types that "kavrin-dev wire read <Type>" knows, by name. Each
// cmd_protocol*.cpp registers the types of its share of the service protocol
// with a static WireTypeRegistrar:
//
//   const WireTypeRegistrar kSlot{wire_record<SlotWire>(
//       "SlotWire", "the pass slot of a review answer", &SlotWire::from_value, &SlotWire::deserialize)};
//
// A reader gives the record written back as pretty JSON, or the reading
// error, so that the command can print either without knowing the type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/value.h"
#include "platform/result.h"

namespace kavrin::dev {

using WireOutput = Result<std::string, json::Error>;

struct WireReaders {
  // From a strictly parsed reply (the service client's path); null when the
  // type has no such reader.
  WireOutput (*from_value)(const json::Value& v) = nullptr;
  // From JSON text (the built-in examples' path); null when the type is only
  // ever read from parsed replies.
  WireOutput (*from_text)(json::TextReader& r) = nullptr;
};

struct WireType {
  std::string_view name;
  std::string_view summary;
  WireReaders one;   // a single record
  WireReaders list;  // a JSON array of records ("--list"); the only readers of a list-only type
};

void register_wire_type(const WireType& type);
const std::vector<WireType>& wire_types();

struct WireTypeRegistrar {
  explicit WireTypeRegistrar(const WireType& type) { register_wire_type(type); }
};

// Adapters from a typed reader to WireReaders. `FromValue` and `Deserialize`
// are the type's own reader functions; their results are written with the
// typed codec.
template <auto FromValue>
WireOutput wire_from_value(const json::Value& v) {
  auto r = FromValue(v);
  if (!r.ok()) return Err{std::move(r).error()};
  return json::to_pretty(*r);
}

template <auto Deserialize>
WireOutput wire_from_text(json::TextReader& reader) {
  auto r = Deserialize(reader);
  if (!r.ok()) return Err{std::move(r).error()};
  return json::to_pretty(*r);
}

template <auto FromValue, auto Deserialize>
constexpr WireReaders wire_readers() {
  return {&wire_from_value<FromValue>, &wire_from_text<Deserialize>};
}

template <auto FromValue>
constexpr WireReaders wire_value_reader() {
  return {&wire_from_value<FromValue>, nullptr};
}

}  // namespace kavrin::dev
