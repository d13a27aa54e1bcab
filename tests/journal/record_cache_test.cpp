// Records kept in memory between the requests of a run: a kept record never
// outlives a change of its file, whoever makes it, and the writes that sync
// their record before taking the run's lock leave nothing behind when the
// record changed meanwhile or the save is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "journal/evidence_store.h"
#include "journal/evidence_store_testutil.h"
#include "journal/journal_testutil.h"
#include "journal/record_file.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "storage/journal_file.h"

namespace kavrin::journal {
namespace {

using namespace testing;
using storage::JournalError;

// Lets every file written so far settle, so that its record may be kept.
void let_settle() { std::this_thread::sleep_for(std::chrono::nanoseconds(kSettleTimeNs + 100'000'000)); }

// Another process's replacement of a record file: the journal's write
// without this process's own forgetting.
void replace_as_another_process(const std::filesystem::path& path, const std::string& json) {
  ASSERT_TRUE(storage::write_journal_file(path, json));
}

// Changes the last byte of a file in place: same inode, same size.
void flip_last_byte(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const off_t end = ::lseek(fd, 0, SEEK_END);
  char c = 0;
  ASSERT_EQ(::pread(fd, &c, 1, end - 1), 1);
  c = static_cast<char>(c ^ 0x5a);
  ASSERT_EQ(::pwrite(fd, &c, 1, end - 1), 1);
  ::close(fd);
}

TEST(RecordCache, SettledRunMetadataIsSharedUntilItsFileChanges) {
  JournalEnv env;
  RunJournal run = env.reserve();
  let_settle();
  auto first = load_run_metadata(run.folder);
  auto second = load_run_metadata(run.folder);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());  // kept, not read again

  RunMetadata changed = **first;
  changed.created_at += 1;
  replace_as_another_process(run.folder / kRunMetaName, json::to_compact(changed));
  EXPECT_EQ(read_run_metadata(run.folder)->created_at, changed.created_at);

  let_settle();
  ASSERT_TRUE(load_run_metadata(run.folder));
  changed.created_at += 1;
  ASSERT_TRUE(write_run_metadata(run.folder, changed));
  EXPECT_EQ(read_run_metadata(run.folder)->created_at, changed.created_at);
}

TEST(RecordCache, KeptRecordsGiveWayToBytesChangedInPlace) {
  JournalEnv env;
  RunJournal run = env.reserve();
  const auto binding = binding_with_rows(1, 3);
  ASSERT_TRUE(store_run_evidence(run.folder, {{id("ref_", 1), binding}}));
  let_settle();
  ASSERT_TRUE(load_run_metadata(run.folder));
  ASSERT_TRUE(run_recovery_generation(run.folder));
  ASSERT_EQ(**load_pass_evidence(run.folder, id("ref_", 1)), binding);

  flip_last_byte(run.folder / kRunMetaName);
  EXPECT_EQ(kind_of(read_run_metadata(run.folder)), "Damaged");
  EXPECT_EQ(kind_of(run_recovery_generation(run.folder)), "Damaged");
  EXPECT_EQ(kind_of(load_pass_evidence(run.folder, id("ref_", 1))), "Damaged");
}

// A pass checks its reference against run.meta kept in memory: a sound
// rewrite of the file by another process that no longer binds the
// reference refuses the very next pass, and every one after it.
TEST(PassEvidence, KeptRunMetadataGivesWayToAnotherProcesssRewrite) {
  JournalEnv env;
  RunJournal run = env.reserve();
  ASSERT_TRUE(store_run_evidence(run.folder, {{id("ref_", 1), binding_with_rows(1, 3)}}));
  let_settle();
  ASSERT_TRUE(load_pass_evidence(run.folder, id("ref_", 1)));
  ASSERT_TRUE(load_pass_evidence(run.folder, id("ref_", 1)));

  RunMetadata meta = *read_run_metadata(run.folder);
  ASSERT_EQ(meta.sources.size(), 2u);
  std::erase_if(meta.sources, [](const auto& entry) { return entry.second.client_ref == id("ref_", 1); });
  ASSERT_EQ(meta.sources.size(), 1u);
  replace_as_another_process(run.folder / kRunMetaName, json::to_compact(meta));
  // Settled before the next pass: only the file's identity tells it from
  // the one kept.
  let_settle();
  EXPECT_EQ(kind_of(load_pass_evidence(run.folder, id("ref_", 1))), "Mismatch");
  EXPECT_EQ(kind_of(load_pass_evidence(run.folder, id("ref_", 1))), "Mismatch");
}

// Many workers ask for one large record at once: one of them loads it, the
// others wait and take what it kept; a file too fresh to keep is loaded by
// one thread at a time, never by several at once.
TEST(RecordCache, OnePathIsLoadedByOneThreadAtATime) {
  JournalEnv env;
  const std::filesystem::path path = env.create().folder / "record.json";
  ASSERT_TRUE(storage::write_journal_file(path, "{}"));
  static RecordCache<int> cache(4);
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "settled" : "just written");
    cache.forget(path);
    if (settled) let_settle();
    std::atomic<int> inside{0}, most{0}, loads{0};
    const auto load = [&](const std::filesystem::path&) -> Result<int, JournalError> {
      const int now = ++inside;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --inside;
      ++loads;
      return 7;
    };
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        auto got = load_cached(cache, path, load);
        if (!got || **got != 7) ++failed;
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(most.load(), 1);
    if (settled) {
      EXPECT_EQ(loads.load(), 1);
    }
  }
}

// Loads of reference 2 once its files and the stored index have settled
// (the index then kept in memory), then one change: a change to what the
// pass of reference 2 sends, or to the stored index, is seen by the very
// next load; one to reference 1's files only by the whole-store check
// (which never compares the stored index with the commitments).
TEST(PassEvidence, EveryLoadSeesAChangeToItsOwnFilesAndTheIndex) {
  JournalEnv env;
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    const char* load;
    const char* whole = "Damaged";
  } cases[] = {
      {"its evidence file", [](const auto& f) { flip_last_byte(evidence_file_path(f, id("ref_", 2))); }, "Damaged"},
      {"its commitment", [](const auto& f) { flip_last_byte(commitment_path(f, id("ref_", 2))); }, "Damaged"},
      {"its commitment removed",
       [](const auto& f) { ASSERT_TRUE(std::filesystem::remove(commitment_path(f, id("ref_", 2)))); }, "Damaged"},
      {"the stored index", [](const auto& f) { flip_last_byte(f / kEvidenceIndexName); }, "Damaged"},
      {"the stored index giving a row of it to reference 1",
       [](const auto& f) {
         EvidenceIndexFile index = *read_evidence_index(f);
         index.refs[id("row_", 10)] = id("ref_", 1);
         ASSERT_TRUE(write_evidence_index(f / kEvidenceIndexName, index));
       },
       "Damaged", "ok"},
      {"the evidence file of reference 1", [](const auto& f) { flip_last_byte(evidence_file_path(f, id("ref_", 1))); },
       "ok"},
      {"the commitment of reference 1", [](const auto& f) { flip_last_byte(commitment_path(f, id("ref_", 1))); },
       "ok"},
  };
  std::vector<RunJournal> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    runs.push_back(env.reserve(i + 1));
    ASSERT_TRUE(store_run_evidence(runs.back().folder, {{id("ref_", 1), binding_with_rows(1, 3)},
                                                        {id("ref_", 2), binding_with_rows(10, 2)}}));
  }
  let_settle();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(load_pass_evidence(runs[i].folder, id("ref_", 2)));
    ASSERT_TRUE(load_pass_evidence(runs[i].folder, id("ref_", 2)));
    cases[i].change(runs[i].folder);
    EXPECT_EQ(kind_of(load_pass_evidence(runs[i].folder, id("ref_", 2))), cases[i].load);
    EXPECT_EQ(kind_of(check_run_evidence(runs[i].folder)), cases[i].whole);
  }
}

TEST(RecordCache, ReservationOfAnotherGenerationIsSeenAtOnce) {
  JournalEnv env;
  RunJournal run = env.reserve();
  let_settle();
  ASSERT_EQ(run_recovery_generation(run.folder).value_or(std::nullopt), kGeneration);
  const auto path = request_path(run.folder, id("idk_", 1));
  auto reservation = read_record_file<SavedOperation>(path, 1);
  ASSERT_TRUE(reservation);
  reservation->request.recovery_generation = kGeneration + 1;
  replace_as_another_process(path, json::to_compact(*reservation));
  EXPECT_EQ(kind_of(run_recovery_generation(run.folder)), "RecoveryMismatch");
}

TEST(StagedWrites, JobIdFromAStaleReadingIsWrittenFromTheLockedOne) {
  JournalEnv env;
  RunJournal run = env.reserve();
  ASSERT_TRUE(save_new_request_locked(run.folder, pass_request(10, 1)));
  const std::string key = id("idk_", 10);
  const SavedOperation before = *read_saved_operation(run.folder, key);

  // Recorded meanwhile by someone else: the staged record is dropped.
  ASSERT_TRUE(record_job_id(run.folder, key, id("job_", 1)));
  EXPECT_EQ(kind_of(record_job_id(run.folder, key, id("job_", 2), &before)), "Mismatch");
  EXPECT_EQ(read_saved_operation(run.folder, key)->job_id, id("job_", 1));
  EXPECT_TRUE(temp_files(run.folder).empty());

  // The same job again is rewritten from the locked reading.
  ASSERT_TRUE(record_job_id(run.folder, key, id("job_", 1), &before));
  SavedOperation expected = before;
  expected.job_id = id("job_", 1);
  EXPECT_EQ(*read_saved_operation(run.folder, key), expected);
  EXPECT_TRUE(temp_files(run.folder).empty());

  // An up-to-date reading: its staged record is the one put in place.
  ASSERT_TRUE(save_new_request_locked(run.folder, pass_request(11, 1, 1)));
  const SavedOperation fresh = *read_saved_operation(run.folder, id("idk_", 11));
  ASSERT_TRUE(record_job_id(run.folder, id("idk_", 11), id("job_", 3), &fresh));
  EXPECT_EQ(read_saved_operation(run.folder, id("idk_", 11))->job_id, id("job_", 3));
  EXPECT_TRUE(temp_files(run.folder).empty());
}

TEST(StagedWrites, RefusedNewRequestLeavesTheFolderAsItWas) {
  JournalEnv env;
  RunJournal run = env.reserve();
  const auto before = snapshot(run.folder);
  SavedRequest other_versions = pass_request(10, 1);
  other_versions.versions->rule = "other";
  EXPECT_EQ(kind_of(save_new_request_locked(run.folder, other_versions)), "Mismatch");
  EXPECT_EQ(snapshot(run.folder), before);

  auto saved = save_new_request_locked(run.folder, pass_request(10, 1));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*read_saved_operation(run.folder, id("idk_", 10)), *saved);
  // Saved once: the same request again is confirmed, anything else refused.
  EXPECT_TRUE(save_new_request_locked(run.folder, pass_request(10, 1)));
  EXPECT_EQ(kind_of(save_new_request_locked(run.folder, pass_request(10, 1, 0, "2"))), "Mismatch");
  EXPECT_EQ(*read_saved_operation(run.folder, id("idk_", 10)), *saved);
  EXPECT_TRUE(temp_files(run.folder).empty());
}

}  // namespace
}  // namespace kavrin::journal
