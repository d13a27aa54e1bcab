// A journaled send whose save is refused: the refusal keeps its journal
// reason, the coder's advice follows that reason, nothing goes out and the
// run folder is left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../journal/journal_testutil.h"
#include "journal/saved_operations.h"
#include "journal/service_scope.h"
#include "platform/faulty_file_system.h"
#include "service/journaled_request.h"
#include "service/user_message.h"
#include "service_testutil.h"

namespace kavrin::service {
namespace {

using namespace kavrin::service::testing;
namespace jt = kavrin::journal::testing;
using storage::JournalError;

// Row "the job data does not match": do not retry, send the job code.
const UserMessage kDoNotRetry{"ข้อมูลงานในเครื่องไม่ตรงกับเซิร์ฟเวอร์",
                              "อย่าลองซ้ำ คัดลอกรหัสงาน แล้วส่งให้ผู้ดูแลระบบ", std::nullopt};
// Row of a failed local write: check the permission to write, then retry.
const UserMessage kCheckAndRetry{"ไม่พบข้อมูลงานเดิมในเครื่อง",
                                 "ตรวจสอบสิทธิ์เขียนไฟล์ของบัญชีผู้ใช้ของคอมพิวเตอร์นี้ แล้วลองใหม่", std::nullopt};

// Account reply carrying the generation the test requests are built with, so a send that got past
// the save would not be stopped by a generation mismatch.
std::string refusal_account_reply() {
  return enveloped("\"hospital_id\":\"hos_0123456789abcdefghjkmnpqrs\",\"billing_mode\":\"billable\",\"packs\":[],"
                   "\"available_total\":0,\"held_total\":0,\"consumed_total\":0,\"recovery_generation\":" +
                   std::to_string(jt::kGeneration));
}

// Runs each refusal on its own reserved run and checks the error kind, the journal reason, both
// texts shown to the user, the absence of requests and the unchanged folder.
TEST(JournaledSendRefusal, KeepsItsReasonAndTheAdviceFollowsIt) {
  struct Case {
    const char* name;
    // Prepares the reserved run with the real file system.
    std::function<void(const journal::RunJournal&)> before;
    journal::SavedRequest request;
    // Makes the first write of the send fail; the other cases use the same file system without a
    // fault.
    bool fail_first_write;
    // The reason decides the advice: Mismatch and Invalid both lead to "do not retry", while
    // SaveFailed leads to checking permissions and retrying.
    JournalError reason;
    std::string reason_text;
    UserMessage message;
  };
  // The valid request. The variants below are copies that differ in one field, so each refusal has
  // a single cause.
  const journal::SavedRequest close = jt::control_request(journal::OperationKind::Close, 10, jt::id("run_", 1));
  journal::SavedRequest other_body = close;
  // Same operation key, other body. A key stands for one set of bytes, so the journal refuses the
  // second body instead of replacing the first.
  other_body.body = jt::body_with(jt::kGeneration, "2");
  journal::SavedRequest malformed_key = close;
  malformed_key.operation_key = "idk_not-an-identifier";
  const auto nothing = [](const journal::RunJournal&) {};
  const std::vector<Case> cases = {
      {"another body under a saved key",
       [&](const journal::RunJournal& run) { ASSERT_TRUE(journal::save_request_locked(run.folder, close)); },
       other_body, false, JournalError::Mismatch, "ข้อมูลงานในเครื่องไม่ตรงกับที่บันทึกไว้", kDoNotRetry},
      {"a run other than the reserved one", nothing,
       jt::control_request(journal::OperationKind::Close, 10, jt::id("run_", 2)), false, JournalError::Mismatch,
       "ข้อมูลงานในเครื่องไม่ตรงกับที่บันทึกไว้", kDoNotRetry},
      {"a malformed key", nothing, malformed_key, false, JournalError::Invalid, "รหัสงานหรือขนาดข้อมูลไม่ถูกต้อง",
       kDoNotRetry},
      {"a write that fails", nothing, close, true, JournalError::SaveFailed,
       "บันทึกข้อมูลงานในเครื่องไม่ได้ จึงยังไม่ได้ส่งคำขอ", kCheckAndRetry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jt::JournalEnv env;
    journal::RunJournal run = env.reserve();
    // Binds the run to the service, hospital and billing mode used by the client, so the scope
    // check cannot be what refuses the send.
    ASSERT_TRUE(journal::bind_service_scope(run.folder, {"https://svc.example/", "hos_0123456789abcdefghjkmnpqrs",
                                                         "billable"}));
    // Preparation comes before the snapshot. Otherwise the request saved by the first case would
    // look like a change made by the refused send.
    c.before(run);
    const auto files_before = jt::snapshot(run.folder);
    // Had the save gone through, the send would have been answered.
    auto transport = std::make_shared<ScriptedTransport>(std::vector<std::optional<HttpReply>>{
        json_reply(200, refusal_account_reply()), json_reply(200, enveloped(""))});
    SleepLog sleeps;
    ServiceClient client = ServiceClient::from_parts(credentials(), transport, sleeps.fn());
    platform::FaultyFileSystem fs;
    // Faults are counted on this new object only, and the setup above did not use it, so call
    // number 1 is the first write of the send itself.
    if (c.fail_first_write) fs.fail_at(platform::FaultyFileSystem::Op::Write, 1);

    auto sent = send_journaled_request(client, run, c.request, fs);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().kind, ServiceError::Kind::Journal) << describe_service_error(sent.error());
    // Compared by name so that a failing case prints a readable reason.
    EXPECT_EQ(storage::journal_error_name(sent.error().journal), storage::journal_error_name(c.reason));
    EXPECT_EQ(service_error_message(sent.error()), c.message);
    EXPECT_EQ(service_error_text(sent.error()), c.reason_text);
    // Empty even of the account fetch: the save comes before any network traffic.
    EXPECT_TRUE(transport->requests().empty());
    // The failed write must not leave a temporary or partial file behind either.
    EXPECT_EQ(jt::snapshot(run.folder), files_before);
    // A refused save concerns this one request. It does not halt the run, so other requests may
    // still be sent.
    EXPECT_FALSE(run.halt->get().has_value());
  }
}

}  // namespace
}  // namespace kavrin::service
