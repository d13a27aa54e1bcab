// kavrin-dev service pass-request / fetch-result / decode-result against the
// fake service in process: journaling sends nothing, a result is fetched
// once and then answered from the journal, a refused result is reported.
#include <gtest/gtest.h>

#include <string>

#include "journal/saved_operations.h"
#include "json/codec.h"
#include "pass_flow_testutil.h"
#include "platform/run_command.h"
#include "platform/temp_env.h"

#if defined(KAVRIN_DEV) && defined(KAVRIN_HAVE_FAKE_SERVICE)

namespace kavrin::service {
namespace {

using namespace testing;

// Runs the tool through the shell with stderr merged into stdout, so error lines can be checked
// too. The arguments are not quoted, so paths must contain no spaces.
testenv::CommandOutput dev(const std::string& args) {
  return testenv::run_command(std::string(KAVRIN_DEV) + " " + args + " 2>&1");
}

// One scenario in three steps that build on each other: journal a pass, download a finished one
// twice, then decode its stored text from a file.
TEST(PassCommands, PassRequestJournalsOnlyFetchResultDownloadsOnceDecodeResultReports) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  auto run = reserved_pass_run(flow);
  ASSERT_TRUE(run);
  // The tool is a separate process and learns the service address and token from these variables,
  // which it inherits.
  testenv::ScopedEnv vars;
  vars.set("KAVRIN_SERVICE_URL", flow.fake().base_url());
  vars.set("KAVRIN_SERVICE_TOKEN", valid_token());
  // The run folder is named by its creation key, and that is how the commands are told which run
  // to use.
  const std::string creation_key = run->folder().filename().string();
  const std::filesystem::path payload = run->folder().parent_path() / "payload.json";
  testenv::write_file(payload, json::to_compact(proposal_of(*run)));

  testenv::CommandOutput journaled =
      dev("service pass-request " + creation_key + " " + run->analysis_id + " base 0 " + payload.string());
  ASSERT_EQ(journaled.status, 0) << journaled.output;
  ASSERT_TRUE(journaled.output.starts_with("operation_key: idk_")) << journaled.output;
  // "operation_key: " is 15 characters long, and a key is 30: "idk_" and 26 more.
  const std::string pass_key = journaled.output.substr(15, 30);
  auto saved = journal::read_saved_operation(run->folder(), pass_key);
  ASSERT_TRUE(saved);
  EXPECT_NE(journaled.output.find("path: " + saved->request.path + "\nslot: base 0\nrecovery_generation: 1\n"),
            std::string::npos)
      << journaled.output;
  // The request was saved but never posted.
  EXPECT_EQ(flow.count("POST " + saved->request.path), 0u);
  EXPECT_EQ(dev("service pass-request " + creation_key + " " + run->analysis_id + " base 5 " + payload.string()).status,
            1);

  // Uses 1 because pass 0 was journaled above and is still unsent.
  const std::string key = finished_pass(flow, *run, 1);
  ASSERT_FALSE(key.empty());
  testenv::CommandOutput first = dev("service fetch-result " + creation_key + " " + key);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(first.output.starts_with("from: service\n")) << first.output;
  testenv::CommandOutput second = dev("service fetch-result " + creation_key + " " + key);
  ASSERT_EQ(second.status, 0) << second.output;
  // "from: service\n" is 14 characters long. Apart from that line, the journal's answer must be
  // identical to the downloaded one.
  EXPECT_EQ(second.output, "from: journal\n" + first.output.substr(14));
  const auto stored = journal::read_saved_operation(run->folder(), key);
  // Two fetch-result commands ran in separate processes but only one download reached the service,
  // so the second answer came from disk.
  EXPECT_EQ(flow.count("GET /v1/jobs/" + *stored->job_id + "/result"), 1u);

  const std::filesystem::path result = run->folder().parent_path() / "result.json";
  testenv::write_file(result, *stored->result);
  testenv::CommandOutput decoded = dev("service decode-result " + creation_key + " " + key + " " + result.string());
  EXPECT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_NE(decoded.output.find("\"schema\": \"stage2-result-v1\""), std::string::npos) << decoded.output;
  std::string unusable = *stored->result;
  // Replaces the 13 characters of the member with its false form and leaves the rest alone, so the
  // refusal below is due to this flag only.
  unusable.replace(unusable.find("\"usable\":true"), 13, "\"usable\":false");
  testenv::write_file(result, unusable);
  testenv::CommandOutput refused = dev("service decode-result " + creation_key + " " + key + " " + result.string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.output.starts_with("error: refused: Malformed")) << refused.output;
}

}  // namespace
}  // namespace kavrin::service

#endif
