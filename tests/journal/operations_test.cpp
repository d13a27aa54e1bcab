// Saving, reading and linking the requests of a run, acknowledgements and
// the control index, the client references of a run and its folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "journal/client_refs.h"
#include "journal/control_index.h"
#include "journal/evidence_refs.h"
#include "journal/journal_testutil.h"
#include "journal/record_file.h"
#include "journal/recovery_chain.h"
#include "journal/rule_restart_link.h"
#include "journal/run_folders.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"
#include "storage/journal_file.h"

namespace kavrin::journal {
namespace {

using namespace testing;
using storage::JournalError;

// A journal write moves a new file into place, so an unchanged inode shows that no rewrite
// happened, which equal bytes alone would not. Gives 0 when stat fails, so two missing files
// compare equal.
ino_t inode_of(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Rewrites a saved operation as it is, with one change, bypassing the checks.
void rewrite(const std::filesystem::path& folder, std::uint64_t key, const std::function<void(SavedOperation&)>& f) {
  auto op = read_record_file<SavedOperation>(request_path(folder, id("idk_", key)), 1);
  // A failed ASSERT leaves this helper only; the calling test runs on.
  ASSERT_TRUE(op);
  f(*op);
  ASSERT_TRUE(storage::write_journal_file(request_path(folder, id("idk_", key)), json::to_compact(*op)));
}

// GoogleTest builds a new fixture object for each test, so each one starts with a journal folder
// of its own.
class Operations : public ::testing::Test {
 protected:
  JournalEnv env_;
};

// A repeat of the same key and content returns the stored request without touching the file. Both
// inode and bytes are compared, since a rewrite with equal content would keep the bytes.
TEST_F(Operations, IdenticalSaveWritesNothingAndADifferentBodyIsAMismatch) {
  auto run = env_.reserve();
  auto first = save_request_locked(run.folder, pass_request(10, 1));
  ASSERT_TRUE(first) << kind_of(first);
  auto path = request_path(run.folder, id("idk_", 10));
  const std::string bytes = testenv::read_file(path);
  const ino_t inode = inode_of(path);
  auto again = save_request_locked(run.folder, pass_request(10, 1));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(inode_of(path), inode);
  EXPECT_EQ(testenv::read_file(path), bytes);

  // Same key, but the body's x is 2 instead of 1: the key is taken, so the save is refused and the
  // first content stays.
  auto other = save_request_locked(run.folder, pass_request(10, 1, 0, "2"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), JournalError::Mismatch);
  EXPECT_EQ(testenv::read_file(path), bytes);
  EXPECT_TRUE(temp_files(run.folder).empty());
}

// One request and its outcome. `expected` is "ok" or the error name that kind_of gives; `request`
// may also change the reserved run before it returns the request.
struct SaveCase {
  const char* name;
  std::function<SavedRequest(JournalEnv&, RunJournal&)> request;  // after the run is reserved
  const char* expected;
};

// Combines the journal folder of Operations with a SaveCase parameter, so each case runs on its
// own newly reserved run.
class SaveRequestCheck : public Operations, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveRequestCheck, GivesItsKindAndWritesNothingOnRefusal) {
  RunJournal run = env_.reserve();
  SavedRequest r = GetParam().request(env_, run);
  // Taken after the case's function has run, because that function may rewrite the run's metadata;
  // an earlier snapshot would blame the save for that change.
  auto before = snapshot(run.folder);
  auto saved = save_request_locked(run.folder, r);
  EXPECT_EQ(kind_of(saved), GetParam().expected);
  if (!saved) {
    EXPECT_EQ(snapshot(run.folder), before);
  }
}

// Changes the origin alone. The run identifier, analyses, versions and generation stay as
// reserved, so a refusal on such a run comes from its origin.
void make_discovered(const RunJournal& run) {
  auto meta = read_run_metadata(run.folder);
  meta->origin = RunOrigin::Discovered;
  ASSERT_TRUE(write_run_metadata(run.folder, *meta));
}

// The cases start from a request the reserved run would accept, or turn a control request into a
// reservation, and then break a rule. Mismatch stands for a disagreement with the run, Invalid for
// a request that is malformed in itself, and RecoveryMismatch for a body whose generation
// contradicts the request's.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveRequestCheck,
    ::testing::Values(
        SaveCase{"Pass", [](JournalEnv&, RunJournal&) { return pass_request(10, 1); }, "ok"},
        SaveCase{"Close",
                 [](JournalEnv&, RunJournal&) { return control_request(OperationKind::Close, 10, id("run_", 1)); },
                 "ok"},
        SaveCase{"CloseOfAnotherRun",
                 [](JournalEnv&, RunJournal&) { return control_request(OperationKind::Close, 10, id("run_", 2)); },
                 "Mismatch"},
        SaveCase{"PassOfAnAnalysisNotInTheRun", [](JournalEnv&, RunJournal&) { return pass_request(10, 9); },
                 "Mismatch"},
        SaveCase{"PassWithOtherVersions",
                 [](JournalEnv&, RunJournal&) {
                   // The run was created with versions(), so a request that differs in a single
                   // version field no longer belongs to it.
                   SavedRequest r = pass_request(10, 1);
                   r.versions->rule = "other";
                   return r;
                 },
                 "Mismatch"},
        SaveCase{"PassOfAnotherGeneration",
                 [](JournalEnv&, RunJournal&) {
                   // Field and body both say 8 and so agree with each other; only the run's own
                   // generation, 7, is left to disagree.
                   SavedRequest r = pass_request(10, 1);
                   r.recovery_generation = kGeneration + 1;
                   r.body = body_with(kGeneration + 1);
                   return r;
                 },
                 "Mismatch"},
        SaveCase{"BodyGenerationDiffersFromTheRequests",
                 [](JournalEnv&, RunJournal&) {
                   // The field keeps the run's 7 while the body says 8, so the request contradicts
                   // itself. That has its own kind, unlike a consistent request of another
                   // generation.
                   SavedRequest r = pass_request(10, 1);
                   r.body = body_with(kGeneration + 1);
                   return r;
                 },
                 "RecoveryMismatch"},
        SaveCase{"ReservationWithoutGeneration",
                 [](JournalEnv&, RunJournal&) {
                   // Uses key 1, the run's creation key, so that the key is not what gets the
                   // request refused. The generation is missing from both the field and the body.
                   SavedRequest r = control_request(OperationKind::Close, 1, id("run_", 1));
                   r.kind = OperationKind::Reservation;
                   r.path = "/v1/runs";
                   r.recovery_generation.reset();
                   r.body = body_with(std::nullopt);
                   return r;
                 },
                 "Invalid"},
        SaveCase{"ReservationUnderAnotherKey",
                 [](JournalEnv&, RunJournal&) {
                   // A run's reservation is saved under its creation key, idk 1 here; key 10
                   // cannot hold a second one.
                   SavedRequest r = control_request(OperationKind::Close, 10, id("run_", 1));
                   r.kind = OperationKind::Reservation;
                   r.path = "/v1/runs";
                   return r;
                 },
                 "Mismatch"},
        SaveCase{"PassOnADiscoveredRun",
                 [](JournalEnv&, RunJournal& run) {
                   make_discovered(run);
                   return pass_request(10, 1);
                 },
                 "Mismatch"},
        SaveCase{"CloseOnADiscoveredRun",
                 [](JournalEnv&, RunJournal& run) {
                   // A discovered run still takes control requests, though it refuses the same
                   // pass that a reserved run accepts.
                   make_discovered(run);
                   return control_request(OperationKind::Close, 10, id("run_", 1));
                 },
                 "ok"},
        SaveCase{"InvalidPath",
                 [](JournalEnv&, RunJournal&) {
                   SavedRequest r = pass_request(10, 1);
                   r.path += "/";
                   return r;
                 },
                 "Invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

// create() alone records no run identifier, so there is nothing yet that the path's run could
// match.
TEST_F(Operations, CloseBeforeTheReservationIsRecordedIsAMismatch) {
  RunJournal run = env_.create();
  EXPECT_EQ(kind_of(save_request_locked(run.folder, control_request(OperationKind::Close, 10, id("run_", 1)))),
            "Mismatch");
}

// Names that are not a key followed by ".request" are passed over: a temporary file, another
// extension, and ".request" with nothing before it. A non-empty name that is no key is an error
// instead, so that a damaged folder does not pass for a shorter list.
TEST_F(Operations, ListingSkipsOtherNamesAndRefusesARequestFileOfNoKey) {
  RunJournal run = env_.reserve();
  ASSERT_TRUE(save_request_locked(run.folder, pass_request(20, 1)));
  testenv::write_file(run.folder / (id("idk_", 3) + "." + id("idk_", 4) + ".tmp"), "x");
  testenv::write_file(run.folder / (id("idk_", 5) + ".other"), "x");
  testenv::write_file(run.folder / ".request", "x");
  auto keys = list_saved_requests(run.folder);
  ASSERT_TRUE(keys);
  // Key 1 was not saved by this test: create_run wrote the reservation request under the creation
  // key.
  EXPECT_EQ(*keys, (std::vector<std::string>{id("idk_", 1), id("idk_", 20)}));
  testenv::write_file(run.folder / "stray.request", "x");
  EXPECT_EQ(kind_of(list_saved_requests(run.folder)), "Damaged");
}

// Checks on reading, apart from those on saving: each case alters a valid record, writes it
// straight to its path and reads it back through read_saved_operation.
TEST_F(Operations, StoredRecordsBreakingAnInvariantAreDamaged) {
  RunJournal run = env_.reserve();
  ASSERT_TRUE(save_request_locked(run.folder, pass_request(10, 1)));
  ASSERT_TRUE(save_request_locked(run.folder, control_request(OperationKind::Renew, 11, id("run_", 1))));
  struct Case {
    const char* name;
    std::uint64_t key;
    std::function<void(SavedOperation&)> change;
    const char* expected;
  };
  // The two result cases fix the limit from both sides: 2,097,152 bytes (2 x 1024 x 1024) are
  // accepted, one more is not. Link rules depend on the kind: a pass may not carry recovery_of,
  // nor a renew next_recovery.
  for (const Case& c : {
           Case{"ResultOfTheLimit", 10, [](SavedOperation& o) { o.result = std::string(2'097'152, 'r'); }, "ok"},
           Case{"ResultOneByteOver", 10, [](SavedOperation& o) { o.result = std::string(2'097'153, 'r'); }, "Damaged"},
           Case{"PassWithRecoveryOf", 10, [](SavedOperation& o) { o.recovery_of = id("idk_", 2); }, "Damaged"},
           Case{"RenewWithNextRecovery", 11, [](SavedOperation& o) { o.next_recovery = id("idk_", 2); }, "Damaged"},
           Case{"LinkToItself", 10, [](SavedOperation& o) { o.next_recovery = id("idk_", 10); }, "Damaged"},
           Case{"OtherKeyInside", 10, [](SavedOperation& o) { o.request.operation_key = id("idk_", 12); }, "Damaged"},
           Case{"Format3", 10, [](SavedOperation& o) { o.format = 3; }, "Damaged"},
       }) {
    const auto path = request_path(run.folder, id("idk_", c.key));
    // Kept to be written back at the end of the round, so that the changes of one case do not pile
    // up in the next.
    const std::string before = testenv::read_file(path);
    SavedOperation op = *read_saved_operation(run.folder, id("idk_", c.key));
    c.change(op);
    ASSERT_TRUE(storage::write_journal_file(path, json::to_compact(op)));
    EXPECT_EQ(kind_of(read_saved_operation(run.folder, id("idk_", c.key))), c.expected) << c.name;
    testenv::write_file(path, before);
  }
  // A malformed key is refused as Invalid, while a well-formed key without a file is NotFound.
  EXPECT_EQ(kind_of(read_saved_operation(run.folder, "idk_bad")), "Invalid");
  EXPECT_EQ(kind_of(read_saved_operation(run.folder, id("idk_", 99))), "NotFound");
}

// The first job identifier stays. Recording the same one again succeeds, and here, unlike an
// identical request save, the file is written anew; another one is a Mismatch and leaves the bytes
// alone.
TEST_F(Operations, JobIdentifierIsRecordedOnce) {
  RunJournal run = env_.reserve();
  ASSERT_TRUE(save_request_locked(run.folder, pass_request(10, 1)));
  const std::string key = id("idk_", 10);
  // An identifier with the wrong prefix is refused before the record holds any job, so the next
  // call still counts as the first.
  EXPECT_EQ(kind_of(record_job_id(run.folder, key, id("anl_", 1))), "Invalid");
  ASSERT_TRUE(record_job_id(run.folder, key, id("job_", 1)));
  const ino_t inode = inode_of(request_path(run.folder, key));
  EXPECT_TRUE(record_job_id(run.folder, key, id("job_", 1)));
  EXPECT_NE(inode_of(request_path(run.folder, key)), inode);  // rewritten
  const std::string bytes = testenv::read_file(request_path(run.folder, key));
  EXPECT_EQ(kind_of(record_job_id(run.folder, key, id("job_", 2))), "Mismatch");
  EXPECT_EQ(testenv::read_file(request_path(run.folder, key)), bytes);
  EXPECT_EQ(read_saved_operation(run.folder, key)->job_id, id("job_", 1));
}

// Only some kinds can be acknowledged: the renew can, while the pass (10) and the reservation (1)
// are Invalid. Key 13 has no saved request at all and is NotFound.
TEST_F(Operations, AcknowledgementsTable) {
  RunJournal run = env_.reserve();
  ASSERT_TRUE(save_request_locked(run.folder, pass_request(10, 1)));
  ASSERT_TRUE(save_request_locked(run.folder, control_request(OperationKind::Renew, 11, id("run_", 1))));
  ASSERT_TRUE(save_request_locked(run.folder, control_request(OperationKind::Close, 12, id("run_", 1))));
  EXPECT_EQ(kind_of(write_ack(run.folder, id("idk_", 10))), "Invalid");
  EXPECT_EQ(kind_of(write_ack(run.folder, id("idk_", 1))), "Invalid");
  EXPECT_EQ(kind_of(write_ack(run.folder, id("idk_", 13))), "NotFound");
  EXPECT_EQ(kind_of(write_ack(run.folder, id("idk_", 11))), "ok");
  // Each fallback is the opposite of the expected value, so an error fails the check instead of
  // passing as an answer. A missing acknowledgement reads as false, not as an error.
  EXPECT_EQ(read_ack(run.folder, id("idk_", 11)).value_or(false), true);
  EXPECT_EQ(read_ack(run.folder, id("idk_", 12)).value_or(true), false);
  EXPECT_EQ(kind_of(read_ack(run.folder, "idk_")), "Invalid");
  // An acknowledgement of another key under this key's name.
  std::filesystem::copy_file(ack_path(run.folder, id("idk_", 11)), ack_path(run.folder, id("idk_", 12)));
  // The file exists and decodes, but the key inside is 11, not the 12 of its name.
  EXPECT_EQ(kind_of(read_ack(run.folder, id("idk_", 12))), "Damaged");
}

// A reserved run with one request of each sort: reservation 1, pass 10, renew 11, resume 12 and
// close 13. update_control_index returns the keys of the resume and the close; the other three go
// into the index file with their file signatures, so that a later update can skip reading them.
class ControlIndex : public Operations {
 protected:
  void SetUp() override {
    run_ = env_.reserve();
    ASSERT_TRUE(save_request_locked(run_.folder, pass_request(10, 1)));
    ASSERT_TRUE(save_request_locked(run_.folder, control_request(OperationKind::Renew, 11, id("run_", 1))));
    ASSERT_TRUE(save_request_locked(run_.folder, control_request(OperationKind::Resume, 12, id("run_", 1))));
    ASSERT_TRUE(save_request_locked(run_.folder, control_request(OperationKind::Close, 13, id("run_", 1))));
  }
  // Reports a failure without stopping the test and then gives an empty list, which the callers'
  // comparisons also refuse.
  std::vector<std::string> update() {
    auto r = update_control_index(run_.folder);
    EXPECT_TRUE(r) << kind_of(r);
    return r ? *r : std::vector<std::string>{};
  }
  // Reads the index back from disk, so the tests see what was stored and not just what
  // update_control_index returned.
  ControlIndexFile index() {
    auto r = read_record_file<ControlIndexFile>(run_.folder / kControlIndexName, 3);
    EXPECT_TRUE(r);
    return r ? *r : ControlIndexFile{};
  }
  // Replaces a saved request's bytes by same-sized garbage with the same
  // times: only a read of the file can tell.
  void spoil_keeping_signature(std::uint64_t key) {
    auto path = request_path(run_.folder, id("idk_", key));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::string bytes = testenv::read_file(path);
    // The first five bytes stay as they were, and the length does too; the rest no longer decodes.
    // The file must hold at least five bytes.
    std::fill(bytes.begin() + 5, bytes.end(), 'x');
    // "r+b" overwrites in place. Mode "w" would truncate first, and a rename would bring a new
    // inode.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // stat's timespec fields carry nanoseconds, so the times go back exactly and not rounded to
    // seconds.
    timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  RunJournal run_;
};

// The first update has no index and must read every request. The second trusts the entries whose
// signature still matches, which is shown by spoiling the pass: read again, key 10 would join the
// returned list.
TEST_F(ControlIndex, FirstUpdateReadsAllAndASecondReadsOnlyTheControls) {
  const std::vector<std::string> controls = {id("idk_", 12), id("idk_", 13)};
  EXPECT_EQ(update(), controls);
  ControlIndexFile first = index();
  EXPECT_EQ(first.creation_key, id("idk_", 1));
  EXPECT_EQ(first.app_version, "1.0.7");
  std::vector<std::string> indexed;
  for (const auto& e : first.non_controls) indexed.push_back(e.first);
  // The renew is indexed with the reservation and the pass: for this index it does not count as a
  // control.
  EXPECT_EQ(indexed, (std::vector<std::string>{id("idk_", 1), id("idk_", 10), id("idk_", 11)}));

  const std::string index_bytes = testenv::read_file(run_.folder / kControlIndexName);
  spoil_keeping_signature(10);  // were it read, it would come back as unreadable
  EXPECT_EQ(update(), controls);
  // With nothing changed, the index keeps the same content.
  EXPECT_EQ(testenv::read_file(run_.folder / kControlIndexName), index_bytes);
}

// Recording a job identifier replaces the pass's file, so its old signature no longer matches. The
// update must read it again and store the signature of the file as it now stands.
TEST_F(ControlIndex, ARewrittenPassIsReadAgainAndTheIndexRewritten) {
  update();
  auto before = index().non_controls.at(id("idk_", 10));
  ASSERT_TRUE(record_job_id(run_.folder, id("idk_", 10), id("job_", 1)));
  update();
  EXPECT_NE(index().non_controls.at(id("idk_", 10)), before);
  EXPECT_EQ(index().non_controls.at(id("idk_", 10)), *file_signature(request_path(run_.folder, id("idk_", 10))));
}

// An index is only a shortcut, so a bad one is dropped whole and never fails the update. The three
// changes are another run's creation key, another version and an entry whose name is no key.
TEST_F(ControlIndex, ForeignOrMalformedIndexIsRebuiltWithoutError) {
  update();
  const ControlIndexFile good = index();
  for (auto change : std::vector<std::function<void(ControlIndexFile&)>>{
           [](ControlIndexFile& i) { i.creation_key = id("idk_", 9); },
           [](ControlIndexFile& i) { i.version = 2; },
           [](ControlIndexFile& i) { i.non_controls.emplace("not-a-key", RequestSignature{}); }}) {
    ControlIndexFile bad = good;
    change(bad);
    ASSERT_TRUE(storage::write_journal_file(run_.folder / kControlIndexName, json::to_compact(bad)));
    spoil_keeping_signature(10);  // a discarded index means every request is read
    // Key 10 comes back with the controls because an unreadable request cannot be ruled out as
    // one. With the old index still in use, its unchanged signature would have hidden it.
    EXPECT_EQ(update(), (std::vector<std::string>{id("idk_", 10), id("idk_", 12), id("idk_", 13)}));
    // An unreadable request gets no entry, so the next update looks at it again.
    EXPECT_FALSE(index().non_controls.contains(id("idk_", 10)));
    EXPECT_EQ(index().creation_key, id("idk_", 1));
    EXPECT_EQ(index().version, 1u);
    ASSERT_TRUE(storage::write_journal_file(run_.folder / kControlIndexName, json::to_compact(good)));
  }
}

TEST_F(ControlIndex, AFileWrittenBefore1970IsNeverIndexed) {
  auto path = request_path(run_.folder, id("idk_", 10));
  // Five seconds before the epoch, for both access and modification time.
  timespec times[2] = {{-5, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_FALSE(file_signature(path));
  // A file without a signature is left out of the index alone; the update succeeds and the other
  // requests are still indexed.
  update();
  EXPECT_FALSE(index().non_controls.contains(id("idk_", 10)));
  EXPECT_TRUE(index().non_controls.contains(id("idk_", 11)));
}

// Follows one pass through its whole chain, 10 to 20 to 30. Each link is kept on both sides,
// next_recovery in the older record and recovery_of in the newer, and resolving from the pass
// gives the last request.
TEST_F(Operations, RecoveryChainLinksAtMostTwoRecoveries) {
  RunJournal run = env_.reserve();
  const std::filesystem::path& f = run.folder;
  ASSERT_TRUE(save_request_locked(f, pass_request(10, 1, 3)));
  // Refusals first: nothing may be written by them.
  auto before = snapshot(f);
  // The pass holds slot 3. The refusals that follow are another slot (4), the pass's own key, a
  // request of kind Pass, and a reservation as the predecessor.
  SavedRequest other_slot = recovery_request(20, 1, 4);
  EXPECT_EQ(kind_of(save_recovery_request(f, id("idk_", 10), other_slot)), "Mismatch");
  EXPECT_EQ(kind_of(save_recovery_request(f, id("idk_", 10), recovery_request(10, 1, 3))), "Mismatch");
  EXPECT_EQ(kind_of(save_recovery_request(f, id("idk_", 10), pass_request(20, 1, 3))), "Mismatch");
  EXPECT_EQ(kind_of(save_recovery_request(f, id("idk_", 1), recovery_request(20, 1, 3))), "Mismatch");
  EXPECT_EQ(snapshot(f), before);
  // Without a recovery the chain ends at the pass itself.
  EXPECT_EQ(resolve_recovery_chain(f, id("idk_", 10))->request.operation_key, id("idk_", 10));

  auto r1 = save_recovery_request(f, id("idk_", 10), recovery_request(20, 1, 3));
  ASSERT_TRUE(r1) << kind_of(r1);
  EXPECT_EQ(read_saved_operation(f, id("idk_", 20))->recovery_of, id("idk_", 10));
  EXPECT_EQ(read_saved_operation(f, id("idk_", 10))->next_recovery, id("idk_", 20));
  EXPECT_EQ(resolve_recovery_chain(f, id("idk_", 10))->request.operation_key, id("idk_", 20));

  // Again with another new recovery: the first one is returned, nothing written.
  before = snapshot(f);
  // A predecessor has one successor at most. Key 21 is not saved; the caller gets key 20 back and
  // must go on with that request.
  auto again = save_recovery_request(f, id("idk_", 10), recovery_request(21, 1, 3));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->operation_key, id("idk_", 20));
  EXPECT_EQ(snapshot(f), before);

  // The second recovery hangs on the first one (20), not on the pass, whose link is already taken.
  ASSERT_TRUE(save_recovery_request(f, id("idk_", 20), recovery_request(30, 1, 3)));
  EXPECT_EQ(resolve_recovery_chain(f, id("idk_", 10))->request.operation_key, id("idk_", 30));
  // 30 is already the second recovery, so a third link is refused.
  EXPECT_EQ(kind_of(save_recovery_request(f, id("idk_", 30), recovery_request(40, 1, 3))), "Mismatch");

  // A third link written behind the journal's back, and a link to a record
  // naming another predecessor, are Damaged.
  ASSERT_TRUE(save_request_locked(f, pass_request(50, 1, 5)));
  // Its recovery_of rightly names 30, so the two sides of the link agree and the number of links
  // is what breaks the chain.
  SavedOperation third;
  third.request = recovery_request(40, 1, 3);
  third.recovery_of = id("idk_", 30);
  ASSERT_TRUE(write_saved_operation(f, third));
  rewrite(f, 30, [](SavedOperation& o) { o.next_recovery = id("idk_", 40); });
  EXPECT_EQ(kind_of(resolve_recovery_chain(f, id("idk_", 10))), "Damaged");
  // Record 20 still names 10 in its recovery_of, so the link from 50 is contradicted by its
  // target.
  rewrite(f, 50, [](SavedOperation& o) { o.next_recovery = id("idk_", 20); });
  EXPECT_EQ(kind_of(resolve_recovery_chain(f, id("idk_", 50))), "Damaged");
}

// Linking takes two writes, and this lays out the state between them. The repeated call must
// finish the missing link and not refuse because key 20 already exists.
TEST_F(Operations, InterruptedLinkIsCompletedByARetryWithTheSameRecovery) {
  RunJournal run = env_.reserve();
  ASSERT_TRUE(save_request_locked(run.folder, pass_request(10, 1)));
  // The recovery's record exists, the pass does not name it yet.
  SavedOperation r;
  r.request = recovery_request(20, 1);
  r.recovery_of = id("idk_", 10);
  ASSERT_TRUE(write_saved_operation(run.folder, r));
  auto linked = save_recovery_request(run.folder, id("idk_", 10), recovery_request(20, 1));
  ASSERT_TRUE(linked) << kind_of(linked);
  EXPECT_EQ(resolve_recovery_chain(run.folder, id("idk_", 10))->request.operation_key, id("idk_", 20));
}

// Before sources are recorded, a client reference is checked against the set in the reservation;
// once they are, against the references the sources name.
TEST_F(Operations, ClientReferencesOfARun) {
  RunJournal run = env_.create();
  auto refs = load_reservation_refs(run.folder, id("idk_", 1));
  ASSERT_TRUE(refs);
  EXPECT_EQ(*refs, (ClientRefSet{id("ref_", 1), id("ref_", 2)}));

  // Starts empty and is filled by the first check, then passed to the later ones.
  std::shared_ptr<const ClientRefSet> cache;
  const IndexedRunMetadata before(*read_run_metadata(run.folder));
  const records::Versions v = versions();
  EXPECT_TRUE(check_run_client_ref(run.folder, id("ref_", 1), v, v.schema, before, cache));
  ASSERT_TRUE(cache);
  EXPECT_EQ(kind_of(check_run_client_ref(run.folder, id("ref_", 3), v, v.schema, before, cache)), "Mismatch");
  // The reference belongs to the run, but the schema given differs from the run's, and that alone
  // is refused.
  EXPECT_EQ(kind_of(check_run_client_ref(run.folder, id("ref_", 1), v, "other", before, cache)), "Mismatch");
  ASSERT_TRUE(update_run_refs(run.folder, {{"AN1", {id("ref_", 1), std::string(64, 'a')}}}));
  const IndexedRunMetadata bound(*read_run_metadata(run.folder));
  EXPECT_TRUE(check_run_client_ref(run.folder, id("ref_", 1), v, v.schema, bound, cache));
  // Reference 2 is still in the reservation and in the cache, but the recorded sources name
  // reference 1 only, and they decide.
  EXPECT_EQ(kind_of(check_run_client_ref(run.folder, id("ref_", 2), v, v.schema, bound, cache)), "Mismatch");
}

// The lookups of a run's metadata answer as a walk over its maps would: a
// client reference is bound when some source names it, and an analysis
// identifier held under two references belongs to the first of them.
TEST(IndexedRunMetadata, AnswersAsTheRecordsMapsDo) {
  RunMetadata meta;
  meta.sources = {{"AN2", {id("ref_", 5), std::string(64, 'a')}}, {"AN1", {id("ref_", 3), std::string(64, 'b')}}};
  // anl 1 stands under references 4 and 2. The map is ordered by key, so reference 2 comes first
  // and is the expected answer, whatever the order written here.
  meta.analysis_ids = {{id("ref_", 3), id("anl_", 2)}, {id("ref_", 4), id("anl_", 1)}, {id("ref_", 2), id("anl_", 1)}};
  const IndexedRunMetadata indexed(meta);
  EXPECT_EQ(indexed.meta(), meta);
  for (const auto& [ref, bound] : std::vector<std::pair<std::string, bool>>{
           {id("ref_", 3), true}, {id("ref_", 5), true}, {id("ref_", 4), false}, {"AN1", false}, {"", false}}) {
    // Reference 4 has an analysis but no source and so is not bound; "AN1" is the key of a source,
    // not its reference.
    EXPECT_EQ(indexed.binds(ref), bound) << ref;
  }
  for (const auto& [analysis, ref] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {id("anl_", 1), id("ref_", 2)}, {id("anl_", 2), id("ref_", 3)}, {id("anl_", 3), std::nullopt},
           {id("ref_", 3), std::nullopt}}) {
    const std::optional<std::string_view> found = indexed.client_ref_of(analysis);
    // The view is copied into a string so that both sides have the same optional type.
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, ref) << analysis;
  }
}

// The references are read from the reservation's stored body, so that body is replaced case by
// case. A body of the wrong shape is Damaged; a readable list that is empty or repeats a reference
// is a Mismatch.
TEST_F(Operations, ReservationBodiesReadForTheirReferences) {
  RunJournal run = env_.create();
  const std::string r1 = id("ref_", 1);
  struct Case {
    std::string body;
    const char* expected;
  };
  // Accepted are an object with client_refs among other members, which are skipped, and an array
  // whose first element is the list. Naming client_refs twice is Damaged even when both lists are
  // equal.
  for (const Case& c : {Case{fmt::format(R"({{"a":[1,{{}}],"client_refs":["{}"],"z":null}})", r1), "ok"},
                        Case{fmt::format(R"([["{}"]])", r1), "ok"},
                        Case{fmt::format(R"({{"client_refs":["{}"],"client_refs":["{}"]}})", r1, r1), "Damaged"},
                        Case{R"({"other":1})", "Damaged"},
                        Case{fmt::format(R"({{"client_refs":["{}","{}"]}})", r1, r1), "Mismatch"},
                        Case{R"({"client_refs":[]})", "Mismatch"}}) {
    // Key 1 is the creation key, under which create() stored the reservation.
    rewrite(run.folder, 1, [&](SavedOperation& o) { o.request.body = c.body; });
    EXPECT_EQ(kind_of(load_reservation_refs(run.folder, id("idk_", 1))), c.expected) << c.body;
  }
}

TEST_F(Operations, OpeningRuns) {
  EXPECT_EQ(kind_of(open_run(env_.journal_dir(), "../idk")), "Invalid");
  EXPECT_EQ(kind_of(open_run(env_.journal_dir(), id("idk_", 1))), "NotFound");
  // An empty folder under a valid key is Damaged, not NotFound: something is there, but it is no
  // run.
  std::filesystem::create_directories(env_.run_folder(1));
  EXPECT_EQ(kind_of(open_run(env_.journal_dir(), id("idk_", 1))), "Damaged");

  RunJournal run = env_.reserve(2);
  auto opened = open_run(env_.journal_dir(), id("idk_", 2));
  ASSERT_TRUE(opened);
  // Opening a run makes a new halt cell, so a halt recorded through one opening is not seen
  // through another.
  EXPECT_NE(opened->halt, run.halt);
  auto meta = *read_run_metadata(run.folder);
  meta.origin = RunOrigin::Discovered;
  // A discovered run's deadline must lie after its creation: an equal time is Damaged, one second
  // later opens.
  meta.absolute_until = meta.created_at;
  ASSERT_TRUE(write_run_metadata(run.folder, meta));
  EXPECT_EQ(kind_of(open_run(env_.journal_dir(), id("idk_", 2))), "Damaged");
  meta.absolute_until = meta.created_at + 1;
  ASSERT_TRUE(write_run_metadata(run.folder, meta));
  EXPECT_TRUE(open_run(env_.journal_dir(), id("idk_", 2)));
  // The key inside the metadata must be that of the folder, so a run folder under another run's
  // name does not open.
  meta.creation_key = id("idk_", 3);
  ASSERT_TRUE(write_run_metadata(run.folder, meta));
  EXPECT_EQ(kind_of(open_run(env_.journal_dir(), id("idk_", 2))), "Damaged");
}

// Runs come newest first, and those of equal time in order of key. A run with unreadable metadata
// stays in the list, so that it does not vanish unnoticed.
TEST_F(Operations, ListingOrdersRunsAndKeepsBrokenOnes) {
  EXPECT_TRUE(list_runs(env_.journal_dir())->empty());
  auto make = [&](std::uint64_t key, std::int64_t at) {
    ASSERT_TRUE(create_run(env_.journal_dir(), {id("ref_", 1)}, versions(), at, 1, id("idk_", key), std::nullopt));
  };
  // Key 3 is created before key 1 with the same time, so an order by creation on disk would show
  // up as a failure.
  make(3, 100);
  make(1, 100);
  make(2, 200);
  make(4, 50);
  ASSERT_TRUE(record_reserved_run(env_.run_folder(2), id("run_", 7), {{id("ref_", 1), id("anl_", 1)}}, 500, versions()));
  // Run 4 was created at 50, but with its metadata spoiled it is listed without a run identifier
  // and with time 0, hence last.
  testenv::write_file(env_.run_folder(4) / "run.meta", "KV1J\x01garbage");
  std::filesystem::create_directories(env_.journal_dir() / (".creating-" + id("idk_", 9)));
  // Neither a staging folder nor a folder whose name is no key counts as a run.
  std::filesystem::create_directories(env_.journal_dir() / "interrupted");
  auto runs = list_runs(env_.journal_dir());
  ASSERT_TRUE(runs);
  EXPECT_EQ(*runs, (std::vector<RunListEntry>{{id("idk_", 2), id("run_", 7), 200},
                                              {id("idk_", 1), std::nullopt, 100},
                                              {id("idk_", 3), std::nullopt, 100},
                                              {id("idk_", 4), std::nullopt, 0}}));
}

// A staging folder left with a partial file belongs to no run: creating another run works beside
// it, and its name cannot be opened as a key.
TEST_F(Operations, LeftoverStagingFolderDoesNotStopACreation) {
  std::filesystem::create_directories(env_.journal_dir() / (".creating-" + id("idk_", 9)));
  testenv::write_file(env_.journal_dir() / (".creating-" + id("idk_", 9)) / "run.meta", "partial");
  RunJournal run = env_.create();
  EXPECT_TRUE(open_run(env_.journal_dir(), id("idk_", 1)));
  EXPECT_EQ(kind_of(open_run(env_.journal_dir(), ".creating-" + id("idk_", 9))), "Invalid");
  // The exact set of names also shows that the creation left no temporary file in the run folder.
  EXPECT_EQ(testenv::list_names(run.folder),
            (std::set<std::string>{id("idk_", 1) + ".request", "journal.lock", "run.meta"}));
}

// A halt cell keeps its first reason: (2, 0) after (1, 5) changes nothing. A copied RunJournal
// shares the cell, so what is recorded through b is seen through a.
TEST(RunHaltCell, FirstReasonWins) {
  RunHalt halt;
  EXPECT_FALSE(halt.get());
  halt.record(1, 5);
  halt.record(2, 0);
  EXPECT_EQ(halt.get(), (HaltReason{1, 5}));
  RunJournal a;
  RunJournal b = a;
  b.halt->record(2, 0);
  EXPECT_EQ(a.halt->get(), (HaltReason{2, 0}));
}

TEST_F(Operations, RuleRestartLinkIsNoneWhenMissingAndRefusedOfAnotherFormat) {
  RunJournal run = env_.create();
  auto none = load_rule_restart_link(run.folder);
  ASSERT_TRUE(none);
  // The outer result succeeded and the inner optional is empty: a missing link is an answer, not
  // an error.
  EXPECT_FALSE(*none);
  RuleRestartLink link{4, versions(), id("idk_", 5)};
  ASSERT_TRUE(write_rule_restart_link(run.folder / kRuleRestartLinkName, link));
  EXPECT_EQ(load_rule_restart_link(run.folder)->value(), link);
  link.format = 3;
  ASSERT_TRUE(write_rule_restart_link(run.folder / kRuleRestartLinkName, link));
  // The plain file reader still accepts format 3; the refusal comes from load_rule_restart_link,
  // which takes format 4 only.
  EXPECT_TRUE(read_rule_restart_link_file(run.folder / kRuleRestartLinkName));
  EXPECT_EQ(kind_of(load_rule_restart_link(run.folder)), "Mismatch");
  link.format = 4;
  // The format is right again, so what is refused is a key that carries the prefix of a run.
  link.key = id("run_", 5);
  ASSERT_TRUE(write_rule_restart_link(run.folder / kRuleRestartLinkName, link));
  EXPECT_EQ(kind_of(load_rule_restart_link(run.folder)), "Mismatch");
}

// A commitment is enough to count a reference: reference 2 has no evidence file and is still
// listed. Temporary files and the index are passed over.
TEST_F(Operations, EvidenceReferencesComeFromCommitments) {
  RunJournal run = env_.create();
  const std::string r1 = id("ref_", 1), r2 = id("ref_", 2);
  for (const std::string& name : {"evidence-" + r1 + ".commit", "evidence-" + r1 + ".json",
                                  "evidence-" + r2 + ".commit", "evidence-" + r2 + "." + id("idk_", 3) + ".tmp",
                                  std::string("evidence.index")})
    testenv::write_file(run.folder / name, "x");
  EXPECT_EQ(*list_evidence_refs(run.folder), (std::set<std::string>{r1, r2}));
  // An evidence file without its commitment is Damaged, while a commitment without its file is
  // not.
  testenv::write_file(run.folder / ("evidence-" + id("ref_", 4) + ".json"), "x");
  EXPECT_EQ(kind_of(list_evidence_refs(run.folder)), "Damaged");
  // Removed first, so that the malformed name is the only thing left to refuse.
  std::filesystem::remove(run.folder / ("evidence-" + id("ref_", 4) + ".json"));
  testenv::write_file(run.folder / "evidence-x.json", "x");
  EXPECT_EQ(kind_of(list_evidence_refs(run.folder)), "Damaged");
}

}  // namespace
}  // namespace kavrin::journal
