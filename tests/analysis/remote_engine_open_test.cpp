// Opening the remote engine of a reserved run: every cross-check of the run
// folder and the prepared cases, and the check of a review pass's result
// against the admission's bound evidence.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/case_evidence.h"
#include "analysis/pass_result_check.h"
#include "analysis/remote_engine.h"
#include "engine_run_testutil.h"
#include "evidence/version_tuples.h"
#include "journal/run_metadata.h"
#include "protocol/treatment_wire.h"

namespace kavrin::analysis {
namespace {

using testing::pass_outcome;

// A change made to run.meta or to the prepared run before opening.
struct OpeningCase {
  const char* name;
  // Gets the metadata as read from the folder and a copy of the prepared run, so a case can change
  // either side or both and leave the rest consistent.
  std::function<void(journal::RunMetadata&, service::PreparedRun&)> change;
  // The text pass_outcome gives for the refusal.
  std::string outcome;
};

class EngineOpening : public testing::EngineRunTest, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(EngineOpening, RefusesARunThatDoesNotMatchItsJournal) {
  auto meta = journal::read_run_metadata(folder());
  ASSERT_TRUE(meta.ok());
  // The change works on a copy, and the fixture's own PreparedRun object is not the one moved into
  // the engine.
  service::PreparedRun prepared = run_->run;
  GetParam().change(*meta, prepared);
  // The metadata has to be back on disk before opening, because open_remote_engine is handed only
  // the prepared run and must take the journal's side from the folder.
  ASSERT_TRUE(journal::write_run_metadata(folder(), *meta));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto engine = open_remote_engine(std::move(prepared), cancel, false);
  EXPECT_EQ(pass_outcome(engine), GetParam().outcome);
  // A refused run keeps nothing: the cancel flag's only holder is the test.
  EXPECT_EQ(cancel.use_count(), 1);
}

// Each row breaks one agreement between run.meta and the prepared cases, and every row expects the
// same outcome. A new cross-check in open_remote_engine needs its own row here, since the outcome
// text does not tell which check refused.
INSTANTIATE_TEST_SUITE_P(
    Tables, EngineOpening,
    ::testing::Values(
        OpeningCase{"Discovered", [](auto& m, auto&) { m.origin = journal::RunOrigin::Discovered; },
                    "Journal Mismatch"},
        OpeningCase{"WithoutRunId", [](auto& m, auto&) { m.run_id.reset(); }, "Journal Mismatch"},
        OpeningCase{"WithoutVersions", [](auto& m, auto&) { m.versions.reset(); }, "Journal Mismatch"},
        OpeningCase{"LocalReviewVersions", [](auto& m, auto&) { m.versions = evidence::local_review(); },
                    "Journal Mismatch"},
        OpeningCase{"FewerCasesThanSources", [](auto&, auto& p) { p.evidence.erase("A2"); }, "Journal Mismatch"},
        OpeningCase{"NoCases", [](auto& m, auto& p) {
                      // Both sides are emptied, so their counts agree at 0 and 0. The refusal
                      // therefore comes from the run having no cases, not from a difference in
                      // number as in the row that erases only A2.
                      p.evidence.clear();
                      m.sources.clear();
                    }, "Journal Mismatch"},
        OpeningCase{"OtherClientReference",
                    [](auto&, auto& p) { std::swap(p.evidence["A1"].client_ref, p.evidence["A2"].client_ref); },
                    "Journal Mismatch"},
        OpeningCase{"OtherAdmissionDigest",
                    [](auto&, auto& p) { p.evidence["A1"].admission_digest = std::string(64, '0'); },
                    "Journal Mismatch"},
        OpeningCase{"EvidenceTextBesideBinding",
                    [](auto&, auto& p) { p.evidence["A1"].evidence_text = "Inpatient record:\n"; },
                    "Journal Mismatch"},
        OpeningCase{"BindingOtherThanCommitted",
                    [](auto&, auto& p) { p.evidence["A1"].binding = p.evidence["A2"].binding; }, "Journal Mismatch"},
        OpeningCase{"NoAnalysisForTheCase",
                    [](auto& m, auto& p) { m.analysis_ids.erase(p.evidence["A1"].client_ref); },
                    "Journal Mismatch"}),
    [](const auto& info) { return info.param.name; });

class EngineOpened : public testing::EngineRunTest {};

// Checks that an opened case takes its analysis id, source digest and binding from the right
// places, then opens the same run a second time as a continued one.
TEST_F(EngineOpened, OpensEveryCaseOfTheRun) {
  auto meta = journal::read_run_metadata(folder());
  ASSERT_TRUE(meta.ok());
  auto engine = open();
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->cases.size(), 2u);
  const RunCase& a1 = engine->cases.at("A1");
  EXPECT_EQ(a1.analysis_id, run_->analysis_id);
  EXPECT_EQ(a1.source_sha256, meta->sources.at("A1").source_sha256);
  // Compares the bindings by value, so the case may hold its own copy.
  EXPECT_EQ(a1.binding, *run_->run.evidence.at("A1").binding);
  EXPECT_EQ(engine->versions(), meta->versions);
  EXPECT_TRUE(engine->supports_passes());
  EXPECT_FALSE(engine->is_halted());
  // A2 belongs to the run's two cases, while A3 was never part of it.
  EXPECT_FALSE(engine->is_outside_run("A2"));
  EXPECT_TRUE(engine->is_outside_run("A3"));
  // Unset means that the journal's slots were not taken at all. That differs from the empty set
  // below, which says they were taken and there were none.
  EXPECT_FALSE(engine->journaled_slots.has_value());
  EXPECT_FALSE(engine->continues_saved_run);
  // A continued run takes the slots its journal holds (none yet).
  auto continued = open(true);
  ASSERT_TRUE(continued);
  EXPECT_EQ(continued->journaled_slots, std::set<SlotKey>{});
  EXPECT_TRUE(continued->continues_saved_run);
}

// --- find_case_evidence ------------------------------------------------------

struct FindCase {
  const char* name;
  // Gets the map entry of A1 and the record that will be looked up, so a case can alter the bound
  // side or the current side.
  std::function<void(journal::PreparedEvidence&, records::Record&)> change;
  // Either "the bound evidence" or the text of the refusal, whichever of the two calls made it.
  std::string outcome;
};

class FindCaseEvidence : public testing::EngineRunTest, public ::testing::WithParamInterface<FindCase> {};

// Runs the lookup and then the loading of the evidence, and folds both into one outcome text, so a
// row need not say at which of the two steps a bad entry is refused.
TEST_P(FindCaseEvidence, GivesTheBoundEntryOrWhyNot) {
  journal::PreparedEvidenceMap map = run_->run.evidence;
  records::Record a1 = admission("A1");
  GetParam().change(map.at("A1"), a1);
  auto found = find_case_evidence(map, a1);
  std::string outcome = pass_outcome(found);
  if (found) {
    // The result refers to the entry inside the map, not to a copy, so the map must outlive it and
    // the entry must not be erased while it is in use.
    EXPECT_EQ(&found->get(), &map.at(a1.an));
    auto text = load_case_evidence(found->get());
    // A successful load replaces the outcome of the lookup. Text that differs from the fixture's
    // evidence gets a name of its own, which no row expects, so it fails the test.
    outcome = text ? (*text == run_->evidence ? "the bound evidence" : "other evidence") : pass_outcome(text.error());
  }
  EXPECT_EQ(outcome, GetParam().outcome);
}

// An admission outside the map, a record that no longer fits its binding and a record whose digest
// cannot be made have three different outcomes. The NaN amount gives "Journal Invalid" because no
// digest exists to compare, whereas the edited diagnosis yields a digest that differs.
INSTANTIATE_TEST_SUITE_P(
    Tables, FindCaseEvidence,
    ::testing::Values(
        FindCase{"Good", [](auto&, auto&) {}, "the bound evidence"},
        FindCase{"AnOutsideTheMap", [](auto&, auto& r) { r.an = "A3"; },
                 "this admission is not part of the opened analysis run"},
        FindCase{"EditedDiagnosis", [](auto&, auto& r) { r.diagnoses[1].code = "E110"; },
                 "the record changed after it was bound to this analysis run"},
        FindCase{"OtherBoundDigest", [](auto& e, auto&) { e.admission_digest = std::string(64, 'a'); },
                 "the record changed after it was bound to this analysis run"},
        FindCase{"DigestRefused",
                 [](auto&, auto& r) { r.drugs[0].amount = std::numeric_limits<double>::quiet_NaN(); },
                 "Journal Invalid"},
        FindCase{"BindingAndEvidenceText", [](auto& e, auto&) { e.evidence_text = "Inpatient record:\n"; },
                 "the record changed after it was bound to this analysis run"},
        FindCase{"NoBinding", [](auto& e, auto&) { e.binding.reset(); },
                 "the record changed after it was bound to this analysis run"},
        FindCase{"BindingThatDoesNotVerify", [](auto& e, auto&) { e.binding->sha256[0] ^= 1; },
                 "the record changed after it was bound to this analysis run"}),
    [](const auto& info) { return info.param.name; });

// --- treatment decisions -------------------------------------------------------

protocol::TreatmentDecisionWire found_decision(std::string kind = "antibiotic") {
  protocol::TreatmentDecisionWire d;
  d.kind = std::move(kind);
  d.status = "found";
  d.version = 2;
  // The reference has to be a key of the binding's rows. The test maps it to drug 0, whose code
  // and name the two source fields below must repeat.
  d.row_ref = "row_drug";
  d.source_code = "D1";
  d.source_name = "Ceftriaxone";
  d.ingredient_or_product = "ceftriaxone";
  return d;
}

// Row, code, name and product stay unset, because a decision that found nothing may not point at a
// drug; the NotFoundWithRow row checks this.
protocol::TreatmentDecisionWire not_found_decision(std::string kind = "prc") {
  protocol::TreatmentDecisionWire d;
  d.kind = std::move(kind);
  d.status = "not_found";
  d.version = 2;
  return d;
}

struct DecisionCase {
  const char* name;
  // Gets the decisions and the admission, so a case can break the answer, the record it is checked
  // against, or both in the same way.
  std::function<void(std::vector<protocol::TreatmentDecisionWire>&, records::Record&)> change;
  bool accepted;
};

class TreatmentDecisions : public ::testing::TestWithParam<DecisionCase> {};

// One unsound decision makes the whole conversion fail. A caller never gets the checks of the
// remaining sound ones.
TEST_P(TreatmentDecisions, BecomeChecksOnlyWhenTheyAgreeWithTheAdmission) {
  records::Record admission = service::testing::admissions({"A1"}).front();
  evidence::EvidenceBinding binding;
  // Only the row table of the binding is filled. It has one drug row and one diagnosis row, so a
  // reference can be unknown, or known but of the wrong pool.
  binding.rows["row_drug"] = evidence::EvidenceRow{evidence::EvidenceRowPool::Drug, 0};
  binding.rows["row_diag"] = evidence::EvidenceRow{evidence::EvidenceRowPool::Diagnosis, 0};
  // The order matters to the table below, whose changes address the found decision as d[0] and the
  // not-found one as d[1].
  std::vector<protocol::TreatmentDecisionWire> decisions{found_decision(), not_found_decision()};
  GetParam().change(decisions, admission);
  auto checks = treatment_checks_of(binding, admission, decisions);
  ASSERT_EQ(checks.has_value(), GetParam().accepted);
  // ASSERT_EQ has already ended the test on a disagreement, so here a refused case has no checks
  // to look at.
  if (!GetParam().accepted) return;
  ASSERT_EQ(checks->size(), 2u);
  // The wire reference row_drug is resolved through the binding to position 0 in the admission's
  // drugs. The check keeps that position and drops the reference.
  EXPECT_EQ((*checks)[0], (records::TreatmentCheck{records::TreatmentKind::antibiotic, records::TreatmentStatus::found,
                                                   0, "Ceftriaxone", "ceftriaxone"}));
  EXPECT_EQ((*checks)[1], (records::TreatmentCheck{records::TreatmentKind::prc, records::TreatmentStatus::not_found,
                                                   std::nullopt, std::nullopt, std::nullopt}));
}

// The amount rows leave both decisions untouched: a drug with an amount of 0, below 0, NaN or
// infinite cannot support a found decision, even if code and name agree. The other rows break one
// rule of the decisions or of the row they cite.
INSTANTIATE_TEST_SUITE_P(
    Tables, TreatmentDecisions,
    ::testing::Values(
        DecisionCase{"Sound", [](auto&, auto&) {}, true},
        DecisionCase{"AmountZero", [](auto&, auto& r) { r.drugs[0].amount = 0; }, false},
        DecisionCase{"AmountNegative", [](auto&, auto& r) { r.drugs[0].amount = -1; }, false},
        DecisionCase{"AmountNaN",
                     [](auto&, auto& r) { r.drugs[0].amount = std::numeric_limits<double>::quiet_NaN(); }, false},
        DecisionCase{"AmountInfinite",
                     [](auto&, auto& r) { r.drugs[0].amount = std::numeric_limits<double>::infinity(); }, false},
        DecisionCase{"DuplicateKind", [](auto& d, auto&) { d[1].kind = "antibiotic"; }, false},
        DecisionCase{"VersionOne", [](auto& d, auto&) { d[0].version = 1; }, false},
        DecisionCase{"NotFoundWithRow", [](auto& d, auto&) { d[1].row_ref = "row_drug"; }, false},
        DecisionCase{"UncertainWithName", [](auto& d, auto&) {
                       // The ban on drug facts covers the uncertain status as well as not_found,
                       // and a name alone is enough to break it.
                       d[1].status = "uncertain";
                       d[1].source_name = "x";
                     }, false},
        DecisionCase{"UnknownKind", [](auto& d, auto&) { d[0].kind = "opioid"; }, false},
        DecisionCase{"UnknownStatus", [](auto& d, auto&) { d[0].status = "maybe"; }, false},
        DecisionCase{"RowNotOfTheBinding", [](auto& d, auto&) { d[0].row_ref = "row_other"; }, false},
        DecisionCase{"RowNotADrug", [](auto& d, auto&) { d[0].row_ref = "row_diag"; }, false},
        DecisionCase{"OtherCode", [](auto& d, auto&) { d[0].source_code = "D2"; }, false},
        DecisionCase{"BlankName", [](auto& d, auto& r) {
                       // The record and the decision get the same blank name, so they still agree
                       // with each other. Only the rule against blank names can refuse this case.
                       r.drugs[0].name = "  ";
                       d[0].source_name = "  ";
                     }, false},
        DecisionCase{"EmptyProduct", [](auto& d, auto&) { d[0].ingredient_or_product = ""; }, false},
        DecisionCase{"DrugRowWithAClaimView", [](auto&, auto& r) { r.claim_evidence.emplace(); }, false}),
    [](const auto& info) { return info.param.name; });

// --- correction seeds ---------------------------------------------------------

TEST(CorrectionSeed, AnAnswerMustEchoEveryMemberOfTheSeed) {
  // Members not set here, such as current_code, keep their defaults, and these defaults are part
  // of what an answer must repeat.
  protocol::CorrectionSeedWire seed;
  seed.origin = protocol::OriginWire{1, 3};
  seed.kind = "add_sdx";
  seed.raw_code = "E11";
  seed.target_code = "E119";
  seed.invalid_refs = {"row_x"};
  seed.reason = "not_billable";
  seed.note = "a note";
  protocol::Stage2Result result;
  // A result without a correction echoes nothing, so it is refused and not treated as having no
  // seed to compare.
  EXPECT_FALSE(echoes_seed(result, seed));
  result.correction.emplace();
  result.correction->seed = seed;
  EXPECT_TRUE(echoes_seed(result, seed));
  result.correction->seed.note = "another note";
  EXPECT_FALSE(echoes_seed(result, seed));
  // Restores the equal seed first, so that the next change is the only difference.
  result.correction->seed = seed;
  // Filling in a member the seed left unset is also a difference, although the value repeats the
  // seed's raw_code.
  result.correction->seed.current_code = "E11";
  EXPECT_FALSE(echoes_seed(result, seed));
}

}  // namespace
}  // namespace kavrin::analysis
