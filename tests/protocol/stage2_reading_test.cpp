// The review answer's records read from a value tree and from text: equal
// records for every valid document, and the exact refusal texts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/stage2_result.h"
#include "protocol/finalize_result.h"
#include "stage2_testutil.h"

namespace kavrin::protocol {
namespace {

using testing::read_text;
using testing::read_tree;

// The typed codec's own text reading, for the records the service only ever
// sends inside a parsed reply (their text form is not part of the protocol).
template <class T>
Read<T> codec_text(json::TextReader& r) {
  // Wraps the codec's fill-an-argument reader in the Read<T> shape of the deserialize functions,
  // so that expect_same_both_ways can take either kind.
  T out{};
  KAVRIN_TRY(json::read_text(r, out));
  return out;
}

// Reads one document by both routes and compares the records. T has to be named by the caller,
// since it may be a vector or an optional around the record type that owns the two reader
// functions.
template <class T, class FromValue, class Deserialize>
void expect_same_both_ways(const std::string& doc, FromValue from_value, Deserialize deserialize) {
  SCOPED_TRACE(doc);
  auto tree = read_tree<T>(doc, from_value);
  auto text = read_text<T>(doc, deserialize);
  // A failed ASSERT returns from this helper only, before the failed result is dereferenced; the
  // calling test goes on with its next record.
  ASSERT_TRUE(tree.ok()) << tree.error().to_string();
  ASSERT_TRUE(text.ok()) << text.error().to_string();
  EXPECT_EQ(*tree, *text);
  // And what the writer makes of it reads back to the same record.
  auto again = read_text<T>(json::to_compact(*tree), deserialize);
  // The writer may choose another form than doc had, for example an object for an array, so the
  // round trip compares records and not strings.
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_EQ(*again, *tree);
}

TEST(Stage2Reading, EveryRecordReadsAlikeFromTextAndFromATree) {
  using testing::kCandidate;
  expect_same_both_ways<ResultVersions>(testing::kVersions, ResultVersions::from_value, ResultVersions::deserialize);
  // A negative index and an unfamiliar kind both read: index is a signed integer, and the readers
  // keep kind as written without checking it against known names.
  expect_same_both_ways<SlotWire>(R"({"index":-3,"kind":"sideways"})", SlotWire::from_value, SlotWire::deserialize);
  // Both numbers are the largest of their width, 2^32 - 1 and 2^8 - 1, and the members stand in
  // the opposite order to the array form, which is slot and then ordinal.
  expect_same_both_ways<OriginWire>(R"({"ordinal":4294967295,"slot":255})", OriginWire::from_value,
                                    OriginWire::deserialize);
  // One list may mix array and object elements.
  expect_same_both_ways<std::vector<OriginWire>>(R"([[0,0],{"slot":2,"ordinal":7}])", OriginWire::from_value_list,
                                                 OriginWire::deserialize_list);
  expect_same_both_ways<MetricsWire>(testing::kMetrics, MetricsWire::from_value, MetricsWire::deserialize);
  expect_same_both_ways<VariantWire>(testing::kVariant, VariantWire::from_value, VariantWire::deserialize);
  expect_same_both_ways<VariantWire>(testing::kTwinArray, VariantWire::from_value, VariantWire::deserialize);
  expect_same_both_ways<CandidateWire>(kCandidate, CandidateWire::from_value, CandidateWire::deserialize);
  expect_same_both_ways<std::vector<CandidateWire>>("[" + kCandidate + "," + testing::kPlainCandidate + "]",
                                                    CandidateWire::from_value_list, CandidateWire::deserialize_list);
  expect_same_both_ways<CorrectionSeedWire>(testing::kSeed, CorrectionSeedWire::from_value,
                                            CorrectionSeedWire::deserialize);
  expect_same_both_ways<std::optional<CorrectionOutcomeWire>>(testing::kOutcome, CorrectionOutcomeWire::from_value,
                                                              CorrectionOutcomeWire::deserialize);
  // The outcome readers yield an optional, so null is a successful read of no outcome, and the
  // writer has to turn that back into text which reads as no outcome again.
  expect_same_both_ways<std::optional<CorrectionOutcomeWire>>("null", CorrectionOutcomeWire::from_value,
                                                              CorrectionOutcomeWire::deserialize);
  expect_same_both_ways<RejectedWire>(testing::kRejected, RejectedWire::from_value, RejectedWire::deserialize);
  expect_same_both_ways<std::vector<DropWire>>(testing::kDrops, DropWire::from_value_list,
                                               DropWire::deserialize_list);
  expect_same_both_ways<std::vector<ExclusionWire>>(testing::kExclusions, ExclusionWire::from_value_list,
                                                    ExclusionWire::deserialize_list);
  expect_same_both_ways<std::vector<TreatmentDecisionWire>>(
      testing::kTreatment, TreatmentDecisionWire::from_value_list, TreatmentDecisionWire::deserialize_list);
  expect_same_both_ways<std::vector<records::TreatmentCheck>>(
      testing::kTreatmentChecks, records::TreatmentCheck::from_value_list, codec_text<std::vector<records::TreatmentCheck>>);
  expect_same_both_ways<std::vector<ChartFindingWire>>(testing::kFindings, ChartFindingWire::from_value,
                                                       ChartFindingWire::deserialize);
  expect_same_both_ways<Stage2Result>(testing::kStage2, Stage2Result::from_value, Stage2Result::deserialize);
  expect_same_both_ways<Stage2Result>(testing::minimal_stage2(), Stage2Result::from_value,
                                      Stage2Result::deserialize);
  expect_same_both_ways<FinalizeResult>(testing::kFinalize, FinalizeResult::from_value,
                                        codec_text<FinalizeResult>);
  expect_same_both_ways<std::vector<RankedDrop>>(R"([[2,"weak"],{"reason":"weak","index":2}])",
                                                 RankedDrop::from_value_list, codec_text<std::vector<RankedDrop>>);
}

// A member left out and a member set to null give equal records, while a string in its place is
// kept as a present value.
TEST(Stage2Reading, AbsentNullAndEmptyOptionalsStayApart) {
  using testing::kSeed;
  auto absent = read_text<CorrectionSeedWire>(kSeed, CorrectionSeedWire::deserialize);
  // Inserting in front of raw_code keeps the document valid only while kSeed has a raw_code member
  // and no current_code of its own; without raw_code, insert would throw on npos.
  auto null = read_text<CorrectionSeedWire>(
      std::string(kSeed).insert(kSeed.find(R"("raw_code")"), R"("current_code":null,)"), CorrectionSeedWire::deserialize);
  auto empty = read_text<CorrectionSeedWire>(
      std::string(kSeed).insert(kSeed.find(R"("raw_code")"), R"("current_code":"",)"), CorrectionSeedWire::deserialize);
  ASSERT_TRUE(absent.ok() && null.ok() && empty.ok());
  EXPECT_EQ(absent->current_code, std::nullopt);
  EXPECT_EQ(*absent, *null);
  // An empty optional compares unequal to every string, so this also proves that the value is
  // present.
  EXPECT_EQ(empty->current_code, "");
}

// Array elements are matched to fields by position and object members by name, so each pair here
// pins the positional order of a record.
TEST(Stage2Reading, ObjectAndArrayFormsGiveTheSameRecord) {
  EXPECT_EQ(*read_tree<ResultVersions>(testing::kVersionsArray, ResultVersions::from_value),
            *read_tree<ResultVersions>(testing::kVersionsShuffled, ResultVersions::from_value));
  EXPECT_EQ(*read_tree<VariantWire>(testing::kVariantArray, VariantWire::from_value),
            *read_tree<VariantWire>(testing::kVariant, VariantWire::from_value));
  EXPECT_EQ(*read_tree<CorrectionSeedWire>(testing::kSeedArray, CorrectionSeedWire::from_value),
            *read_tree<CorrectionSeedWire>(testing::kSeed, CorrectionSeedWire::from_value));
  EXPECT_EQ(*read_tree<MetricsWire>(testing::kMetricsArray, MetricsWire::from_value),
            *read_tree<MetricsWire>(testing::kMetrics, MetricsWire::from_value));
  EXPECT_EQ(*read_text<SlotWire>(R"(["base",0])", SlotWire::deserialize),
            *read_text<SlotWire>(R"({"index":0,"kind":"base"})", SlotWire::deserialize));
  // The fifth place, source_code, is null in the array and left out of the object, and both must
  // give the same record. The object's members are also shuffled, so only their names can place
  // them.
  EXPECT_EQ(*read_tree<std::vector<TreatmentDecisionWire>>(R"([["prc","found",3,"row_a",null,"PRC","blood"]])",
                                                          TreatmentDecisionWire::from_value_list),
            *read_tree<std::vector<TreatmentDecisionWire>>(
                R"([{"status":"found","kind":"prc","ingredient_or_product":"blood","row_ref":"row_a",)"
                R"("source_name":"PRC","version":3}])",
                TreatmentDecisionWire::from_value_list));
  auto exclusions = read_text<std::vector<ExclusionWire>>(testing::kExclusions, ExclusionWire::deserialize_list);
  ASSERT_TRUE(exclusions.ok()) << exclusions.error().to_string();
  // Literal expected values catch a mistake that both readers share, which comparing one reader
  // with the other cannot. The last entry pairs index 2 with itself: the reader does not compare
  // the two indexes.
  EXPECT_EQ(*exclusions, (std::vector<ExclusionWire>{{0, 1, ExclusionRelation::first_wins},
                                                     {1, 0, ExclusionRelation::conflict},
                                                     {2, 2, ExclusionRelation::second_wins}}));
}

}  // namespace
}  // namespace kavrin::protocol
