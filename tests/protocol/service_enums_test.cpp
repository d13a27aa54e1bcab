// The service's vocabularies: the refusing rule of the status enumerations,
// the catch-all of the job failure and error codes, and the reading of a
// failure reply's error.
#include <string>

#include <gtest/gtest.h>

#include "protocol/service_enums.h"
#include "protocol/service_error_code.h"
#include "service_testutil.h"

namespace kavrin::protocol {
namespace {

using testing::tree;

// The tail of the refusal for RunState, naming the spellings in a fixed order. The cases compare
// the whole message, so a new state or another order has to be entered here too.
const std::string kSixStates =
    "one of `active`, `suspended`, `closing`, `completed`, `cancelled`, `expired`";

TEST(StatusEnumerations, ExactSpellingsInStringOrSingleKeyForm) {
  struct Case {
    std::string doc;
    std::optional<RunState> state;
    std::string refusal;
  };
  // The name is judged before its value: {"Active":0} is refused for the unknown name, while
  // {"active":0} gets past the name and is refused for its value. In the object form only null is
  // accepted as the value, and there must be exactly one key. Neither letter case nor spaces are
  // forgiven.
  const Case cases[] = {
      {R"("active")", RunState::active, ""},
      {R"("expired")", RunState::expired, ""},
      {R"({"closing":null})", RunState::closing, ""},
      {R"("Active")", std::nullopt, "unknown variant `Active`, expected " + kSixStates},
      {R"(" active")", std::nullopt, "unknown variant ` active`, expected " + kSixStates},
      {R"({"Active":0})", std::nullopt, "unknown variant `Active`, expected " + kSixStates},
      {R"({"active":{}})", std::nullopt, "invalid type: map, expected unit"},
      {R"({"active":0})", std::nullopt, "invalid type: integer `0`, expected unit"},
      {"{}", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"active":null,"expired":null})", std::nullopt, "invalid value: map, expected map with a single key"},
      {"null", std::nullopt, "invalid type: null, expected string or map"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected string or map"},
      {"3", std::nullopt, "invalid type: integer `3`, expected string or map"},
      {R"(["active"])", std::nullopt, "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : cases) {
    // Reads from a parsed tree. CloseModeFromJsonText below takes the other way, straight from the
    // text.
    auto r = enum_from_value<RunState>(tree(c.doc));
    if (c.state) {
      ASSERT_TRUE(r.ok()) << c.doc << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.state) << c.doc;
    } else {
      ASSERT_FALSE(r.ok()) << c.doc;
      EXPECT_EQ(r.error().message, c.refusal) << c.doc;
    }
  }
}

TEST(StatusEnumerations, EachMatchedAgainstItsOwnSpellings) {
  // Two spellings are joined with "or", while longer lists start with "one of". The message is
  // built to fit the number of names.
  EXPECT_EQ(enum_from_value<BillingMode>(tree(R"("free")")).error().message,
            "unknown variant `free`, expected `billable` or `measurement`");
  EXPECT_EQ(enum_from_value<SlotState>(tree(R"("none")")).error().message,
            "unknown variant `none`, expected one of `queued`, `running`, `succeeded`, `failed`, `recovery_required`");
  // The same word can be valid in one enumeration and refused in another: none is a refund state
  // but was refused as a slot state just above. Each type must keep its own list.
  EXPECT_EQ(*enum_from_value<RefundState>(tree(R"("none")")), RefundState::none);
  EXPECT_EQ(*enum_from_value<ResultState>(tree(R"("failed")")), ResultState::failed);
  EXPECT_EQ(*enum_from_value<JobState>(tree(R"("failed")")), JobState::failed);
  EXPECT_EQ(*enum_from_value<SlotKind>(tree(R"("auxiliary")")), SlotKind::auxiliary);
  EXPECT_EQ(*enum_from_value<CreditState>(tree(R"("released")")), CreditState::released);
}

TEST(StatusEnumerations, CloseModeFromJsonText) {
  struct Case {
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {R"("cancel")", true},     {" { \"cancel\" :\n null } ", true}, {R"({"cancel":null,"complete":null})", false},
      {R"({"cancel":false})", false}, {R"("Cancel")", false},          {"[\"cancel\"]", false},
  };
  for (const Case& c : cases) {
    json::TextReader r(c.text);
    auto mode = enum_deserialize<CloseMode>(r);
    // Reading the value is not enough, since text may follow it. end() is asked only after a
    // successful read, and the case counts as read only when both succeed.
    const bool whole = mode.ok() && r.end().ok();
    EXPECT_EQ(whole, c.reads) << c.text;
    if (c.reads) {
      EXPECT_EQ(*mode, CloseMode::cancel) << c.text;
    }
    if (!mode.ok()) {
      // An error from reading text must say where in the text it arose.
      EXPECT_TRUE(mode.error().has_position()) << c.text;
    }
  }
}

TEST(JobFailureCodes, UnknownTextsReadAsTheCatchAll) {
  // The catch-all covers names only. "PASS_FAILED" reads as Unrecognized both as a string and as a
  // key with null, but with the value 7 it is refused. This is the reverse of the status
  // enumerations, where an unknown name is itself the refusal.
  EXPECT_EQ(*enum_from_value<JobFailureCode>(tree(R"("result_discarded")")), JobFailureCode::result_discarded);
  EXPECT_EQ(*enum_from_value<JobFailureCode>(tree(R"("PASS_FAILED")")), JobFailureCode::Unrecognized);
  EXPECT_EQ(*enum_from_value<JobFailureCode>(tree(R"({"PASS_FAILED":null})")), JobFailureCode::Unrecognized);
  EXPECT_EQ(enum_from_value<JobFailureCode>(tree(R"({"PASS_FAILED":7})")).error().message,
            "invalid type: integer `7`, expected unit");
}

// The index order is fixed: the client's message table follows it.
TEST(ServiceErrorCodes, EveryCodeReadsToItsVariantInOrder) {
  // The loop below walks the table, so without this count a missing name at the end would go
  // unnoticed.
  ASSERT_EQ(kServiceErrorCodeNames.size(), 42u);
  for (std::size_t i = 0; i < kServiceErrorCodeNames.size(); ++i) {
    const std::string name(kServiceErrorCodeNames[i]);
    auto as_text = enum_from_value<ServiceErrorCode>(json::Value(name));
    ASSERT_TRUE(as_text.ok()) << name;
    // The position in the name table must equal the value of the enumerator. An entry added to
    // only one of the two shifts all that follow and fails here.
    EXPECT_EQ(static_cast<std::size_t>(*as_text), i) << name;
    auto as_object = enum_from_value<ServiceErrorCode>(tree(R"({")" + name + R"(":null})"));
    ASSERT_TRUE(as_object.ok()) << name;
    EXPECT_EQ(*as_object, *as_text) << name;
  }
  // The loop would still pass if the table and the enumeration were reordered together. These
  // fixed numbers catch that for the codes named here. The catch-all is 42, one past the last
  // index of the table, so it cannot collide with a named code.
  EXPECT_EQ(static_cast<int>(ServiceErrorCode::not_found), 2);
  EXPECT_EQ(static_cast<int>(ServiceErrorCode::budget_exhausted), 29);
  EXPECT_EQ(static_cast<int>(ServiceErrorCode::throttled), 33);
  EXPECT_EQ(static_cast<int>(ServiceErrorCode::internal), 37);
  EXPECT_EQ(static_cast<int>(ServiceErrorCode::service_restored), 40);
  EXPECT_EQ(static_cast<int>(ServiceErrorCode::equipment_unavailable), 41);
  EXPECT_EQ(static_cast<int>(ServiceErrorCode::Unrecognized), 42);
}

TEST(ServiceErrorCodes, UnknownShapesAndValues) {
  struct Case {
    std::string doc;
    std::optional<ServiceErrorCode> code;  // none: refused
    std::string refusal;
  };
  // Any string gives a code, even an empty one or a known name with a trailing space, because an
  // unknown text falls to the catch-all. Shapes remain strict: a number, a list, null or an object
  // without exactly one key is refused. So is a value other than null, whether the name is known
  // or not.
  const Case cases[] = {
      {R"("throttled")", ServiceErrorCode::throttled, ""},
      {R"({"throttled":null})", ServiceErrorCode::throttled, ""},
      {R"("THROTTLED")", ServiceErrorCode::Unrecognized, ""},
      {R"("throttled ")", ServiceErrorCode::Unrecognized, ""},
      {R"("")", ServiceErrorCode::Unrecognized, ""},
      {R"("expired")", ServiceErrorCode::Unrecognized, ""},
      {R"({"quota_exceeded":null})", ServiceErrorCode::Unrecognized, ""},
      {R"({"throttled":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
      {R"({"quota_exceeded":"x"})", std::nullopt, "invalid type: string \"x\", expected unit"},
      {"{}", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"a":null,"b":null})", std::nullopt, "invalid value: map, expected map with a single key"},
      {"429", std::nullopt, "invalid type: integer `429`, expected string or map"},
      {"[]", std::nullopt, "invalid type: sequence, expected string or map"},
      {"null", std::nullopt, "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) {
    auto r = enum_from_value<ServiceErrorCode>(tree(c.doc));
    if (c.code) {
      ASSERT_TRUE(r.ok()) << c.doc << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.code) << c.doc;
    } else {
      ASSERT_FALSE(r.ok()) << c.doc;
      EXPECT_EQ(r.error().message, c.refusal) << c.doc;
    }
  }
}

// A failure reply is always reported as one: a code that cannot be read is
// the catch-all.
TEST(ServiceErrorReplies, CodeAndRestoredGeneration) {
  struct Case {
    std::string body;
    ServiceErrorReply expected;
  };
  // The generation is taken only when the code is service_restored, so run_closed with the same
  // details yields none. It must also be an integer: 4.0 is dropped, yet the code beside it is
  // kept. The object {"run_closed":1} would be an error for enum_from_value(), but here it becomes
  // the catch-all, as does a reply with no error member or one that is not an object.
  const Case cases[] = {
      {R"({"error":{"code":"run_closed","retry_after_ms":5}})", {ServiceErrorCode::run_closed, std::nullopt}},
      {R"({"error":{"code":"service_restored","details":{"current_generation":4}}})",
       {ServiceErrorCode::service_restored, 4u}},
      {R"({"error":{"code":"service_restored","details":{"current_generation":4.0}}})",
       {ServiceErrorCode::service_restored, std::nullopt}},
      {R"({"error":{"code":"service_restored"}})", {ServiceErrorCode::service_restored, std::nullopt}},
      {R"({"error":{"code":"run_closed","details":{"current_generation":4}}})",
       {ServiceErrorCode::run_closed, std::nullopt}},
      {R"({"error":{"code":{"run_closed":1}}})", {ServiceErrorCode::Unrecognized, std::nullopt}},
      {R"({"error":{}})", {ServiceErrorCode::Unrecognized, std::nullopt}},
      {R"({"message":"busy"})", {ServiceErrorCode::Unrecognized, std::nullopt}},
      {R"([1])", {ServiceErrorCode::Unrecognized, std::nullopt}},
  };
  // The function returns a reply and not a result, so a caller has no failure branch to handle.
  // Code and generation are compared together.
  for (const Case& c : cases) EXPECT_EQ(read_service_error(tree(c.body)), c.expected) << c.body;
}

}  // namespace
}  // namespace kavrin::protocol
