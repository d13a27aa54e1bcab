// The run evidence store: the index derived from the commitments, its cap of
// 200,000 row references, the folder states it refuses, storing and loading
// one reference's evidence.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>

#include "journal/evidence_store.h"
#include "journal/evidence_store_testutil.h"
#include "journal/journal_testutil.h"
#include "journal/run_folders.h"
#include "platform/faulty_file_system.h"
#include "storage/journal_file.h"
#include "storage/journal_lock.h"

namespace kavrin::journal {
namespace {

using namespace testing;
using storage::JournalError;

std::string kind(JournalError e) { return std::string(storage::journal_error_name(e)); }

// Reduces a result of whatever value type to one word, so that the tables below can list successes
// and errors as plain strings.
template <class R>
std::string store_outcome(const R& r) {
  return r.ok() ? "ok" : kind(r.error());
}

// A run whose reservation lists client references 1 to `refs`.
RunJournal run_with_refs(const JournalEnv& env, std::uint64_t refs) {
  // The reservation fixes which references the run may store evidence for, so a test that stores
  // one more must count it in `refs`. If the run can't be created, the failure is recorded and an
  // empty RunJournal comes back.
  std::vector<std::string> list;
  for (std::uint64_t i = 1; i <= refs; ++i) list.push_back(id("ref_", i));
  auto run = create_run(env.journal_dir(), list, versions(), kCreatedAt, kGeneration, id("idk_", 1), std::nullopt);
  EXPECT_TRUE(run);
  return run ? *run : RunJournal{};
}

// Every index read verifies every binding, so the full index is read only
// twice here: once derived, once by the store it refuses.
TEST(EvidenceIndex, HoldsTwoHundredThousandRowsAndRefusesOneMore) {
  JournalEnv env;
  const std::size_t per = max_rows_per_binding();
  // Rounds up, so that a last, partly filled binding takes the remainder. If a binding held 3,000
  // rows, 200,000 rows would need 67 references: 66 full ones and one of 2,000 rows.
  const std::uint64_t refs = (kMaxIndexedRows + per - 1) / per;
  // The extra reference is reserved too; otherwise the last store would be refused as Mismatch for
  // being outside the reservation, and the cap would go untested.
  RunJournal run = run_with_refs(env, refs + 1);
  std::uint64_t next_row = 1;
  for (std::uint64_t r = 1; r <= refs; ++r) {
    // Rows are numbered from 1, so the cap plus one minus `next_row` is how many are still to be
    // placed. Every reference takes fresh row numbers, because a row claimed twice would make the
    // folder Damaged.
    const std::size_t rows = std::min<std::size_t>(per, kMaxIndexedRows + 1 - next_row);
    // Written past the store, since storing reference by reference would verify the growing index
    // again each time.
    write_reference_files(run.folder, id("ref_", r), binding_with_rows(next_row, rows));
    next_row += rows;
  }
  ASSERT_EQ(next_row - 1, kMaxIndexedRows);
  auto index = read_evidence_index(run.folder);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->refs.size(), kMaxIndexedRows);
  EXPECT_EQ(index->owners.size(), refs);

  const std::string one_more = id("ref_", refs + 1);
  // The row number is new and the binding is sound, so the only thing wrong is the total of
  // 200,001. The refusal must come before anything is written, which the missing commitment shows.
  EXPECT_EQ(store_outcome(store_run_evidence(run.folder, {{one_more, binding_with_rows(next_row, 1)}})), "Invalid");
  EXPECT_FALSE(std::filesystem::exists(commitment_path(run.folder, one_more)));
}

// States of a folder that a store never leaves, laid out by hand: what the
// whole-store check finds (`index`), and what the check of reference 1
// before its review pass finds (`pass`), which reads only that reference's
// files and its entry in the stored index.
TEST(EvidenceIndex, RefusesFoldersAStoreNeverLeavesAndIgnoresTemporaryFiles) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> lay_out;
    const char* index;
    const char* pass;
  } cases[] = {
      {"nothing stored", [](const auto&) {}, "ok", "ok"},
      {"both references sound, no index file",
       [](const auto& f) {
         write_reference_files(f, id("ref_", 1), binding_with_rows(1, 3));
         write_reference_files(f, id("ref_", 2), binding_with_rows(10, 2));
       },
       "ok", "ok"},
      {"a row claimed by two commitments",
       [](const auto& f) {
         // Rows 1 to 3 and rows 3 to 4 overlap in row 3. Only a check that reads both commitments
         // can see it, so the pass of reference 1 still succeeds.
         write_reference_files(f, id("ref_", 1), binding_with_rows(1, 3));
         write_reference_files(f, id("ref_", 2), binding_with_rows(3, 2));
       },
       "Damaged", "ok"},
      {"a row of reference 1 owned by reference 2 in the stored index",
       [](const auto& f) {
         write_reference_files(f, id("ref_", 1), binding_with_rows(1, 3));
         write_reference_files(f, id("ref_", 2), binding_with_rows(10, 2));
         EvidenceIndexFile stale;
         // Row 2 belongs to reference 1 by its commitment but to reference 2 by the stored index.
         // The whole-store check derives ownership from the commitments and is content; the pass
         // check consults the stored index and finds a foreign owner.
         stale.refs[id("row_", 2)] = id("ref_", 2);
         stale.owners[id("ref_", 2)] = 2;
         ASSERT_TRUE(write_evidence_index(f / kEvidenceIndexName, stale));
       },
       "ok", "Damaged"},
      {"an evidence file without a commitment",
       [](const auto& f) {
         const auto b = binding_with_rows(1, 3);
         ASSERT_TRUE(write_evidence_file(evidence_file_path(f, id("ref_", 1)), EvidenceFile{4, id("ref_", 1), b}));
       },
       "Damaged", "Damaged"},
      {"a commitment without its evidence file",
       [](const auto& f) { write_reference_files(f, id("ref_", 1), binding_with_rows(1, 3), false); }, "Damaged",
       "Damaged"},
      {"a commitment disagreeing with its file",
       [](const auto& f) {
         write_reference_files(f, id("ref_", 1), binding_with_rows(1, 3));
         auto c = EvidenceCommitmentFile::of(id("ref_", 1), binding_with_rows(1, 3));
         // Moves one row's position by one, which leaves a readable commitment that no longer
         // describes the binding in the evidence file.
         c.rows.begin()->second.index += 1;
         ASSERT_TRUE(write_evidence_commitment(commitment_path(f, id("ref_", 1)), c));
       },
       "Damaged", "Damaged"},
      {"evidence- and a bad reference .json",
       [](const auto& f) { testenv::write_file(f / "evidence-ref_BAD.json", "x"); }, "Damaged", "ok"},
      {"evidence- and a bad reference .commit",
       [](const auto& f) { testenv::write_file(f / ("evidence-" + id("ref_", 1).substr(1) + ".commit"), "x"); },
       "Damaged", "ok"},
      {"temporary files of interrupted writes",
       [](const auto& f) {
         // Reference 1 is complete, and the leftovers carry names that end in .tmp, so neither
         // check may count them as evidence of reference 2 or as an index.
         write_reference_files(f, id("ref_", 1), binding_with_rows(1, 3));
         testenv::write_file(f / ("evidence-" + id("ref_", 2) + "." + id("idk_", 5) + ".tmp"), "x");
         testenv::write_file(f / ("evidence." + id("idk_", 6) + ".tmp"), "x");
       },
       "ok", "ok"},
      {"a stored index naming an owner without commitment",
       [](const auto& f) {
         // Reference 2 has no commitment, so the index promises evidence that is not there. The
         // pass of reference 1 is unaffected, as the entry is about another reference.
         EvidenceIndexFile stale;
         stale.refs[id("row_", 1)] = id("ref_", 2);
         stale.owners[id("ref_", 2)] = 1;
         ASSERT_TRUE(write_evidence_index(f / kEvidenceIndexName, stale));
       },
       "Damaged", "ok"},
      {"a stored index naming reference 1, which has no files",
       [](const auto& f) {
         // The same promise made for reference 1 itself. Without the index entry its missing files
         // would read as nothing stored; with it they are a loss, so the pass check fails too.
         EvidenceIndexFile stale;
         stale.refs[id("row_", 1)] = id("ref_", 1);
         stale.owners[id("ref_", 1)] = 1;
         ASSERT_TRUE(write_evidence_index(f / kEvidenceIndexName, stale));
       },
       "Damaged", "Damaged"},
      {"a stored index with an owner count over the cap",
       [](const auto& f) {
         // The evidence of reference 1 is sound here; the owner count of one over the cap is what
         // makes the stored index unacceptable to both checks.
         write_reference_files(f, id("ref_", 1), binding_with_rows(1, 3));
         EvidenceIndexFile stale;
         stale.owners[id("ref_", 1)] = kMaxIndexedRows + 1;
         ASSERT_TRUE(write_evidence_index(f / kEvidenceIndexName, stale));
       },
       "Damaged", "Damaged"},
      {"a stored index that disagrees but is well formed",
       [](const auto& f) {
         // The index gives reference 1 a row 99 it doesn't have and a count of 1 instead of 3. It
         // hands none of that reference's rows to another owner and names a reference that has its
         // commitment, so being out of date is tolerated.
         write_reference_files(f, id("ref_", 1), binding_with_rows(1, 3));
         EvidenceIndexFile stale;
         stale.refs[id("row_", 99)] = id("ref_", 1);
         stale.owners[id("ref_", 1)] = 1;
         ASSERT_TRUE(write_evidence_index(f / kEvidenceIndexName, stale));
       },
       "ok", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalEnv env;
    RunJournal run = env.reserve();
    c.lay_out(run.folder);
    // Reading the index and checking the store must agree on every state, so both are held to the
    // same column.
    EXPECT_EQ(store_outcome(read_evidence_index(run.folder)), c.index);
    EXPECT_EQ(store_outcome(check_run_evidence(run.folder)), c.index);
    EXPECT_EQ(store_outcome(load_pass_evidence(run.folder, id("ref_", 1))), c.pass);
  }
}

// No index file is written here, so the result can only come from the commitments. Rows 1, 2 and 5
// show that row numbers may have gaps.
TEST(EvidenceIndex, DerivedFromTheCommitments) {
  JournalEnv env;
  RunJournal run = env.reserve();
  write_reference_files(run.folder, id("ref_", 1), binding_with_rows(1, 2));
  write_reference_files(run.folder, id("ref_", 2), binding_with_rows(5, 1));
  auto index = read_evidence_index(run.folder);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->owners, (std::map<std::string, std::uint32_t>{{id("ref_", 1), 2}, {id("ref_", 2), 1}}));
  EXPECT_EQ(index->refs, (std::map<std::string, std::string>{
                             {id("row_", 1), id("ref_", 1)}, {id("row_", 2), id("ref_", 1)}, {id("row_", 5), id("ref_", 2)}}));
}

TEST(StoreRunEvidence, WritesCommitmentFileAndIndexAndLoadsBack) {
  JournalEnv env;
  RunJournal run = env.reserve();
  const auto b1 = binding_with_rows(1, 3);
  const auto b2 = binding_with_rows(10, 2);
  // Storing no pairs succeeds and leaves the folder without an index file.
  ASSERT_TRUE(store_run_evidence(run.folder, {}));
  EXPECT_FALSE(std::filesystem::exists(run.folder / kEvidenceIndexName));
  ASSERT_TRUE(store_run_evidence(run.folder, {{id("ref_", 1), b1}, {id("ref_", 2), b2}}));
  // There are two layers to unwrap: the result of the read, then the optional value, which is
  // empty when the reference has no file.
  EXPECT_EQ(**read_evidence_file(run.folder, id("ref_", 1)), b1);
  EXPECT_EQ(**read_evidence_commitment(run.folder, id("ref_", 2)), EvidenceCommitmentFile::of(id("ref_", 2), b2));
  auto stored_index = storage::read_journal_file(run.folder / kEvidenceIndexName);
  ASSERT_TRUE(stored_index);
  // The stored text has to equal the compact JSON of the derived index exactly, not merely hold
  // the same entries.
  EXPECT_EQ(stored_index->json, json::to_compact(*read_evidence_index(run.folder)));
  EXPECT_EQ(**load_pass_evidence(run.folder, id("ref_", 2)), b2);

  // A well-formed reference with nothing stored is a success holding no value, whereas a malformed
  // reference is an error.
  auto absent = load_pass_evidence(run.folder, id("ref_", 3));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_EQ(store_outcome(load_pass_evidence(run.folder, "ref_x")), "Invalid");
}

// A store writes the references' files, syncs them, moves the commitments
// into place, then the evidence files, then writes the index once (five
// renames for two references), and says after each batch of references how
// far it is. Failed at each of those renames, it leaves a folder in which
// the references read as the table says, for their own passes and for the
// whole-store check; the same store then completes it.
TEST(StoreRunEvidence, FailedAtEachWriteTheSameStoreCompletesTheFolder) {
  using Op = platform::FaultyFileSystem::Op;
  const auto b1 = binding_with_rows(1, 3);
  const auto b2 = binding_with_rows(10, 2);
  const std::vector<EvidencePair> pairs{{id("ref_", 1), b1}, {id("ref_", 2), b2}};
  // Renames 1 and 2 place the commitments, 3 and 4 the evidence files, 5 the index. Failing the
  // third, for example, leaves two commitments without files, so both references are Damaged;
  // failing the fourth leaves only reference 2 so. Progress is told once both evidence files are
  // in place, hence only the fifth case has heard of 2.
  const struct {
    int rename;
    const char* pass1;
    const char* pass2;
    const char* whole;
    std::vector<std::size_t> told;
  } cases[] = {
      {1, "absent", "absent", "ok", {}},
      {2, "Damaged", "absent", "Damaged", {}},
      {3, "Damaged", "Damaged", "Damaged", {}},
      {4, "ok", "Damaged", "Damaged", {}},
      {5, "ok", "ok", "ok", {2}},
  };
  // Keeps an empty success apart from a loaded binding, since "absent" and "ok" are different
  // states in the table.
  const auto loaded = [](const auto& r) -> std::string { return !r ? store_outcome(r) : *r ? "ok" : "absent"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rename " << c.rename << " failed");
    JournalEnv env;
    RunJournal run = env.reserve();
    platform::FaultyFileSystem fs;
    fs.fail_at(Op::Rename, c.rename);
    std::vector<std::size_t> told;
    const StoreProgress progress = [&](std::size_t stored, std::size_t total) {
      EXPECT_EQ(total, 2u);
      told.push_back(stored);
    };
    EXPECT_EQ(store_outcome(store_run_evidence(run.folder, pairs, fs, progress)), "SaveFailed");
    EXPECT_EQ(told, c.told);
    // The index is renamed last, so no failed case can have it.
    EXPECT_FALSE(std::filesystem::exists(run.folder / kEvidenceIndexName));
    EXPECT_TRUE(temp_files(run.folder).empty());
    EXPECT_EQ(loaded(load_pass_evidence(run.folder, id("ref_", 1))), c.pass1);
    EXPECT_EQ(loaded(load_pass_evidence(run.folder, id("ref_", 2))), c.pass2);
    EXPECT_EQ(store_outcome(check_run_evidence(run.folder)), c.whole);

    // Clears the planned failure and the count, so the 5 below belongs to the second store alone:
    // it renames all the files again, including those already in place.
    fs.reset();
    ASSERT_TRUE(store_run_evidence(run.folder, pairs, fs));
    EXPECT_EQ(fs.count(Op::Rename), 5);
    auto stored_index = storage::read_journal_file(run.folder / kEvidenceIndexName);
    ASSERT_TRUE(stored_index);
    EXPECT_EQ(stored_index->json, json::to_compact(*read_evidence_index(run.folder)));
    EXPECT_EQ(**load_pass_evidence(run.folder, id("ref_", 1)), b1);
    EXPECT_EQ(**load_pass_evidence(run.folder, id("ref_", 2)), b2);
    EXPECT_TRUE(check_run_evidence(run.folder));
  }
}

// A write that finds no room on the disk (ENOSPC, or the user's quota,
// EDQUOT) is NoSpace wherever in the store it happens, never the "not
// found / permission" kind; any other failure stays SaveFailed. A store
// repeated once there is room completes the folder.
TEST(StoreRunEvidence, NoRoomOnTheDiskIsNoSpaceAtEachStep) {
  using Op = platform::FaultyFileSystem::Op;
  const std::vector<EvidencePair> pairs{{id("ref_", 1), binding_with_rows(1, 3)}, {id("ref_", 2), binding_with_rows(10, 2)}};
  // The last row fails the same write as the first with a different error code, which shows that
  // the code decides the outcome, not the step.
  const struct {
    Op op;
    int nth;
    int code;
    const char* outcome;
  } cases[] = {
      {Op::Write, 1, ENOSPC, "NoSpace"}, {Op::Write, 3, EDQUOT, "NoSpace"}, {Op::Fsync, 2, ENOSPC, "NoSpace"},
      {Op::Rename, 5, ENOSPC, "NoSpace"}, {Op::Write, 1, EIO, "SaveFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << c.nth << " failed with " << c.code);
    JournalEnv env;
    RunJournal run = env.reserve();
    platform::FaultyFileSystem fs;
    fs.fail_at(c.op, c.nth, c.code);
    EXPECT_EQ(store_outcome(store_run_evidence(run.folder, pairs, fs)), c.outcome);
    EXPECT_TRUE(temp_files(run.folder).empty());
    fs.reset();
    ASSERT_TRUE(store_run_evidence(run.folder, pairs, fs));
    EXPECT_TRUE(check_run_evidence(run.folder));
  }
}

// The workers of a run check the store at once: a sound store is read while
// another holds the run's lock (a reader that waited for it would never
// finish here), and the answer is the locked one.
TEST(StoreRunEvidence, ASoundStoreLoadsWhileTheRunLockIsHeld) {
  JournalEnv env;
  RunJournal run = env.reserve();
  const auto b1 = binding_with_rows(1, 3);
  ASSERT_TRUE(store_run_evidence(run.folder, {{id("ref_", 1), b1}}));
  auto lock = storage::lock_journal(run.folder);
  ASSERT_TRUE(lock);
  // The launch policy forces a separate thread. A deferred task would not start until get(), and
  // the wait below would never report it ready.
  auto loading = std::async(std::launch::async, [&] { return load_pass_evidence(run.folder, id("ref_", 1)); });
  const bool finished = loading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Released before any assertion can return. The future is destroyed before the lock and waits
  // for its thread, so a loader stuck on a lock still held would hang the test instead of failing
  // it.
  lock->release();
  ASSERT_TRUE(finished);
  auto loaded = loading.get();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, b1);
}

TEST(StoreRunEvidence, RefusesWhatTheRunDoesNotAllow) {
  // In the second case rows 1 to 2 and rows 2 to 3 share row 2. The first pair is already
  // committed when the second is refused and it stays, so one commitment remains.
  const struct {
    const char* name;
    std::vector<EvidencePair> pairs;
    const char* result;
    int written;  // references whose commitment exists afterwards
  } cases[] = {
      {"a reference outside the reservation", {{id("ref_", 3), binding_with_rows(1, 1)}}, "Mismatch", 0},
      {"a row of the first pair in the second",
       {{id("ref_", 1), binding_with_rows(1, 2)}, {id("ref_", 2), binding_with_rows(2, 2)}}, "Mismatch", 1},
      {"a binding that does not verify",
       {{id("ref_", 1), [] {
          // Dropping a row from the map leaves the digest and canonical bytes alone, so the
          // binding contradicts itself.
          auto b = binding_with_rows(1, 2);
          b.rows.erase(b.rows.begin());
          return b;
        }()}},
       "Invalid", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalEnv env;
    RunJournal run = env.reserve();
    EXPECT_EQ(store_outcome(store_run_evidence(run.folder, c.pairs)), c.result);
    int written = 0;
    // Counts up to reference 3 so that the one outside the reservation would be noticed if it were
    // written.
    for (std::uint64_t r = 1; r <= 3; ++r) written += std::filesystem::exists(commitment_path(run.folder, id("ref_", r)));
    EXPECT_EQ(written, c.written);
  }
}

TEST(StoreRunEvidence, CommitmentOfFormatThreeReadsButCannotBeStoredOver) {
  JournalEnv env;
  RunJournal run = env.reserve();
  const auto b = binding_with_rows(1, 2);
  auto c = EvidenceCommitmentFile::of(id("ref_", 1), b);
  // The format number is the only change; the rows and digest still fit the binding, so the
  // Mismatch below is due to the format.
  c.format = 3;
  ASSERT_TRUE(write_evidence_commitment(commitment_path(run.folder, id("ref_", 1)), c));
  EXPECT_EQ(read_evidence_commitment(run.folder, id("ref_", 1))->value().format, 3u);
  EXPECT_EQ(store_outcome(store_run_evidence(run.folder, {{id("ref_", 1), b}})), "Mismatch");
}

}  // namespace
}  // namespace kavrin::journal
