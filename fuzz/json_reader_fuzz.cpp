// fuzz-libraries: json
// Every JSON reader over arbitrary bytes: the lenient and strict value
// parsers and a typed record read, then a write and re-read of what parsed.
// The value tree and the typed reader must agree on the same input.
#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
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
  if (strict.ok() && !(*strict == *lenient)) std::abort();
  // A size cap at the text's length never refuses it.
  auto capped = parse_value(text, text.size());
  if (capped.ok() != lenient.ok() || (!capped.ok() && !(capped.error() == lenient.error()))) std::abort();
  // The tree read as a value field of a record is the same tree.
  auto field_value = from_text<Value>(text);
  if (field_value.ok() != lenient.ok()) std::abort();
  if (field_value.ok() && !(*field_value == *lenient)) std::abort();
  if (!field_value.ok() && !(field_value.error() == lenient.error())) std::abort();
  auto rec = from_text<Probe>(text);
  if (lenient.ok()) {
    std::string once = write_compact(*lenient);
    auto again = parse_value(once);
    if (!again.ok() || write_compact(*again) != once || !(*again == *lenient)) std::abort();
    (void)write_pretty(*lenient);
    // A lone float literal reads to the bits the C library's conversion gives.
    if (lenient->is_number() && lenient->as_number().is_f64()) {
      static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
      std::string literal(text);
      double expected = strtod_l(literal.c_str(), nullptr, c_locale);
      double got = lenient->as_number().f64();
      if (std::memcmp(&expected, &got, sizeof got) != 0) std::abort();
    }
    auto from_tree = from_value<Probe>(*lenient);
    // Where the typed reader reads the text, the tree gives the same record;
    // where the tree reads, the text reads too unless it names a key twice
    // (the typed reader may stop at the first of the two, whose value the
    // tree dropped, so its error need not be the duplicate one).
    if (rec.ok() && (!from_tree.ok() || to_compact(*from_tree) != to_compact(*rec))) std::abort();
    if (from_tree.ok() && !rec.ok() && strict.ok()) std::abort();
  }
  if (rec.ok()) {
    auto back = from_text<Probe>(to_compact(*rec));
    if (!back.ok() || to_compact(*back) != to_compact(*rec)) std::abort();
  }
  return 0;
}
