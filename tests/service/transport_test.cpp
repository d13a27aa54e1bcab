// The request loop on the libcurl transport against the fake analysis
// service over loopback: trust, plain http to loopback without proxies,
// stalls, exact reply caps, header order, redirects, and the token kept out
// of every error and of standard error.
#ifdef KAVRIN_HAVE_FAKE_SERVICE

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "platform/temp_env.h"
#include "service/curl_transport.h"
#include "service/service_client.h"
#include "service_testutil.h"

namespace kavrin::service {
namespace {

using namespace testing;
using fake_service::FakeService;
using fake_service::ScriptedReply;
using Kind = ServiceError::Kind;

// Returns null after recording a failure, since an ASSERT cannot be used in a function that
// returns a value. Callers must check the pointer before using it.
std::unique_ptr<FakeService> start_fake(fake_service::Transport transport = fake_service::Transport::kHttps) {
  fake_service::Options options;
  options.transport = transport;
  auto fake = FakeService::start(std::move(options));
  if (!fake) {
    ADD_FAILURE() << "fake service: " << fake.error();
    return nullptr;
  }
  // Moves the fake out of the result; a unique_ptr cannot be copied.
  return std::move(fake).value();
}

// A fake over HTTPS and a client that trusts its authority, with a short
// time-out and a recording sleep.
class AgainstFake : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = start_fake();
    ASSERT_NE(fake_, nullptr);
    client_ = make_client(fake_->ca_pem());
  }
  // An empty ca_pem gives a client without the fake's authority. Clients made here share sleeps_,
  // so in a test with several of them the recorded waits are the sum of their retries.
  std::unique_ptr<ServiceClient> make_client(std::string ca_pem,
                                             std::chrono::milliseconds timeout = kRequestTimeout) {
    auto c = create_test_client(credentials(fake_->base_url()), {std::move(ca_pem), timeout, sleeps_.fn()});
    EXPECT_TRUE(c.ok());
    return std::make_unique<ServiceClient>(std::move(c).value());
  }
  Result<json::Value, ServiceError> get(std::string_view path) {
    return send_service_request(*client_, HttpMethod::Get, path);
  }

  std::unique_ptr<FakeService> fake_;
  SleepLog sleeps_;
  // Declared last and so destroyed first, before the sleep log and the fake it was built with.
  std::unique_ptr<ServiceClient> client_;
};

TEST_F(AgainstFake, TrustComesOnlyFromTheInjectedAuthority) {
  fake_->script("GET", "/v1/account", ScriptedReply::json(200, "{}"));
  auto trusted = get("/v1/account");
  ASSERT_TRUE(trusted.ok()) << describe_service_error(trusted.error());

  auto untrusted_client = make_client("");
  auto untrusted = send_service_request(*untrusted_client, HttpMethod::Get, "/v1/account");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().kind, Kind::Unreachable);
  // Two waits mean three attempts: 250 after the first, 500 after the second, none after the last.
  // The trusted request added nothing, as it succeeded at once.
  EXPECT_EQ(sleeps_.waits(), (std::vector<std::uint64_t>{250, 500}));

  // The ordinary client trusts the system's roots only.
  auto product = ServiceClient::create(credentials(fake_->base_url()));
  ASSERT_TRUE(product.ok());
  auto r = send_service_request(*product, HttpMethod::Get, "/v1/account");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Unreachable);
  // A connection refused for lack of trust ends before a request is sent, so the attempts of the
  // other two clients leave no entry.
  EXPECT_EQ(fake_->request_log().size(), 1u);  // only the trusted request got through
}

TEST_F(AgainstFake, StallWithTheShortTimeOutIsUnreachableAfterThreeRequests) {
  for (int i = 0; i < 3; ++i) {
    ScriptedReply stall;
    stall.stall = true;
    // One stalled reply per attempt; a missing one would let a retry be answered differently.
    fake_->script("GET", "/v1/account", stall);
  }
  // Each attempt waits out its own time-out, so 200 ms keeps the three together near 0.6 seconds.
  auto short_client = make_client(fake_->ca_pem(), std::chrono::milliseconds(200));
  auto r = send_service_request(*short_client, HttpMethod::Get, "/v1/account");
  // Comes before the assertions because a failing ASSERT leaves the test at once, and the stalled
  // replies would then stay held.
  fake_->release_stalled();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Unreachable);
  EXPECT_EQ(fake_->request_log().size(), 3u);
  EXPECT_EQ(sleeps_.waits(), (std::vector<std::uint64_t>{250, 500}));
}

TEST_F(AgainstFake, ConnectionDroppedInTheBodyIsRetried) {
  ScriptedReply dropped = ScriptedReply::of_size(10'000);
  // The reply is cut after 100 of its 10'000 bytes, so the failure comes when a reply has already
  // begun.
  dropped.drop_after = 100;
  fake_->script("GET", "/v1/account", dropped);
  fake_->script("GET", "/v1/account", ScriptedReply::json(200, "{}"));
  ASSERT_TRUE(get("/v1/account").ok());
  EXPECT_EQ(fake_->request_log().size(), 2u);
  // One wait for one retry: the second scripted reply is complete.
  EXPECT_EQ(sleeps_.waits(), (std::vector<std::uint64_t>{250}));
}

TEST_F(AgainstFake, RepliesOfExactlyTheLimitAreReadAndOneByteMoreIsMalformed) {
  const std::string run = "/v1/runs/run_0123456789abcdefghjkmnpqrs";
  // The route is the pattern the fake matches and the path is what the client requests; they
  // differ only for the run. The limits are 2 MiB, 32 MiB, and 4 MiB plus 64 KiB (4'194'304 +
  // 65'536).
  struct Case {
    std::string route;
    std::string path;
    std::size_t limit;
  } cases[] = {
      {"/v1/account", "/v1/account", 2'097'152},
      {"/v1/runs/*", run, 33'554'432},
      {"/v1/equipment/current", "/v1/equipment/current", 4'259'840},
  };
  for (const Case& c : cases) {
    // Replies are handed out in the order scripted, so the first get meets the exact size and the
    // second one byte more.
    fake_->script("GET", c.route, ScriptedReply::of_size(c.limit));
    fake_->script("GET", c.route, ScriptedReply::of_size(c.limit + 1));
    // The log grows across the cases, so each one counts from its own start.
    std::size_t before = fake_->request_log().size();
    auto exact = get(c.path);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(exact.ok()) << c.path << ": " << describe_service_error(exact.error());
    auto over = get(c.path);
    ASSERT_FALSE(over.ok()) << c.path;
    EXPECT_EQ(over.error().kind, Kind::Malformed) << c.path;
    // Two requests for two calls: an oversized reply is not asked for again.
    EXPECT_EQ(fake_->request_log().size(), before + 2) << c.path;
  }
  EXPECT_TRUE(sleeps_.waits().empty());
}

// The fake's log keeps headers by name, not in arrival order: the order is
// shown on the transport's input (request_loop_test); here, what arrives.
TEST_F(AgainstFake, HeadersArriveWithTheirValuesAndNothingElseOfOurs) {
  fake_->script("POST", "/v1/quote", ScriptedReply::json(200, "{}"));
  auto r = send_service_request(*client_, HttpMethod::Post, "/v1/quote", R"({"a":1})");
  ASSERT_TRUE(r.ok()) << describe_service_error(r.error());
  auto log = fake_->request_log();
  ASSERT_EQ(log.size(), 1u);
  std::vector<std::string> ours;
  for (const auto& [name, value] : log[0].headers) {
    std::string lower;
    // Header names are case-insensitive, hence the lower case. The cast to unsigned char is needed
    // because tolower is undefined for negative values.
    for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // libcurl can add an Expect header to a POST by itself, so its absence has to be checked.
    EXPECT_NE(lower, "expect");
    EXPECT_NE(lower, "accept-encoding");
    // Collected in a vector and not a set, so a header sent twice would show up as an extra entry.
    if (lower == "authorization" || lower == "accept" || lower == "content-type") ours.push_back(lower);
  }
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"accept", "authorization", "content-type"}));
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + valid_token());
  EXPECT_EQ(log[0].header("Accept"), "application/json");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].body, R"({"a":1})");
}

TEST_F(AgainstFake, RedirectIsReportedAfterOneRequestAndNotFollowed) {
  // The base URL already ends in a slash, so the path is appended without one.
  fake_->script("GET", "/v1/account", ScriptedReply::redirect(fake_->base_url() + "v1/elsewhere"));
  // Gives the target a good reply: a client that followed the redirect would succeed and fail this
  // test.
  fake_->script("GET", "/v1/elsewhere", ScriptedReply::json(200, "{}"));
  auto r = get("/v1/account");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Redirected);
  auto log = fake_->request_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/v1/account");
  // The reply is still queued, which shows from the fake's side that the target was never
  // requested.
  EXPECT_EQ(fake_->pending_replies("GET", "/v1/elsewhere"), 1u);
}

TEST_F(AgainstFake, HtmlUnavailableIsRetriedAndHtmlServerErrorIsNot) {
  for (int i = 0; i < 3; ++i) fake_->script("GET", "/v1/account", ScriptedReply::html(503, "<html>busy</html>"));
  auto busy = get("/v1/account");
  ASSERT_FALSE(busy.ok());
  // The HTML body carries no error code, so the code here follows from status 503 alone.
  EXPECT_EQ(busy.error(), ServiceError::api(protocol::ServiceErrorCode::upstream_unavailable, 503, 1000));
  EXPECT_EQ(fake_->request_log().size(), 3u);

  fake_->script("GET", "/v1/account", ScriptedReply::html(500, "<html>oops</html>"));
  auto broken = get("/v1/account");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, Kind::Malformed);
  // Three requests for the 503 and one for the 500, which is reported without a retry.
  EXPECT_EQ(fake_->request_log().size(), 4u);
}

// The ordinary client, built from the two variables without any test
// constructor, talks plain http to a loopback fake.
TEST(PlainHttpLoopback, EnvironmentVariablesReachTheHttpFake) {
  auto fake = start_fake(fake_service::Transport::kHttp);
  ASSERT_NE(fake, nullptr);
  testenv::TempUserEnv env;
  for (std::string host : {"127.0.0.1", "localhost"}) {
    fake->script("GET", "/v1/account", ScriptedReply::json(200, "{}"));
    env.env().set("KAVRIN_SERVICE_URL", "http://" + host + ":" + std::to_string(fake->port()) + "/");
    env.env().set("KAVRIN_SERVICE_TOKEN", valid_token());
    // Reads the variables set just above, so credentials and client are built anew for each host.
    auto credentials = load_service_credentials();
    ASSERT_TRUE(credentials.ok()) << credentials_error_name(credentials.error());
    auto client = ServiceClient::create(std::move(credentials).value());
    ASSERT_TRUE(client.ok());
    auto r = send_service_request(*client, HttpMethod::Get, "/v1/account");
    EXPECT_TRUE(r.ok()) << host << ": " << describe_service_error(r.error());
  }
  EXPECT_EQ(fake->request_log().size(), 2u);
}

// A listening socket that never answers stands as the proxy: the loopback
// request must go straight to the fake and the socket must see nothing.
TEST(PlainHttpLoopback, ProxySettingsNeverSeeTheRequest) {
  auto fake = start_fake(fake_service::Transport::kHttp);
  ASSERT_NE(fake, nullptr);
  int proxy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(proxy, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(proxy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections into the backlog without an accept, so a client that used the
  // proxy would connect and leave a trace here.
  ASSERT_EQ(::listen(proxy, 8), 0);
  socklen_t len = sizeof addr;
  // The port was bound as 0, which lets the kernel choose a free one; this reads back the number
  // for the proxy URL.
  ASSERT_EQ(::getsockname(proxy, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  testenv::ScopedEnv env;
  // libcurl reads http_proxy in lower case only and the other names in either case; setting both
  // spellings covers them.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env.set(name, proxy_url);
  }
  // An inherited exclusion list could name loopback and keep the proxy out of use, and the test
  // would then prove nothing.
  env.set("no_proxy", std::nullopt);
  env.set("NO_PROXY", std::nullopt);
  fake->script("GET", "/v1/account", ScriptedReply::json(200, "{}"));
  auto client = ServiceClient::create(credentials(fake->base_url()));
  ASSERT_TRUE(client.ok());
  auto r = send_service_request(*client, HttpMethod::Get, "/v1/account");
  EXPECT_TRUE(r.ok()) << describe_service_error(r.error());
  EXPECT_EQ(fake->request_log().size(), 1u);

  // With an empty queue a blocking accept would hang the test; now it returns an error at once,
  // which is the expected outcome.
  ASSERT_EQ(::fcntl(proxy, F_SETFL, O_NONBLOCK), 0);
  int accepted = ::accept(proxy, nullptr, nullptr);
  EXPECT_LT(accepted, 0) << "the proxy socket received a connection";
  if (accepted >= 0) ::close(accepted);
  ::close(proxy);
}

// Failures of every kind, their descriptions written to standard error:
// the token shows up nowhere.
TEST_F(AgainstFake, TokenAppearsInNoErrorAndNotOnStandardError) {
  const std::string tok = valid_token();
  ::testing::internal::CaptureStderr();
  std::vector<std::string> texts;
  fake_->script("GET", "/v1/account", ScriptedReply::error(401, "unauthorized"));
  fake_->script("GET", "/v1/account", ScriptedReply::redirect("https://elsewhere.example/?t=x"));
  fake_->script("GET", "/v1/account", ScriptedReply::problem_json(400));
  // Takes the three scripted replies in order, one per call. This works because none of these
  // failures is retried; a retry would consume the next reply.
  for (int i = 0; i < 3; ++i) {
    auto r = get("/v1/account");
    // No ASSERT is used while standard error is captured, since leaving early would skip the call
    // that ends the capture. Missing failures show in the count below.
    if (!r.ok()) texts.push_back(describe_service_error(r.error()));
  }
  auto untrusted = make_client("");
  auto r = send_service_request(*untrusted, HttpMethod::Get, "/v1/account");
  if (!r.ok()) texts.push_back(describe_service_error(r.error()));
  // One address is plain http to a host that is not loopback, the other has a query mark; both are
  // refused before any client exists.
  for (std::string_view bad : {"http://10.0.0.1/", "https://svc.example/?"}) {
    auto c = validate_service_credentials(bad, tok);
    if (!c.ok()) texts.push_back(std::string(credentials_error_text(c.error())));
  }
  for (const std::string& t : texts) std::fprintf(stderr, "%s\n", t.c_str());
  std::string err = ::testing::internal::GetCapturedStderr();
  // Three replies, one untrusted connection and two refused addresses: 3 + 1 + 2. Fewer would mean
  // that a call unexpectedly succeeded.
  EXPECT_EQ(texts.size(), 6u);
  // Shows that the capture really holds the descriptions; on an empty capture the two token checks
  // below would pass without meaning.
  EXPECT_NE(err.find("unauthorized"), std::string::npos);
  // The token is searched for in two pieces, its first 30 characters and those from index 31 on,
  // so a copy cut short at one end is still found by the other piece.
  EXPECT_EQ(err.find(tok.substr(0, 30)), std::string::npos);
  EXPECT_EQ(err.find(tok.substr(31)), std::string::npos);
}

}  // namespace
}  // namespace kavrin::service

#endif  // KAVRIN_HAVE_FAKE_SERVICE
