// The fixed review answers of mock mode: for each admission of the built-in
// mock claim set, the answer its review passes get and the blocking findings
// of the case as coded, kept as JSON text inside the program and read once.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "platform/result.h"
#include "protocol/chart_finding.h"
#include "protocol/stage2_result.h"

namespace kavrin::protocol {

// One fixed example. `source` is the admission digest of the very admission
// it answers (64 lowercase hexadecimal digits). Unknown keys are skipped;
// an absent `blocking_findings` is an empty list.
struct Example {
  std::string source;
  Stage2Result result;
  std::vector<ChartFindingWire> blocking_findings;

  friend bool operator==(const Example&, const Example&) = default;

  static constexpr std::string_view kJsonName = "Example";
  static constexpr auto json_fields() {
    return std::tuple{json::field("source", &Example::source), json::field("result", &Example::result),
                      json::field("blocking_findings", &Example::blocking_findings, json::kDefault)};
  }
};

// Fixture name (the admission's AN) to its example, in byte order of names.
using ExampleMap = std::map<std::string, Example>;

// The prefix of the error that a text which cannot be read gives.
inline constexpr std::string_view kMsgMockAssetInvalid = "validated synthetic response asset";

// Reads a text laid out like the built-in one: one object of fixtures, each
// an Example in object or array form; only whitespace after it. Errors are
// "validated synthetic response asset: <reader error>".
Result<ExampleMap, std::string> read_fixed_mock_examples(std::string_view text);

// The built-in text (UTF-8 JSON, no final line feed).
std::string_view fixed_mock_examples_text();

// Read-only access to the built-in examples. The first call of get() reads
// the text under a one-time initialisation (other callers wait); the map then
// lives, unchanged, until the process ends and may be read from any thread.
class FixedMockExamples {
 public:
  Result<const ExampleMap*, std::string> get() const;
};

inline constexpr FixedMockExamples FIXED_MOCK_EXAMPLES{};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::Example>;
