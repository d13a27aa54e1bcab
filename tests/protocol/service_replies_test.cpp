// Reading the replies of the analysis service: every reply type through the
// same changes of one member (an undeclared member, a missing one, a wrong
// type, a count written as a float, the array form with all its members and
// with one fewer), the strict parse and the envelope end to end through one
// reply, and the reading rules particular to single replies.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "equipment/embedded_catalog.h"
#include "json/codec.h"
#include "json/parse.h"
#include "protocol/account_replies.h"
#include "protocol/content_replies.h"
#include "protocol/control_replies.h"
#include "protocol/downloaded_result.h"
#include "protocol/equipment_reply.h"
#include "protocol/job_replies.h"
#include "protocol/reply_envelope.h"
#include "protocol/run_replies.h"
#include "service_testutil.h"

namespace kavrin::protocol {
namespace {

using namespace testing;

// A reader, with the record it read turned into a value tree so that readings
// of different documents can be compared whatever the type.
using Reader = std::function<Read<json::Value>(const json::Value&)>;

// Wraps a static from_value in a std::function with one signature for the whole table. The lambda
// states its return type because a failed read leaves as an error and a good one as a value tree,
// and both have to fit Read<json::Value>. Errors from from_value pass through unchanged, so the
// tests can compare their text.
template <class T>
Reader reader_of(Read<T> (*from_value)(const json::Value&)) {
  return [from_value](const json::Value& v) -> Read<json::Value> {
    T record = KAVRIN_TRY(from_value(v));
    // A record with its own to_value member is converted by that member; one without it goes
    // through the free json::to_value. The choice is made at compile time, so a type needs just
    // one of the two.
    if constexpr (requires { record.to_value(); }) {
      return record.to_value();
    } else {
      return json::to_value(record);
    }
  };
}

// Version, effective_from, digest and bundle come from the same pin of the embedded catalog, so
// they agree with one another, and a new catalog needs no change here.
std::string equipment_envelope_doc() {
  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  return R"({"version":")" + pin.version + R"(","schema":"equipment-catalog-v1","effective_from":")" +
         pin.bundle.effective_from + R"(","digest":")" + pin.digest + R"(","equipment":)" + json::to_compact(pin.bundle) +
         "," + envelope_members() + "}";
}

// One row of the parameter table. The name does three jobs: it is the test suffix, it is what a
// failure prints, and it is the struct name expected inside the array form errors, so it has to
// match the name the reader reports.
struct ReplyType {
  std::string name;
  Reader read;
  std::string valid;
  std::vector<std::string> keys;  // declaration order: the array form
  std::string missing;            // a required member
  std::optional<std::string> count;  // a count member and the width its error names
  // The integer type named in the error for a wrongly written count. It is "i64" for ReservedRun,
  // whose reserved_credits is signed.
  std::string count_word = "u32";
  // Set for TreatmentReply alone; the other replies skip a member they do not declare.
  bool refuses_undeclared = false;
  // False for ResumedRun alone, whose row then has no keys. Tests must look at this flag before
  // they use keys.front().
  bool has_array_form = true;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing parameter would be
// printed as the raw bytes of the struct.
void PrintTo(const ReplyType& t, std::ostream* os) { *os << t.name; }

// Takes the names from the codec's own field list, so the array form tests follow the declaration
// order and a new field reaches them without an edit here. The valid document must then gain that
// member too.
template <class T>
std::vector<std::string> keys_of() {
  auto k = json::detail::field_keys<T>();
  return {k.begin(), k.end()};
}

// Rows are positional aggregates: trailing fields left out keep their defaults, and a row that
// sets a late flag has to spell out those before it. ResumedRun therefore repeats "u32" and false
// just to reach has_array_form. The member named as missing must be a required one, and a type
// without a top-level count gives std::nullopt.
std::vector<ReplyType> reply_types() {
  return {
      {"Quote", reader_of(&Quote::from_value), quote_doc(), keys_of<Quote>(), "versions", "eligible_count"},
      {"Account", reader_of(&Account::from_value), account_doc(), keys_of<Account>(), "packs", "recovery_generation"},
      {"EquipmentEnvelope", reader_of(&EquipmentEnvelope::from_value), equipment_envelope_doc(),
       keys_of<EquipmentEnvelope>(), "effective_from", std::nullopt},
      {"ReservedRun", reader_of(&ReservedRun::from_value), reserved_run_doc(), keys_of<ReservedRun>(), "analyses",
       "reserved_credits", "i64"},
      {"RunDetails", reader_of(&RunDetails::from_value), run_details_doc(), keys_of<RunDetails>(), "created_at",
       "held_credits"},
      {"LeaseUpdated", reader_of(&LeaseUpdated::from_value), lease_doc(), keys_of<LeaseUpdated>(), "absolute_until",
       std::nullopt},
      {"ClosedRun", reader_of(&ClosedRun::from_value), closed_run_doc(), keys_of<ClosedRun>(), "idempotent_replay",
       "in_flight_attempts"},
      {"ResumedRun", reader_of(&ResumedRun::from_value), resumed_run_doc(), {}, "resumed", std::nullopt, "u32",
       false, false},
      {"AcceptedJob", reader_of(&AcceptedJob::from_value), accepted_job_doc(), keys_of<AcceptedJob>(),
       "idempotent_replay", "generation"},
      {"JobStatus", reader_of(&JobStatus::from_value), job_status_doc(), keys_of<JobStatus>(), "poll_after_ms",
       "attempts_used"},
      {"DownloadedResult", reader_of(&DownloadedResult::from_value), downloaded_result_doc(),
       keys_of<DownloadedResult>(), "content", "generation"},
      {"TreatmentReply", reader_of(&TreatmentReply::from_value), treatment_reply_doc(), keys_of<TreatmentReply>(),
       "checks", std::nullopt, "u32", true},
      {"FinalizeEnvelope", reader_of(&FinalizeEnvelope::from_value), finalize_envelope_doc(),
       keys_of<FinalizeEnvelope>(), "content", std::nullopt},
  };
}

// Runs the tests below once for each row of reply_types().
class ReplyReading : public ::testing::TestWithParam<ReplyType> {
 protected:
  // The text goes through tree(), which throws when it is not strict JSON. An error returned from
  // here therefore comes from the typed reader and not from a badly built document.
  Read<json::Value> read(const std::string& doc) const { return GetParam().read(tree(doc)); }
  // Looks at error() only after a failed read, so it can be streamed into a message whichever way
  // the read went.
  static std::string message(const Read<json::Value>& r) { return r.ok() ? "(read)" : r.error().to_string(); }
};

// The base case for the tests below, which change one member of this same document. When it fails
// for a type, look here first, since the other failures of that type probably follow from it.
TEST_P(ReplyReading, ValidReplyReads) {
  auto r = read(GetParam().valid);
  ASSERT_TRUE(r.ok()) << message(r);
}

// The added value is an object with an array and a null inside, so skipping has to pass over a
// whole nested value and not just a scalar.
TEST_P(ReplyReading, UndeclaredMemberIsSkippedOrRefused) {
  const ReplyType& t = GetParam();
  auto plain = read(t.valid);
  auto extra = read(with(t.valid, "zz_newer_member", R"({"any":[1,null]})"));
  // The expected text names `checks`, the one member TreatmentReply declares. A second type with
  // this flag would need its own expected text.
  if (t.refuses_undeclared) {
    ASSERT_FALSE(extra.ok());
    EXPECT_EQ(extra.error().message, "unknown field `zz_newer_member`, expected `checks`");
    return;
  }
  ASSERT_TRUE(extra.ok()) << message(extra);
  // Compares the records as value trees, so the undeclared member must leave no trace in what was
  // read.
  EXPECT_EQ(*extra, *plain);
}

// Removes the required member named in the row and expects the error to name that same member.
// Optional members would read without it, so they cannot be used here.
TEST_P(ReplyReading, MissingMemberIsNamed) {
  const ReplyType& t = GetParam();
  auto r = read(without(t.valid, t.missing));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "missing field `" + t.missing + "`");
}

TEST_P(ReplyReading, WrongTypeIsRefused) {
  const ReplyType& t = GetParam();
  // Puts a boolean in the first declared member, so that member must not itself be a boolean.
  // ResumedRun lists no keys and uses run_id instead.
  const std::string first = t.has_array_form ? t.keys.front() : "run_id";
  auto r = read(with(t.valid, first, "true"));
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for a prefix. What follows "expected " differs from type to type,
  // so it is left out of the comparison.
  EXPECT_EQ(r.error().message.rfind("invalid type: boolean `true`, expected ", 0), 0u) << r.error().message;
}

// A number written with a fraction or an exponent counts as floating point even when its value is
// whole, and the count readers refuse it instead of converting it.
TEST_P(ReplyReading, CountWrittenAsFloatIsRefused) {
  const ReplyType& t = GetParam();
  if (!t.count) GTEST_SKIP() << "no count at the top level";
  // Shows first that the member takes a plain integer, so the refusals below are due to the way
  // the number is written.
  EXPECT_TRUE(read(with(t.valid, *t.count, "3")).ok());
  for (const char* written : {"3.0", "1e1"}) {
    auto r = read(with(t.valid, *t.count, written));
    ASSERT_FALSE(r.ok()) << written;
    // The error prints the parsed number, not the written text: "3.0" stays 3.0, but "1e1" is
    // reported as 10.0.
    EXPECT_EQ(r.error().message,
              fmt::format("invalid type: floating point `{}`, expected {}", std::string_view(written) == "3.0" ? "3.0" : "10.0",
                          t.count_word));
  }
}

// The array form lists the member values by position in declaration order. Read that way, a reply
// must give the same record as its object form.
TEST_P(ReplyReading, ArrayFormNeedsEveryMember) {
  const ReplyType& t = GetParam();
  const json::Value object = tree(t.valid);
  // The five values fit the lease members and then the resumed list, so the refusal is about the
  // array form itself and not about a length or an element type.
  if (!t.has_array_form) {
    auto r = read(R"(["r","l","a",false,[]])");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "invalid type: sequence, expected struct " + t.name);
    return;
  }
  json::Value::Array all;
  // Looks up each declared key in the object form. The valid document therefore has to spell out
  // optional members as well, with null where there is no value.
  for (const std::string& k : t.keys) all.push_back(*object.find(k));
  auto whole = t.read(json::Value(all));
  ASSERT_TRUE(whole.ok()) << message(whole);
  EXPECT_EQ(*whole, *t.read(object));

  json::Value::Array shorter;
  // Drops the last element. For TreatmentReply, with one member, the result is an empty array and
  // the error reads "invalid length 0, expected struct TreatmentReply with 1 element", which is
  // why the plural is chosen from n.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) shorter.push_back(all[i]);
  auto short_one = t.read(json::Value(shorter));
  ASSERT_FALSE(short_one.ok());
  const std::size_t n = t.keys.size();
  EXPECT_EQ(short_one.error().message,
            fmt::format("invalid length {}, expected struct {} with {} element{}", n - 1, t.name, n, n == 1 ? "" : "s"));
}

// The last argument names each instance after its row, as in
// Replies/ReplyReading.ValidReplyReads/Quote. GoogleTest wants these names unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyReading, ::testing::ValuesIn(reply_types()),
                         [](const auto& info) { return info.param.name; });

// --- The strict parse and the envelope, end to end through one reply --------

// What the client does with a 2xx body: strict parse, envelope, typed reader.
std::optional<std::string> quote_refusal(std::string_view body) {
  // Each stage returns as soon as it refuses, so the result tells which one stopped the body:
  // parser and reader give their own message, the envelope check the fixed word "envelope". No
  // value means that the three stages accepted it.
  auto v = json::parse_json_strict(body);
  if (!v.ok()) return v.error().message;
  if (!check_reply_envelope(*v)) return "envelope";
  auto q = Quote::from_value(*v);
  if (!q.ok()) return q.error().message;
  return std::nullopt;
}

// Arrays inside one another: nested(2) gives "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReplyPipeline, StrictParseAndEnvelopeBeforeTheReader) {
  const std::string body = quote_doc();
  // Cases append raw text to this and close the object themselves. with() could not build them,
  // because it parses the document and replaces a member of the same name, so a repeated name
  // would be lost.
  const std::string head = body.substr(0, body.size() - 1);  // without the closing brace
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"Plain", body, std::nullopt},
      {"RepeatedMember", head + R"(,"billing_mode":"billable"})", "duplicate object key"},
      {"RepeatedAfterUnescaping", head + R"(,"billing\u005fmode":"billable"})", "duplicate object key"},
      {"RepeatedInsideAnArray", head + R"(,"extra":[{"a":1,"a":1}]})", "duplicate object key"},
      {"SameNameInAnInnerObject", head + R"(,"extra":{"billing_mode":1}})", std::nullopt},
      {"NonFiniteNumber", head + R"(,"extra":1e400})", "number out of range"},
      {"LargeFiniteNumber", head + R"(,"extra":1e308})", std::nullopt},
      {"ByteOrderMark", "\xEF\xBB\xBF" + body, "expected value"},
      {"TrailingData", body + " {}", "trailing characters"},
      {"TrailingWhiteSpace", body + " \r\n\t", std::nullopt},
      {"Nesting127", head + R"(,"extra":)" + nested(126) + "}", std::nullopt},
      {"Nesting128", head + R"(,"extra":)" + nested(127) + "}", "recursion limit exceeded"},
      {"NoRequestId", without(body, "request_id"), "envelope"},
      {"RequestIdOutsideTheAlphabet", with(body, "request_id", "\"req_" + std::string(26, 'u') + "\""), "envelope"},
      {"ServerTimeWithoutOffset", with(body, "server_time", R"("2026-01-01T00:00:05")"), "envelope"},
      {"ServerTimeNotText", with(body, "server_time", "1767225605"), "envelope"},
      {"CountAsFloat", with(body, "max_batch_admissions", "3.0"),
       "invalid type: floating point `3.0`, expected u32"},
  };
  for (const Case& c : cases) {
    auto refusal = quote_refusal(c.body);
    if (!c.refusal) {
      // The streamed text is evaluated just when the expectation fails, and then refusal holds a
      // value.
      EXPECT_FALSE(refusal) << c.name << ": " << *refusal;
    } else {
      ASSERT_TRUE(refusal) << c.name;
      // Compares as many characters as the expected text has, so a message may carry more after
      // it.
      EXPECT_EQ(refusal->substr(0, c.refusal->size()), *c.refusal) << c.name;
    }
  }
  // The envelope is made of named members, so a body that is an array cannot have one.
  EXPECT_FALSE(check_reply_envelope(tree("[1]")));
}

// --- Reading rules of single replies ----------------------------------------

TEST(ReplyRules, OptionalMembersAbsentOrNullReadAsNone) {
  // Both ways of leaving out an optional member, first absent and then null, must give the same
  // empty value.
  auto quote = Quote::from_value(tree(without(quote_doc(), "earliest_expiry")));
  ASSERT_TRUE(quote.ok());
  EXPECT_FALSE(quote->earliest_expiry);
  quote = Quote::from_value(tree(with(quote_doc(), "earliest_expiry", "null")));
  ASSERT_TRUE(quote.ok());
  EXPECT_FALSE(quote->earliest_expiry);

  auto closed = ClosedRun::from_value(tree(with(closed_run_doc(), "released_credits", "null")));
  ASSERT_TRUE(closed.ok());
  EXPECT_FALSE(closed->released_credits);

  // The valid document has a cache_until and a null failure. Removing both shows that neither has
  // to be present.
  auto status = JobStatus::from_value(tree(without(without(job_status_doc(), "cache_until"), "failure")));
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->cache_until);
  EXPECT_FALSE(status->failure);
}

// An absent member reads as false, but null is not taken as absence here, unlike the optional
// members in the test above. ReservedRun and RunDetails follow the same rule.
TEST(ReplyRules, ComplimentaryDefaultsToFalseButNullIsRefused) {
  const std::string reserved_doc = with(reserved_run_doc(), "complimentary", "true");
  const std::string details_doc = with(run_details_doc(), "complimentary", "true");
  auto reserved = ReservedRun::from_value(tree(without(reserved_doc, "complimentary")));
  ASSERT_TRUE(reserved.ok());
  EXPECT_FALSE(reserved->complimentary);
  auto details = RunDetails::from_value(tree(without(details_doc, "complimentary")));
  ASSERT_TRUE(details.ok());
  EXPECT_FALSE(details->complimentary);
  EXPECT_FALSE(ReservedRun::from_value(tree(with(reserved_doc, "complimentary", "null"))).ok());
  EXPECT_FALSE(RunDetails::from_value(tree(with(details_doc, "complimentary", "null"))).ok());
}

TEST(ReplyRules, IntegerWidthsAndSigns) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas below capture nothing and so convert
    // to it.
    Read<void> (*read)(const std::string&);
    std::string doc, key, value;
    std::optional<std::string> refusal;
  };
  // This lambda and the three after it drop the record and keep the error, which lets four reply
  // types share one table.
  auto quote = [](const std::string& d) -> Read<void> {
    auto r = Quote::from_value(tree(d));
    if (!r.ok()) return Err{r.error()};
    return {};
  };
  auto reserved = [](const std::string& d) -> Read<void> {
    auto r = ReservedRun::from_value(tree(d));
    if (!r.ok()) return Err{r.error()};
    return {};
  };
  auto details = [](const std::string& d) -> Read<void> {
    auto r = RunDetails::from_value(tree(d));
    if (!r.ok()) return Err{r.error()};
    return {};
  };
  auto job = [](const std::string& d) -> Read<void> {
    auto r = AcceptedJob::from_value(tree(d));
    if (!r.ok()) return Err{r.error()};
    return {};
  };
  // 4294967296 is 2^32, one more than a u32 holds, and gives "invalid value"; a number with a
  // fraction or exponent gives "invalid type" whatever its size. The same member name can differ
  // by reply: reserved_credits of -1 reads in ReservedRun, where it is i64, and is refused in
  // RunDetails, where it is u32. A negative available_total reads too, so the reader checks the
  // type and leaves the meaning alone. Variant names are matched with their case, so "Billable" is
  // unknown.
  const Case cases[] = {
      {"QuoteCountBeyond32Bits", quote, quote_doc(), "eligible_count", "4294967296",
       "invalid value: integer `4294967296`, expected u32"},
      {"QuoteCountTwoPointZero", quote, quote_doc(), "eligible_count", "2.0",
       "invalid type: floating point `2.0`, expected u32"},
      {"QuoteNegativeTotalReads", quote, quote_doc(), "available_total", "-4", std::nullopt},
      {"BillingModeCapitalised", quote, quote_doc(), "billing_mode", R"("Billable")",
       "unknown variant `Billable`, expected `billable` or `measurement`"},
      {"ReservedCreditsNegativeReads", reserved, reserved_run_doc(), "reserved_credits", "-1", std::nullopt},
      {"UnknownRunState", reserved, reserved_run_doc(), "state", R"("paused")",
       "unknown variant `paused`, expected one of `active`, `suspended`, `closing`, `completed`, `cancelled`, "
       "`expired`"},
      {"DetailsCreditsNegative", details, run_details_doc(), "reserved_credits", "-1",
       "invalid value: integer `-1`, expected u32"},
      {"DetailsCreditsBeyond32Bits", details, run_details_doc(), "reserved_credits", "4294967296",
       "invalid value: integer `4294967296`, expected u32"},
      {"PollAfterZero", job, accepted_job_doc(), "poll_after_ms", "0", std::nullopt},
      {"PollAfterNegative", job, accepted_job_doc(), "poll_after_ms", "-1", "invalid value: integer `-1`, expected u64"},
      {"PollAfterFraction", job, accepted_job_doc(), "poll_after_ms", "1.5",
       "invalid type: floating point `1.5`, expected u64"},
      {"PollAfterExponent", job, accepted_job_doc(), "poll_after_ms", "1e3",
       "invalid type: floating point `1000.0`, expected u64"},
      {"GenerationBeyond32Bits", job, accepted_job_doc(), "generation", "4294967296",
       "invalid value: integer `4294967296`, expected u32"},
      {"ReplayFlagNull", job, accepted_job_doc(), "idempotent_replay", "null",
       "invalid type: null, expected a boolean"},
  };
  // Here the whole message is compared, not a prefix, so a change in wording or in the order of
  // the listed variants shows up.
  for (const Case& c : cases) {
    auto r = c.read(with(c.doc, c.key, c.value));
    if (!c.refusal) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message, *c.refusal) << c.name;
    }
  }
}

TEST(ReplyRules, NestedRecordsReadByTheirOwnRules) {
  // Version blocks refuse undeclared members while the reply around skips them.
  const std::string seven = R"({"api":"v1","schema":"s","config":"c","rule":"r","safeguard":"g","policy":"p","build":"7"})";
  // The block has the six usual version members and a seventh, build, so nothing is missing and
  // the extra member alone causes the refusal.
  auto quote = Quote::from_value(tree(with(quote_doc(), "versions", seven)));
  ASSERT_FALSE(quote.ok());
  EXPECT_EQ(quote.error().message.rfind("unknown field `build`", 0), 0u);

  // Slot states have five names; "none" is a refund state.
  auto slots = RunSlot::from_value(tree("[" + with(run_slot_doc("base", 0, 1, 1, 0), "slot_state", R"("none")") + "]"));
  ASSERT_FALSE(slots.ok());
  EXPECT_EQ(slots.error().message.rfind("unknown variant `none`", 0), 0u);
  // The same slot state is refused in a job status, where it stands at the top level instead of
  // inside a list of slots.
  auto status = JobStatus::from_value(tree(with(job_status_doc(), "slot_state", R"("none")")));
  EXPECT_FALSE(status.ok());

  // The two identifier orders of the array forms.
  auto reserved = ReservedAnalysis::from_value(tree(R"([["ref_a","anl_a","released",null]])"));
  ASSERT_TRUE(reserved.ok());
  EXPECT_EQ(reserved->front().client_ref, "ref_a");
  // The outer brackets are the list and the inner ones a single record. Both identifiers are
  // strings, so swapping the first two positions would raise no type error; comparing the values
  // is what catches it.
  auto run = RunAnalysis::from_value(tree(R"([["anl_a","ref_a","released","none",false,[]]])"));
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->front().analysis_id, "anl_a");

  // A pack list with a failing element fails the whole reply.
  auto account = Account::from_value(tree(with(account_doc(), "packs", "[" + pack_doc(1) + R"(,{"pack_id":1}])")));
  // The first pack is valid and the second has a number for its id. The reader does not return the
  // packs that did read; the error of the inner record becomes that of the reply.
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error().message, "invalid type: integer `1`, expected a string");

  // A bundle with an extra member fails the equipment reply.
  json::Value envelope = tree(equipment_envelope_doc());
  // Edits the tree directly because with() reaches top-level members and this one belongs inside
  // the bundle.
  envelope.as_object().at("equipment").as_object().emplace("published", "today");
  auto equipment = EquipmentEnvelope::from_value(envelope);
  ASSERT_FALSE(equipment.ok());
  EXPECT_EQ(equipment.error().message.rfind("unknown field `published`", 0), 0u);
}

// A code the client does not know must not make the whole job status unreadable, so it becomes
// Unrecognized. That leniency covers the name alone: a missing code or a badly formed one still
// fails the reply.
TEST(ReplyRules, JobFailureCodeHasACatchAll) {
  auto read = [](std::string failure) { return JobStatus::from_value(tree(with(job_status_doc(), "failure", failure))); };
  auto known = read(R"({"code":"pass_failed","detail":"x"})");
  ASSERT_TRUE(known.ok());
  EXPECT_EQ(known->failure->code, JobFailureCode::pass_failed);
  // Names are matched with their case, so the upper-case form of a known code falls into the
  // catch-all.
  auto upper = read(R"({"code":"PASS_FAILED"})");
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(upper->failure->code, JobFailureCode::Unrecognized);
  // A code may also come as an object with one name and null as its value. The name is looked up
  // as if it were a plain string, and this one is not known.
  auto object = read(R"({"code":{"quota":null}})");
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(object->failure->code, JobFailureCode::Unrecognized);
  auto no_code = read("{}");
  ASSERT_FALSE(no_code.ok());
  EXPECT_EQ(no_code.error().message, "missing field `code`");
  // In the object form the value must be null. With 1 there the read fails, even though the name
  // alone would have ended in the catch-all.
  auto valued = read(R"({"code":{"quota":1}})");
  ASSERT_FALSE(valued.ok());
  EXPECT_EQ(valued.error().message, "invalid type: integer `1`, expected unit");
}

TEST(ReplyRules, ResumedRunTakesTheLeaseFromItsOwnObject) {
  // Members in any order.
  const std::string shuffled = R"({"resumed":[],"idempotent_replay":true,"absolute_until":"a","lease_until":"l",)"
                               R"("run_id":"r"})";
  auto r = ResumedRun::from_value(tree(shuffled));
  ASSERT_TRUE(r.ok());
  // The lease fields are in the order run_id, lease_until, absolute_until, idempotent_replay. The
  // document has no request_id or server_time, and the reader still accepts it: those belong to
  // the envelope check.
  EXPECT_EQ(r->lease, (LeaseUpdated{"r", "l", "a", true}));
  EXPECT_TRUE(r->resumed.empty());
  // A lease member that is missing is reported by its own name, since the lease is not a nested
  // object in the reply.
  auto no_lease = ResumedRun::from_value(tree(without(shuffled, "lease_until")));
  ASSERT_FALSE(no_lease.ok());
  EXPECT_EQ(no_lease.error().message, "missing field `lease_until`");
  // An entry is a record of its own: three elements in array form.
  auto entry = ResumedRun::from_value(tree(with(shuffled, "resumed", R"([["anl_a","ref_a"]])")));
  ASSERT_FALSE(entry.ok());
  EXPECT_EQ(entry.error().message, "invalid length 2, expected struct ResumedAnalysis with 3 elements");
}

TEST(ReplyRules, DownloadedResultKeepsAnyContentButNeedsIt) {
  // A null is kept as the content, not taken as an absent member. Leaving content out altogether
  // is refused, as the missing member test shows for this type.
  auto null_content = DownloadedResult::from_value(tree(with(downloaded_result_doc(), "content", "null")));
  ASSERT_TRUE(null_content.ok());
  EXPECT_TRUE(null_content->content.is_null());
  auto array_content = DownloadedResult::from_value(tree(with(downloaded_result_doc(), "content", "[1,2]")));
  ASSERT_TRUE(array_content.ok());
  EXPECT_EQ(array_content->content, tree("[1,2]"));
  // Here cache_until is required text, while in JobStatus the member of the same name may be left
  // out.
  auto no_cache = DownloadedResult::from_value(tree(with(downloaded_result_doc(), "cache_until", "null")));
  ASSERT_FALSE(no_cache.ok());
  EXPECT_EQ(no_cache.error().message, "invalid type: null, expected a string");
}

// The stored copy: the same nine values back, the same bytes again, only
// white space after it, and the strict rules inside `content`.
TEST(StoredResult, WritesAndReadsBackExactly) {
  // The content has its names out of alphabetical order, a fraction, a letter outside ASCII, an
  // escaped quote and an escaped backslash: the places where writing and reading back could
  // differ.
  auto read = DownloadedResult::from_value(tree(with(downloaded_result_doc(), "content",
                                                     R"({"z":[1,2.5,"ก\"\\"],"a":{"b":null}})")));
  ASSERT_TRUE(read.ok());
  const std::string copy = read->serialize();
  // The stored copy begins with job_id and then analysis_id. This fixes the member order of the
  // record.
  EXPECT_EQ(copy.rfind(R"({"job_id":")" + id("job_", 1) + R"(","analysis_id":")", 0), 0u) << copy;
  // Inside content the names come out sorted, a before z, and the Thai letter is written as it is.
  // The two closing braces at the end show that content is the last member of the copy.
  EXPECT_NE(copy.find(R"("content":{"a":{"b":null},"z":[1,2.5,"ก\"\\"]}})"), std::string::npos) << copy;
  auto back = DownloadedResult::deserialize(copy);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, *read);
  // Writing the record that was read back must give identical bytes, so a copy can be compared as
  // text.
  EXPECT_EQ(back->serialize(), copy);

  struct Case {
    std::string name, bytes;
    bool reads;
  };
  // Relies on content being last. Cutting the two closing braces leaves content open, and the
  // appended text adds a second "a" there before closing both objects again.
  const std::string inner_repeat = copy.substr(0, copy.size() - 2) + R"(,"a":1}})";
  // Cutting one brace instead repeats a member of the record itself. White space after the copy is
  // accepted, but one more letter is not.
  const Case cases[] = {
      {"TrailingWhiteSpace", copy + " \n", true},
      {"TrailingLetter", copy + "x", false},
      {"RepeatedMember", copy.substr(0, copy.size() - 1) + R"(,"usable":true})", false},
      {"RepeatedInsideContent", inner_repeat, false},
      {"Empty", "", false},
      {"NotARecord", "\"text\"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DownloadedResult::deserialize(c.bytes).ok(), c.reads) << c.name;
}

TEST(ContentReplies, TreatmentRefusesWhatFinalizeSkips) {
  struct Case {
    std::string name, doc;
    bool treatment_reads, finalize_reads;
  };
  const std::string content = R"({"versions":)" + kServiceVersions + R"(,"evidence_digest":"d","kept":[],"drops":[]})";
  // Both readers get the same text. "[[]]" is a treatment with an empty list of checks, but for a
  // finalize reply the empty array would have to be its content, which needs members. Two elements
  // are too many for both, since each record has one member.
  const Case cases[] = {
      {"ChecksAlone", R"({"checks":[]})", true, false},
      {"ChecksAndAnother", R"({"checks":[],"note":1})", false, false},
      {"CheckWithAnUndeclaredMember",
       R"({"checks":[{"kind":"prc","status":"uncertain","row_id":null,"source_name":null,)"
       R"("ingredient_or_product":null,"extra":1}]})",
       false, false},
      {"Empty", "{}", false, false},
      {"OneElementTreatment", "[[]]", true, false},
      {"OneElementFinalize", "[" + content + "]", false, true},
      {"TwoElements", "[[],[]]", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TreatmentReply::from_value(tree(c.doc)).ok(), c.treatment_reads) << c.name;
    EXPECT_EQ(FinalizeEnvelope::from_value(tree(c.doc)).ok(), c.finalize_reads) << c.name;
  }
  // The request id and server time are undeclared here and are skipped. TreatmentReply would
  // refuse the same additions, as it does with "note" above.
  auto envelope = FinalizeEnvelope::from_value(tree(R"({"content":)" + content + "," + envelope_members() + "}"));
  ASSERT_TRUE(envelope.ok());
  EXPECT_EQ(envelope->content.evidence_digest, "d");
  EXPECT_EQ(TreatmentReply::from_value(tree("{}")).error().message, "missing field `checks`");
  EXPECT_EQ(FinalizeEnvelope::from_value(tree("{}")).error().message, "missing field `content`");
}

}  // namespace
}  // namespace kavrin::protocol
