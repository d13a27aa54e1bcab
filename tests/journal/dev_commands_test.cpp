// kavrin-dev journal list and journal show on a journal made here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "journal/control_index.h"
#include "journal/evidence_store.h"
#include "journal/evidence_store_testutil.h"
#include "journal/journal_testutil.h"
#include "journal/recovery_chain.h"
#include "journal/saved_operations.h"
#include "platform/sha256.h"

#ifdef KAVRIN_DEV

namespace kavrin::journal {
namespace {

using namespace testing;

struct Output {
  int code = -1;
  std::string out;
};

// Runs kavrin-dev with its arguments (identifiers only: no quoting needed);
// the child inherits this process's per-user folder.
Output dev(const std::string& args) {
  Output o;
  std::FILE* p = ::popen((std::string(KAVRIN_DEV) + " " + args + " 2>&1").c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int status = ::pclose(p);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST(JournalCommands, ListAndShowNameRunsAndOperationsWithoutTheirBodies) {
  JournalEnv env;
  RunJournal reserved = env.reserve(1);
  env.create(2);
  ASSERT_TRUE(save_request_locked(reserved.folder, pass_request(10, 1)));
  ASSERT_TRUE(record_job_id(reserved.folder, id("idk_", 10), id("job_", 1)));
  ASSERT_TRUE(save_recovery_request(reserved.folder, id("idk_", 10), recovery_request(20, 1)));
  ASSERT_TRUE(save_request_locked(reserved.folder, control_request(OperationKind::Close, 12, id("run_", 1))));
  ASSERT_TRUE(write_ack(reserved.folder, id("idk_", 12)));

  Output list = dev("journal list");
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, id("idk_", 1) + "\t" + id("run_", 1) + "\treserved\n" + id("idk_", 2) + "\t-\tcreated\n");

  Output run = dev("journal show " + id("idk_", 1));
  EXPECT_EQ(run.code, 0);
  const std::string body = pass_request(10, 1).body;
  EXPECT_NE(run.out.find("operations: 4\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(id("idk_", 10) + "\tpass\t/v1/analyses/" + id("anl_", 1) + "/passes\tbody " +
                         std::to_string(body.size()) + " bytes, sha256 " + platform::sha256_hex(body) + "\tjob " +
                         id("job_", 1) + "\t-\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(id("idk_", 12) + "\tclose\t"), std::string::npos);
  EXPECT_NE(run.out.find("\tacknowledged\n"), std::string::npos);
  EXPECT_EQ(run.out.find(body), std::string::npos);

  Output op = dev("journal show " + id("idk_", 1) + " " + id("idk_", 10));
  EXPECT_EQ(op.code, 0);
  EXPECT_NE(op.out.find("next_recovery: " + id("idk_", 20) + "\n"), std::string::npos) << op.out;
  EXPECT_NE(op.out.find("chain_end: " + id("idk_", 20) + "\n"), std::string::npos) << op.out;
  EXPECT_EQ(op.out.find(body), std::string::npos);
}

TEST(JournalCommands, EvidenceListsTheIndexEachDigestAndWhetherItVerifies) {
  JournalEnv env;
  RunJournal run = env.reserve(1);
  const evidence::EvidenceBinding sound = binding_with_rows(1, 3);
  ASSERT_TRUE(store_run_evidence(run.folder, {{id("ref_", 1), sound}}));
  // A binding whose rows no longer match its evidence, written past the store.
  evidence::EvidenceBinding broken = binding_with_rows(10, 2);
  write_reference_files(run.folder, id("ref_", 2), broken);
  broken.rows.erase(broken.rows.begin());
  ASSERT_TRUE(write_evidence_file(evidence_file_path(run.folder, id("ref_", 2)), EvidenceFile{4, id("ref_", 2), broken}));

  Output out = dev("journal evidence " + id("idk_", 1));
  EXPECT_EQ(out.code, 0) << out.out;
  EXPECT_EQ(out.out, "index: unreadable (Damaged)\n" + id("ref_", 1) + "\t3 rows\tsha256 " + sound.sha256 + "\t" +
                         std::to_string(sound.canonical_hex.size() / 2) + " bytes, verifies\n" + id("ref_", 2) +
                         "\t2 rows\tsha256 " + broken.sha256 + "\t" +
                         std::to_string(broken.canonical_hex.size() / 2) + " bytes, does not verify\n");
  EXPECT_EQ(out.out.find(sound.canonical_hex), std::string::npos);

  std::filesystem::remove(evidence_file_path(run.folder, id("ref_", 2)));
  std::filesystem::remove(commitment_path(run.folder, id("ref_", 2)));
  out = dev("journal evidence " + id("idk_", 1));
  EXPECT_EQ(out.out.substr(0, out.out.find('\n')), "index: 3 rows, 1 client references");
  EXPECT_EQ(dev("journal evidence idk_nope").code, 1);
}

}  // namespace
}  // namespace kavrin::journal

#endif  // KAVRIN_DEV
