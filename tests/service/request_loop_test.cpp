// The bounded request loop over a scripted transport and a recording sleep:
// how each reply is classified, how long the loop waits, how many requests
// it makes, and what each request carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/run_journal.h"
#include "journal/saved_request.h"
#include "json/parse.h"
#include "service/request_paths.h"
#include "service/service_client.h"
#include "service_testutil.h"

namespace kavrin::service {
namespace {

using namespace testing;
using Kind = ServiceError::Kind;
using protocol::ServiceErrorCode;

// What one call of the loop leaves behind, so a test can check the verdict, the traffic and the
// delays together.
struct LoopRun {
  Result<json::Value, ServiceError> result;
  std::vector<HttpRequest> requests;
  // One entry in milliseconds for each wait, in the order they were asked for. A wait of zero is
  // recorded too, so an empty list means the loop did not wait at all.
  std::vector<std::uint64_t> waits;
};

// Builds a client over the script and makes one call through it. Each script entry answers one
// attempt, and nullopt stands for an attempt that got no reply. The test keeps its own pointer to
// the transport so that the requests can be read back after the call.
LoopRun run_loop(std::vector<std::optional<HttpReply>> script, HttpMethod method = HttpMethod::Get,
             std::string_view path = "/v1/account", const journal::RunJournal* run = nullptr,
             std::string_view body = {}) {
  auto transport = std::make_shared<ScriptedTransport>(std::move(script));
  SleepLog sleeps;
  ServiceClient client = ServiceClient::from_parts(credentials(), transport, sleeps.fn());
  auto result = send_service_request(client, method, path, body, run);
  return LoopRun{std::move(result), transport->requests(), sleeps.waits()};
}

// Marks a reply as cut off while its body was being read. The body is emptied unless the state is
// Complete, so the loop has to go by body_state and cannot reach its verdict from text that
// happens to parse.
HttpReply with_state(HttpReply r, HttpReply::Body state) {
  r.body_state = state;
  if (state != HttpReply::Body::Complete) r.body.clear();
  return r;
}

// One row of the table. The loop waits only between attempts, so in each row requests is one more
// than the number of waits: three requests go with two waits, and a single request with none.
struct LoopCase {
  std::string name;
  std::vector<std::optional<HttpReply>> script;
  std::optional<ServiceError> error;  // none: success
  std::size_t requests;
  std::vector<std::uint64_t> waits;
};

// The rows pin down one policy. At most three requests are made. With no usable reply the waits
// are 250 and then 500 ms. After a retryable error the wait comes from the Retry-After header,
// else from the body's delay, else it is 1000 ms, and a header delay is cut to 30000 ms. Other
// outcomes end the call after the reply that showed them.
std::vector<LoopCase> loop_cases() {
  const std::string ok = enveloped("\"hospital_id\":\"h\"");
  const std::string far_future = "Fri, 31 Dec 9999 23:59:59 GMT";
  // The last argument is the delay the error itself carries, in milliseconds, which is 1000 when
  // the reply names none. It is set even when nobody waits for it: the third throttle below says
  // "3", so the returned error holds 3000 while the waits stop at 1000 and 2000.
  auto api = [](ServiceErrorCode code, std::uint16_t status, std::uint64_t ms) {
    return ServiceError::api(code, status, ms);
  };
  const auto malformed = ServiceError::of(Kind::Malformed);
  const auto upstream = ServiceErrorCode::upstream_unavailable;
  return {
      {"SuccessAtOnce", {json_reply(200, ok)}, std::nullopt, 1, {}},
      {"NoReplyThreeTimesIsUnreachableAfter250And500",
       {std::nullopt, std::nullopt, std::nullopt},
       ServiceError::of(Kind::Unreachable),
       3,
       {250, 500}},
      {"NoReplyThenSuccess", {std::nullopt, json_reply(200, ok)}, std::nullopt, 2, {250}},
      {"BodyReadFailureIsUnreachableAndRetried",
       {with_state(json_reply(200, ok), HttpReply::Body::ReadFailed), json_reply(200, ok)},
       std::nullopt,
       2,
       {250}},
      {"RetryAfterHeaderWinsOverBodyDelay",
       {error_reply(429, "throttled", "5000", "2"), json_reply(200, ok)},
       std::nullopt,
       2,
       {2000}},
      {"RetryAfterIsCappedAt30Seconds",
       {error_reply(429, "throttled", "", "120"), json_reply(200, ok)},
       std::nullopt,
       2,
       {30000}},
      {"RetryAfterDateInThePastWaitsNothing",
       {error_reply(429, "throttled", "", "Sun, 06 Nov 1994 08:49:37 GMT"), json_reply(200, ok)},
       std::nullopt,
       2,
       {0}},
      {"RetryAfterDateFarAheadIsCapped",
       {error_reply(429, "throttled", "", far_future), json_reply(200, ok)},
       std::nullopt,
       2,
       {30000}},
      {"UnreadableHeaderAndFractionalBodyDelayWait1000",
       {error_reply(429, "throttled", "1500.5", "soon"), json_reply(200, ok)},
       std::nullopt,
       2,
       {1000}},
      {"BodyDelayWithoutHeader",
       {error_reply(429, "throttled", "1500"), json_reply(200, ok)},
       std::nullopt,
       2,
       {1500}},
      {"ThirdThrottleIsReturnedWithoutAFurtherWait",
       {error_reply(429, "throttled", "", "1"), error_reply(429, "throttled", "", "2"),
        error_reply(429, "throttled", "", "3")},
       api(ServiceErrorCode::throttled, 429, 3000),
       3,
       {1000, 2000}},
      {"Html503IsUpstreamUnavailableAndRetried",
       {html_reply(503), html_reply(503), html_reply(503)},
       api(upstream, 503, 1000),
       3,
       {1000, 1000}},
      {"Html503TakesTheHeaderDelay", {[] {
                                        // The body is not JSON, so the header is the one source of
                                        // a delay. Its value counts seconds, so "4" becomes a wait
                                        // of 4000 ms in place of the default 1000.
                                        HttpReply r = html_reply(503);
                                        r.retry_after = "4";
                                        return r;
                                      }(),
                                      json_reply(200, ok)},
       std::nullopt,
       2,
       {4000}},
      {"Html500IsMalformedAtOnce", {html_reply(500)}, malformed, 1, {}},
      {"Json500InternalIsRetried",
       {error_reply(500, "internal"), error_reply(500, "internal"), json_reply(200, ok)},
       std::nullopt,
       3,
       {1000, 1000}},
      {"Json501IsReturnedAtOnce", {error_reply(501, "internal")}, api(ServiceErrorCode::internal, 501, 1000), 1, {}},
      {"Json400CarriesItsCodeAndIsNotRetried",
       {error_reply(400, "schema_invalid", "20")},
       api(ServiceErrorCode::schema_invalid, 400, 20),
       1,
       {}},
      {"ErrorWithoutErrorObjectIsTheCatchAll",
       {json_reply(404, enveloped(""))},
       api(ServiceErrorCode::Unrecognized, 404, 1000),
       1,
       {}},
      {"UnknownCodeIsTheCatchAll",
       {error_reply(409, "something_new")},
       api(ServiceErrorCode::Unrecognized, 409, 1000),
       1,
       {}},
      {"SuccessWithoutRequestIdIsMalformed",
       {json_reply(200, R"({"server_time":"2026-12-16T21:00:00Z"})")},
       malformed,
       1,
       {}},
      {"SuccessWithInvalidRequestIdIsMalformed",
       {json_reply(200, R"({"request_id":"req_8123456789abcdefghjkmnpqrs","server_time":"2026-12-16T21:00:00Z"})")},
       malformed,
       1,
       {}},
      {"SuccessWithoutOffsetInServerTimeIsMalformed",
       {json_reply(200, R"({"request_id":"req_0123456789abcdefghjkmnpqrs","server_time":"2026-12-16T21:00:00"})")},
       malformed,
       1,
       {}},
      {"Status503WithoutRequestIdIsRetried",
       {json_reply(503, R"({"server_time":"2026-12-16T21:00:00Z"})"), json_reply(200, ok)},
       std::nullopt,
       2,
       {1000}},
      {"DuplicateKeysAreUnreadable", {json_reply(200, enveloped(R"("a":1,"a":2)"))}, malformed, 1, {}},
      {"NonFiniteNumberIsUnreadable", {json_reply(200, enveloped(R"("a":1e400)"))}, malformed, 1, {}},
      {"ProblemJsonIsNotJson", {[] {
                                  // With its usual content type this reply would yield
                                  // schema_invalid, as in the Json400 row. Only the media type is
                                  // changed, so Malformed can come from nothing else: a +json
                                  // suffix does not count as JSON.
                                  HttpReply r = error_reply(400, "schema_invalid");
                                  r.content_type = "application/problem+json";
                                  return r;
                                }()},
       malformed,
       1,
       {}},
      {"JsonMediaTypeInCapitalsWithCharset", {[] {
                                                // The media type is matched without regard to case,
                                                // and the space and the charset parameter after it
                                                // do not matter.
                                                HttpReply r = json_reply(200, enveloped(""));
                                                r.content_type = "Application/JSON ; charset=utf-8";
                                                return r;
                                              }()},
       std::nullopt,
       1,
       {}},
      {"MissingContentTypeIsNotJson", {[] {
                                         // The header is absent here, not empty. A sound body
                                         // under status 200 is still refused, because the loop
                                         // does not guess the type from the content.
                                         HttpReply r = json_reply(200, enveloped(""));
                                         r.content_type.reset();
                                         return r;
                                       }()},
       malformed,
       1,
       {}},
      {"RedirectIsNotFollowed", {[] {
                                   // The status decides before the body is looked at: an HTML body
                                   // under 500 is Malformed, but under 302 the result is
                                   // Redirected. The single request shows that no second address
                                   // was tried.
                                   HttpReply r = html_reply(302);
                                   return r;
                                 }()},
       ServiceError::of(Kind::Redirected),
       1,
       {}},
      {"OverLimitIsMalformedWithoutRetry",
       {with_state(json_reply(200, ok), HttpReply::Body::OverLimit)},
       malformed,
       1,
       {}},
      {"OverLimitUnder503IsStillMalformed",
       {with_state(json_reply(503, ok), HttpReply::Body::OverLimit)},
       malformed,
       1,
       {}},
      {"ServiceRestoredCarriesItsGeneration",
       {json_reply(409, enveloped(R"("error":{"code":"service_restored","details":{"current_generation":7}})"))},
       ServiceError::restored(7),
       1,
       {}},
      {"ServiceRestoredGenerationOver32BitsIsNone",
       {json_reply(409,
                   enveloped(R"("error":{"code":"service_restored","details":{"current_generation":4294967296}})"))},
       ServiceError::restored(std::nullopt),
       1,
       {}},
      {"RecoveryGenerationRequiredStopsTheRun",
       {error_reply(503, "recovery_generation_required")},
       ServiceError::of(Kind::JournalPredatesServer),
       1,
       {}},
  };
}

// Holds no state of its own, since each row gets a new transport and sleep log from run_loop and
// the rows cannot affect one another.
class LoopTable : public ::testing::TestWithParam<LoopCase> {};

// Runs one row and checks the verdict, the number of requests and the waits, since a right verdict
// could still hide an extra attempt or a wrong delay.
TEST_P(LoopTable, ClassifiesWaitsAndCountsRequests) {
  const LoopCase& c = GetParam();
  LoopRun r = run_loop(c.script);
  // The ASSERT in each branch ends the test before error() is read from a success or a failure is
  // taken for a success.
  if (c.error) {
    ASSERT_FALSE(r.result.ok());
    // The errors are compared as values, not just by kind, so a row built with api() also fixes
    // the code, the status and the delay.
    EXPECT_EQ(r.result.error(), *c.error) << describe_service_error(r.result.error());
  } else {
    ASSERT_TRUE(r.result.ok()) << describe_service_error(r.result.error());
  }
  EXPECT_EQ(r.requests.size(), c.requests);
  EXPECT_EQ(r.waits, c.waits);
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits only. GoogleTest rejects duplicates and other punctuation.
INSTANTIATE_TEST_SUITE_P(Replies, LoopTable, ::testing::ValuesIn(loop_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(RequestLoop, HeadersAreAuthorizationAcceptContentTypeInThisOrder) {
  LoopRun post = run_loop({json_reply(200, enveloped(""))}, HttpMethod::Post, "/v1/quote", nullptr, R"({"x":1})");
  ASSERT_TRUE(post.result.ok());
  ASSERT_EQ(post.requests.size(), 1u);
  const HttpRequest& p = post.requests[0];
  using Header = std::pair<std::string, std::string>;
  // Comparing vectors of pairs checks the order and the absence of further headers as well as the
  // values.
  EXPECT_EQ(p.headers, (std::vector<Header>{{"Authorization", "Bearer " + valid_token()},
                                            {"Accept", "application/json"},
                                            {"Content-Type", "application/json"}}));
  EXPECT_EQ(p.body, R"({"x":1})");
  EXPECT_EQ(p.url, "https://svc.example/v1/quote");

  // A body handed to a GET is dropped, and Content-Type goes with it, which leaves the two headers
  // Authorization and Accept.
  LoopRun get = run_loop({json_reply(200, enveloped(""))}, HttpMethod::Get, "/v1/account", nullptr, "ignored");
  ASSERT_EQ(get.requests.size(), 1u);
  EXPECT_EQ(get.requests[0].headers.size(), 2u);
  EXPECT_EQ(get.requests[0].body, "");
}

TEST(RequestLoop, EveryAttemptSendsTheSameFreshRequest) {
  // Two missing replies use up two of the three attempts, so the success arrives on the last one
  // allowed.
  LoopRun r = run_loop({std::nullopt, std::nullopt, json_reply(200, enveloped(""))}, HttpMethod::Post, "/v1/quote",
                   nullptr, "{}");
  ASSERT_TRUE(r.result.ok());
  ASSERT_EQ(r.requests.size(), 3u);
  // The first and last requests are compared because headers appended to a shared request on each
  // attempt would have piled up by the third.
  EXPECT_EQ(r.requests[0].headers, r.requests[2].headers);
  EXPECT_EQ(r.requests[2].body, "{}");
}

TEST(RequestLoop, BadPathsAreMalformedAndNothingIsSent) {
  // Refused in turn for an empty segment, a query, another version prefix, a length of 257,
  // nothing after the prefix, no leading slash, a space, a percent escape and a dot segment.
  const std::vector<std::string> bad = {
      "/v1//account", "/v1/account?x=1", "/v2/account", "/v1/" + std::string(253, 'a'),
      "/v1",          "v1/account",      "/v1/a b",     "/v1/acc%20ount",
      "/v1/runs/../x"};
  for (const std::string& path : bad) {
    // A good reply is waiting in the script, so only the path check can make this call fail, and
    // the empty request list shows that it runs before sending.
    LoopRun r = run_loop({json_reply(200, enveloped(""))}, HttpMethod::Get, path);
    ASSERT_FALSE(r.result.ok()) << path;
    EXPECT_EQ(r.result.error().kind, Kind::Malformed) << path;
    EXPECT_TRUE(r.requests.empty()) << path;
  }
  // The prefix has 4 characters, so 252 more make 256, the longest path accepted. The list above
  // holds the same path with one character more.
  std::string longest = "/v1/" + std::string(252, 'a');
  EXPECT_TRUE(is_valid_request_path(longest));
  EXPECT_TRUE(run_loop({json_reply(200, enveloped(""))}, HttpMethod::Get, longest).result.ok());
}

// Checks the limit twice: as reply_limit_for_path computes it, and as the request hands it to the
// transport.
TEST(RequestLoop, ReplyLimitFollowsThePath) {
  const std::string run = "/v1/runs/run_0123456789abcdefghjkmnpqrs";
  struct Case {
    std::string path;
    // The default is 2 MiB, current equipment gets 4 MiB plus 64 KiB, and a single run gets 32
    // MiB. The run limit needs the exact path with a valid id: a further segment, an id that
    // starts with 8, or an empty id falls back to the default.
    std::size_t limit;
  } cases[] = {
      {"/v1/account", 2'097'152},
      {"/v1/equipment/current", 4'259'840},
      {run, 33'554'432},
      {run + "/close", 2'097'152},
      {"/v1/runs/run_8123456789abcdefghjkmnpqrs", 2'097'152},
      {"/v1/runs/", 2'097'152},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply_limit_for_path(c.path), c.limit) << c.path;
    LoopRun r = run_loop({json_reply(200, enveloped(""))}, HttpMethod::Get, c.path);
    ASSERT_EQ(r.requests.size(), 1u) << c.path;
    EXPECT_EQ(r.requests[0].reply_limit, c.limit) << c.path;
  }
}

TEST(RequestLoop, RecordedHaltEndsTheCallBeforeAnyRequest) {
  struct Case {
    // The detail is read as a generation only for kHaltServiceRestored. The 9 and the 7 beside the
    // other two reasons must not appear in the error.
    journal::HaltReason halt;
    ServiceError error;
  } cases[] = {
      {{kHaltJournalPredatesServer, 9}, ServiceError::of(Kind::JournalPredatesServer)},
      {{kHaltServiceRestored, 7}, ServiceError::restored(7)},
      {{kHaltServiceRestoredWithoutGeneration, 7}, ServiceError::restored(std::nullopt)},
  };
  for (const Case& c : cases) {
    journal::RunJournal run;
    run.halt->record(c.halt.reason, c.halt.detail);
    // The script could answer with success, so the failure and the empty request list can only
    // come from the halt, which is looked at before the first attempt.
    LoopRun r = run_loop({json_reply(200, enveloped(""))}, HttpMethod::Get, "/v1/account", &run);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), c.error);
    EXPECT_TRUE(r.requests.empty());
    // The error a halted call returns can itself be turned into a halt again, so passing it on
    // loses nothing.
    ASSERT_TRUE(halt_for_error(c.error).has_value());
  }
}

// A halt recorded by another thread while this call waits stops it before
// its next attempt.
TEST(RequestLoop, HaltRecordedBetweenAttemptsStopsTheNextOne) {
  journal::RunJournal run;
  auto transport = std::make_shared<ScriptedTransport>(
      std::vector<std::optional<HttpReply>>{std::nullopt, json_reply(200, enveloped(""))});
  // The sleep stands in for the other thread. The missing first reply forces a wait, and the halt
  // is recorded during it, which puts it between the two attempts without any real timing.
  ServiceClient client = ServiceClient::from_parts(credentials(), transport, [&](std::chrono::nanoseconds) {
    run.halt->record(kHaltServiceRestored, 3);
  });
  auto result = send_service_request(client, HttpMethod::Get, "/v1/account", {}, &run);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), ServiceError::restored(3));
  // The success scripted second was never asked for.
  EXPECT_EQ(transport->requests().size(), 1u);
}

// Each error that stops a run must survive being stored as a halt and read back. Generation 0 and
// the 32-bit maximum are there because both are real generations and must stay distinct from a
// missing one.
TEST(RequestLoop, HaltCodingRoundTrips) {
  for (const ServiceError& e : {ServiceError::of(Kind::JournalPredatesServer), ServiceError::restored(0),
                                ServiceError::restored(4'294'967'295u), ServiceError::restored(std::nullopt)}) {
    auto halt = halt_for_error(e);
    ASSERT_TRUE(halt.has_value());
    EXPECT_EQ(error_from_halt(*halt), e);
  }
  // A throttle passes with time, so it has no halt form and cannot stop the run for good.
  EXPECT_FALSE(halt_for_error(ServiceError::api(ServiceErrorCode::throttled, 429, 1000)).has_value());
}

TEST(RequestLoop, ReaderRefusalIsMalformedWithoutRetry) {
  auto transport = std::make_shared<ScriptedTransport>(
      std::vector<std::optional<HttpReply>>{json_reply(200, enveloped("\"n\":\"x\"")), json_reply(200, enveloped(""))});
  SleepLog sleeps;
  ServiceClient client = ServiceClient::from_parts(credentials(), transport, sleeps.fn());
  // Accepts only an unsigned integer. The checks run left to right, so as_number() is called only
  // on a value known to be a number. Here "n" is the string "x", so the reader returns nullopt.
  auto read_n = [](const json::Value& v) -> std::optional<std::uint64_t> {
    const json::Value* n = v.find("n");
    if (!n || !n->is_number() || !n->as_number().is_u64()) return std::nullopt;
    return n->as_number().u64();
  };
  // The envelope itself is sound, so the loop accepts the reply and only the reader refuses it.
  // That counts as Malformed, and asking again is pointless, hence one request and no wait.
  auto result = send_service_request(client, HttpMethod::Get, "/v1/account", {}, nullptr, read_n);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, Kind::Malformed);
  EXPECT_EQ(transport->requests().size(), 1u);
  EXPECT_TRUE(sleeps.waits().empty());
}

TEST(RequestLoop, RetryAfterFromError) {
  auto body = [](std::string_view members) { return json::parse_json_strict(enveloped(members)).value(); };
  struct Case {
    std::optional<std::uint64_t> header;
    std::string members;
    // Zero is a delay, while nullopt means none was given and leaves the loop to its default. The
    // header wins, so 2000 beats 5000. A fraction, a negative number, a string, a member outside
    // the error object and an error that is an array all give nullopt.
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {2000, R"("error":{"retry_after_ms":5000})", 2000},
      {std::nullopt, R"("error":{"retry_after_ms":5000})", 5000},
      {std::nullopt, R"("error":{"retry_after_ms":0})", 0},
      {std::nullopt, R"("error":{"retry_after_ms":1500.5})", std::nullopt},
      {std::nullopt, R"("error":{"retry_after_ms":-1})", std::nullopt},
      {std::nullopt, R"("error":{"retry_after_ms":"5000"})", std::nullopt},
      {std::nullopt, R"("retry_after_ms":5000)", std::nullopt},
      {std::nullopt, R"("error":[5000])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(retry_after_from_error(c.header, body(c.members)), c.expected) << c.members;
}

// The path has to fit both the kind of operation and the analysis: a pass posts to passes, a
// recovery to recover, each under the given id.
TEST(RequestLoop, AnalysisOperationPath) {
  journal::SavedRequest pass;
  pass.kind = journal::OperationKind::Pass;
  pass.path = "/v1/analyses/anl_1/passes";
  journal::SavedRequest recovery = pass;
  recovery.kind = journal::OperationKind::Recovery;
  recovery.path = "/v1/analyses/anl_1/recover";
  EXPECT_TRUE(is_analysis_operation_path(pass, "anl_1"));
  EXPECT_FALSE(is_analysis_operation_path(pass, "anl_2"));
  EXPECT_TRUE(is_analysis_operation_path(recovery, "anl_1"));
  // The id still matches, so the refusal comes from the kind alone.
  recovery.path = pass.path;
  EXPECT_FALSE(is_analysis_operation_path(recovery, "anl_1"));
}

TEST(RequestLoop, BearerHeaderStopsOnATokenThatBypassedValidation) {
  ServiceCredentials bad = credentials();
  // The token is changed after the credentials were made, so their validation does not see it. A
  // line break in a header value would start a new header line.
  bad.token = "tok_\nsecret";
  ServiceClient client = ServiceClient::from_parts(std::move(bad), std::make_shared<ScriptedTransport>(
                                                                       std::vector<std::optional<HttpReply>>{}),
                                                   [](std::chrono::nanoseconds) {});
  // The pattern is anchored at both ends, so the fixed message must be everything the dying
  // process prints, and the token does not show up in it.
  EXPECT_DEATH((void)bearer_header(client), "^validated ASCII token\n$");
}

// A copied client refers to the same cells, so a generation learned through one copy is seen by
// the others. Both cells start empty, and nothing is sent, so an empty script is enough.
TEST(RequestLoop, CopiesShareTheAccountCells) {
  ServiceClient a = ServiceClient::from_parts(
      credentials(), std::make_shared<ScriptedTransport>(std::vector<std::optional<HttpReply>>{}),
      [](std::chrono::nanoseconds) {});
  EXPECT_FALSE(a.account_scope().get().has_value());
  EXPECT_FALSE(a.recovery_generation().get().has_value());
  ServiceClient b = a;
  b.recovery_generation().set(5);
  EXPECT_EQ(a.recovery_generation().get(), 5u);
}

}  // namespace
}  // namespace kavrin::service
