// Pass and recovery requests: a pass may only carry, byte for byte, the
// evidence the run committed for its admission; a recovery repeats its pass
// exactly under a new key; nothing is written when a check fails.
#include "service/pass_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "evidence/version_tuples.h"
#include "journal/evidence_store.h"
#include "journal/journal_testutil.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "json/codec.h"
#include "json/parse.h"
#include "json/writer.h"
#include "pass_flow_testutil.h"
#include "platform/temp_env.h"
#include "storage/journal_file.h"

namespace kavrin::service {
namespace {

using namespace testing;
using journal::testing::decoded;
using protocol::PassPayload;
using protocol::SlotKind;
using Kind = ServiceError::Kind;

// One correction, N18 to N18.3, shared by the slot-fit test and the recovery test. The recovery
// test uses it because its body carries more than a proposal's, all of which must be repeated.
protocol::CorrectionRequest a_correction() {
  protocol::CorrectionRequest c;
  c.origin_job_id = journal::testing::id("job_", 1);
  c.kind = "add_sdx";
  c.proposed_code = "N18.3";
  c.source_proposed_code = "N18";
  return c;
}

// Starts each test from a freshly reserved run and adds two ways to edit its journal on disk. The
// edits go through the journal's own readers and writers, so a test can put a saved record out of
// step with the run while the file still parses.
class PassRequests : public ReservedPassRunTest {
 protected:
  // Prepares a pass of A1 without sending it; the defaults name base slot 0.
  Result<journal::SavedRequest, ServiceError> pass(const PassPayload& payload, std::uint32_t index = 0,
                                                   SlotKind kind = SlotKind::base) {
    return prepare_pass_request(folder(), run_->analysis_id, index, kind, payload);
  }

  // run.meta rewritten by `change`.
  void change_meta(const std::function<void(journal::RunMetadata&)>& change) {
    // The ASSERTs here leave only this helper, not the test that called it; a failed edit is
    // reported, but the test body runs on.
    auto meta = journal::read_run_metadata(folder());
    ASSERT_TRUE(meta);
    change(*meta);
    ASSERT_TRUE(journal::write_run_metadata(folder(), *meta));
  }

  // The saved operation of `key` rewritten by `change`.
  void change_saved(const std::string& key, const std::function<void(journal::SavedOperation&)>& change) {
    // The operation is written back whole, so `change` has to keep its fields and its body in step
    // itself, unless the test wants them to differ.
    auto op = journal::read_saved_operation(folder(), key);
    ASSERT_TRUE(op);
    change(*op);
    ASSERT_TRUE(journal::write_saved_operation(folder(), *op));
  }
};

// Uses slot index 2 rather than the default 0, so that a dropped index would show in both the
// saved fields and the body.
TEST_F(PassRequests, PassJournalsTheCommittedEvidenceUnderTheRunsVersionsAndGeneration) {
  auto saved = pass(proposal_of(*run_), 2);
  ASSERT_TRUE(saved) << outcome_name(saved);
  const auto meta = journal::read_run_metadata(folder());
  EXPECT_EQ(saved->kind, journal::OperationKind::Pass);
  EXPECT_EQ(saved->path, "/v1/analyses/" + run_->analysis_id + "/passes");
  EXPECT_EQ(saved->analysis_id, run_->analysis_id);
  EXPECT_EQ(saved->slot_kind, "base");
  EXPECT_EQ(saved->slot_index, 2u);
  EXPECT_EQ(saved->recovery_generation, 1u);
  EXPECT_EQ(saved->versions, meta->versions);
  // The expected body is built here from run.meta and the payload, then compared as bytes; a
  // change in member order or spacing fails as surely as a wrong value. The 1 is the run's
  // recovery generation.
  const protocol::PassBody expected{saved->operation_key, {SlotKind::base, 2}, *meta->versions, 1,
                                    proposal_of(*run_)};
  EXPECT_EQ(saved->body, *expected.serialize());
  auto stored = journal::read_saved_operation(folder(), saved->operation_key);
  ASSERT_TRUE(stored);
  // What is read back from disk must equal what the call returned. There is no job id yet, because
  // preparing a pass sends nothing.
  EXPECT_EQ(stored->request, *saved);
  EXPECT_FALSE(stored->job_id);
}

// Proves the order of checks by its outcome: the folder passed in does not exist, so "Journal
// Invalid" can only come from a check made before run.meta is looked for.
TEST_F(PassRequests, PayloadThatDoesNotFitItsSlotIsInvalidBeforeRunMetaIsRead) {
  PassPayload treatment = proposal_of(*run_);
  treatment.operation = "treatment";
  const PassPayload correction = PassPayload::correction_pass(run_->evidence, a_correction());
  struct Case {
    std::string name;
    PassPayload payload;
    SlotKind kind;
    std::uint32_t index;
  };
  // The first five rows pair a slot with a payload it does not take. The last three have a fitting
  // payload and an index out of range: base 5, correction 3 and auxiliary 1. Correction 2 and
  // auxiliary 0 are accepted at the end of the test, which fixes both sides of those two bounds.
  const std::vector<Case> cases = {
      {"BaseSlotCorrectionPayload", correction, SlotKind::base, 0},
      {"CorrectionSlotProposalPayload", proposal_of(*run_), SlotKind::correction, 0},
      {"TreatmentOnBase", treatment, SlotKind::base, 0},
      {"TreatmentOnAuxiliary", treatment, SlotKind::auxiliary, 0},
      {"TreatmentOnCorrection", treatment, SlotKind::correction, 0},
      {"BaseIndex5", proposal_of(*run_), SlotKind::base, 5},
      {"CorrectionIndex3", correction, SlotKind::correction, 3},
      {"AuxiliaryIndex1", proposal_of(*run_), SlotKind::auxiliary, 1},
  };
  // A folder without run.meta: reading it would fail with NotFound.
  const std::filesystem::path empty = folder().parent_path() / "no-such-run";
  for (const Case& c : cases) {
    auto r = prepare_pass_request(empty, run_->analysis_id, c.index, c.kind, c.payload);
    EXPECT_EQ(outcome_name(r), "Journal Invalid") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(empty));
  // The same slots with fitting payloads pass.
  EXPECT_TRUE(pass(correction, 2, SlotKind::correction));
  // Auxiliary takes the same proposal payload as base, so the AuxiliaryIndex1 row above fails for
  // its index alone.
  EXPECT_TRUE(pass(proposal_of(*run_), 0, SlotKind::auxiliary));
}

// Covers two groups of refusals. The first two leave run.meta alone and compare the whole folder
// before and after; the last two edit run.meta first and check the outcome only.
TEST_F(PassRequests, EvidenceThatIsNotTheCommittedOneOrAStageOneRunIsRefusedAndWritesNothing) {
  const auto before = decoded(folder());
  // One added newline is enough for a refusal, since the evidence is compared as bytes and not as
  // parsed JSON.
  EXPECT_EQ(outcome_name(pass(PassPayload::proposal(run_->evidence + "\n"))), "Journal Mismatch");
  EXPECT_EQ(outcome_name(prepare_pass_request(folder(), journal::testing::id("anl_", 99), 0, SlotKind::base,
                                              proposal_of(*run_))),
            "Journal Mismatch");
  EXPECT_EQ(decoded(folder()), before);

  // The two edits build on each other: stage-one versions are Invalid for a pass, while a run.meta
  // with no versions at all is a Mismatch.
  change_meta([](auto& m) { m.versions = evidence::stage_one(); });
  EXPECT_EQ(outcome_name(pass(proposal_of(*run_))), "Journal Invalid");
  change_meta([](auto& m) { m.versions.reset(); });
  EXPECT_EQ(outcome_name(pass(proposal_of(*run_))), "Journal Mismatch");
}

// What a pass of A1 sends is checked before it is journaled: damage to
// A1's evidence file, its commitment or the stored index refuses it with
// the journal's damage and writes nothing; damage to A2's files is no
// concern of A1's pass (the whole store is checked when the run is taken
// up and before its close).
TEST_F(PassRequests, ThePassOfAnAdmissionWithDamagedEvidenceIsRefusedBeforeItIsJournaled) {
  const auto a1 = run_->run.evidence.at("A1").client_ref;
  const auto a2 = run_->run.evidence.at("A2").client_ref;
  const struct {
    const char* name;
    std::filesystem::path file;
    const char* outcome;
  } cases[] = {
      {"A2's evidence file", journal::evidence_file_path(folder(), a2), "ok"},
      {"A2's commitment", journal::commitment_path(folder(), a2), "ok"},
      {"A1's evidence file", journal::evidence_file_path(folder(), a1), "Journal Damaged"},
      {"A1's commitment", journal::commitment_path(folder(), a1), "Journal Damaged"},
      {"the stored index", folder() / journal::kEvidenceIndexName, "Journal Damaged"},
  };
  // Each round damages one file, tries a pass and restores the file, so a round never sees the
  // damage of the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sound = testenv::read_file(c.file);
    std::string flipped = sound;
    // Flipping the lowest bit of the last byte keeps the file's length, so the damage has to be
    // found from the content and not from the size.
    flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
    testenv::write_file(c.file, flipped);
    // Taken anew in each round, because the two A2 rows succeed and add a saved request each.
    const auto before = journal::list_saved_requests(folder());
    EXPECT_EQ(outcome_name(pass(proposal_of(*run_))), c.outcome);
    if (std::string_view(c.outcome) != "ok") {
      EXPECT_EQ(journal::list_saved_requests(folder()).value(), before.value());
    }
    testenv::write_file(c.file, sound);
  }
}

// The first pass is prepared while the generation is still there, as the recovery call further
// down needs a saved pass to start from.
TEST_F(PassRequests, RunWithoutRecoveryGenerationPredatesTheServerForBothAndWritesNoFile) {
  auto first = pass(proposal_of(*run_));
  ASSERT_TRUE(first);
  // No generation anywhere: not in run.meta, not in the saved reservation.
  const std::string creation_key = folder().filename().string();
  change_meta([](auto& m) { m.recovery_generation.reset(); });
  change_saved(creation_key, [](journal::SavedOperation& op) {
    // The saved reservation holds the generation twice, as a field and inside its JSON body. Both
    // are removed, along with the one in run.meta, so that no place is left to read it from.
    op.request.recovery_generation.reset();
    json::Value body = *json::parse_value(op.request.body);
    body.as_object().erase("recovery_generation");
    op.request.body = json::write_compact(body);
  });
  // The snapshot follows the edits, so the last comparison shows just what the two refused calls
  // wrote: nothing.
  const auto before = decoded(folder());
  EXPECT_EQ(outcome_name(pass(proposal_of(*run_), 1)), "JournalPredatesServer");
  EXPECT_EQ(outcome_name(prepare_recovery_request(folder(), first->operation_key)), "JournalPredatesServer");
  EXPECT_EQ(decoded(folder()), before);
}

// Preparing is not idempotent: the same slot and payload give a new operation key each time, and
// the second request does not replace the first. A caller that wants to repeat a saved request
// must reuse its key.
TEST_F(PassRequests, TwoCallsForOneSlotJournalTwoRequests) {
  auto a = pass(proposal_of(*run_));
  auto b = pass(proposal_of(*run_));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->operation_key, b->operation_key);
  EXPECT_TRUE(journal::read_saved_operation(folder(), a->operation_key));
  EXPECT_TRUE(journal::read_saved_operation(folder(), b->operation_key));
}

// Uses a correction on slot 1, so that kind, index and payload all differ from the defaults and a
// recovery that fell back to them would fail.
TEST_F(PassRequests, RecoveryRepeatsThePassBodyByteForByteExceptItsKey) {
  auto first = pass(PassPayload::correction_pass(run_->evidence, a_correction()), 1, SlotKind::correction);
  ASSERT_TRUE(first);
  auto recovery = prepare_recovery_request(folder(), first->operation_key);
  ASSERT_TRUE(recovery) << outcome_name(recovery);
  std::string expected = first->body;
  // Only the first occurrence of the pass's key is swapped. Were the key anywhere else in the
  // body, the comparison would fail.
  expected.replace(expected.find(first->operation_key), first->operation_key.size(), recovery->operation_key);
  EXPECT_EQ(recovery->body, expected);
  EXPECT_EQ(recovery->kind, journal::OperationKind::Recovery);
  EXPECT_EQ(recovery->path, "/v1/analyses/" + run_->analysis_id + "/recover");
  EXPECT_EQ(recovery->slot_kind, "correction");
  EXPECT_EQ(recovery->slot_index, 1u);
  EXPECT_EQ(recovery->recovery_generation, 1u);
  EXPECT_EQ(recovery->versions, first->versions);
  // The link is written on both sides: the pass names its next recovery, and the recovery names
  // the pass it came from.
  auto linked = journal::read_saved_operation(folder(), first->operation_key);
  EXPECT_EQ(linked->next_recovery, recovery->operation_key);
  EXPECT_EQ(journal::read_saved_operation(folder(), recovery->operation_key)->recovery_of, first->operation_key);
}

// Each row makes the saved body disagree with its envelope, its fields or the run. The recovery
// must then be refused as Damaged instead of copying that body under a new key.
TEST_F(PassRequests, SavedBodyThatIsNotItsEnvelopeIsDamagedAndNothingIsWritten) {
  struct Case {
    std::string name;
    std::function<void(journal::SavedOperation&)> change;
  };
  // The pieces are copied into strings because the returned function outlives the call. If `find`
  // is not in the body, replace throws out_of_range, so a changed body layout cannot turn a row
  // into an edit that does nothing.
  auto edit_body = [](std::string_view find, std::string_view replace) {
    return [find = std::string(find), replace = std::string(replace)](journal::SavedOperation& op) {
      op.request.body.replace(op.request.body.find(find), find.size(), replace);
    };
  };
  const std::vector<Case> cases = {
      {"ExtraMember", edit_body("{\"operation_key\"", "{\"extra\":1,\"operation_key\"")},
      {"RepeatedKey", edit_body(",\"recovery_generation\":1", ",\"recovery_generation\":1,\"recovery_generation\":1")},
      {"OtherOperationKey", [](journal::SavedOperation& op) {
         // other.size() is also the number of characters removed, which is right only while both
         // keys have the same length.
         const std::string other = journal::testing::id("idk_", 42);
         op.request.body.replace(op.request.body.find(op.request.operation_key), other.size(), other);
       }},
      // Written under another generation than the run's current one.
      {"OtherGeneration", [](journal::SavedOperation& op) {
         // 24 is the length of the text searched for, from its comma to the 1. The field is set to
         // 5 as well, so body and field agree and only the run's generation 1 contradicts them.
         op.request.body.replace(op.request.body.find(",\"recovery_generation\":1"), 24, ",\"recovery_generation\":5");
         op.request.recovery_generation = 5;
       }},
      {"SavedSlotDiffers", [](journal::SavedOperation& op) { op.request.slot_index = 3; }},
  };
  for (const Case& c : cases) {
    // A fresh pass for each row. Passes damaged by earlier rows stay in the folder, and preparing
    // a new one must still succeed beside them.
    auto saved = pass(proposal_of(*run_));
    ASSERT_TRUE(saved);
    change_saved(saved->operation_key, c.change);
    const auto before = decoded(folder());
    EXPECT_EQ(outcome_name(prepare_recovery_request(folder(), saved->operation_key)), "Journal Damaged") << c.name;
    EXPECT_EQ(decoded(folder()), before) << c.name;
  }
}

// Each recovery is made from the newest link, giving pass, recovery, recovery; the refused call
// would add a fourth. A refusal must also leave the last link unchanged, which the snapshot
// checks.
TEST_F(PassRequests, ChainTakesTwoRecoveriesAndTheJournalRefusesAThird) {
  auto first = pass(proposal_of(*run_));
  ASSERT_TRUE(first);
  auto second = prepare_recovery_request(folder(), first->operation_key);
  ASSERT_TRUE(second);
  auto third = prepare_recovery_request(folder(), second->operation_key);
  ASSERT_TRUE(third);
  const auto before = decoded(folder());
  EXPECT_EQ(outcome_name(prepare_recovery_request(folder(), third->operation_key)), "Journal Mismatch");
  EXPECT_EQ(decoded(folder()), before);
  // Only a pass or a recovery can be recovered.
  EXPECT_EQ(outcome_name(prepare_recovery_request(folder(), folder().filename().string())), "Journal Invalid");
}

// The base case is a pass with a recorded job on base slot 1. The other operations are copies of
// it with one part changed, so each refused row has a single cause.
TEST(MatchesJob, EchoMustNameTheOperationsJobAnalysisSlotAndAGenerationOfItsKind) {
  const std::string job = journal::testing::id("job_", 1);
  const std::string anl = journal::testing::id("anl_", 1);
  journal::SavedOperation pass_op;
  pass_op.request = journal::testing::pass_request(1, 1, 1);
  pass_op.job_id = job;
  journal::SavedOperation recovery_op = pass_op;
  // Replaces the whole request but keeps the recorded job id copied from the pass.
  recovery_op.request = journal::testing::recovery_request(2, 1, 1);
  journal::SavedOperation no_job = pass_op;
  no_job.job_id.reset();
  journal::SavedOperation close_op = pass_op;
  close_op.request.kind = journal::OperationKind::Close;
  journal::SavedOperation aux_op = pass_op;
  aux_op.request.slot_kind = "auxiliary";

  struct Case {
    std::string name;
    const journal::SavedOperation* op;
    std::string job_id;
    std::uint32_t index;
    SlotKind kind;
    std::uint32_t generation;
    bool expected;
  };
  // The generation ranges differ by kind: a pass takes 0 and 2 but not 3, a recovery takes 1 but
  // not 0. In AuxiliaryIndex1 the echo agrees with the saved operation, so it is the slot's own
  // range that refuses it.
  const std::vector<Case> cases = {
      {"PassGeneration0", &pass_op, job, 1, SlotKind::base, 0, true},
      {"PassGeneration2", &pass_op, job, 1, SlotKind::base, 2, true},
      {"PassGeneration3", &pass_op, job, 1, SlotKind::base, 3, false},
      {"RecoveryGeneration1", &recovery_op, job, 1, SlotKind::base, 1, true},
      {"RecoveryGeneration0", &recovery_op, job, 1, SlotKind::base, 0, false},
      {"AuxiliaryIndex1", &aux_op, job, 1, SlotKind::auxiliary, 0, false},
      {"OtherIndex", &pass_op, job, 2, SlotKind::base, 0, false},
      {"OtherKind", &pass_op, job, 1, SlotKind::correction, 0, false},
      {"OtherJob", &pass_op, journal::testing::id("job_", 2), 1, SlotKind::base, 0, false},
      {"NoJobRecorded", &no_job, job, 1, SlotKind::base, 0, false},
      {"CloseOperation", &close_op, job, 1, SlotKind::base, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_job(*c.op, c.job_id, anl, c.index, c.kind, c.generation), c.expected) << c.name;
  }
  // The analysis id is the same in all rows, so its mismatch is checked here by itself.
  EXPECT_FALSE(matches_job(pass_op, job, journal::testing::id("anl_", 2), 1, SlotKind::base, 0));
}

}  // namespace
}  // namespace kavrin::service
