#include "protocol/finalize_result.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<std::vector<RankedDrop>> RankedDrop::from_value_list(const json::Value& v) {
  return internal::read_value<std::vector<RankedDrop>>(v);
}

Read<FinalizeResult> FinalizeResult::from_value(const json::Value& v) {
  return internal::read_value<FinalizeResult>(v);
}

}  // namespace kavrin::protocol
