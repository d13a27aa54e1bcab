/*
 * Both entry points share one template and differ only in the integer type, whose Codec makes the
 * type and range checks once the member has left the object.
 */
#include "json/take_value.h"

#include <utility>

#include "json/codec.h"

namespace kavrin::json {

namespace {

template <class Int>
Result<Int, Error> take_integer(Value::Object& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return Err{custom_error("value is missing")};
  // The value must leave the member before erase() drops it, since the codec reads it afterwards.
  Value taken = std::move(it->second);
  object.erase(it);
  Int out{};
  KAVRIN_TRY(Codec<Int>::read_value(taken, out));
  return out;
}

}  // namespace

Result<std::int64_t, Error> take_map_value(Value::Object& object, std::string_view key) {
  return take_integer<std::int64_t>(object, key);
}

Result<std::uint64_t, Error> take_map_value_u64(Value::Object& object, std::string_view key) {
  return take_integer<std::uint64_t>(object, key);
}

}  // namespace kavrin::json
