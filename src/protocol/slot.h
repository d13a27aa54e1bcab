// The pass slot a job belongs to: which sequence of passes (`kind`) and the
// pass's position in it (`index`). Carried by the pass and recover request
// bodies and by the accepted-job, job-status and job-result replies.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "json/codec.h"
#include "protocol/service_enums.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

// Undeclared members are skipped; both members are required. The reader
// checks no bound: slot_index_limit is the caller's.
struct Slot {
  SlotKind kind = SlotKind::base;
  std::uint32_t index = 0;

  friend bool operator==(const Slot&, const Slot&) = default;

  static constexpr std::string_view kJsonName = "Slot";
  static constexpr auto json_fields() {
    return std::tuple{json::field("kind", &Slot::kind), json::field("index", &Slot::index)};
  }

  // True when `index` is below the number of slots of its kind.
  bool in_bounds() const { return index < slot_index_limit(kind); }

  static Read<Slot> from_value(const json::Value& v);
  // Reads one slot at the reader's position and leaves the reader after it.
  static Read<Slot> deserialize(json::TextReader& r);
  // Appends {"kind":...,"index":...} where a value is expected.
  void serialize(json::Writer& w) const;
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::Slot>;
