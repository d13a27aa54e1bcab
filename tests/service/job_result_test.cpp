// Job result download: the first result stored for an operation is the only
// one ever answered; a stored result is answered from the journal without a
// request; nothing refused is stored.
#include "service/job_result.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "evidence/version_tuples.h"
#include "journal/journal_testutil.h"
#include "journal/saved_operations.h"
#include "json/parse.h"
#include "pass_flow_testutil.h"
#include "platform/temp_env.h"
#include "service/pass_request.h"

namespace kavrin::service {
namespace {

using namespace testing;
using journal::testing::id;

// Builds the key under which the fake service counts downloads of this job. The operation must
// already have a job id, since it is dereferenced unchecked.
std::string result_path(const journal::SavedOperation& op) { return "GET /v1/jobs/" + *op.job_id + "/result"; }

// Fixture with one pass already finished on the fake service but its result not yet downloaded.
// The tests share that pass through key_ and look at the journal through saved().
class JobResults : public ReservedPassRunTest {
 protected:
  void SetUp() override {
    ReservedPassRunTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it is checked here
    // before run_ is dereferenced.
    if (HasFatalFailure()) return;
    key_ = finished_pass(flow_, *run_);
    ASSERT_FALSE(key_.empty());
  }
  // Reads the operation from the folder on every call, so assertions see what is stored now rather
  // than an earlier copy. It expects the operation to be readable.
  journal::SavedOperation saved() const { return *journal::read_saved_operation(folder(), key_); }
  Result<protocol::DownloadedResult, ServiceError> fetch() { return fetch_job_result(flow_.client(), folder(), key_); }

  std::string key_;
};

TEST_F(JobResults, StoredResultIsAnsweredFromTheJournalWithTheServiceStopped) {
  auto first = fetch();
  ASSERT_TRUE(first) << outcome_name(first);
  EXPECT_EQ(first->job_id, *saved().job_id);
  // The journal holds the serialized form of the result, so the stored text and a fresh
  // serialization must match byte for byte.
  EXPECT_EQ(saved().result, first->serialize());
  EXPECT_EQ(flow_.count(result_path(saved())), 1u);

  // With the service stopped, a second answer can only come from the journal. The unchanged
  // request count confirms that no download was repeated.
  flow_.fake().stop();
  auto again = fetch();
  ASSERT_TRUE(again) << outcome_name(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(flow_.count(result_path(saved())), 1u);
}

// Either thread may store first and either may find the other's copy, so the test fixes no winner
// and no request count, only that both answers equal the stored one.
TEST_F(JobResults, TwoThreadsDownloadingOneJobStoreOneCopyAndAgree) {
  // Placeholder errors that each thread overwrites. They are read only after both joins, so there
  // is no unsynchronized access.
  Result<protocol::DownloadedResult, ServiceError> a = err(ServiceError{}), b = err(ServiceError{});
  std::thread t1([&] { a = fetch(); });
  std::thread t2([&] { b = fetch(); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a && b) << outcome_name(a) << " / " << outcome_name(b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(saved().result, a->serialize());
}

// Forwards every request to the client's own transport; when a job result
// comes back, first runs `meanwhile` with it (another caller storing).
class RacingTransport final : public Transport {
 public:
  // Keeps only a reference to the inner transport, which must outlive this object; here it belongs
  // to the client held by the fixture.
  RacingTransport(const Transport& inner, std::function<void(const HttpReply&)> meanwhile)
      : inner_(inner), meanwhile_(std::move(meanwhile)) {}
  std::optional<HttpReply> send(const HttpRequest& request) const override {
    auto reply = inner_.send(request);
    // The callback runs after the download has arrived but before the caller receives it. That
    // places the other store inside the caller's window on every run, without depending on thread
    // timing.
    if (reply && request.url.ends_with("/result")) meanwhile_(*reply);
    return reply;
  }

 private:
  const Transport& inner_;
  std::function<void(const HttpReply&)> meanwhile_;
};

TEST_F(JobResults, CallerWhoseDownloadDiffersGetsTheResultStoredFirstWhichStays) {
  std::string stored_first;
  auto racing = std::make_shared<RacingTransport>(flow_.client().transport(), [&](const HttpReply& reply) {
    auto other = protocol::DownloadedResult::from_value(*json::parse_json_strict(reply.body));
    // Moves one field so that the competing result is still well formed but its text differs from
    // the caller's download. With equal texts the test could not tell whose copy was kept.
    other->cache_until = shifted(other->cache_until, 60);
    stored_first = other->serialize();
    // Rereads the operation and changes only its result, so the request and job id written earlier
    // stay as they were.
    journal::SavedOperation op = saved();
    op.result = stored_first;
    ASSERT_TRUE(journal::write_saved_operation(folder(), op));
  });
  SleepLog sleeps;
  const ServiceClient client = ServiceClient::from_parts(credentials(flow_.fake().base_url()), racing, sleeps.fn());
  auto got = fetch_job_result(client, folder(), key_);
  ASSERT_TRUE(got) << outcome_name(got);
  EXPECT_EQ(got->serialize(), stored_first);
  EXPECT_EQ(saved().result, stored_first);
  // The racing transport forwards to the fake service, so the caller's download is counted once:
  // it was really made, and its content was then given up for the stored one.
  EXPECT_EQ(flow_.count(result_path(saved())), 1u);
}

TEST_F(JobResults, DamagedStoredTextOrNoJobIsRefusedWithoutARequest) {
  journal::SavedOperation op = saved();
  // JSON cut off after a key. The damaged text is reported and left in place; it is neither
  // overwritten nor taken as a missing result that should be downloaded.
  op.result = "{\"job_id\":";
  ASSERT_TRUE(journal::write_saved_operation(folder(), op));
  EXPECT_EQ(outcome_name(fetch()), "Journal Damaged");
  EXPECT_EQ(saved().result, "{\"job_id\":");

  // Prepared but never sent, so this operation has no job id and there is no result to ask for.
  auto unaccepted = prepare_pass_request(folder(), run_->analysis_id, 1, protocol::SlotKind::base, proposal_of(*run_));
  ASSERT_TRUE(unaccepted);
  EXPECT_EQ(outcome_name(fetch_job_result(flow_.client(), folder(), unaccepted->operation_key)), "Journal Mismatch");
  for (const std::string& r : flow_.requests()) EXPECT_FALSE(r.ends_with("/result")) << r;
}

TEST_F(JobResults, RefusedDownloadIsNotStoredAndTheNextCallDownloadsAgain) {
  const journal::SavedOperation op = saved();
  // The service's own result, echoing a generation no pass can have.
  auto raw = send_service_request(flow_.client(), HttpMethod::Get, "/v1/jobs/" + *op.job_id + "/result");
  ASSERT_TRUE(raw);
  auto foreign = protocol::DownloadedResult::from_value(*raw);
  ASSERT_TRUE(foreign);
  // Changes only the echoed generation of an otherwise genuine result, so the refusal rests on
  // comparing the reply with the saved request.
  foreign->generation = 3;
  flow_.fake().script("GET", "/v1/jobs/*/result", fake_service::ScriptedReply::json(200, foreign->serialize()));
  EXPECT_EQ(outcome_name(fetch()), "Malformed");
  // Nothing may be stored here: a stored result is final, so keeping a refused one would block the
  // good download that follows.
  EXPECT_FALSE(saved().result);
  auto second = fetch();
  ASSERT_TRUE(second) << outcome_name(second);
  EXPECT_EQ(second->generation, 0u);
  // Three downloads in all: the raw request that fetched the template, the refused fetch and the
  // successful one.
  EXPECT_EQ(flow_.count(result_path(op)), 3u);
}

// A saved pass of a run that is not stage-2, its job accepted, in a folder
// of its own; its results are the older "suggestions" form, whose texts
// have no bound of their own.
TEST(JobResultSize, StoredTextOfTwoMebibytesIsStoredAndOneByteMoreIsInvalid) {
  // 2,097,152 is 2 × 1024 × 1024, the largest text accepted; the second size is one byte over.
  for (std::size_t size : {std::size_t{2'097'152}, std::size_t{2'097'153}}) {
    testenv::TempUserEnv env;
    const std::filesystem::path folder = env.root() / "run";
    std::filesystem::create_directories(folder);
    journal::SavedOperation op;
    op.request = journal::testing::pass_request(1, 1, 0);
    op.request.versions = evidence::stage_one();
    op.job_id = id("job_", 1);
    ASSERT_TRUE(journal::write_saved_operation(folder, op));

    protocol::DownloadedResult result;
    result.job_id = *op.job_id;
    result.analysis_id = *op.request.analysis_id;
    result.versions = *op.request.versions;
    result.usable = true;
    result.cache_until = "2026-12-17T00:00:00Z";
    // Rebuilds the content with a rationale of n letters and returns the whole serialized result.
    // As 'x' needs no escaping in JSON, each letter adds exactly one byte.
    auto with_rationale = [&](std::size_t n) {
      const std::string doc =
          R"({"suggestions":[{"proposed_code":"N18.3","rationale":")" + std::string(n, 'x') + "\"}]}";
      auto content = json::parse_value(doc);
      EXPECT_TRUE(content) << content.error().to_string();
      if (content) result.content = std::move(content).value();
      return result.serialize();
    };
    // The size with an empty rationale is the fixed overhead, and the remainder is filled with
    // letters. The inner call runs first, so result ends up holding the full-length content.
    const std::string text = with_rationale(size - with_rationale(0).size());
    ASSERT_EQ(text.size(), size);

    // enveloped() takes the members of an object without its braces, so the first and last
    // characters of the text are cut off.
    auto transport = std::make_shared<ScriptedTransport>(
        std::vector<std::optional<HttpReply>>{json_reply(200, enveloped(text.substr(1, text.size() - 2)))});
    SleepLog sleeps;
    const ServiceClient client = ServiceClient::from_parts(credentials(), transport, sleeps.fn());
    auto got = fetch_job_result(client, folder, op.request.operation_key);
    // At the limit the exact text must be stored. One byte over, the save is refused with Journal
    // Invalid and the operation keeps no result.
    if (size == protocol::kMaxDownloadedResultBytes) {
      ASSERT_TRUE(got) << outcome_name(got);
      EXPECT_EQ(journal::read_saved_operation(folder, op.request.operation_key)->result, text);
    } else {
      EXPECT_EQ(outcome_name(got), "Journal Invalid");
      EXPECT_FALSE(journal::read_saved_operation(folder, op.request.operation_key)->result);
    }
  }
}

}  // namespace
}  // namespace kavrin::service
