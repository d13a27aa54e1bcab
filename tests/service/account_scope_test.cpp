/*
 * Checks how an account reply from the service becomes the client's cached scope and recovery
 * generation. Small builders put reply bodies together as raw JSON text, so a case can state
 * totals, ids or times that contradict each other. A scripted transport hands such a body to a
 * ServiceClient, and the tests then look at the two cells in that client: a consistent reply fills
 * both, a refused one leaves both empty. Later lookups are answered from those cells, and the
 * run-folder check compares a stored scope with the client before it sends anything.
 */
#include "service/account_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "journal/service_scope.h"
#include "service_testutil.h"

namespace kavrin::service {
namespace {

using namespace kavrin::service::testing;
using Kind = ServiceError::Kind;

// Nothing here checks the numbers, which lets a case pass -1 or a sum that does not add up. Mind
// the argument order: issued, available, held, consumed, while the text lists issued, consumed,
// held, available. In the valid trial pack 10, 5, 2, 3 the last three add up to the first.
std::string pack(std::string_view id, std::string_view kind, int issued, int available, int held, int consumed,
                 std::string_view activated = "2026-01-01T00:00:00Z", std::string_view expires = "2027-01-01T00:00:00Z") {
  return "{\"pack_id\":\"" + std::string(id) + "\",\"kind\":\"" + std::string(kind) +
         "\",\"issued\":" + std::to_string(issued) + ",\"consumed\":" + std::to_string(consumed) +
         ",\"held\":" + std::to_string(held) + ",\"available\":" + std::to_string(available) +
         ",\"activated_at\":\"" + std::string(activated) + "\",\"expires_at\":\"" + std::string(expires) + "\"}";
}

// The two pack ids differ only in the first character after the prefix, and kHos shares its body
// with kPakA. A case that swaps kHos and kPakA therefore tests the prefix alone.
const std::string kPakA = "pak_0123456789abcdefghjkmnpqrs";
const std::string kPakB = "pak_1123456789abcdefghjkmnpqrs";
const std::string kHos = "hos_0123456789abcdefghjkmnpqrs";

// The totals are arguments and are not summed from `packs`, so a case can make the two disagree.
// The generation is fixed at 7, the value the tests expect to find in the client.
std::string account(std::string_view packs, int available, int held, int consumed, std::string_view hospital = kHos) {
  return enveloped("\"hospital_id\":\"" + std::string(hospital) +
                   "\",\"billing_mode\":\"billable\",\"packs\":[" + std::string(packs) +
                   "],\"available_total\":" + std::to_string(available) + ",\"held_total\":" +
                   std::to_string(held) + ",\"consumed_total\":" + std::to_string(consumed) +
                   ",\"recovery_generation\":7");
}

// `pack_json` with one more member before its closing brace.
std::string with_member(std::string pack_json, const std::string& member) {
  // Relies on the text ending in its closing brace: inserting at size() - 1 puts the comma and the
  // member just before it.
  pack_json.insert(pack_json.size() - 1, "," + member);
  return pack_json;
}

// A pack whose available credits are the largest signed 64-bit value.
std::string overflow_pack(std::string_view id) {
  // pack() takes int, which cannot carry the 64-bit value, so the number is swapped in as text.
  // The search text must match what pack() writes for available 0; if that layout changes, find()
  // returns npos and replace() throws.
  std::string p = pack(id, "paid", 1, 0, 0, 0);
  std::string from = "\"available\":0";
  p.replace(p.find(from), from.size(), "\"available\":9223372036854775807");
  return p;
}

// `accepted` selects which half of the test body runs. The name also becomes part of the test's
// name, so it has to be unique and made of letters, digits or underscores.
struct ConsistencyCase {
  std::string name;
  std::string body;
  bool accepted;
};

class AccountConsistency : public ::testing::TestWithParam<ConsistencyCase> {};

// One scripted reply is enough, because each case makes a single fetch with a new client whose
// cells start out empty.
TEST_P(AccountConsistency, OnlyAConsistentAccountFillsTheCells) {
  auto transport = std::make_shared<ScriptedTransport>(std::vector<std::optional<HttpReply>>{json_reply(200, GetParam().body)});
  SleepLog sleeps;
  ServiceClient client = ServiceClient::from_parts(credentials(), transport, sleeps.fn());
  auto result = fetch_account(client);
  if (GetParam().accepted) {
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(client.account_scope().get(),
              (AccountScope{"https://svc.example/", kHos, protocol::BillingMode::billable}));
    EXPECT_EQ(client.recovery_generation().get(), 7u);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, Kind::Malformed);
    // Both cells are checked after a refusal: filling either one before the whole reply has been
    // validated would leave later lookups with data from a reply that was turned down.
    EXPECT_FALSE(client.account_scope().get().has_value());
    EXPECT_FALSE(client.recovery_generation().get().has_value());
  }
}

std::vector<ConsistencyCase> consistency_cases() {
  // In TwoPacksSummed the totals are 5 + 1 = 6 available, 2 + 0 = 2 held and 3 + 0 = 3 consumed.
  // EqualWholeSeconds differs only in the fraction, .900 against .950, and is still refused. In
  // AvailableSumOverflows, twice 9223372036854775807 wraps to -2 in 64 bits, exactly the stated
  // total, so a sum that wrapped silently would look consistent. A rollover source needs the form
  // of a pack id but may name a pack that is absent from the reply.
  return {
      {"NoPacksAllTotalsZero", account("", 0, 0, 0), true},
      {"TwoPacksSummed", account(pack(kPakA, "trial", 10, 5, 2, 3) + "," + pack(kPakB, "paid", 1, 1, 0, 0), 6, 2, 3), true},
      {"NoPacksNonZeroTotal", account("", 1, 0, 0), false},
      {"AvailableSumDiffers", account(pack(kPakA, "paid", 10, 5, 2, 3), 4, 2, 3), false},
      {"DuplicatePackId", account(pack(kPakA, "paid", 1, 0, 0, 0) + "," + pack(kPakA, "paid", 1, 0, 0, 0), 0, 0, 0), false},
      {"KindWithCapital", account(pack(kPakA, "Paid", 1, 0, 0, 0), 0, 0, 0), false},
      {"KindWithTrailingSpace", account(pack(kPakA, "trial ", 1, 0, 0, 0), 0, 0, 0), false},
      {"NegativeIssued", account(pack(kPakA, "paid", -1, 0, 0, 0), 0, 0, 0), false},
      {"ActivatedEqualsExpires", account(pack(kPakA, "paid", 1, 0, 0, 0, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"), 0, 0, 0), false},
      {"EqualWholeSeconds", account(pack(kPakA, "paid", 1, 0, 0, 0, "2026-01-01T00:00:00.900Z", "2026-01-01T00:00:00.950Z"), 0, 0, 0), false},
      {"PackIdWrongPrefix", account(pack("hos_0123456789abcdefghjkmnpqrs", "paid", 1, 0, 0, 0), 0, 0, 0), false},
      {"HospitalWrongPrefix", account("", 0, 0, 0, kPakA), false},
      {"RolloverSourceNotAPack",
       account(with_member(pack(kPakA, "paid", 1, 0, 0, 0), "\"rollover_source\":\"" + kHos + "\""), 0, 0, 0), false},
      {"RolloverSourceOfAnotherReply",
       account(with_member(pack(kPakA, "paid", 1, 0, 0, 0), "\"rollover_source\":\"" + kPakB + "\""), 0, 0, 0), true},
      {"AvailableSumOverflows",
       enveloped("\"hospital_id\":\"" + kHos + "\",\"billing_mode\":\"billable\",\"packs\":[" +
                 overflow_pack(kPakA) + "," + overflow_pack(kPakB) +
                 "],\"available_total\":-2,\"held_total\":0,\"consumed_total\":0,\"recovery_generation\":7"),
       false},
  };
}

INSTANTIATE_TEST_SUITE_P(Replies, AccountConsistency, ::testing::ValuesIn(consistency_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(AccountScopeCells, FirstLookupFetchesOnceAndLaterOnesUseTheCache) {
  // Two replies are scripted although one should be used. A needless second fetch would then
  // succeed as well, and it is the request count below that exposes it.
  auto transport = std::make_shared<ScriptedTransport>(
      std::vector<std::optional<HttpReply>>{json_reply(200, account("", 0, 0, 0)), json_reply(200, account("", 0, 0, 0))});
  SleepLog sleeps;
  ServiceClient client = ServiceClient::from_parts(credentials(), transport, sleeps.fn());
  ASSERT_TRUE(cached_account(client).ok());
  // Reads the generation that the first lookup stored, so it adds no request of its own.
  auto generation = current_recovery_generation(client);
  ASSERT_TRUE(generation.ok());
  EXPECT_EQ(*generation, 7u);
  ASSERT_TRUE(cached_account(client).ok());
  ASSERT_EQ(transport->requests().size(), 1u);
  EXPECT_EQ(transport->requests()[0].url, "https://svc.example/v1/account");
}

// Gives each test an empty folder named after it. The folder is also removed in SetUp, since a run
// that was aborted earlier may not have reached TearDown.
class RunScopeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("scope-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(RunScopeFolder, MissingScopeOrOtherPortIsMismatchBeforeAnyAccountRequest) {
  auto transport = std::make_shared<ScriptedTransport>(
      std::vector<std::optional<HttpReply>>{json_reply(200, account("", 0, 0, 0))});
  SleepLog sleeps;
  ServiceClient client = ServiceClient::from_parts(credentials("https://svc.example/"), transport, sleeps.fn());
  // The folder exists but no scope has been bound to it yet, and that alone counts as a mismatch.
  auto missing = check_run_scope(client, folder_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, Kind::ScopeMismatch);

  // Scheme, host and hospital are those the client would use; only port 8443 differs from the
  // default one. The port is therefore part of the identity that is compared.
  ASSERT_TRUE(journal::bind_service_scope(folder_, {"https://svc.example:8443/", kHos, "billable"}).ok());
  auto other_port = check_run_scope(client, folder_);
  ASSERT_FALSE(other_port.ok());
  EXPECT_EQ(other_port.error().kind, Kind::ScopeMismatch);
  // The scripted reply is still unused: both refusals came from the folder and the client's own
  // endpoint, without asking for the account.
  EXPECT_TRUE(transport->requests().empty());
}

}  // namespace
}  // namespace kavrin::service
