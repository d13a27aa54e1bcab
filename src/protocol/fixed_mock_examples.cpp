/*
 * Parses the JSON text linked into the program once and hands out a pointer to the shared map.
 */
#include "protocol/fixed_mock_examples.h"

#include <cstddef>

#include <fmt/format.h>

extern const unsigned char* const kavrin_fixed_mock_examples;
extern const std::size_t kavrin_fixed_mock_examples_size;

namespace kavrin::protocol {

Result<ExampleMap, std::string> read_fixed_mock_examples(std::string_view text) {
  auto map = json::from_text<ExampleMap>(text);
  if (!map.ok()) return Err{fmt::format("{}: {}", kMsgMockAssetInvalid, map.error().to_string())};
  return std::move(map).value();
}

std::string_view fixed_mock_examples_text() {
  // The length comes from its own symbol, so the bytes need no terminating zero.
  return {reinterpret_cast<const char*>(kavrin_fixed_mock_examples), kavrin_fixed_mock_examples_size};
}

Result<const ExampleMap*, std::string> FixedMockExamples::get() const {
  // A function-local static is built exactly once, and threads that arrive
  // meanwhile wait for it.
  static const Result<ExampleMap, std::string> built = read_fixed_mock_examples(fixed_mock_examples_text());
  // The static keeps a failed read too, so each later call returns the same error without parsing
  // again.
  if (!built.ok()) return Err{built.error()};
  return &built.value();
}

}  // namespace kavrin::protocol
