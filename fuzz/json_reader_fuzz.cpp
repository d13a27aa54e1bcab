// fuzz-libraries: json
// Every JSON reader over arbitrary bytes: the lenient and strict value
// parsers and a typed record read, then a write and re-read of what parsed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/codec.h"
#include "json/parse.h"
#include "json/writer.h"

namespace {

struct Probe {
  std::string an;
  std::optional<std::int32_t> age;
  std::vector<double> amounts;
  std::map<std::string, kavrin::json::Value> extra;
  std::pair<std::uint64_t, std::uint64_t> tick{};
  static constexpr std::string_view kJsonName = "Probe";
  static constexpr auto json_fields() {
    using namespace kavrin::json;
    return std::tuple{field("an", &Probe::an), field("age", &Probe::age),
                      field("amounts", &Probe::amounts, kDefault), field("extra", &Probe::extra, kDefault),
                      field("tick", &Probe::tick, kDefault)};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lenient = parse_value(text);
  auto strict = parse_json_strict(text);
  if (strict.ok() && !lenient.ok()) std::abort();  // strict accepts a subset
  if (lenient.ok()) {
    std::string once = write_compact(*lenient);
    auto again = parse_value(once);
    if (!again.ok() || write_compact(*again) != once) std::abort();
    (void)write_pretty(*lenient);
    (void)from_value<Probe>(*lenient);
  }
  auto rec = from_text<Probe>(text);
  if (rec.ok()) {
    auto back = from_text<Probe>(to_compact(*rec));
    if (!back.ok() || to_compact(*back) != to_compact(*rec)) std::abort();
  }
  return 0;
}
