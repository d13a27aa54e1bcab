/*
 * Checks how analyze_admission takes one admission through grouping, the question whether it
 * belongs to the run, and the review passes, and what it returns: a result to store and an event
 * for the reader. A fake grouper and a scripted engine decide how each step turns out. The
 * engine's call counters show where the path stopped; a failed or invalid grouping ends it before
 * the engine is asked about the run. Other tests call the helpers behind these results directly.
 */
#include "analysis/worker_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/analysis_testutil.h"
#include "analysis/scripted_engine.h"

namespace kavrin::records {
// It stands in the namespace of DataRejection because GoogleTest finds PrintTo by
// argument-dependent lookup; a failed comparison then shows the reason and detail.
void PrintTo(const DataRejection& r, std::ostream* out) { *out << "(" << r.reason << ", " << r.detail << ")"; }
}  // namespace kavrin::records

namespace kavrin::analysis {
namespace {

using records::DataRejection;
using testing::candidate;
using testing::pass_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Expected when the record itself has no fault to name: the text says that the admission was not
// sent in the original run and that a new run is needed to analyze it.
const DataRejection kNotInRun{"ไม่อยู่ในงานเดิม", "รายนี้ไม่ได้ส่งในงานเดิม เริ่มงานใหม่เพื่อวิเคราะห์"};

class WorkerLoopTest : public ::testing::Test {
 protected:
  // Passes the record as a const reference, so the caller's copy stays unchanged for later
  // comparison. The hand-over with std::move is tested by calling analyze_admission directly.
  AnalyzedAdmission analyze(const AnalysisEngine& engine, const records::Record& record) {
    return analyze_admission(grouper_, codes_, engine, cancel_, record);
  }
  AnalyzedAdmission analyze_outside(const records::Record& record) {
    EngineScript script;
    script.outside_run = {record.an};
    ScriptedEngine engine(script);
    return analyze(engine, record);
  }
  testing::FakeGrouper grouper_;
  grouper::CodeTable codes_;
  std::atomic<bool> cancel_{false};
};

TEST_F(WorkerLoopTest, AnAdmissionOutsideTheRunTellsWhatKeptItOut) {
  struct Case {
    const char* name;
    void (*edit)(records::Record&);
    std::vector<DataRejection> rejected;
  };
  const std::vector<Case> cases = {
      {"clean", [](records::Record&) {}, {kNotInRun}},
      {"weight and charge",
       [](records::Record& r) {
         // A bad weight gets a rejection of its own that shows the value, while a bad amount is
         // reported only by its table, here CHA. Neither case falls back to kNotInRun.
         r.adm_w = kNaN;
         r.charges.push_back({"C1", kInf, std::nullopt});
       },
       {{"น้ำหนักแรกรับไม่ถูกต้อง", "ADM_W = NaN"}, {"มีตัวเลขที่อ่านไม่ได้ในแฟ้ม", "CHA"}}},
      {"all three tables",
       [](records::Record& r) {
         // Three faulty tables give one rejection, not three. Its detail lists them as DRU, CHA,
         // ADP, which is not the order in which they are filled here.
         r.services.push_back({"1", "S1", 1.0, -kInf, std::nullopt});
         r.charges.push_back({"C1", kNaN, std::nullopt});
         r.drugs.push_back({"D1", "drug", kInf});
       },
       {{"มีตัวเลขที่อ่านไม่ได้ในแฟ้ม", "DRU | CHA | ADP"}}},
      {"negative infinite weight", [](records::Record& r) { r.adm_w = -kInf; },
       {{"น้ำหนักแรกรับไม่ถูกต้อง", "ADM_W = -inf"}}},
      {"age days and sex",
       [](records::Record& r) {
         r.age_days = -4;
         r.sex = "X";
       },
       {{"อายุ (วัน) ไม่ถูกต้อง", "age_days = -4"}, {"เพศไม่ถูกต้อง", "SEX = X"}}},
      {"negative age", [](records::Record& r) { r.age = -1; }, {{"อายุไม่ถูกต้อง", "age = -1"}}},
  };
  for (const Case& c : cases) {
    records::Record record = testing::admission("AN1");
    c.edit(record);
    AnalyzedAdmission out = analyze_outside(record);
    EXPECT_EQ(out.result.data_rejected, c.rejected) << c.name;
    // The stored record keeps its values unrepaired.
    EXPECT_EQ(out.result.record.charges.size(), record.charges.size()) << c.name;
    for (std::size_t i = 0; i < record.charges.size(); ++i) {
      // NaN is unequal to itself, so comparing the amounts directly would fail for an unrepaired
      // record. Both sides must agree on being NaN, and only other amounts, infinities included,
      // are compared by value.
      EXPECT_EQ(std::isnan(out.result.record.charges[i].amount), std::isnan(record.charges[i].amount)) << c.name;
      if (!std::isnan(record.charges[i].amount)) {
        EXPECT_EQ(out.result.record.charges[i].amount, record.charges[i].amount) << c.name;
      }
    }
    // Only the presence of the weight is compared, since some cases set it to NaN.
    EXPECT_EQ(out.result.record.adm_w.has_value(), record.adm_w.has_value()) << c.name;
    EXPECT_EQ(out.result.record.sex, record.sex) << c.name;
    EXPECT_EQ(out.result.llm_passes, 0u) << c.name;
    EXPECT_TRUE(std::holds_alternative<WorkerEvent::Done>(out.event.value)) << c.name;
  }
}

TEST_F(WorkerLoopTest, ABaselineWithoutAUsableAdjRWIsExplainedAsAnIncompleteGrouping) {
  records::Record record = testing::admission("AN1");
  grouper::GroupOutcome g = grouper_.group_outcome(record).value();
  g.adjrw = kNaN;
  EXPECT_EQ(explain_outside_run(record, g, codes_),
            (std::vector<DataRejection>{{"ผลจัดกลุ่มไม่สมบูรณ์", "RW หรือ AdjRW ฐานอ่านไม่ได้"}}));
  // Starts again from a fresh outcome, so that the missing DRG is the only fault and the NaN from
  // above does not take part.
  g = grouper_.group_outcome(record).value();
  g.drg.clear();
  EXPECT_EQ(explain_outside_run(record, g, codes_),
            (std::vector<DataRejection>{{"ผลจัดกลุ่มไม่สมบูรณ์", "ไม่มี DRG ฐาน"}}));
}

TEST_F(WorkerLoopTest, AServiceVersionWithoutPassesFailsAllFiveWithTheThaiText) {
  EngineScript script;
  script.supports_passes = false;
  script.versions = records::Versions{"1", "2", "3", "4", "5", "6"};
  ScriptedEngine engine(script);
  AnalyzedAdmission out = analyze(engine, testing::admission("AN1"));
  // All five passes count as run and failed although the engine is never called for one. The text
  // is stored in grouper_error while grouper_failed stays false, so a filled error alone does not
  // mean that the grouping failed.
  EXPECT_EQ(out.result.llm_passes, 5u);
  EXPECT_EQ(out.result.llm_failed_passes, 5u);
  EXPECT_EQ(out.result.grouper_error, "รายการนี้ต้องใช้ผลวิเคราะห์ที่ผ่านบริการรุ่นที่รองรับ");
  EXPECT_FALSE(out.result.grouper_failed);
  EXPECT_EQ(out.result.analysis_versions, script.versions);
  EXPECT_TRUE(out.result.suggestions.empty());
  EXPECT_EQ(engine.pass_calls(), 0u);
}

TEST_F(WorkerLoopTest, AGroupingFailureIsStoredWithoutAskingTheEngineAboutTheRun) {
  grouper_.failing = {"AN1"};
  ScriptedEngine engine(EngineScript{});
  AnalyzedAdmission out = analyze(engine, testing::admission("AN1"));
  EXPECT_TRUE(out.result.grouper_failed);
  EXPECT_EQ(out.result.grouper_error, "pack not loaded");
  EXPECT_EQ(engine.outside_run_calls(), 0u);
  EXPECT_EQ(engine.pass_calls(), 0u);
  EXPECT_EQ(out.event.value,
            (WorkerEvent{WorkerEvent::Done{"AN1", 0, 0.0, std::nullopt, "pack not loaded"}}.value));
}

TEST_F(WorkerLoopTest, AnInvalidGroupingIsNeitherExplainedNorReviewedAndKeepsTheGroupersReason) {
  // Unlike a failing grouper, this one does answer, but with an invalid grouping: baseline_valid
  // is false while grouper_failed stays false, and the reader gets Done with the grouper's reason.
  grouper_.ungroupable = {"I10"};
  ScriptedEngine engine(EngineScript{});
  AnalyzedAdmission out = analyze(engine, testing::admission("AN1"));
  EXPECT_FALSE(out.result.baseline_valid);
  EXPECT_FALSE(out.result.baseline_drg.has_value());
  EXPECT_FALSE(out.result.grouper_failed);
  EXPECT_EQ(out.result.grouper_error, "Err 3: unacceptable code");
  EXPECT_EQ(out.event.value,
            (WorkerEvent{WorkerEvent::Done{"AN1", 0, 0.0, std::nullopt, "Err 3: unacceptable code"}}.value));
  EXPECT_EQ(engine.outside_run_calls(), 0u);
  EXPECT_EQ(engine.pass_calls(), 0u);
}

TEST_F(WorkerLoopTest, AReviewedAdmissionReportsItsSuggestionsAndBestDelta) {
  // Both candidates become suggestions, so Done reports 2. B01 would lower the weight by 0.1, so
  // only row 0 is optimal and the best delta is 0.25, not the sum 0.15.
  grouper_.weights = {{"A01", 0.25}, {"B01", -0.1}};
  EngineScript script;
  script.other.passes = {pass_of({candidate(0, "A01"), candidate(1, "B01")})};
  ScriptedEngine engine(script);
  AnalyzedAdmission out = analyze(engine, testing::admission("AN1"));
  EXPECT_EQ(out.result.baseline_drg, "01010");
  EXPECT_EQ(out.result.llm_passes, 5u);
  ASSERT_EQ(out.result.suggestions.size(), 2u);
  EXPECT_EQ(out.result.optimal_rows, (std::vector<json::usize>{0}));
  EXPECT_EQ(out.event.value, (WorkerEvent{WorkerEvent::Done{"AN1", 2, 0.25, std::nullopt, std::nullopt}}.value));
}

TEST_F(WorkerLoopTest, AThrowIsCaughtForThatAdmissionOnly) {
  struct Case {
    std::string throws;
    std::string reason;
  };
  // An exception with an empty message still needs a readable reason, so the second case expects
  // the fallback "worker panicked".
  for (const Case& c : {Case{"x", "panic in analyze: x"}, Case{"", "panic in analyze: worker panicked"}}) {
    EngineScript script;
    script.other.throws = c.throws;
    ScriptedEngine engine(script);
    AnalyzedAdmission out = analyze(engine, testing::admission("AN1"));
    EXPECT_EQ(out.event.value, (WorkerEvent{WorkerEvent::Failed{"AN1", c.reason}}.value));
    EXPECT_TRUE(out.result.grouper_failed);
    EXPECT_EQ(out.result.grouper_error, c.reason);
    EXPECT_FALSE(out.result.optimal_rows.has_value());
    EXPECT_EQ(out.result.llm_passes, 0u);
    EXPECT_EQ(out.result.record, testing::admission("AN1"));
  }
}

// A worker hands its record over instead of copying it: the result holds
// it, and after a caught failure the worker's record is still whole.
TEST_F(WorkerLoopTest, AnAdmissionHandedOverMovesIntoItsResultAndSurvivesAFailure) {
  ScriptedEngine reviewing{EngineScript{}};
  records::Record handed = testing::admission("AN1");
  AnalyzedAdmission done = analyze_admission(grouper_, codes_, reviewing, cancel_, std::move(handed));
  // Compared with a newly built admission, because handed has been moved from and its content can
  // no longer be relied on.
  EXPECT_EQ(done.result.record, testing::admission("AN1"));
  EXPECT_EQ(done.event.value, (WorkerEvent{WorkerEvent::Done{"AN1", 0, 0.0, std::nullopt, std::nullopt}}.value));

  EngineScript script;
  script.other.throws = "x";
  ScriptedEngine throwing(script);
  records::Record kept = testing::admission("AN2");
  AnalyzedAdmission failed = analyze_admission(grouper_, codes_, throwing, cancel_, std::move(kept));
  EXPECT_EQ(failed.result.record, testing::admission("AN2"));
  // Reading kept after std::move is intended: the cast itself moves nothing, and a failed analysis
  // has to leave the record whole in the caller's variable as well as in the result.
  EXPECT_EQ(kept, testing::admission("AN2"));
  EXPECT_EQ(failed.event.value, (WorkerEvent{WorkerEvent::Failed{"AN2", "panic in analyze: x"}}.value));
}

TEST(BestDelta, IsTheLargestNumberNeverBelowZero) {
  auto with = [](std::vector<double> deltas) {
    std::vector<records::Suggestion> list(deltas.size());
    for (std::size_t i = 0; i < deltas.size(); ++i) list[i].delta_adjrw = deltas[i];
    return best_delta(list);
  };
  // The negative delta is held at zero and the NaN is ignored.
  EXPECT_EQ(with({-0.5, kNaN}), 0.0);
  EXPECT_EQ(with({}), 0.0);
  // A NaN between numbers must neither win nor stop the search: 0.1 is passed by 0.4, which 0.2
  // does not replace.
  EXPECT_EQ(with({0.1, kNaN, 0.4, 0.2}), 0.4);
}

TEST(BlankResult, HoldsACopyOfTheRecordAndNothingElse) {
  records::Record record = testing::admission("AN9");
  records::AnalysisResult expected;
  // Everything but the record keeps its default, so any other field that blank_result filled in
  // would break the equality.
  expected.record = record;
  EXPECT_EQ(blank_result(record), expected);
}

}  // namespace
}  // namespace kavrin::analysis
