// The acceptance rules of the replies: what a reply must say, beyond its
// types, to be believed, against what was sent, the run's metadata or the
// journaled request. Each table starts from a reply that is accepted and
// changes one thing.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "equipment/embedded_catalog.h"
#include "journal/timestamp.h"
#include "json/codec.h"
#include "protocol/account_replies.h"
#include "protocol/control_replies.h"
#include "protocol/downloaded_result.h"
#include "protocol/equipment_reply.h"
#include "protocol/job_replies.h"
#include "protocol/run_replies.h"
#include "service_testutil.h"

namespace kavrin::protocol {
namespace {

using namespace testing;

// One row of a table: a JSON reply and the verdict its rules should give. Rows are usually a plain
// document passed through with() or without(), which replace or drop a field, so a refusal points
// at the field named by the row. The name is what a failure message shows.
struct Case {
  std::string name;
  std::string doc;
  bool accepted;
};

// Reads every case's document (it must read) and holds it against `accept`.
template <class T>
void expect_verdicts(const std::vector<Case>& cases, const std::function<bool(const T&)>& accept) {
  // Callers name T explicitly because it cannot be deduced from a lambda passed as a
  // std::function. The lambda carries what the reply is judged against, so the same loop serves
  // replies whose accept() takes different arguments.
  for (const Case& c : cases) {
    auto r = T::from_value(tree(c.doc));
    // A document that does not read would say nothing about the acceptance rules, so it counts as
    // a failure even where a refusal is expected. ASSERT returns from this helper alone: the
    // remaining rows are skipped, but the calling test goes on.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().to_string();
    // EXPECT rather than ASSERT, so one wrong verdict does not hide those of the rows after it.
    EXPECT_EQ(accept(*r), c.accepted) << c.name;
  }
}

// The versions put into the saved requests below, so that a reply's versions can be compared with
// what was sent. The parse result is dereferenced unchecked, so the constant has to stay readable
// as a Versions record.
records::Versions service_versions() {
  return *json::from_text<records::Versions>(kServiceVersions);
}

// Turns a timestamp into the whole seconds that RunMeta stores. The result is dereferenced without
// a check, so pass well-formed timestamps with a zone and not text meant to be refused.
std::int64_t seconds(std::string_view text) { return *journal::parse_timestamp_seconds(text); }

// --- Quote and account --------------------------------------------------------

TEST(QuoteAcceptance, AgainstTheRequestAndTheAccount) {
  const std::string q = quote_doc();
  // In measurement mode a total of 0 does not limit what is affordable, but the affordable count
  // must cover every admission: the same document with 2 affordable out of 3 is refused below.
  const std::string measurement = with(with(q, "billing_mode", R"("measurement")"), "available_total", "0");
  // A well-formed set of versions whose api is v2 while v1 was asked for, so the refusal comes
  // from the comparison with the request and not from the form of the values.
  const std::string other_api = R"({"api":"v2","schema":"stage2-evidence-v1","config":"analysis-config-v1",)"
                                R"("rule":"analysis-cloud-v1","safeguard":"cloud-review-v1","policy":"meter-v1"})";
  // Api, schema and safeguard match what was asked. The space in the config value is what makes
  // this set malformed, which shows that versions outside the request are checked for form too.
  const std::string spaced = R"({"api":"v1","schema":"stage2-evidence-v1","config":"analysis config",)"
                             R"("rule":"analysis-cloud-v1","safeguard":"cloud-review-v1","policy":"meter-v1"})";
  // The rows are judged for 3 admissions. The batch limit must reach that number, so 2 is refused
  // and 3 accepted, and 10001 is over its upper bound. A billable total must cover the affordable
  // count: 2 credits for 2 affordable admissions pass, although 3 were asked for.
  const std::vector<Case> cases = {
      {"Plain", q, true},
      {"HospitalNotAnIdentifier", with(q, "hospital_id", R"("hospital-1")"), false},
      {"EligibleCountDiffers", with(q, "eligible_count", "4"), false},
      {"BatchLimitAboveTenThousand", with(q, "max_batch_admissions", "10001"), false},
      {"BatchLimitBelowTheAdmissions", with(q, "max_batch_admissions", "2"), false},
      {"BatchLimitEqualToTheAdmissions", with(q, "max_batch_admissions", "3"), true},
      {"MoreAffordableThanAsked", with(q, "affordable_count", "4"), false},
      {"NegativeTotal", with(with(q, "available_total", "-1"), "affordable_count", "0"), false},
      {"BillableTotalShortOfAffordable", with(q, "available_total", "2"), false},
      {"BillableFewerAffordable", with(with(q, "available_total", "2"), "affordable_count", "2"), true},
      {"MeasurementEveryAdmission", measurement, true},
      {"MeasurementNotEveryAdmission", with(measurement, "affordable_count", "2"), false},
      {"OtherApi", with(q, "versions", other_api), false},
      {"VersionsNotWellFormed", with(q, "versions", spaced), false},
      {"ExpiryNotATime", with(q, "earliest_expiry", R"("next week")"), false},
      {"NoExpiry", without(q, "earliest_expiry"), true},
  };
  const QuoteCapabilities asked{"v1", "stage2-evidence-v1", "cloud-review-v1"};
  // With no billing mode given, billable and measurement quotes can both pass, which lets one
  // table cover the two modes.
  expect_verdicts<Quote>(cases, [&](const Quote& r) { return r.accept(3, asked, std::nullopt); });

  auto plain = *Quote::from_value(tree(q));
  // Once a mode is given, the quote must be in that mode: the same reply passes as billable and
  // fails as measurement, with nothing else changed.
  EXPECT_TRUE(plain.accept(3, asked, BillingMode::billable));
  EXPECT_FALSE(plain.accept(3, asked, BillingMode::measurement));
}

TEST(AccountAcceptance, PacksAddUpToTheTotals) {
  const std::string a = account_doc();
  const std::string pack2 = with(pack_doc(2), "kind", R"("trial")");
  // The three totals are replaced together with the packs because each is checked against the sum
  // over all packs. Leaving one at its one-pack value would make this document fail for its
  // totals.
  const std::string two = with(with(with(with(a, "packs", "[" + pack_doc(1) + "," + pack2 + "]"), "available_total", "10"),
                                     "held_total", "4"),
                                "consumed_total", "6");
  // Two packs of this size overflow a signed 64-bit sum. Wrapped around, 2 * (2^63 - 1) becomes
  // -2, which is the available_total that the SumOverflows row claims, so an addition that wrapped
  // would take that total for a match.
  const std::string huge = with(pack_doc(1), "available", std::to_string(std::numeric_limits<std::int64_t>::max()));
  // Swaps the pack list and leaves the account's totals alone. A pack passed here should therefore
  // keep the available, held and consumed amounts of pack_doc(1), or the totals would decide the
  // verdict instead of the changed field.
  auto packs = [&](const std::string& p) { return with(a, "packs", "[" + p + "]"); };
  // An empty list is a valid account as long as the totals are 0. Times are compared as instants:
  // 07:00 at +07:00 is midnight UTC, and a pack activated at the very moment it expires is
  // refused. A rollover source must have the form of a pack identifier, but need not be one of the
  // packs listed.
  const std::vector<Case> cases = {
      {"Plain", a, true},
      {"NoPacksAndZeroTotals",
       with(with(with(with(a, "packs", "[]"), "available_total", "0"), "held_total", "0"), "consumed_total", "0"), true},
      {"TwoPacks", two, true},
      {"SamePackTwice", with(two, "packs", "[" + pack_doc(1) + "," + pack_doc(1) + "]"), false},
      {"TotalsDiffer", with(a, "held_total", "3"), false},
      {"KindGift", packs(with(pack_doc(1), "kind", R"("gift")")), false},
      {"NegativeIssued", packs(with(pack_doc(1), "issued", "-1")), false},
      {"PackNotAnIdentifier", packs(with(pack_doc(1), "pack_id", R"("pak_1")")), false},
      {"RolloverFromAPack", packs(with(pack_doc(1), "rollover_source", "\"" + id("pak_", 9) + "\"")), true},
      {"RolloverNotAPack", packs(with(pack_doc(1), "rollover_source", "\"" + id("ref_", 9) + "\"")), false},
      {"ActivatedWhenItExpires", packs(with(pack_doc(1), "activated_at", R"("2027-01-01T07:00:00+07:00")")), false},
      {"ExpiryNotATime", packs(with(pack_doc(1), "expires_at", R"("2027-01-01")")), false},
      {"SumOverflows", with(with(a, "packs", "[" + huge + "," + with(huge, "pack_id", "\"" + id("pak_", 2) + "\"") + "]"),
                            "available_total", "-2"),
       false},
  };
  expect_verdicts<Account>(cases, [](const Account& r) { return r.accept(std::nullopt); });
}

// --- Reservation and run details ----------------------------------------------

journal::ReservationBody reservation(bool restart) {
  journal::ReservationBody body;
  body.creation_key = id("idk_", 1);
  body.client_refs = {id("ref_", 1), id("ref_", 2)};
  body.versions = service_versions();
  // This field is the sole difference between the two bodies, and it decides whether the reply
  // must be complimentary. The identifier itself is arbitrary, as no row below compares it with
  // the reply.
  if (restart) body.restart_from = id("run_", 7);
  return body;
}

// Builds one analysis entry whose reference, analysis and pack all carry the number n, so entries
// with different numbers share no identifier. The state goes in as given, which lets rows pair it
// with a pack or the lack of one.
std::string entry(std::uint64_t n, std::string_view state, bool pack) {
  std::string e = R"({"client_ref":")" + id("ref_", n) + R"(","analysis_id":")" + id("anl_", n) + R"(","state":")" +
                  std::string(state) + "\"";
  // Without a pack the field is left out altogether, not written as null.
  if (pack) e += R"(,"pack_id":")" + id("pak_", n) + "\"";
  return e + "}";
}

TEST(ReservationAcceptance, AgainstTheSavedReservation) {
  const std::string r = reserved_run_doc();
  auto entries = [&](const std::string& doc, const std::string& list) { return with(doc, "analyses", "[" + list + "]"); };
  // A measurement run reserves no credits, so the mode and the credit count have to change
  // together. Its entries must then name no pack, while an ordinary run's reserved entry must name
  // one.
  const std::string measurement = with(with(r, "billing_mode", R"("measurement")"), "reserved_credits", "0");
  // The entries must cover the two saved references exactly once each, in a run costing one credit
  // per reference, here 2. The lease may end together with the run but not later: 07:00 at +07:00
  // equals the absolute end at midnight UTC and passes, one second past midnight fails.
  const std::vector<Case> ordinary = {
      {"Plain", r, true},
      {"Replayed", with(r, "idempotent_replay", "true"), true},
      {"ReservedWithoutAPack", entries(r, entry(1, "reserved", false) + "," + entry(2, "debited", false)), false},
      {"MeasurementWithoutPacks", entries(measurement, entry(1, "reserved", false) + "," + entry(2, "released", false)),
       true},
      {"PackInAMeasurementRun", entries(measurement, entry(1, "debited", true) + "," + entry(2, "debited", false)),
       false},
      {"ReferenceNotSent", entries(r, entry(1, "debited", true) + "," + entry(3, "debited", false)), false},
      {"ReferenceTwice", entries(r, entry(1, "debited", true) + "," + entry(1, "debited", false)), false},
      {"OneEntryForTwoReferences", entries(r, entry(1, "debited", true)), false},
      {"ComplimentaryWithoutRestart", with(with(r, "complimentary", "true"), "reserved_credits", "0"), false},
      {"CreditsNegative", with(r, "reserved_credits", "-1"), false},
      {"CreditsNotOnePerReference", with(r, "reserved_credits", "1"), false},
      {"OtherVersions", with(r, "versions", R"(["v1","s","c","r","g","meter-v1"])"), false},
      {"PolicyVersionDiffers", with(r, "policy_version", R"("meter-v2")"), false},
      {"RunNotAnIdentifier", with(r, "run_id", R"("run_x")"), false},
      {"LeaseEqualToAbsoluteEnd", with(r, "lease_until", R"("2026-01-08T07:00:00+07:00")"), true},
      {"LeaseAfterAbsoluteEnd", with(r, "lease_until", R"("2026-01-08T00:00:01Z")"), false},
      {"AbsoluteEndNotATime", with(r, "absolute_until", R"("soon")"), false},
  };
  const journal::ReservationBody plain_body = reservation(false);
  expect_verdicts<ReservedRun>(ordinary, [&](const ReservedRun& run) { return run.accept(plain_body); });

  // A restarted run is free of charge, so it is complimentary with 0 credits. Its analyses may be
  // reserved without a pack, which an ordinary billable run does not allow, but may be neither
  // debited nor tied to a pack.
  const std::string restart = with(with(r, "complimentary", "true"), "reserved_credits", "0");
  const std::vector<Case> restarts = {
      {"ComplimentaryReserved", entries(restart, entry(1, "reserved", false) + "," + entry(2, "released", false)), true},
      {"ComplimentaryDebited", entries(restart, entry(1, "reserved", false) + "," + entry(2, "debited", false)), false},
      {"ComplimentaryWithAPack", entries(restart, entry(1, "reserved", true) + "," + entry(2, "reserved", false)),
       false},
      {"RestartNotComplimentary", r, false},
  };
  // The link between restart and complimentary holds both ways: the plain reply accepted above is
  // refused for this body, just as a complimentary reply is refused for a body without
  // restart_from.
  const journal::ReservationBody restart_body = reservation(true);
  expect_verdicts<ReservedRun>(restarts, [&](const ReservedRun& run) { return run.accept(restart_body); });
}

// Replaces the list and both credit counts at once. The caller has to supply matching counts,
// since nothing is counted here: an ordinary run needs one reserved credit per analysis, and a
// debited analysis is no longer held. One debited analysis thus takes 1 and 0.
std::string details_with(const std::string& list, std::size_t reserved_credits, std::size_t held) {
  return with(with(with(run_details_doc(), "analyses", "[" + list + "]"), "reserved_credits",
                   std::to_string(reserved_credits)),
              "held_credits", std::to_string(held));
}

std::string debited(std::uint64_t n, const std::string& slots = "") { return run_analysis_doc(n, "debited", true, slots); }

// A reply of `n` debited analyses, built as a record (a text of 10,000
// analyses would only slow the test down).
RunDetails many_debited(std::size_t n) {
  RunDetails r = *RunDetails::from_value(tree(details_with(debited(1), 1, 0)));
  // This has to be a copy. The next call replaces the elements of the same vector, and
  // std::vector::assign may not be given a reference to one of its own elements.
  const RunAnalysis first = r.analyses.front();
  // The copied analysis was built without slots, so repeating it does not repeat a job, which
  // would be refused by itself.
  r.analyses.assign(n, first);
  // Fresh identifiers keep the uniqueness rules out of the verdict, leaving the size of the run to
  // decide it. Numbers start at 1, as in the documents.
  for (std::size_t i = 0; i < n; ++i) {
    r.analyses[i].analysis_id = id("anl_", i + 1);
    r.analyses[i].client_ref = id("ref_", i + 1);
  }
  // An ordinary run needs one credit per analysis, so the count follows n. The held credits stay
  // at the 0 set above, because all n analyses are debited.
  r.reserved_credits = static_cast<std::uint32_t>(n);
  return r;
}

TEST(RunDetailsAcceptance, ForTheRunAskedAbout) {
  const std::string d = run_details_doc();
  // Both credit counts are 0 although its single analysis is reserved: a complimentary run holds
  // no credits for its reserved analyses.
  const std::string complimentary =
      with(with(with(with(d, "complimentary", "true"), "reserved_credits", "0"), "held_credits", "0"), "analyses",
           "[" + run_analysis_doc(1, "reserved", false, "") + "]");
  // Wraps slots in one debited analysis with matching credit counts, so that the slot rules alone
  // settle the verdict.
  auto slots = [](const std::string& s) { return details_with(debited(1, s), 1, 0); };
  // The last three arguments are the job number, the attempts used and the recoveries used. One
  // attempt and no recovery stay well within the limits, so rows built with this helper test the
  // kind and the index.
  auto slot = [](std::string_view kind, std::uint32_t index) { return run_slot_doc(kind, index, 1, 1, 0); };
  // An ordinary run lasts exactly 7 * 86400 = 604800 seconds, and a complimentary one may be
  // shorter but not longer. Fractions are dropped first, so 07:00:00.9 at +07:00 still gives
  // 604800. The attempts of an analysis are summed over its slots: 12 + 12 = 24 passes, 24 + 1 =
  // 25 does not. A job may appear once in the whole run, not just once in each analysis.
  const std::vector<Case> cases = {
      {"Plain", d, true},
      {"OtherRun", with(d, "run_id", "\"" + id("run_", 2) + "\""), false},
      {"VersionsNotWellFormed", with(d, "versions", R"(["v1","s","c","r","g",""])"), false},
      {"Lifetime604799", with(d, "absolute_until", R"("2026-01-07T23:59:59Z")"), false},
      {"Lifetime604800AsAnOffset", with(d, "absolute_until", R"("2026-01-08T07:00:00.9+07:00")"), true},
      {"Lifetime604801", with(d, "absolute_until", R"("2026-01-08T00:00:01Z")"), false},
      {"ComplimentaryOneHour", with(complimentary, "absolute_until", R"("2026-01-01T01:00:00Z")"), true},
      {"ComplimentarySevenDays", complimentary, true},
      {"ComplimentaryEightDays", with(complimentary, "absolute_until", R"("2026-01-09T00:00:00Z")"), false},
      {"CreatedAtTheLeaseEnd", with(d, "lease_until", R"("2026-01-01T00:00:00Z")"), false},
      {"LeaseAtTheAbsoluteEnd", with(d, "lease_until", R"("2026-01-08T00:00:00Z")"), true},
      {"CreatedNotATime", with(d, "created_at", R"("2026-01-01 00:00:00Z")"), false},
      {"NoAnalyses", details_with("", 0, 0), false},
      {"OneAnalysis", details_with(debited(1), 1, 0), true},
      {"CreditsNotOnePerAnalysis", with(d, "reserved_credits", "1"), false},
      {"HeldNotTheReservedOnes", with(d, "held_credits", "2"), false},
      {"SameAnalysisTwice", details_with(debited(1) + "," + debited(1), 2, 0), false},
      {"ReferenceNotAnIdentifier", details_with(with(debited(1), "client_ref", R"("ref_1")"), 1, 0), false},
      {"DebitedWithoutTheState", details_with(run_analysis_doc(1, "released", true, ""), 1, 0), false},
      {"RefundWithoutDebit",
       details_with(with(run_analysis_doc(1, "released", false, ""), "refund_state", R"("refunded")"), 1, 0), false},
      {"RefundAfterDebit", details_with(with(debited(1), "refund_state", R"("refund_pending")"), 1, 0), true},
      {"ComplimentaryRefund",
       with(complimentary, "analyses", "[" + with(run_analysis_doc(1, "reserved", false, ""), "refund_state",
                                                  R"("refunded")") + "]"),
       false},
      {"AuxiliaryIndex1", slots(slot("auxiliary", 1)), false},
      {"AuxiliaryIndex0", slots(slot("auxiliary", 0)), true},
      {"BaseIndex4", slots(slot("base", 4)), true},
      {"BaseIndex5", slots(slot("base", 5)), false},
      {"CorrectionIndex2", slots(slot("correction", 2)), true},
      {"CorrectionIndex3", slots(slot("correction", 3)), false},
      {"SameSlotTwice", slots(run_slot_doc("base", 0, 1, 1, 0) + "," + run_slot_doc("base", 0, 2, 1, 0)), false},
      {"JobInTwoAnalyses",
       details_with(debited(1, run_slot_doc("base", 0, 5, 1, 0)) + "," + debited(2, run_slot_doc("base", 0, 5, 1, 0)),
                    2, 0),
       false},
      {"JobNotAnIdentifier", slots(with(slot("base", 0), "job_id", R"("job_1")")), false},
      {"Attempts24And1", slots(run_slot_doc("base", 0, 1, 24, 0) + "," + run_slot_doc("base", 1, 2, 1, 0)), false},
      {"Attempts12And12", slots(run_slot_doc("base", 0, 1, 12, 0) + "," + run_slot_doc("base", 1, 2, 12, 0)), true},
      {"Attempts25", slots(run_slot_doc("base", 0, 1, 25, 0)), false},
      {"ThreeRecoveries", slots(run_slot_doc("base", 0, 1, 4, 3)), false},
      {"TwoRecoveries", slots(run_slot_doc("base", 0, 1, 4, 2)), true},
      {"RecoveryWithGenerationZero", slots(with(run_slot_doc("base", 0, 1, 2, 1), "generation", "0")), false},
  };
  const std::string asked = id("run_", 1);
  expect_verdicts<RunDetails>(cases, [&](const RunDetails& r) { return r.accept(asked); });
  // The two sizes on either side of the limit: 10,000 analyses are still accepted and one more is
  // refused, with credits and identifiers correct in both.
  EXPECT_TRUE(many_debited(10'000).accept(asked));
  EXPECT_FALSE(many_debited(10'001).accept(asked));
}

// --- Renew, close and resume --------------------------------------------------

struct RunMeta {
  // Reference n maps to analysis n. The size of this map bounds the counts in a close reply, and
  // its pairs are what a resume reply is matched against.
  std::map<std::string, std::string> analysis_ids{
      {id("ref_", 1), id("anl_", 1)}, {id("ref_", 2), id("anl_", 2)}, {id("ref_", 3), id("anl_", 3)}};
  journal::RunMetadata meta;
  RunMeta() {
    meta.creation_key = id("idk_", 1);
    meta.created_at = seconds("2026-01-01T00:00:00Z");
    meta.absolute_until = seconds("2026-01-08T00:00:00Z");
    meta.run_id = id("run_", 1);
    // The metadata receives its own copy, so later changes to the member above do not reach it.
    meta.analysis_ids = analysis_ids;
  }
};

TEST(LeaseAcceptance, AgainstTheRunMetadata) {
  const std::string l = lease_doc();
  // The absolute end must equal the recorded one in whole seconds, so a fraction of .999 passes
  // and a full second more fails. The lease must end after the creation time and no later than the
  // absolute end: the upper bound is included, the lower one is not.
  const std::vector<Case> cases = {
      {"Plain", l, true},
      {"Replayed", with(l, "idempotent_replay", "true"), true},
      {"AbsoluteEndOneSecondLater", with(l, "absolute_until", R"("2026-01-08T00:00:01Z")"), false},
      {"AbsoluteEndWithAFraction", with(l, "absolute_until", R"("2026-01-08T00:00:00.999Z")"), true},
      {"LeaseAtTheAbsoluteEnd", with(l, "lease_until", R"("2026-01-08T00:00:00Z")"), true},
      {"LeaseAtCreation", with(l, "lease_until", R"("2026-01-01T00:00:00Z")"), false},
      {"LeaseNotATime", with(l, "lease_until", R"("later")"), false},
      {"OtherRun", with(l, "run_id", "\"" + id("run_", 2) + "\""), false},
  };
  RunMeta run;
  expect_verdicts<LeaseUpdated>(cases, [&](const LeaseUpdated& r) { return r.accept(run.meta); });

  auto plain = *LeaseUpdated::from_value(tree(l));
  // Without a recorded run identifier there is nothing to tie the reply to, so the reply accepted
  // a moment ago is now refused. A fresh RunMeta follows, so that the missing end is tested with
  // the identifier in place.
  run.meta.run_id.reset();
  EXPECT_FALSE(plain.accept(run.meta)) << "a run not yet reserved";
  RunMeta no_end;
  no_end.meta.absolute_until.reset();
  EXPECT_FALSE(plain.accept(no_end.meta));
}

TEST(CloseAcceptance, CountsAndStatesOfARunOfThree) {
  const std::string c = closed_run_doc();
  // The state is quoted here, but the released credits go in as raw JSON, so "null" becomes a JSON
  // null and "0" a number. That difference matters: while closing, null is accepted and even 0 is
  // refused.
  auto closing = [&](std::string_view state, std::string_view released) {
    return with(with(c, "state", fmt::format("\"{}\"", state)), "released_credits", released);
  };
  // Neither count may exceed the run's three analyses. An active or suspended run is not an answer
  // to a close, with or without released credits, while cancelled, expired and completed runs are.
  const std::vector<Case> cases = {
      {"Plain", c, true},
      {"ThreeInFlight", with(c, "in_flight_attempts", "3"), true},
      {"FourInFlight", with(c, "in_flight_attempts", "4"), false},
      {"ThreeReleased", with(c, "released_credits", "3"), true},
      {"FourReleased", with(c, "released_credits", "4"), false},
      {"ReleasedWhileClosing", closing("closing", "0"), false},
      {"ReleasedWhenCancelled", closing("cancelled", "0"), true},
      {"ReleasedWhenExpired", closing("expired", "2"), true},
      {"NothingReleasedWhileClosing", closing("closing", "null"), true},
      {"NothingReleasedWhenCompleted", closing("completed", "null"), true},
      {"ActiveRun", closing("active", "null"), false},
      {"SuspendedRun", closing("suspended", "null"), false},
      {"ActiveRunWithReleasedCredits", closing("active", "1"), false},
      {"OtherRun", with(c, "run_id", "\"" + id("run_", 2) + "\""), false},
      {"Replayed", with(c, "idempotent_replay", "true"), true},
  };
  RunMeta run;
  expect_verdicts<ClosedRun>(cases, [&](const ClosedRun& r) { return r.accept(run.meta); });
}

TEST(ResumeAcceptance, EntriesMatchTheRequestOneToOne) {
  auto resumed = [](const std::string& list) { return with(resumed_run_doc(), "resumed", "[" + list + "]"); };
  const std::string one = resumed_entry(1), two = resumed_entry(2);
  // A reference of the run that was not asked for is refused, and each entry must name the
  // analysis recorded for its reference, so ref 2 cannot come with anl 3. Packs are optional but
  // checked when present: 25 zeros are one character short, and 25 zeros with an A have the right
  // length but a capital letter. The lease rules apply here as well.
  const std::vector<Case> cases = {
      {"BothReferences", resumed(one + "," + two), true},
      {"BothWithoutPacks", resumed(without(one, "pack_id") + "," + without(two, "pack_id")), true},
      {"OneEntryForTwo", resumed(one), false},
      {"SameReferenceTwice", resumed(one + "," + one), false},
      {"ReferenceNotAsked", resumed(one + "," + resumed_entry(3)), false},
      {"OtherAnalysis", resumed(one + "," + with(two, "analysis_id", "\"" + id("anl_", 3) + "\"")), false},
      {"PackOf25Characters", resumed(one + "," + with(two, "pack_id", "\"pak_" + std::string(25, '0') + "\"")), false},
      {"PackInCapitals", resumed(one + "," + with(two, "pack_id", "\"pak_" + std::string(25, '0') + "A\"")), false},
      {"LeaseRefused", with(resumed(one + "," + two), "absolute_until", R"("2026-01-09T00:00:00Z")"), false},
      {"Replayed", with(resumed(one + "," + two), "idempotent_replay", "true"), true},
  };
  RunMeta run;
  // Reference 2 is asked for twice on purpose. Repeats count once, so two entries answer these
  // three items, and an entry repeated in the reply is still refused.
  const std::vector<std::string> asked = {id("ref_", 1), id("ref_", 2), id("ref_", 2)};
  expect_verdicts<ResumedRun>(cases, [&](const ResumedRun& r) { return r.accept(run.meta, asked); });
}

// --- Jobs -----------------------------------------------------------------------

journal::SavedOperation pass_operation(journal::OperationKind kind = journal::OperationKind::Pass) {
  journal::SavedOperation op;
  op.request.operation_key = id("idk_", 2);
  op.request.kind = kind;
  op.request.path = "/v1/analyses/" + id("anl_", 1) + "/passes";
  op.request.body = "{}";
  op.request.versions = service_versions();
  op.request.analysis_id = id("anl_", 1);
  op.request.slot_kind = "base";
  op.request.slot_index = 0;
  op.request.recovery_generation = 0;
  op.job_id = id("job_", 1);
  return op;
}

TEST(AcceptedJobChecks, TiedToTheJournaledRequest) {
  const std::string j = accepted_job_doc();
  const std::string job = id("job_", 1);
  // Analysis and slot must be those of the request, and the generation may not exceed 2. Both
  // paths must be spelled exactly for the job the reply names: a trailing slash is enough to be
  // refused.
  const std::vector<Case> cases = {
      {"Plain", j, true},
      {"JobNotAnIdentifier", with(j, "job_id", R"("job_1")"), false},
      {"OtherAnalysis", with(j, "analysis_id", "\"" + id("anl_", 2) + "\""), false},
      {"OtherSlotIndex", with(j, "slot", slot_doc("base", 1)), false},
      {"OtherSlotKind", with(j, "slot", slot_doc("correction", 0)), false},
      {"GenerationTwo", with(j, "generation", "2"), true},
      {"GenerationThree", with(j, "generation", "3"), false},
      {"StatusPathWithATrailingSlash", with(j, "status_url", "\"/v1/jobs/" + job + "/\""), false},
      {"ResultPathOfAnotherJob", with(j, "result_url", "\"/v1/jobs/" + id("job_", 2) + "/result\""), false},
      {"Replayed", with(j, "idempotent_replay", "true"), true},
  };
  const journal::SavedOperation op = pass_operation();
  expect_verdicts<AcceptedJob>(cases, [&](const AcceptedJob& r) { return r.accept(op.request); });

  // Request and reply agree on auxiliary slot 1, so comparing the two finds no difference and the
  // refusal has to come from the index range.
  journal::SavedOperation aux = pass_operation();
  aux.request.slot_kind = "auxiliary";
  aux.request.slot_index = 1;
  EXPECT_FALSE(AcceptedJob::from_value(tree(with(j, "slot", slot_doc("auxiliary", 1))))->accept(aux.request))
      << "an auxiliary slot has index 0 only, whatever the request says";

  // The reply that is accepted for a pass is refused for a recovery, and moving its generation to
  // 1 makes it acceptable.
  const journal::SavedOperation recovery = pass_operation(journal::OperationKind::Recovery);
  EXPECT_FALSE(AcceptedJob::from_value(tree(j))->accept(recovery.request));
  EXPECT_TRUE(AcceptedJob::from_value(tree(with(j, "generation", "1")))->accept(recovery.request));
}

TEST(JobStatusChecks, IdentityThenCountsThenStates) {
  const std::string s = job_status_doc();
  // The cache time is removed because it belongs to an available result: it must be present with
  // one and is refused with a pending one. Left in, it would spoil the pairs of states built here.
  auto states = [&](std::string_view job, std::string_view result) {
    return with(with(without(s, "cache_until"), "job_state", fmt::format("\"{}\"", job)), "result_state",
                fmt::format("\"{}\"", result));
  };
  // Attempts used and remaining must add up to 24: 3 and 22 make 25 and are refused, as is a used
  // count of 25 with none left. Job and result states must also fit together, so a job that
  // succeeded cannot have a pending result, and a refused result on a debited analysis must come
  // with a refund.
  const std::vector<Case> cases = {
      {"Plain", s, true},
      {"OtherJob", with(s, "job_id", "\"" + id("job_", 2) + "\""), false},
      {"Attempts25", with(with(s, "attempts_used", "25"), "attempts_remaining", "0"), false},
      {"AttemptsNotComplementary", with(with(s, "attempts_used", "3"), "attempts_remaining", "22"), false},
      {"RecoveriesNotComplementary", with(s, "recoveries_remaining", "1"), false},
      {"DebitedWithoutTheState", with(s, "analysis_state", R"("reserved")"), false},
      {"DebitedInMeasurement", with(s, "billing_mode", R"("measurement")"), false},
      {"AvailableWithoutCache", without(s, "cache_until"), false},
      {"CacheWhilePending", with(s, "result_state", R"("pending")"), false},
      {"CacheNotATime", with(s, "cache_until", R"("tomorrow")"), false},
      {"RefundWithoutRefusal", with(s, "refund_state", R"("refunded")"), false},
      {"AvailableWhileRunning", with(s, "job_state", R"("running")"), false},
      {"PendingWhileQueued", states("queued", "pending"), true},
      {"PendingAfterSuccess", states("succeeded", "pending"), false},
      {"UnavailableWhenAbandoned", states("abandoned", "result_unavailable"), true},
      {"UnavailableWhenFailed", states("failed", "result_unavailable"), false},
      {"RefusedWithARefund", with(states("failed", "refused"), "refund_state", R"("refund_pending")"), true},
      {"RefusedWithoutARefund", states("failed", "refused"), false},
      {"FailedWhenFailed", with(states("failed", "failed"), "failure", R"({"code":"novel"})"), true},
      {"FailedAfterSuccess", states("succeeded", "failed"), false},
  };
  const journal::SavedOperation op = pass_operation();
  // The whole saved operation is passed, not just its request as for an accepted job, because the
  // status must name the job identifier learned from the earlier answer.
  expect_verdicts<JobStatus>(cases, [&](const JobStatus& r) { return r.accept(op); });

  auto plain = *JobStatus::from_value(tree(s));
  journal::SavedOperation unanswered = pass_operation();
  // An operation that has no job yet cannot be matched with any status, even though the rest of
  // the reply fits.
  unanswered.job_id.reset();
  EXPECT_FALSE(plain.accept(unanswered));
  // A renewal has no job to report on, so its kind is refused although this operation carries a
  // job identifier and a matching slot.
  EXPECT_FALSE(plain.accept(pass_operation(journal::OperationKind::Renew)));
  EXPECT_FALSE(plain.accept(pass_operation(journal::OperationKind::Recovery))) << "generation 0 is no recovery";
  EXPECT_TRUE(JobStatus::from_value(tree(with(s, "generation", "1")))->accept(pass_operation(journal::OperationKind::Recovery)));
}

TEST(DownloadedResultChecks, BeforeTheContentIsDecoded) {
  const std::string d = downloaded_result_doc();
  // A partial result can still be accepted, but one marked unusable cannot. The content has to be
  // a JSON object at this stage, and the versions, generation and analysis are held against the
  // saved operation.
  const std::vector<Case> cases = {
      {"Plain", d, true},
      {"Partial", with(d, "partial", "true"), true},
      {"NotUsable", with(d, "usable", "false"), false},
      {"ContentAnArray", with(d, "content", "[]"), false},
      {"OtherVersions", with(d, "versions", R"(["v1","s","c","r","g","p"])"), false},
      {"CacheNotATime", with(d, "cache_until", R"("2026-01-02")"), false},
      {"GenerationThree", with(d, "generation", "3"), false},
      {"OtherAnalysis", with(d, "analysis_id", "\"" + id("anl_", 2) + "\""), false},
  };
  const journal::SavedOperation op = pass_operation();
  expect_verdicts<DownloadedResult>(cases, [&](const DownloadedResult& r) { return r.accept(op); });
}

// --- Equipment ------------------------------------------------------------------

TEST(EquipmentSeal, TheEnvelopeMustDescribeItsBundle) {
  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  // The envelope is assembled from the embedded catalog, so its version, first day and digest
  // truly belong to the bundle inside it. Sealing then has a valid starting point without a digest
  // written into the test.
  json::Value envelope = tree(R"({"version":")" + pin.version + R"(","schema":"equipment-catalog-v1",)"
                              R"("effective_from":")" + pin.bundle.effective_from + R"(","digest":")" + pin.digest +
                              R"(","equipment":)" + json::to_compact(pin.bundle) + "}");
  auto sealed = EquipmentEnvelope::from_value(envelope)->seal();
  ASSERT_TRUE(sealed);
  // The bundle comes from the embedded catalog, but once it has arrived in an envelope it is
  // marked as the proxy's current one.
  EXPECT_EQ(sealed->origin, equipment::CatalogOrigin::proxy_current);
  EXPECT_EQ(sealed->digest, pin.digest);

  std::string upper = pin.digest;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Change {
    std::string name;
    std::function<void(json::Value::Object&)> change;
  };
  // Each change leaves the envelope readable, so the refusal comes from seal() and not from
  // parsing. The digest is compared as text: the same digits in capitals do not match.
  const Change changes[] = {
      {"OtherDigest", [](auto& o) { o.at("digest") = std::string(64, '0'); }},
      {"DigestInCapitals", [&](auto& o) { o.at("digest") = upper; }},
      {"OtherVersion", [](auto& o) { o.at("version") = "other"; }},
      {"OtherSchema", [](auto& o) { o.at("schema") = "equipment-catalog-v2"; }},
      {"OtherFirstDay", [](auto& o) { o.at("effective_from") = "19990101"; }},
      {"BundleThatFailsValidation",
       [](auto& o) { o.at("equipment").as_object().at("operations").as_array().push_back("teleport"); }},
  };
  for (const Change& c : changes) {
    // Every change works on its own copy, so changes do not pile up and the original envelope
    // stays intact for the array form below.
    json::Value changed = envelope;
    c.change(changed.as_object());
    auto read = EquipmentEnvelope::from_value(changed);
    ASSERT_TRUE(read.ok()) << c.name;
    EXPECT_FALSE(read->seal()) << c.name;
  }

  json::Value::Array as_array;
  // The array form has no field names, so the values must be pushed in exactly this order to be
  // read into the right fields.
  for (const char* k : {"version", "schema", "effective_from", "digest", "equipment"}) {
    as_array.push_back(*envelope.find(k));
  }
  auto from_array = EquipmentEnvelope::from_value(json::Value(as_array));
  ASSERT_TRUE(from_array.ok());
  // Both spellings of the envelope must give the same sealed catalog, so the form a reply arrives
  // in makes no difference to the result.
  EXPECT_EQ(from_array->seal(), sealed);
}

}  // namespace
}  // namespace kavrin::protocol
