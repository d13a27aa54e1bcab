// fuzz-libraries: protocol
// The review answer's readers over arbitrary bytes. Whatever the strict
// parser accepts, the text reader and the tree reader must both accept or
// both refuse, and agree on the record; an accepted record written back reads
// again as the same record. The finalize reader runs on the same trees, and
// the reply checks run over whatever was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/codec.h"
#include "json/parse.h"
#include "protocol/finalize_result.h"
#include "protocol/reply_checks.h"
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
    if (auto fin = protocol::FinalizeResult::from_value(*tree); fin.ok()) {
      const records::Versions sent{fin->versions.api,  fin->versions.schema,    fin->versions.config,
                                   fin->versions.rule, fin->versions.safeguard, fin->versions.policy};
      (void)fin->verify(fin->evidence_digest, sent, fin->kept.size() + fin->drops.size());
    }
    (void)protocol::CandidateWire::from_value_list(*tree);
    (void)records::TreatmentCheck::from_value_list(*tree);
  }

  if (text_ok) {
    const protocol::Stage2Result& result = *from_text;
    if (result.rule_executed) (void)protocol::matches_code_or_revision(result.versions.rule, *result.rule_executed);
    protocol::ChartFindingCursor findings(result.chart_findings);
    while (const protocol::ChartFindingWire* f = protocol::next_chart_finding(findings)) {
      (void)protocol::check_blocking_finding(*f);
    }
    for (const protocol::CandidateWire& c : result.candidates) {
      (void)c.original.check_bounds();
      if (c.twin) (void)c.twin->check_bounds();
    }
    std::string written = json::to_compact(*from_text);
    json::TextReader again(written);
    auto back = protocol::Stage2Result::deserialize(again);
    if (!back.ok() || !again.end().ok() || !(*back == *from_text)) std::abort();
  }
  return 0;
}
