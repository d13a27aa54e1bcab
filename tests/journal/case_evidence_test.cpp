// Preparing a run's evidence with and without its run folder, the repair of
// a store that stopped between its writes, and gathering the stored evidence
// before an analysis.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "journal/case_evidence.h"
#include "journal/evidence_store.h"
#include "journal/evidence_store_testutil.h"
#include "journal/fs_doubles.h"
#include "journal/journal_testutil.h"
#include "journal/run_metadata.h"
#include "journal/run_updates.h"
#include "evidence/admission_digest.h"
#include <limits>

namespace kavrin::journal {
namespace {

using namespace testing;
using storage::JournalError;

template <class R>
std::string outcome(const R& r) {
  return r.ok() ? "ok" : std::string(storage::journal_error_name(r.error()));
}

std::vector<records::Record> two_admissions() { return {admission("AN1"), admission("AN2", "I10")}; }

Result<PreparedEvidenceMap, JournalError> prepare_in(const std::filesystem::path& folder,
                                                     const std::vector<records::Record>& records) {
  return prepare_case_evidence(records, valid_grouping(), ladder_codes(), versions(), folder);
}

std::map<std::string, std::optional<evidence::EvidenceBinding>> bindings_of(const PreparedEvidenceMap& m) {
  std::map<std::string, std::optional<evidence::EvidenceBinding>> out;
  for (const auto& [an, entry] : m) out[entry.client_ref] = entry.binding;
  return out;
}

TEST(PrepareCaseEvidence, QuoteMakesNewReferencesAndVerifiedBindings) {
  auto first = prepare_case_evidence(two_admissions(), valid_grouping(), ladder_codes(), versions(), std::nullopt);
  auto second = prepare_case_evidence(two_admissions(), valid_grouping(), ladder_codes(), versions(), std::nullopt);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size(), 2u);
  for (const auto& [an, entry] : *first) {
    EXPECT_TRUE(storage::is_valid_id(entry.client_ref, "ref_")) << an;
    EXPECT_NE(entry.client_ref, second->at(an).client_ref) << an;
    EXPECT_EQ(entry.admission_digest, second->at(an).admission_digest) << an;
    EXPECT_TRUE(entry.evidence_text.empty());
    ASSERT_TRUE(entry.binding);
    EXPECT_TRUE(entry.binding->verify()) << an;
    EXPECT_EQ(entry.binding->versions, versions());
  }
}

TEST(PrepareCaseEvidence, RecordsThatCannotBeUsedAreLeftOutOrRefuseTheCall) {
  auto only_an2 = [](const records::Record& r) -> Result<grouper::GroupOutcome, std::string> {
    if (r.an == "AN1") return Err{std::string("no grouping")};
    return valid_grouping()(r);
  };
  auto prepare = [&](std::vector<records::Record> records) {
    return prepare_case_evidence(records, only_an2, ladder_codes(), versions(), std::nullopt);
  };
  EXPECT_EQ(prepare({})->size(), 0u);
  EXPECT_EQ(prepare(two_admissions())->size(), 1u);
  // The first of the two is left out, and still the AN counts as seen.
  EXPECT_EQ(outcome(prepare({admission("AN1"), admission("AN1")})), "Invalid");
  EXPECT_EQ(outcome(prepare({admission("")})), "Invalid");
  EXPECT_EQ(outcome(prepare({admission(std::string(257, 'A'))})), "Invalid");
  records::Record not_finite = admission("AN2");
  not_finite.drugs[0].amount = std::numeric_limits<double>::infinity();
  EXPECT_EQ(prepare({not_finite})->size(), 0u);
  records::Versions stage_one = versions();
  stage_one.schema = "stage1-v1";
  EXPECT_EQ(outcome(prepare_case_evidence(two_admissions(), valid_grouping(), ladder_codes(), stage_one, std::nullopt)),
            "Invalid");
}

TEST(PrepareCaseEvidence, WithTheRunFolderRebuildsExactlyTheCommittedBindings) {
  JournalEnv env;
  QuotedRun run = quote_and_create(env.journal_dir(), two_admissions());
  ASSERT_TRUE(store_run_evidence(run.folder, run.pairs));
  const auto files = snapshot(run.folder);

  // An admission the run does not hold is left out.
  std::vector<records::Record> records = two_admissions();
  records.push_back(admission("AN3"));
  auto first = prepare_in(run.folder, records);
  auto second = prepare_in(run.folder, records);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, run.quote);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(snapshot(run.folder), files);

  // Different versions than the run's; an admission edited since.
  records::Versions other = versions();
  other.rule = "analysis-cloud-v2";
  EXPECT_EQ(outcome(prepare_case_evidence(records, valid_grouping(), ladder_codes(), other, run.folder)), "Mismatch");
  records[1].diagnoses[1].code = "I11";
  EXPECT_EQ(outcome(prepare_in(run.folder, records)), "Mismatch");
  EXPECT_EQ(outcome(prepare_in(run.folder, {admission("AN1"), admission("AN1")})), "Invalid");
}

TEST(PrepareCaseEvidence, RunAdmissionWithoutCommittedEvidenceIsDamaged) {
  JournalEnv env;
  QuotedRun run = quote_and_create(env.journal_dir(), two_admissions());
  ASSERT_TRUE(store_run_evidence(run.folder, {run.pairs[0]}));
  EXPECT_EQ(outcome(prepare_in(run.folder, {admission("AN1")})), "ok");
  EXPECT_EQ(outcome(prepare_in(run.folder, two_admissions())), "Damaged");
}

TEST(PrepareCaseEvidence, EvidenceCommittedWithoutServiceRowsIsRebuiltWithoutServices) {
  JournalEnv env;
  records::Record with = admission("AN1");
  records::ClaimProcedure procedure;
  procedure.code = "96.71";
  procedure.recognized = true;
  with.claim_evidence.emplace().procedures = {procedure};
  records::Record without = with;
  without.services.clear();
  QuotedRun run = quote_and_create(env.journal_dir(), {without});
  ASSERT_TRUE(store_run_evidence(run.folder, run.pairs));
  // The run records the admission as it is now, services included, while
  // its evidence was committed without them.
  RunMetadata meta = *read_run_metadata(run.folder);
  meta.sources.at("AN1").source_sha256 = *evidence::admission_digest(with);
  ASSERT_TRUE(write_run_metadata(run.folder, meta));

  auto again = prepare_in(run.folder, {with});
  ASSERT_TRUE(again) << outcome(again);
  EXPECT_EQ(again->at("AN1").binding, run.quote.at("AN1").binding);
  // Built with its services the same admission has a claimed service row.
  auto fresh = prepare_case_evidence(std::vector{with}, valid_grouping(), ladder_codes(), versions(), std::nullopt);
  EXPECT_EQ(fresh->at("AN1").binding->rows.size(), run.quote.at("AN1").binding->rows.size() + 1);
}

// The mend: a store that stopped after a commitment but before its evidence
// file is completed by preparing again with the folder and storing again.
TEST(PrepareCaseEvidence, CommitmentWithoutItsFileIsRebuiltAndTheStoreCompletes) {
  JournalEnv env;
  QuotedRun run = quote_and_create(env.journal_dir(), two_admissions());
  ASSERT_TRUE(store_run_evidence(run.folder, {run.pairs[0]}));
  const auto& [ref, binding] = run.pairs[1];
  write_reference_files(run.folder, ref, binding, /*with_file=*/false);
  EXPECT_EQ(outcome(load_pass_evidence(run.folder, ref)), "Damaged");

  auto again = prepare_in(run.folder, two_admissions());
  ASSERT_TRUE(again) << outcome(again);
  EXPECT_EQ(*again, run.quote);
  ASSERT_TRUE(store_run_evidence(run.folder, pairs_of(*again)));
  EXPECT_EQ(*collect_run_evidence(run.folder, *again), bindings_of(run.quote));

  // A commitment alone that the admission no longer rebuilds to is refused.
  JournalEnv env2;
  QuotedRun other = quote_and_create(env2.journal_dir(), two_admissions());
  ASSERT_TRUE(store_run_evidence(other.folder, {other.pairs[1]}));
  auto foreign = binding_with_rows(1, other.pairs[0].second.rows.size());
  write_reference_files(other.folder, other.pairs[0].first, foreign, false);
  EXPECT_EQ(outcome(prepare_in(other.folder, two_admissions())), "Mismatch");
}

TEST(CollectRunEvidence, TableOfRunStates) {
  const struct {
    const char* name;
    std::function<void(QuotedRun&)> lay_out;
    std::function<PreparedEvidenceMap(const QuotedRun&)> prepared;
    std::string result;
    int with_binding;
  } cases[] = {
      {"no prepared admissions",
       // The index is still read: an evidence file without commitment fails it.
       [](QuotedRun& r) { ASSERT_TRUE(write_evidence_file(evidence_file_path(r.folder, r.pairs[0].first),
                                                          EvidenceFile{4, r.pairs[0].first, r.pairs[0].second})); },
       [](const QuotedRun&) { return PreparedEvidenceMap{}; }, "Damaged", 0},
      {"no prepared admissions, sound folder", [](QuotedRun&) {}, [](const QuotedRun&) { return PreparedEvidenceMap{}; },
       "ok", 0},
      {"no evidence yet: run.meta is not read",
       [](QuotedRun& r) { testenv::write_file(r.folder / kRunMetaName, "unreadable"); },
       [](const QuotedRun& r) { return r.quote; }, "ok", 0},
      {"all stored", [](QuotedRun& r) { ASSERT_TRUE(store_run_evidence(r.folder, r.pairs)); },
       [](const QuotedRun& r) { return r.quote; }, "ok", 2},
      {"one stored", [](QuotedRun& r) { ASSERT_TRUE(store_run_evidence(r.folder, {r.pairs[0]})); },
       [](const QuotedRun& r) { return r.quote; }, "ok", 1},
      {"a commitment without its file",
       [](QuotedRun& r) { write_reference_files(r.folder, r.pairs[0].first, r.pairs[0].second, false); },
       [](const QuotedRun& r) { return r.quote; }, "Damaged", 0},
      {"a discovered run with evidence",
       [](QuotedRun& r) {
         ASSERT_TRUE(store_run_evidence(r.folder, r.pairs));
         RunMetadata meta = *read_run_metadata(r.folder);
         meta.origin = RunOrigin::Discovered;
         ASSERT_TRUE(write_run_metadata(r.folder, meta));
       },
       [](const QuotedRun& r) { return r.quote; }, "Mismatch", 0},
      {"an invalid reference, before the lock",
       [](QuotedRun& r) { std::filesystem::remove_all(r.folder); },
       [](const QuotedRun& r) {
         PreparedEvidenceMap m = r.quote;
         m.rbegin()->second.client_ref = "ref_invalid";
         return m;
       },
       "Invalid", 0},
      {"a missing folder", [](QuotedRun& r) { std::filesystem::remove_all(r.folder); },
       [](const QuotedRun& r) { return r.quote; }, "SaveFailed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalEnv env;
    QuotedRun run = quote_and_create(env.journal_dir(), two_admissions());
    c.lay_out(run);
    const PreparedEvidenceMap prepared = c.prepared(run);
    auto got = collect_run_evidence(run.folder, prepared);
    ASSERT_EQ(outcome(got), c.result);
    if (!got) continue;
    EXPECT_EQ(got->size(), prepared.size());
    int with_binding = 0;
    for (const auto& [an, entry] : prepared) {
      const auto& stored = got->at(entry.client_ref);
      if (stored) {
        ++with_binding;
        EXPECT_EQ(*stored, *entry.binding) << an;
      }
    }
    EXPECT_EQ(with_binding, c.with_binding);
  }
}

// A child stores the run's evidence and dies by SIGKILL at one write, fsync
// or rename after another. Once every reference has its commitment, a fresh
// preparation with the folder succeeds (a commitment whose file is missing
// is rebuilt) and storing its bindings completes the run; before that, the
// reference with nothing committed is Damaged and the first attempt's store
// is repeated. Either way the run ends with exactly the first evidence.
TEST(EvidenceCrash, KilledAtEveryStepOfAStoreTheRunCompletesWithTheSameEvidence) {
  int steps = 0;
  {
    JournalEnv env;
    QuotedRun run = quote_and_create(env.journal_dir(), two_admissions());
    CountingFileSystem fs;
    ASSERT_TRUE(store_run_evidence(run.folder, run.pairs, fs));
    steps = fs.calls;
  }
  // Four files of two writes each, synced and moved in, a folder sync after
  // the commitments and one after the evidence files; then the index (two
  // writes, its sync, its move and a folder sync).
  ASSERT_EQ(steps, 4 * 2 + 4 + 4 + 2 + 5);
  int rebuilt_from_commitment_alone = 0;
  for (int kill_at = 1; kill_at <= steps; ++kill_at) {
    SCOPED_TRACE(::testing::Message() << "killed at call " << kill_at);
    JournalEnv env;
    QuotedRun run = quote_and_create(env.journal_dir(), two_admissions());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillingFileSystem fs(kill_at);
      (void)store_run_evidence(run.folder, run.pairs, fs);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    bool all_committed = true;
    bool one_without_file = false;
    for (const auto& [ref, binding] : run.pairs) {
      all_committed &= std::filesystem::exists(commitment_path(run.folder, ref));
      one_without_file |= std::filesystem::exists(commitment_path(run.folder, ref)) &&
                          !std::filesystem::exists(evidence_file_path(run.folder, ref));
    }
    auto fresh = prepare_in(run.folder, two_admissions());
    if (all_committed) {
      ASSERT_TRUE(fresh) << outcome(fresh);
      EXPECT_EQ(*fresh, run.quote);
      rebuilt_from_commitment_alone += one_without_file;
      ASSERT_TRUE(store_run_evidence(run.folder, pairs_of(*fresh)));
    } else {
      EXPECT_EQ(outcome(fresh), "Damaged");
      ASSERT_TRUE(store_run_evidence(run.folder, run.pairs));
    }
    auto again = prepare_in(run.folder, two_admissions());
    ASSERT_TRUE(again) << outcome(again);
    EXPECT_EQ(*again, run.quote);
    EXPECT_EQ(*collect_run_evidence(run.folder, run.quote), bindings_of(run.quote));
    EXPECT_EQ(read_evidence_index(run.folder)->owners.size(), 2u);
  }
  EXPECT_GT(rebuilt_from_commitment_alone, 0);
}

}  // namespace
}  // namespace kavrin::journal
