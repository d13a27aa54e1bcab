// fuzz-libraries: protocol
// The review answer's readers over arbitrary bytes. Whatever the strict
// parser accepts, the text reader and the tree reader must both accept or
// both refuse, and agree on the record; an accepted record written back reads
// again as the same record. The finalize reader runs on the same trees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/codec.h"
#include "json/parse.h"
#include "protocol/finalize_result.h"
#include "protocol/stage2_result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  json::TextReader reader(text);
  auto from_text = protocol::Stage2Result::deserialize(reader);
  bool text_ok = from_text.ok() && reader.end().ok();

  auto tree = json::parse_json_strict(text);
  if (tree.ok()) {
    auto from_tree = protocol::Stage2Result::from_value(*tree);
    if (from_tree.ok() != text_ok) std::abort();
    if (text_ok && !(*from_tree == *from_text)) std::abort();
    (void)protocol::FinalizeResult::from_value(*tree);
    (void)protocol::CandidateWire::from_value_list(*tree);
    (void)records::TreatmentCheck::from_value_list(*tree);
  }

  if (text_ok) {
    std::string written = json::to_compact(*from_text);
    json::TextReader again(written);
    auto back = protocol::Stage2Result::deserialize(again);
    if (!back.ok() || !again.end().ok() || !(*back == *from_text)) std::abort();
  }
  return 0;
}
