// kavrin-dev journal list and journal show on a journal made here.
#include <gtest/gtest.h>

#include <string>

#include "journal/control_index.h"
#include "journal/evidence_store.h"
#include "journal/evidence_store_testutil.h"
#include "journal/journal_testutil.h"
#include "journal/recovery_chain.h"
#include "journal/saved_operations.h"
#include "platform/run_command.h"
#include "platform/sha256.h"

#ifdef KAVRIN_DEV

namespace kavrin::journal {
namespace {

using namespace testing;

// Runs kavrin-dev with its arguments (identifiers only: no quoting needed);
// the child inherits this process's per-user folder.
testenv::CommandOutput dev(const std::string& args) {
  // The redirection folds the error output into the captured text, so a failed expectation that
  // prints the output also shows what the command complained about.
  return testenv::run_command(std::string(KAVRIN_DEV) + " " + args + " 2>&1");
}

// Run 1 is given one operation of each interesting kind: a pass with a job, a recovery of that
// pass, and an acknowledged close. Run 2 is only created, so it has no run identifier to list.
TEST(JournalCommands, ListAndShowNameRunsAndOperationsWithoutTheirBodies) {
  JournalEnv env;
  RunJournal reserved = env.reserve(1);
  env.create(2);
  ASSERT_TRUE(save_request_locked(reserved.folder, pass_request(10, 1)));
  ASSERT_TRUE(record_job_id(reserved.folder, id("idk_", 10), id("job_", 1)));
  ASSERT_TRUE(save_recovery_request(reserved.folder, id("idk_", 10), recovery_request(20, 1)));
  ASSERT_TRUE(save_request_locked(reserved.folder, control_request(OperationKind::Close, 12, id("run_", 1))));
  ASSERT_TRUE(write_ack(reserved.folder, id("idk_", 12)));

  testenv::CommandOutput list = dev("journal list");
  EXPECT_EQ(list.status, 0);
  // The whole listing is compared, so order and tabs count: a dash stands where run 2 has no run
  // identifier.
  EXPECT_EQ(list.output, id("idk_", 1) + "\t" + id("run_", 1) + "\treserved\n" + id("idk_", 2) + "\t-\tcreated\n");

  testenv::CommandOutput run = dev("journal show " + id("idk_", 1));
  EXPECT_EQ(run.status, 0);
  const std::string body = pass_request(10, 1).body;
  // One more than the three requests this test saves, under keys 10, 20 and 12; saving another one
  // here changes the count.
  EXPECT_NE(run.output.find("operations: 4\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(id("idk_", 10) + "\tpass\t/v1/analyses/" + id("anl_", 1) + "/passes\tbody " +
                         std::to_string(body.size()) + " bytes, sha256 " + platform::sha256_hex(body) + "\tjob " +
                         id("job_", 1) + "\t-\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(id("idk_", 12) + "\tclose\t"), std::string::npos);
  EXPECT_NE(run.output.find("\tacknowledged\n"), std::string::npos);
  // The body may be described by its size and digest, as matched above, but its text must not
  // appear.
  EXPECT_EQ(run.output.find(body), std::string::npos);

  testenv::CommandOutput op = dev("journal show " + id("idk_", 1) + " " + id("idk_", 10));
  EXPECT_EQ(op.status, 0);
  // Key 20 recovers key 10 and has no recovery of its own, so the next recovery and the end of the
  // chain are the same key.
  EXPECT_NE(op.output.find("next_recovery: " + id("idk_", 20) + "\n"), std::string::npos) << op.output;
  EXPECT_NE(op.output.find("chain_end: " + id("idk_", 20) + "\n"), std::string::npos) << op.output;
  EXPECT_EQ(op.output.find(body), std::string::npos);
}

TEST(JournalCommands, EvidenceListsTheIndexEachDigestAndWhetherItVerifies) {
  JournalEnv env;
  RunJournal run = env.reserve(1);
  const evidence::EvidenceBinding sound = binding_with_rows(1, 3);
  ASSERT_TRUE(store_run_evidence(run.folder, {{id("ref_", 1), sound}}));
  // A binding whose rows no longer match its evidence, written past the store.
  evidence::EvidenceBinding broken = binding_with_rows(10, 2);
  // The commitment is written from the intact binding. Erasing a row afterwards and rewriting only
  // the evidence file makes the two disagree, while the digest and the canonical bytes stay as
  // they were.
  write_reference_files(run.folder, id("ref_", 2), broken);
  broken.rows.erase(broken.rows.begin());
  ASSERT_TRUE(write_evidence_file(evidence_file_path(run.folder, id("ref_", 2)), EvidenceFile{4, id("ref_", 2), broken}));

  testenv::CommandOutput out = dev("journal evidence " + id("idk_", 1));
  EXPECT_EQ(out.status, 0) << out.output;
  // The damaged reference is still listed with 2 rows, the number in its commitment, although its
  // file now holds 1. Two hex digits make one byte, hence the halved sizes.
  EXPECT_EQ(out.output, "index: unreadable (Damaged)\n" + id("ref_", 1) + "\t3 rows\tsha256 " + sound.sha256 + "\t" +
                         std::to_string(sound.canonical_hex.size() / 2) + " bytes, verifies\n" + id("ref_", 2) +
                         "\t2 rows\tsha256 " + broken.sha256 + "\t" +
                         std::to_string(broken.canonical_hex.size() / 2) + " bytes, does not verify\n");
  EXPECT_EQ(out.output.find(sound.canonical_hex), std::string::npos);

  // Both files have to go: an evidence file or a commitment left alone would keep the index
  // Damaged. With the pair gone, only the 3 rows of reference 1 remain.
  std::filesystem::remove(evidence_file_path(run.folder, id("ref_", 2)));
  std::filesystem::remove(commitment_path(run.folder, id("ref_", 2)));
  out = dev("journal evidence " + id("idk_", 1));
  EXPECT_EQ(out.output.substr(0, out.output.find('\n')), "index: 3 rows, 1 client references");
  EXPECT_EQ(dev("journal evidence idk_nope").status, 1);
}

}  // namespace
}  // namespace kavrin::journal

#endif  // KAVRIN_DEV
