// The records of the review answer (and of the finalize answer) for
// "kavrin-dev wire read".
#include "cmd_protocol_wire.h"
#include "protocol/finalize_result.h"
#include "protocol/stage2_result.h"

namespace kavrin::dev {
namespace {

using namespace kavrin::protocol;

// Both readers are given, so wire read takes this type from the parsed tree or, with --text,
// straight from JSON text, and the two outputs can be compared. The empty last pair means --list
// is refused. Names must be unique across all the files that register: find_wire_type returns the
// first match, so a second entry of the same name would not be reached.
const WireTypeRegistrar kStage2Result{
    {"Stage2Result", "the review answer of one pass (schema stage2-result-v1)",
     wire_readers<&Stage2Result::from_value, &Stage2Result::deserialize>(), {}}};
const WireTypeRegistrar kResultVersions{
    {"ResultVersions", "the version block of a review or finalize answer",
     wire_readers<&ResultVersions::from_value, &ResultVersions::deserialize>(), {}}};
const WireTypeRegistrar kSlotWire{{"SlotWire", "the pass slot of a review answer",
                                   wire_readers<&SlotWire::from_value, &SlotWire::deserialize>(), {}}};
// Has both pairs, so --list decides: without it one object is read, with it an array through the
// separate _list functions. Each pair again offers the tree and the text path.
const WireTypeRegistrar kOriginWire{
    {"OriginWire", "where a proposal came from (slot number, ordinal)",
     wire_readers<&OriginWire::from_value, &OriginWire::deserialize>(),
     wire_readers<&OriginWire::from_value_list, &OriginWire::deserialize_list>()}};
const WireTypeRegistrar kMetricsWire{{"MetricsWire", "the nine counts of a review pass",
                                      wire_readers<&MetricsWire::from_value, &MetricsWire::deserialize>(), {}}};
const WireTypeRegistrar kVariantWire{{"VariantWire", "one proposed code of a candidate",
                                      wire_readers<&VariantWire::from_value, &VariantWire::deserialize>(), {}}};
const WireTypeRegistrar kCandidateWire{
    {"CandidateWire", "one proposed code change",
     wire_readers<&CandidateWire::from_value, &CandidateWire::deserialize>(),
     wire_readers<&CandidateWire::from_value_list, &CandidateWire::deserialize_list>()}};
const WireTypeRegistrar kCorrectionSeedWire{
    {"CorrectionSeedWire", "the seed of a correction pass",
     wire_readers<&CorrectionSeedWire::from_value, &CorrectionSeedWire::deserialize>(), {}}};
const WireTypeRegistrar kCorrectionOutcomeWire{
    {"CorrectionOutcomeWire", "the outcome of a correction pass (null: none)",
     wire_readers<&CorrectionOutcomeWire::from_value, &CorrectionOutcomeWire::deserialize>(), {}}};
const WireTypeRegistrar kRejectedWire{{"RejectedWire", "the proposal a drop discarded",
                                       wire_readers<&RejectedWire::from_value, &RejectedWire::deserialize>(), {}}};
// List-only: the empty first pair makes wire_read use the list readers even without --list. A
// single drop therefore has to be wrapped in an array.
const WireTypeRegistrar kDropWire{{"DropWire", "a list of dropped proposals",
                                   {},
                                   wire_readers<&DropWire::from_value_list, &DropWire::deserialize_list>()}};
const WireTypeRegistrar kExclusionWire{
    {"ExclusionWire", "a list of exclusions between candidates",
     {},
     wire_readers<&ExclusionWire::from_value_list, &ExclusionWire::deserialize_list>()}};
const WireTypeRegistrar kTreatmentDecisionWire{
    {"TreatmentDecisionWire", "a list of treatment decisions",
     {},
     wire_readers<&TreatmentDecisionWire::from_value_list, &TreatmentDecisionWire::deserialize_list>()}};
// Taken from the records namespace, unlike the protocol types around it. It has a tree reader for
// the list and no text reader, so --text is refused; one check on its own can be read from text
// with "json TreatmentCheck".
const WireTypeRegistrar kTreatmentCheck{{"TreatmentCheck", "a list of treatment checks (a treatment reply's checks)",
                                         {},
                                         wire_value_reader<&records::TreatmentCheck::from_value_list>()}};
// The plain from_value and deserialize stand in the list pair here, with no _list in their names.
// The position in the WireType, not the function's name, tells wire_read that this type is a list.
const WireTypeRegistrar kChartFindingWire{
    {"ChartFindingWire", "a list of chart findings",
     {},
     wire_readers<&ChartFindingWire::from_value, &ChartFindingWire::deserialize>()}};
// Expects the content by itself. Unlike wire check, wire read doesn't look for a `content` member,
// so a whole finalize reply is to be read as FinalizeEnvelope.
const WireTypeRegistrar kFinalizeResult{{"FinalizeResult", "the content of a finalize reply",
                                         wire_value_reader<&FinalizeResult::from_value>(), {}}};
// List-only and tree-only at once: --list changes nothing and --text is refused.
const WireTypeRegistrar kRankedDrop{{"RankedDrop", "a list of finalize drops",
                                     {},
                                     wire_value_reader<&RankedDrop::from_value_list>()}};

}  // namespace
}  // namespace kavrin::dev
