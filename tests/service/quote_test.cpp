// The quote: its exact body, every acceptance rule on both sides of its
// bound, and quote_selection's evidence, account check and refusals.
#include "service/quote.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "evidence/version_tuples.h"
#include "journal/evidence_store_testutil.h"
#include "json/codec.h"
#include "run_flow_testutil.h"
#include "service/account_scope.h"
#include "service/curl_transport.h"
#include "equipment/embedded_catalog.h"

namespace kavrin::service {
namespace {

using namespace testing;
using fake_service::ScriptedReply;
using Kind = ServiceError::Kind;

// The hospital id of the sound quote. HospitalWithoutHosPrefix keeps its length and the characters
// after the prefix, so that row turns on the prefix alone.
constexpr std::string_view kHospital = "hos_0123456789abcdefghjkmnpqrs";

TEST(QuoteBody, CloudReviewBlockAndTwelveAdmissionsIsTheExactBody) {
  // The body names only the api, safeguard and schema versions, with members in alphabetical order
  // and no spaces. Rule, policy and config are not sent, which fits the acceptance rules below: a
  // quote may answer with another rule version.
  const std::string body = quote_request_body(12, evidence::cloud_review());
  EXPECT_EQ(body,
            R"({"capabilities":{"api":"v1","safeguard":"cloud-review-v1","schema":"stage2-evidence-v1"},)"
            R"("eligible_count":12})");
  EXPECT_EQ(body.size(), 109u);
}

// A quote for n admissions under the cloud-review block that passes every
// rule: billable, all affordable.
protocol::Quote sound_quote(std::uint32_t n) {
  // All three counts equal n and the batch limit is 10,000, so a case has to change only the
  // fields its rule looks at.
  protocol::Quote q;
  q.hospital_id = std::string(kHospital);
  q.billing_mode = protocol::BillingMode::billable;
  q.eligible_count = n;
  q.affordable_count = n;
  q.available_total = n;
  q.earliest_expiry = "2027-12-16T21:00:00Z";
  q.versions = evidence::cloud_review();
  q.max_batch_admissions = 10'000;
  return q;
}

// One change to the sound quote and whether the result is still accepted. n is both the number
// asked for and the number the unchanged quote answers.
struct QuoteCase {
  std::string name;
  std::uint32_t n = 12;
  std::function<void(protocol::Quote&)> change;
  bool accepted;
};

std::string outcome(const Result<protocol::Quote, ServiceError>& r) {
  return r.ok() ? "accepted" : std::string(service_error_kind_name(r.error().kind));
}

// Every case scripts a quote, asks for it with a new client and checks both the verdict and what
// the client recorded about the account.
TEST(RequestQuote, EveryRuleOnBothSidesOfItsBound) {
  using protocol::BillingMode;
  // Where two fields depend on each other, both are moved so that one rule is tested:
  // AffordableAboveSelection also raises available_total to 13, or the billable rule would fail
  // too. That rule needs available to cover affordable, so 4 against 5 is refused. Under
  // measurement, 0 available is accepted, but all 12 must be affordable.
  const std::vector<QuoteCase> cases = {
      {"Sound", 12, [](auto&) {}, true},
      {"HospitalWithoutHosPrefix", 12, [](auto& q) { q.hospital_id = "hsp_0123456789abcdefghjkmnpqrs"; }, false},
      {"EligibleOneBelow", 12, [](auto& q) { q.eligible_count = 11; }, false},
      {"EligibleOneAbove", 12, [](auto& q) { q.eligible_count = 13; }, false},
      {"MaxBatchTenThousandForTenThousand", 10'000,
       [](auto& q) { q.affordable_count = q.eligible_count; }, true},
      {"MaxBatchTenThousandAndOne", 12, [](auto& q) { q.max_batch_admissions = 10'001; }, false},
      {"MaxBatchEqualToSelection", 12, [](auto& q) { q.max_batch_admissions = 12; }, true},
      {"MaxBatchBelowSelection", 12, [](auto& q) { q.max_batch_admissions = 11; }, false},
      {"AffordableAboveSelection", 12, [](auto& q) { q.affordable_count = 13; q.available_total = 13; }, false},
      {"AffordableBelowSelection", 12, [](auto& q) { q.affordable_count = 5; q.available_total = 5; }, true},
      {"AvailableNegative", 12, [](auto& q) { q.affordable_count = 0; q.available_total = -1; }, false},
      {"BillableAvailableOneBelowAffordable", 12, [](auto& q) { q.affordable_count = 5; q.available_total = 4; },
       false},
      {"MeasurementAllAffordableWithNothingAvailable", 12,
       [](auto& q) { q.billing_mode = BillingMode::measurement; q.available_total = 0; }, true},
      {"MeasurementOneNotAffordable", 12,
       [](auto& q) { q.billing_mode = BillingMode::measurement; q.affordable_count = 11; }, false},
      {"OtherRuleVersion", 12, [](auto& q) { q.versions.rule = "rules-6.3.1"; }, true},
      {"OtherApi", 12, [](auto& q) { q.versions.api = "v2"; }, false},
      {"OtherSchema", 12, [](auto& q) { q.versions.schema = "stage2-evidence-v2"; }, false},
      {"OtherSafeguard", 12, [](auto& q) { q.versions.safeguard = "local-v1"; }, false},
      {"PolicyOf64Bytes", 12, [](auto& q) { q.versions.policy = std::string(64, 'p'); }, true},
      {"PolicyOf65Bytes", 12, [](auto& q) { q.versions.policy = std::string(65, 'p'); }, false},
      {"ConfigWithSlash", 12, [](auto& q) { q.versions.config = "cfg/1"; }, false},
      {"NoEarliestExpiry", 12, [](auto& q) { q.earliest_expiry.reset(); }, true},
      {"EarliestExpiryWithOffset", 12, [](auto& q) { q.earliest_expiry = "2027-12-17T04:00:00+07:00"; }, true},
      {"EarliestExpiryDateOnly", 12, [](auto& q) { q.earliest_expiry = "2027-12-16"; }, false},
  };
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  for (const QuoteCase& c : cases) {
    protocol::Quote q = sound_quote(c.n);
    c.change(q);
    flow.fake().script("POST", "/v1/quote", ScriptedReply::json(200, json::to_compact(q)));
    // An accepted quote records its account on the client. With a shared client, the scope left by
    // an accepted case would still be there when a refused case checks that none was recorded.
    const ServiceClient client = [&] {
      auto fresh = create_test_client(credentials(flow.fake().base_url()), {});
      return std::move(fresh).value();
    }();
    auto result = request_quote(client, c.n, evidence::cloud_review());
    EXPECT_EQ(outcome(result), c.accepted ? "accepted" : "Malformed") << c.name;
    if (c.accepted) {
      // The quote must come back unchanged, with every field the case set, and not adjusted to fit
      // a rule.
      EXPECT_EQ(*result, q) << c.name;
      ASSERT_TRUE(client.account_scope().get()) << c.name;
      EXPECT_EQ(client.account_scope().get()->hospital_id, q.hospital_id) << c.name;
      EXPECT_EQ(client.account_scope().get()->billing_mode, q.billing_mode) << c.name;
    } else {
      // A refused quote records nothing.
      EXPECT_FALSE(client.account_scope().get()) << c.name;
    }
  }
  const auto log = flow.fake().request_log();
  // One logged request for each case: a refused quote is not asked for a second time.
  ASSERT_EQ(log.size(), cases.size());
  EXPECT_EQ(log[0].body, quote_request_body(12, evidence::cloud_review()));
}

// The versions asked for are checked on this side first. The refusal is a journal Invalid error
// rather than Malformed, the kind used for a bad reply, and the fake sees no request.
TEST(RequestQuote, VersionsThatAreNotWellFormedAreRefusedBeforeSending) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  records::Versions asked = evidence::cloud_review();
  asked.api = "";
  auto result = request_quote(flow.client(), 1, asked);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), ServiceError::from_journal(storage::JournalError::Invalid));
  EXPECT_TRUE(flow.requests().empty());
}

// Follows one selection from request to bindings: the quote is asked for under the cloud-review
// versions, but the evidence ends up bound to the versions the service answered with.
TEST(QuoteSelection, PreparesUnderTheServicesVersionsAndReadsTheAccount) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  auto selection = flow.quote(admissions({"A1", "A2", "A3"}));
  ASSERT_TRUE(selection.ok()) << describe_service_error(selection.error());
  // The order matters: the account is read after the quote, so that the two can be compared.
  EXPECT_EQ(flow.requests(), (std::vector<std::string>{"POST /v1/quote", "GET /v1/account"}));
  EXPECT_EQ(flow.fake().request_log()[0].body, quote_request_body(3, evidence::cloud_review()));
  // The fake names its own rule version: the evidence is made again under it.
  EXPECT_EQ(selection->quote.versions.rule, "rules-6.3.1");
  ASSERT_EQ(selection->evidence.size(), 3u);
  for (const auto& [an, prepared] : selection->evidence) {
    ASSERT_TRUE(prepared.binding) << an;
    // Compares the whole version block, not just the rule. Evidence still bound to the versions
    // first asked for would differ from the quote here.
    EXPECT_EQ(prepared.binding->versions, selection->quote.versions) << an;
  }
  EXPECT_EQ(selection->recovery_generation, 1u);
  EXPECT_EQ(selection->pin, equipment::embedded_catalog_pin());
}

TEST(QuoteSelection, NoUsableEvidenceIsNothingToSendAndSendsNothing) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  // A grouper that fails on each record, so that no admission can yield evidence.
  auto no_grouping = [](const records::Record&) -> Result<grouper::GroupOutcome, std::string> {
    return Err{std::string("no grouping")};
  };
  // An empty selection and one whose admissions all fail end alike: NothingToSend, with neither a
  // quote nor an account request.
  for (const auto& records : {std::vector<records::Record>{}, admissions({"A1", "A2"})}) {
    auto selection = quote_selection(flow.client(), records, no_grouping, journal::testing::ladder_codes(),
                                     equipment::embedded_catalog_pin());
    ASSERT_FALSE(selection.ok());
    EXPECT_EQ(selection.error().kind, Kind::NothingToSend);
  }
  EXPECT_TRUE(flow.fake().request_log().empty());
}

// The quote and the account must name the same hospital and billing mode. Each row breaks one of
// the two and keeps the other.
TEST(QuoteSelection, AccountOfAnotherHospitalOrBillingModeIsMalformed) {
  struct Case {
    std::string name;
    bool same_hospital;
    protocol::BillingMode mode;
  };
  const std::vector<Case> cases = {
      {"AnotherHospital", false, protocol::BillingMode::billable},
      {"AnotherBillingMode", true, protocol::BillingMode::measurement},
  };
  for (const Case& c : cases) {
    ServiceFlow flow;
    ASSERT_TRUE(flow.ready());
    // The fake's account is billable under a hospital of its own choosing.
    auto account = fetch_account(flow.client());
    ASSERT_TRUE(account.ok()) << c.name;
    protocol::Quote q = sound_quote(2);
    // Without this line the quote keeps kHospital, which is not the fake's hospital. With it, the
    // billing mode is the only difference left.
    if (c.same_hospital) q.hospital_id = account->hospital_id;
    q.billing_mode = c.mode;
    flow.fake().script("POST", "/v1/quote", ScriptedReply::json(200, json::to_compact(q)));
    auto selection = flow.quote(admissions({"A1", "A2"}));
    ASSERT_FALSE(selection.ok()) << c.name;
    EXPECT_EQ(selection.error().kind, Kind::Malformed) << c.name;
    // Malformed is also how a bad quote is refused. That the last request is the account read
    // shows the quote itself was accepted and the comparison failed.
    EXPECT_EQ(flow.requests().back(), "GET /v1/account") << c.name;
  }
}

}  // namespace
}  // namespace kavrin::service
