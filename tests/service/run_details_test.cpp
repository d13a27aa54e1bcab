// Run details: the consistency rules of the service's account of a run, and
// the lease times of a renewal or resume against run.meta.
#include "service/run_details.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "journal/journal_testutil.h"
#include "journal/run_metadata.h"
#include "json/codec.h"
#include "run_flow_testutil.h"

namespace kavrin::service {
namespace {

using namespace testing;
using fake_service::ScriptedReply;
using journal::testing::id;
using protocol::BillingMode;
using protocol::CreditState;
using Kind = ServiceError::Kind;

// Used both as the id asked for and as the id in the sound reply, since a reply about another run
// is refused.
const std::string kRun = id("run_", 1);

// A billable run of three reserved analyses, created 2026-12-16T21:00:00Z,
// ending exactly seven days later.
protocol::RunDetails sound_details() {
  // The analyses keep their default state, and all three count as held, which is why held_credits
  // equals reserved_credits. Each slot has its own job id, because a job shared by two analyses is
  // refused.
  protocol::RunDetails d;
  d.run_id = kRun;
  d.state = protocol::RunState::active;
  d.billing_mode = BillingMode::billable;
  d.versions = journal::testing::versions();
  d.created_at = "2026-12-16T21:00:00Z";
  d.lease_until = "2026-12-16T22:00:00Z";
  d.absolute_until = "2026-12-23T21:00:00Z";
  d.reserved_credits = 3;
  d.held_credits = 3;
  for (std::uint64_t n = 1; n <= 3; ++n) {
    protocol::RunAnalysis a;
    a.analysis_id = id("anl_", n);
    a.client_ref = id("ref_", n);
    a.slots.push_back(protocol::RunSlot{protocol::SlotKind::base, 0, protocol::SlotState::running, 0, id("job_", n),
                                        1, 0});
    d.analyses.push_back(a);
  }
  return d;
}

// Gives one analysis of each state and sets the debited flag along with the debited state, as the
// two must agree. held_credits stays at 3, though only one analysis is still reserved, so a
// billable case has to lower it to 1 to be sound.
void set_states(protocol::RunDetails& d) {
  d.analyses[0].state = CreditState::reserved;
  d.analyses[1].state = CreditState::debited;
  d.analyses[1].debited = true;
  d.analyses[2].state = CreditState::released;
}

// Clears the credit counts only. The case itself must say why the run is free, through its billing
// mode or the complimentary flag.
void make_free(protocol::RunDetails& d) {
  d.reserved_credits = 0;
  d.held_credits = 0;
}

// Each case changes a sound account and states whether the result may still be accepted. Where a
// rule has a bound, cases sit on it and one step beyond, so a comparison that is off by one fails
// by name.
TEST(FetchRunDetails, ConsistencyRulesOnBothSidesOfTheirBounds) {
  struct Case {
    std::string name;
    std::function<void(protocol::RunDetails&)> change;
    bool accepted;
  };
  // Seven days from creation is 2026-12-23T21:00:00Z. Billable and measurement runs must end
  // exactly then, while a complimentary run may end earlier but not a second later. Times are
  // compared as instants: 04:00 on the 24th at +07:00 is 21:00 UTC on the 23rd. The lease must end
  // after creation and may end together with the run.
  const std::vector<Case> cases = {
      {"Sound", [](auto&) {}, true},
      {"SevenDaysLessOneSecond", [](auto& d) { d.absolute_until = "2026-12-23T20:59:59Z"; }, false},
      {"SevenDaysAndOneSecond", [](auto& d) { d.absolute_until = "2026-12-23T21:00:01Z"; }, false},
      {"MeasurementNeedsSevenDaysToo",
       [](auto& d) { d.billing_mode = BillingMode::measurement; make_free(d); d.absolute_until = "2026-12-16T22:00:00Z"; },
       false},
      {"ComplimentaryOfAnHour",
       [](auto& d) { d.complimentary = true; make_free(d); d.absolute_until = "2026-12-16T22:00:00Z"; }, true},
      {"ComplimentaryOfSevenDaysAndOneSecond",
       [](auto& d) { d.complimentary = true; make_free(d); d.absolute_until = "2026-12-23T21:00:01Z"; }, false},
      {"OffsetTimeNamingTheSameInstant", [](auto& d) { d.absolute_until = "2026-12-24T04:00:00+07:00"; }, true},
      {"CreatedAtEqualToLease", [](auto& d) { d.lease_until = d.created_at; }, false},
      {"LeaseEqualToAbsoluteEnd", [](auto& d) { d.lease_until = d.absolute_until; }, true},
      {"ThreeStatesBillableHoldOne", [](auto& d) { set_states(d); d.held_credits = 1; }, true},
      {"ThreeStatesBillableHoldingThree", [](auto& d) { set_states(d); }, false},
      {"ThreeStatesFreeHoldNone",
       [](auto& d) { set_states(d); d.analyses[1].debited = false; d.analyses[1].state = CreditState::released;
                     // Analysis 0 is still reserved here, yet nothing is held: a free run reserves
                     // analyses without holding credits for them.
                     d.billing_mode = BillingMode::measurement; make_free(d); },
       true},
      {"FreeRunHoldingOne",
       [](auto& d) { set_states(d); d.analyses[1].debited = false; d.analyses[1].state = CreditState::released;
                     // The held credit is set after make_free, which would otherwise clear it
                     // again and leave the sound case above.
                     d.billing_mode = BillingMode::measurement; make_free(d); d.held_credits = 1; },
       false},
      // A free run debits nothing, so an analysis in state debited breaks it.
      {"FreeRunWithADebitedAnalysis",
       [](auto& d) { set_states(d); d.billing_mode = BillingMode::measurement; make_free(d); }, false},
      {"RefundWithDebitInABillableRun",
       [](auto& d) { set_states(d); d.held_credits = 1; d.analyses[1].refund_state = protocol::RefundState::refund_pending; },
       true},
      {"RefundWithDebitInAMeasurementRun",
       [](auto& d) { d.billing_mode = BillingMode::measurement; make_free(d); d.analyses[0].state = CreditState::debited;
                     // The same debit and pending refund that the case before accepts in a
                     // billable run, so only the billing mode can explain the refusal.
                     d.analyses[0].debited = true; d.analyses[0].refund_state = protocol::RefundState::refund_pending; },
       false},
      {"CreditsOneShort", [](auto& d) { d.reserved_credits = 2; }, false},
      {"AnotherRun", [](auto& d) { d.run_id = id("run_", 2); }, false},
      {"NoAnalyses", [](auto& d) { d.analyses.clear(); d.reserved_credits = d.held_credits = 0; }, false},
      {"DebitedButReserved", [](auto& d) { d.analyses[0].debited = true; }, false},
      {"AuxiliaryIndexOne", [](auto& d) { d.analyses[0].slots[0].kind = protocol::SlotKind::auxiliary;
                                          d.analyses[0].slots[0].index = 1; }, false},
      {"OneJobInTwoAnalyses", [](auto& d) { d.analyses[1].slots[0].job_id = d.analyses[0].slots[0].job_id; }, false},
      {"VersionMemberWithSlash", [](auto& d) { d.versions.config = "a/b"; }, false},
  };
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  for (const Case& c : cases) {
    protocol::RunDetails d = sound_details();
    c.change(d);
    // The account is scripted with status 200 and in the protocol's own encoding, so a refusal
    // comes from the consistency rules and not from transport or parsing.
    flow.fake().script("GET", "/v1/runs/*", ScriptedReply::json(200, json::to_compact(d)));
    auto details = fetch_run_details(flow.client(), kRun);
    if (c.accepted) {
      ASSERT_TRUE(details.ok()) << c.name << ": " << describe_service_error(details.error());
      // Compares the complete account, so a member lost or altered while decoding is caught too.
      EXPECT_EQ(*details, d) << c.name;
    } else {
      ASSERT_FALSE(details.ok()) << c.name;
      EXPECT_EQ(details.error(), ServiceError::of(Kind::Malformed)) << c.name;
    }
  }
  // One request per case: a malformed account is refused at once and not fetched again.
  EXPECT_EQ(flow.count("GET /v1/runs/" + kRun), cases.size());
}

TEST(FetchRunDetails, IdentifierThatIsNoRunIdIsRefusedBeforeSending) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  std::string upper = kRun;
  // Index 5 is the second character after the "run_" prefix, so the prefix stays intact and only
  // the capital letter is wrong.
  upper[5] = 'A';
  // The other two are an id cut to 29 characters and one with path segments, which would lead the
  // request to another route if it were pasted into the path.
  for (const std::string& bad : {upper, kRun.substr(0, 29), std::string("run_../account")}) {
    auto details = fetch_run_details(flow.client(), bad);
    ASSERT_FALSE(details.ok()) << bad;
    EXPECT_EQ(details.error(), ServiceError::of(Kind::Malformed)) << bad;
  }
  // Creating the flow sends nothing either, so an empty log shows that all three were stopped
  // before the transport.
  EXPECT_TRUE(flow.requests().empty());
}

// The end of the run in a reply must be the instant stored in run.meta, and the lease must end
// after creation and no later than that end. A run without a reservation has no stored end to
// compare with, so even a well-formed lease is refused for it.
TEST(CheckLeaseReply, LeaseTimesAgainstRunMeta) {
  using journal::testing::kCreatedAt;  // 2023-11-14T22:13:20Z
  journal::testing::JournalEnv env;
  const journal::RunJournal reserved = env.reserve(1);  // ends kCreatedAt + 604,800
  const journal::RunJournal unreserved = env.create(2);
  const std::string run = id("run_", 1);
  struct Case {
    std::string name;
    const journal::RunJournal* folder;
    protocol::LeaseUpdated lease;
    // Either "ok" or the name of the error kind, so one string comparison covers both results.
    std::string outcome;
  };
  // Creation is 2023-11-14T22:13:20Z and 604,800 seconds are seven days, so the stored end is
  // 2023-11-21T22:13:20Z. The offset case names the same instants: 06:13:20 on the 15th at +07:00
  // is 23:13:20 UTC on the 14th.
  const std::vector<Case> cases = {
      {"Sound", &reserved, {run, "2023-11-14T23:13:20Z", "2023-11-21T22:13:20Z", false}, "ok"},
      {"OffsetNamingTheSameInstants", &reserved, {run, "2023-11-15T06:13:20+07:00", "2023-11-22T05:13:20+07:00", true},
       "ok"},
      {"LeaseEqualToAbsoluteEnd", &reserved, {run, "2023-11-21T22:13:20Z", "2023-11-21T22:13:20Z", false}, "ok"},
      {"AbsoluteEndOneSecondLater", &reserved, {run, "2023-11-14T23:13:20Z", "2023-11-21T22:13:21Z", false},
       "Malformed"},
      {"LeaseAfterAbsoluteEnd", &reserved, {run, "2023-11-21T22:13:21Z", "2023-11-21T22:13:20Z", false}, "Malformed"},
      {"LeaseEqualToCreation", &reserved, {run, "2023-11-14T22:13:20Z", "2023-11-21T22:13:20Z", false}, "Malformed"},
      {"AnotherRun", &reserved, {id("run_", 2), "2023-11-14T23:13:20Z", "2023-11-21T22:13:20Z", false}, "Malformed"},
      {"NotRfc3339", &reserved, {run, "2023-11-14 23:13:20", "2023-11-21T22:13:20Z", false}, "Malformed"},
      {"RunNotReservedYet", &unreserved, {run, "2023-11-14T23:13:20Z", "2023-11-21T22:13:20Z", false}, "Malformed"},
  };
  // Confirms the end the table was written for; if the fixture used another, the cases would fail
  // for a misleading reason.
  ASSERT_EQ(*journal::read_run_metadata(reserved.folder)->absolute_until, kCreatedAt + 604'800);
  for (const Case& c : cases) {
    auto checked = check_lease_reply(c.folder->folder, c.lease);
    EXPECT_EQ(checked.ok() ? "ok" : std::string(service_error_kind_name(checked.error().kind)), c.outcome) << c.name;
    // The overload for a resume must give the same verdict. Its list of analyses is empty and the
    // sound cases still pass, so this check covers the lease alone.
    protocol::ResumedRun resumed{c.lease, {}};
    EXPECT_EQ(check_lease_reply(c.folder->folder, resumed).ok(), checked.ok()) << c.name;
  }
  // The lease is the sound one and only the folder does not exist, so the error is the journal's
  // NotFound and not a malformed reply.
  auto missing = check_lease_reply(env.journal_dir() / id("idk_", 9), cases[0].lease);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ServiceError::from_journal(storage::JournalError::NotFound));
}

}  // namespace
}  // namespace kavrin::service
