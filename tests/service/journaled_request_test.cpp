/*
 * Exercises the journaled send from the halt check to the reply. A call first looks at the run's
 * halt cell, then saves the request in the run folder, then fetches the account to compare
 * recovery generations, and only then sends the saved bytes. Failures that stop the run are
 * written to the halt cell, which later calls on the same run obey. The scripted transport keeps
 * its requests, so the tests can prove at which step a call stopped.
 */
#include "service/journaled_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "journal/service_scope.h"
#include "../journal/journal_testutil.h"
#include "platform/faulty_file_system.h"
#include "service_testutil.h"

namespace kavrin::service {
namespace {

using namespace kavrin::service::testing;
using Kind = ServiceError::Kind;

// Fixture whose run has a folder but no reservation or bound scope. That is enough here, because
// its tests expect the call to stop before it touches the journal.
class JournaledSend : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a folder named after itself, so tests do not share files. It is cleared first
    // because an aborted run may have skipped TearDown.
    run_.folder = std::filesystem::path(::testing::TempDir()) /
                  ("journaled-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(run_.folder);
    std::filesystem::create_directories(run_.folder);
  }
  void TearDown() override { std::filesystem::remove_all(run_.folder); }

  // A complete close request whose body and recovery_generation field both say 7. Tests take away
  // what they need to be absent.
  journal::SavedRequest close_request() const {
    journal::SavedRequest r;
    r.operation_key = "idk_0123456789abcdefghjkmnpqrs";
    r.kind = journal::OperationKind::Close;
    r.path = "/v1/runs/run_0123456789abcdefghjkmnpqrs/close";
    r.body = "{\"mode\":\"complete\",\"recovery_generation\":7}";
    r.recovery_generation = 7;
    return r;
  }

  // A success reply is waiting, so a send made by mistake would be answered and would show up in
  // requests().
  std::shared_ptr<ScriptedTransport> transport_ =
      std::make_shared<ScriptedTransport>(std::vector<std::optional<HttpReply>>{json_reply(200, enveloped(""))});
  SleepLog sleeps_;
  // Declared after transport_ and sleeps_ because its initializer uses both, and members are
  // initialized in declaration order.
  ServiceClient client_ = ServiceClient::from_parts(credentials(), transport_, sleeps_.fn());
  journal::RunJournal run_;
};

TEST_F(JournaledSend, RequestWithoutGenerationRecordsCodeTwoAndNeitherSavesNorSends) {
  journal::SavedRequest request = close_request();
  // Only the field is cleared; the body still mentions generation 7. The decision therefore rests
  // on the field and not on the body text.
  request.recovery_generation.reset();
  auto result = send_journaled_request(client_, run_, request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, Kind::JournalPredatesServer);
  // The halt carries generation 0 because there is none to report.
  EXPECT_EQ(run_.halt->get(), (journal::HaltReason{kHaltJournalPredatesServer, 0}));
  EXPECT_TRUE(transport_->requests().empty());
  // An empty folder shows that the refusal came before the save, not merely before the send.
  EXPECT_TRUE(std::filesystem::is_empty(run_.folder));

  // The next call of the run stops at the halt cell, before the journal.
  auto next = send_journaled_request(client_, run_, close_request());
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().kind, Kind::JournalPredatesServer);
  EXPECT_TRUE(transport_->requests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(run_.folder));
}

TEST_F(JournaledSend, RecordedRestoreStopsTheCallBeforeAnything) {
  run_.halt->record(kHaltServiceRestored, 7);
  auto result = send_journaled_request(client_, run_, close_request());
  ASSERT_FALSE(result.ok());
  // The error is rebuilt from the halt cell, including generation 7, so a later caller learns as
  // much as the first one did.
  EXPECT_EQ(result.error(), ServiceError::restored(7));
  EXPECT_TRUE(transport_->requests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(run_.folder));
}

// Calls record_halt_for directly, without a transport, to pin which error kinds fill the halt cell
// and with what values.
TEST(JournaledCompletion, RecordsOnlyRunStoppingKindsAndTheFirstWins) {
  struct Case {
    ServiceError error;
    // Empty when the error must leave the cell untouched. The kind alone decides: an Api error
    // with the code service_restored records nothing, whereas the ServiceRestored kind does.
    std::optional<journal::HaltReason> recorded;
  };
  const std::vector<Case> cases = {
      {ServiceError::restored(7), journal::HaltReason{1, 7}},
      {ServiceError::restored(std::nullopt), journal::HaltReason{0, 0}},
      {ServiceError::of(Kind::JournalPredatesServer), journal::HaltReason{2, 0}},
      {ServiceError::of(Kind::Unreachable), std::nullopt},
      {ServiceError::api(protocol::ServiceErrorCode::service_restored, 409, 0), std::nullopt},
      {ServiceError::of(Kind::ScopeMismatch), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe_service_error(c.error));
    journal::RunJournal run;
    record_halt_for(run, c.error);
    EXPECT_EQ(run.halt->get(), c.recorded);
    // Tries to record a second failure, which alone would give {2, 0}. A cell already holding {1,
    // 7} must still hold it; cases that recorded nothing are not checked again.
    record_halt_for(run, ServiceError::of(Kind::JournalPredatesServer));
    if (c.recorded) {
      EXPECT_EQ(run.halt->get(), c.recorded);
    }
  }
}

}  // namespace
}  // namespace kavrin::service

namespace kavrin::service {
namespace {

using namespace kavrin::service::testing;
namespace jt = kavrin::journal::testing;

// Account reply with a chosen generation, so a test can let the service agree with the run or
// appear to have been restored.
std::string account_reply(std::uint32_t generation) {
  return enveloped("\"hospital_id\":\"hos_0123456789abcdefghjkmnpqrs\",\"billing_mode\":\"billable\",\"packs\":[],"
                   "\"available_total\":0,\"held_total\":0,\"consumed_total\":0,\"recovery_generation\":" +
                   std::to_string(generation));
}

// A reserved run with its scope bound, ready for a send that goes all the way through.
struct ReservedRun {
  jt::JournalEnv env;
  // Must stay below env, since its initializer calls env.reserve().
  journal::RunJournal run = env.reserve();
  ReservedRun() {
    // The scope has to match the client's address and the hospital and billing mode in the account
    // reply, or the send would end in a scope mismatch.
    EXPECT_TRUE(journal::bind_service_scope(run.folder, {"https://svc.example/", "hos_0123456789abcdefghjkmnpqrs",
                                                         "billable"}));
  }
};

TEST(JournaledSendOnARun, SendsTheSavedBytesAfterOneAccountFetch) {
  ReservedRun r;
  auto transport = std::make_shared<ScriptedTransport>(std::vector<std::optional<HttpReply>>{
      json_reply(200, account_reply(jt::kGeneration)), json_reply(200, enveloped(""))});
  SleepLog sleeps;
  ServiceClient client = ServiceClient::from_parts(credentials(), transport, sleeps.fn());
  journal::SavedRequest request = jt::control_request(journal::OperationKind::Close, 10, jt::id("run_", 1));
  // Copied before the call so that the bytes sent are compared with the original body.
  const std::string saved_body = request.body;
  auto result = send_journaled_request(client, r.run, request);
  ASSERT_TRUE(result.ok()) << describe_service_error(result.error());
  auto sent = transport->requests();
  ASSERT_EQ(sent.size(), 2u);
  // The account comes first: the generation has to be confirmed before the close request may
  // leave.
  EXPECT_EQ(sent[0].url, "https://svc.example/v1/account");
  EXPECT_EQ(sent[1].url, "https://svc.example" + request.path);
  EXPECT_EQ(sent[1].body, saved_body);
  EXPECT_FALSE(r.run.halt->get().has_value());
}

TEST(JournaledSendOnARun, RestoredServiceIsRecordedAndStopsTheRun) {
  ReservedRun r;
  auto transport = std::make_shared<ScriptedTransport>(std::vector<std::optional<HttpReply>>{
      json_reply(200, account_reply(jt::kGeneration + 1)), json_reply(200, enveloped(""))});
  SleepLog sleeps;
  ServiceClient client = ServiceClient::from_parts(credentials(), transport, sleeps.fn());
  auto first = send_journaled_request(client, r.run, jt::control_request(journal::OperationKind::Close, 10, jt::id("run_", 1)));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), ServiceError::restored(jt::kGeneration + 1));
  // The recorded generation is the service's new one, not the one the run was made with.
  EXPECT_EQ(r.run.halt->get(), (journal::HaltReason{kHaltServiceRestored, jt::kGeneration + 1}));
  auto second = send_journaled_request(client, r.run, jt::control_request(journal::OperationKind::Close, 10, jt::id("run_", 1)));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(transport->requests().size(), 1u);  // the account fetch only
}


// Fails the first and then the second write, fsync and rename of the save in turn, and expects
// each failure to keep the request off the network.
TEST(JournaledSendOnARun, FailedSaveSendsNothing) {
  using Op = platform::FaultyFileSystem::Op;
  int failed_saves = 0;
  for (Op op : {Op::Write, Op::Fsync, Op::Rename}) {
    for (int nth = 1; nth <= 2; ++nth) {
      SCOPED_TRACE(static_cast<int>(op) * 10 + nth);
      ReservedRun r;
      auto transport = std::make_shared<ScriptedTransport>(std::vector<std::optional<HttpReply>>{
          json_reply(200, account_reply(jt::kGeneration)), json_reply(200, enveloped(""))});
      SleepLog sleeps;
      ServiceClient client = ServiceClient::from_parts(credentials(), transport, sleeps.fn());
      platform::FaultyFileSystem fs;
      // Fails only the nth call of this operation; the other file operations work normally.
      fs.fail_at(op, nth);
      auto result = send_journaled_request(
          client, r.run, jt::control_request(journal::OperationKind::Close, 10, jt::id("run_", 1)), fs);
      // If the save made only one such call, a fault set for the second never fired and the send
      // went through, so this combination proves nothing and is skipped.
      if (fs.count(op) < nth) continue;  // the save made fewer such calls
      ++failed_saves;
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, ServiceError::Kind::Journal);
      EXPECT_TRUE(transport->requests().empty());
      EXPECT_FALSE(r.run.halt->get().has_value());
    }
  }
  // Guards against the skip above emptying the test: each of the three operations must have failed
  // at least once.
  EXPECT_GE(failed_saves, 3);  // at least the first write, fsync and rename
}

TEST(JournaledSendOnARun, ResendUsesTheCachedAccountAndTheSameBytes) {
  ReservedRun r;
  // One account reply and two close replies. A second account fetch would take the last close
  // reply and bring the request count to four.
  auto transport = std::make_shared<ScriptedTransport>(std::vector<std::optional<HttpReply>>{
      json_reply(200, account_reply(jt::kGeneration)), json_reply(200, enveloped("")), json_reply(200, enveloped(""))});
  SleepLog sleeps;
  ServiceClient client = ServiceClient::from_parts(credentials(), transport, sleeps.fn());
  auto request = jt::control_request(journal::OperationKind::Close, 10, jt::id("run_", 1));
  ASSERT_TRUE(send_journaled_request(client, r.run, request).ok());
  // The same key with the same body is accepted again, unlike the same key with another body, so a
  // resend needs no new operation.
  ASSERT_TRUE(send_journaled_request(client, r.run, request).ok());
  auto sent = transport->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].body, sent[2].body);
  EXPECT_EQ(sent[2].url, sent[1].url);
}


// The generation is kept as text so that a number too large for the field can be put in the reply:
// 4294967296 is 2^32, one past the largest 32-bit value. It cannot be represented, so the halt
// gets the code without a generation, and 0.
TEST(JournaledSendOnARun, ServiceRestoredReplyRecordsItsGenerationOrCodeZero) {
  struct Case {
    std::string generation;
    journal::HaltReason recorded;
  } cases[] = {{"7", {kHaltServiceRestored, 7}}, {"4294967296", {kHaltServiceRestoredWithoutGeneration, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generation);
    ReservedRun r;
    auto transport = std::make_shared<ScriptedTransport>(std::vector<std::optional<HttpReply>>{
        json_reply(200, account_reply(jt::kGeneration)),
        json_reply(409, enveloped("\"error\":{\"code\":\"service_restored\",\"details\":{\"current_generation\":" +
                                  c.generation + "}}"))});
    SleepLog sleeps;
    ServiceClient client = ServiceClient::from_parts(credentials(), transport, sleeps.fn());
    auto request = jt::control_request(journal::OperationKind::Close, 10, jt::id("run_", 1));
    auto result = send_journaled_request(client, r.run, request);
    ASSERT_FALSE(result.ok());
    // The error kind is the same in both cases; only the recorded halt shows whether the
    // generation was usable.
    EXPECT_EQ(result.error().kind, ServiceError::Kind::ServiceRestored);
    EXPECT_EQ(r.run.halt->get(), c.recorded);
    ASSERT_FALSE(send_journaled_request(client, r.run, request).ok());
    EXPECT_EQ(transport->requests().size(), 2u);  // nothing after the halt
  }
}

}  // namespace
}  // namespace kavrin::service
