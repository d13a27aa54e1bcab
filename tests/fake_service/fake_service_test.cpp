/*
 * Talks to a running fake service through libcurl and compares what a client receives with what
 * the service recorded. The fixture gives each of its tests a new HTTPS server, and its helpers
 * send one request per call and block until the reply or a timeout. Many tests queue a reply first
 * and then send the request, since a request with nothing queued is answered by the billing
 * service instead. The hook tests record events on the server's threads and read them from the
 * test thread, so they wait for an expected count before comparing. The tests at the end need no
 * server: they check generated identifiers and the script file parser.
 */
#include "fake_service/fake_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_service/curl_helper.h"
#include "fake_service/script_file.h"
#include "json/parse.h"
#include "protocol/reply_envelope.h"
#include "storage/identifier.h"

namespace kavrin::fake_service {
namespace {

using testing::curl_send;
using testing::CurlReply;
using testing::CurlRequest;

// Googletest builds a new fixture object for each test, so queued replies, faults and the request
// log do not carry over from one test to the next. A failed start leaves the pointer null, which
// is why tests that use it begin with ASSERT_TRUE(fake_).
class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_ = start_fake(Transport::kHttps); }

  // Reports a failed start through EXPECT and a null result: an ASSERT macro returns without a
  // value and would not compile in this function. The caller has to check for null before using
  // the service.
  static std::unique_ptr<FakeService> start_fake(Transport transport) {
    Options options;
    options.transport = transport;
    auto started = FakeService::start(std::move(options));
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    return started.ok() ? std::move(*started) : nullptr;
  }

  CurlReply get(std::string path, long timeout_ms = 10000) {
    CurlRequest r;
    r.url = fake_->base_url() + path.substr(1);
    r.ca_pem = fake_->ca_pem();
    r.timeout_ms = timeout_ms;
    return curl_send(r);
  }

  // Takes paths as get() does. Each header is a whole line, such as "Authorization: Bearer
  // tok-123". The timeout stays at the default of CurlRequest.
  CurlReply post(std::string path, std::string body, std::vector<std::string> headers = {}) {
    CurlRequest r;
    r.method = "POST";
    r.url = fake_->base_url() + path.substr(1);
    r.ca_pem = fake_->ca_pem();
    r.body = std::move(body);
    r.headers = std::move(headers);
    return curl_send(r);
  }

  // Destroyed with the fixture, after the test body's locals are gone; its destructor stops the
  // server and waits for its threads.
  std::unique_ptr<FakeService> fake_;
};

TEST_F(FakeServiceTest, ScriptedHtml503ArrivesUnchangedOverVerifiedHttps) {
  ASSERT_TRUE(fake_);
  const std::string html = "<html><body><h1>503 Service Temporarily Unavailable</h1></body></html>";
  fake_->script("POST", "/v1/quote", ScriptedReply::html(503, html));
  CurlReply reply = post("/v1/quote", "{}");
  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 503);
  // An exact comparison works here because the body starts with "<": an envelope is written into
  // JSON objects, not into other bodies.
  EXPECT_EQ(reply.body, html);
  EXPECT_TRUE(reply.has_header_line("Content-Type: text/html"));
}

TEST_F(FakeServiceTest, WithoutTheTestAuthorityTheHandshakeFails) {
  ASSERT_TRUE(fake_);
  fake_->script("POST", "/v1/quote", ScriptedReply::html(503, "<html></html>"));
  // The authority's certificate is left out on purpose, so the client has nothing that vouches for
  // the server.
  CurlRequest r;
  r.method = "POST";
  r.url = fake_->base_url() + "v1/quote";
  r.body = "{}";
  CurlReply reply = curl_send(r);
  // Several codes are accepted because the way an unverifiable certificate is reported depends on
  // the local libcurl build and its TLS library.
  EXPECT_TRUE(reply.code == CURLE_PEER_FAILED_VERIFICATION || reply.code == CURLE_SSL_CACERT_BADFILE ||
              reply.code == CURLE_SSL_CONNECT_ERROR)
      << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 0);
  // The scripted reply was never handed out: no request got through.
  EXPECT_EQ(fake_->pending_replies("POST", "/v1/quote"), 1u);
  EXPECT_TRUE(fake_->request_log().empty());
}

TEST_F(FakeServiceTest, CertificateNamesLocalhostAsWellAsTheAddress) {
  ASSERT_TRUE(fake_);
  fake_->script("GET", "/v1/account", ScriptedReply::json(200, "{}"));
  CurlRequest r;
  // Uses the name where base_url() has the address, so the client checks the certificate against
  // "localhost".
  r.url = "https://localhost:" + std::to_string(fake_->port()) + "/v1/account";
  r.ca_pem = fake_->ca_pem();
  CurlReply reply = curl_send(r);
  if (reply.code == CURLE_COULDNT_CONNECT) GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 here";
  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 200);
}

TEST_F(FakeServiceTest, EachStartHasItsOwnAuthority) {
  ASSERT_TRUE(fake_);
  auto other = start_fake(Transport::kHttps);
  ASSERT_TRUE(other);
  EXPECT_NE(other->ca_pem(), fake_->ca_pem());
  other->script("GET", "/v1/account", ScriptedReply::json(200, "{}"));
  CurlRequest r;
  // Different PEM texts alone would not show that the two authorities are separate, so a client
  // that trusts the first one also tries the second server.
  r.url = other->base_url() + "v1/account";
  r.ca_pem = fake_->ca_pem();  // the wrong authority
  EXPECT_NE(curl_send(r).code, CURLE_OK);
}

// The listening socket, as the kernel reports it, is bound to 127.0.0.1
// and nothing else (no wildcard, no IPv6).
TEST_F(FakeServiceTest, ListensOnTheLoopbackAddressOnly) {
  ASSERT_TRUE(fake_);
  char port_hex[8];
  // The kernel's tables print a port as four upper-case hex digits: port 8080 reads "1F90".
  std::snprintf(port_hex, sizeof port_hex, "%04X", fake_->port());
  // Returns the local address of each listening row on our port. A table that cannot be opened
  // gives an empty list, so the IPv6 check also passes on a kernel without IPv6.
  auto listeners = [&](const char* table) {
    std::vector<std::string> addresses;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    for (int n = 0; n < 100000 && std::getline(in, line); ++n) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      auto colon = local.rfind(':');
      // State 0A is a listening socket. Without this test, connections in other states on the same
      // port would be counted too.
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == port_hex)
        addresses.push_back(local.substr(0, colon));
    }
    return addresses;
  };
  EXPECT_EQ(listeners("/proc/net/tcp"), std::vector<std::string>{"0100007F"});
  EXPECT_TRUE(listeners("/proc/net/tcp6").empty());
}

TEST_F(FakeServiceTest, PlainHttpServesTheSameScripts) {
  auto plain = start_fake(Transport::kHttp);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->ca_pem().empty());
  EXPECT_EQ(plain->base_url(), "http://127.0.0.1:" + std::to_string(plain->port()) + "/");
  plain->script("GET", "/v1/account", ScriptedReply::error(401, "unauthorized"));
  CurlRequest r;
  r.url = plain->base_url() + "v1/account";
  CurlReply reply = curl_send(r);
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 401);
}

TEST_F(FakeServiceTest, RequestLogKeepsOrderHeadersAndBodyBytes) {
  ASSERT_TRUE(fake_);
  fake_->script("POST", "/v1/runs", ScriptedReply::json(201, "{}"));
  fake_->script("GET", "/v1/runs/*", ScriptedReply::json(200, "{}"));
  const std::string body = "{\"creation_key\":\"x\",\"n\":1}";
  // Each call returns before the next request is sent, which fixes the arrival order that the
  // indexes below rely on.
  ASSERT_EQ(post("/v1/runs", body, {"Authorization: Bearer tok-123", "Content-Type: application/json"}).code,
            CURLE_OK);
  ASSERT_EQ(get("/v1/runs/run_0000000000000000000000000a").code, CURLE_OK);

  auto log = fake_->request_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].index, 0u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/v1/runs");
  EXPECT_EQ(log[0].body, body);
  EXPECT_EQ(log[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[1].index, 1u);
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].path, "/v1/runs/run_0000000000000000000000000a");
  EXPECT_TRUE(log[1].body.empty());
  EXPECT_FALSE(log[1].header("Authorization").has_value());
  // REMOTE_ADDR is an entry the HTTP library adds to the headers itself; the client did not send
  // it, so it must not appear in the log.
  EXPECT_FALSE(log[1].header("REMOTE_ADDR").has_value());
}

TEST_F(FakeServiceTest, RepliesOfOneRouteComeInQueueOrderThenFallThrough) {
  ASSERT_TRUE(fake_);
  fake_->script("POST", "/v1/runs/*/close", ScriptedReply::error(503, "upstream_unavailable"));
  fake_->script("POST", "/v1/runs/*/close", ScriptedReply::error(429, "throttled", 1500));
  // Another method, and a longer path, are other routes.
  EXPECT_EQ(get("/v1/runs/run_0000000000000000000000000a/close").status, 404);
  EXPECT_EQ(post("/v1/runs/run_0000000000000000000000000a/close/x", "{}").status, 404);
  // The two requests that missed the route took nothing from its queue.
  EXPECT_EQ(fake_->pending_replies("POST", "/v1/runs/*/close"), 2u);

  EXPECT_EQ(post("/v1/runs/run_0000000000000000000000000a/close", "{}").status, 503);
  // Another run identifier still gets the second reply: the queue belongs to the pattern, and "*"
  // matches both identifiers.
  CurlReply second = post("/v1/runs/run_0000000000000000000000000b/close", "{}");
  EXPECT_EQ(second.status, 429);
  EXPECT_NE(second.body.find("\"retry_after_ms\":1500"), std::string::npos);
  EXPECT_EQ(fake_->pending_replies("POST", "/v1/runs/*/close"), 0u);
}

TEST_F(FakeServiceTest, JsonObjectRepliesCarryAFreshEnvelope) {
  ASSERT_TRUE(fake_);
  fake_->script("GET", "/v1/account", ScriptedReply::json(200, "{\"balance\":3}"));
  // The empty object is the edge case: it has no first member, so a comma left after the envelope
  // would make the reply invalid JSON and fail the strict parse below.
  fake_->script("GET", "/v1/account", ScriptedReply::json(200, "{ }"));
  for (int i = 0; i < 2; ++i) {
    CurlReply reply = get("/v1/account");
    auto value = json::parse_json_strict(reply.body);
    ASSERT_TRUE(value.ok()) << reply.body;
    EXPECT_TRUE(protocol::check_reply_envelope(*value)) << reply.body;
    EXPECT_TRUE(protocol::reply_seconds(value->find("server_time")->as_string()).has_value());
  }
}

// One row of the table for BodyArrivesAsScripted. An empty expected_body means that the envelope
// is added, with fresh values on each reply, so the test looks for the scripted text inside the
// reply instead of comparing it whole.
struct BodyCase {
  const char* name;
  ScriptedReply reply;
  std::string expected_body;     // exact, or empty: see the checks
  bool strict_reader_refuses;    // parse_json_strict must fail on it
};

std::vector<BodyCase> body_cases() {
  // Carries its own request_id without the "req_" prefix; with the envelope off, exactly this text
  // must arrive.
  ScriptedReply bare = ScriptedReply::json(200, "{\"request_id\":\"bogus\"}");
  bare.add_envelope = false;
  // An array is no JSON object, so it gets no envelope even though add_envelope is left on.
  ScriptedReply no_type = ScriptedReply::json(200, "[1]");
  no_type.content_type.reset();
  // The last value of a row is about parse_json_strict, not about the transfer: a body that the
  // reader refuses must still arrive complete.
  return {
      {"ProblemJson", ScriptedReply::problem_json(400), "", false},
      {"DuplicateKeys", ScriptedReply::duplicate_keys(), "", true},
      {"HugeNumber", ScriptedReply::huge_number(), "", true},
      {"ByteOrderMark", ScriptedReply::byte_order_mark(), "", true},
      {"DeepNesting", ScriptedReply::deep_nesting(128), "", true},
      {"EnvelopeLeftOut", bare, "{\"request_id\":\"bogus\"}", false},
      {"NoContentType", no_type, "[1]", false},
  };
}

// Adds GetParam() to the fixture, so each row runs as a separate test with its own server.
class ScriptedBodyTest : public FakeServiceTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(ScriptedBodyTest, BodyArrivesAsScripted) {
  ASSERT_TRUE(fake_);
  const BodyCase& c = GetParam();
  fake_->script("GET", "/v1/equipment/current", c.reply);
  CurlReply reply = get("/v1/equipment/current");
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, c.reply.status);
  if (!c.expected_body.empty()) {
    EXPECT_EQ(reply.body, c.expected_body);
  } else {
    // The scripted text is kept, with the envelope in front of its members.
    std::string tail = c.reply.body.substr(c.reply.body.find('{') + 1);
    // The search text starts after the first "{": {"a":1,"a":2} gives "a":1,"a":2} with the brace
    // cut off. For the byte-order mark case this skips the mark as well.
    EXPECT_NE(reply.body.find(tail), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("\"request_id\":\"req_"), std::string::npos);
  }
  // Checked in both directions, so a body meant to be malformed that arrives repaired fails the
  // test too.
  EXPECT_EQ(json::parse_json_strict(reply.body).ok(), !c.strict_reader_refuses) << reply.body;
  if (c.reply.content_type) {
    EXPECT_TRUE(reply.has_header_line("Content-Type: " + *c.reply.content_type));
  } else {
    // The header is sent empty in this case; these checks catch a default type filled in by the
    // HTTP library.
    EXPECT_FALSE(reply.has_header_line("Content-Type: text"));
    EXPECT_FALSE(reply.has_header_line("Content-Type: application"));
  }
}

// The last argument names each test after its row, for example ".../HugeNumber". Googletest needs
// these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, ScriptedBodyTest, ::testing::ValuesIn(body_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeServiceTest, BodyOfExactSizeHasThatManyBytesAndReadsAsJson) {
  ASSERT_TRUE(fake_);
  // 2 MiB (2 * 1024 * 1024) and one byte more. The size counts the envelope, so the padding has to
  // make up for it exactly.
  for (std::size_t size : {std::size_t{2097152}, std::size_t{2097153}}) {
    fake_->script("GET", "/v1/jobs/*/result", ScriptedReply::of_size(size));
    CurlReply reply = get("/v1/jobs/job_0000000000000000000000000a/result");
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.body.size(), size);
    auto value = json::parse_json_strict(reply.body);
    ASSERT_TRUE(value.ok());
    EXPECT_TRUE(protocol::check_reply_envelope(*value));
  }
}

TEST_F(FakeServiceTest, RedirectIsSentWithItsLocation) {
  ASSERT_TRUE(fake_);
  fake_->script("GET", "/v1/account", ScriptedReply::redirect("https://example.invalid/v1/account"));
  CurlReply reply = get("/v1/account");
  // Success also shows that the redirect was not followed: names under ".invalid" are reserved and
  // do not resolve, so following it would have ended in an error.
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 302);
  EXPECT_TRUE(reply.has_header_line("Location: https://example.invalid/v1/account"));
  EXPECT_EQ(fake_->request_log().size(), 1u);
}

TEST_F(FakeServiceTest, DroppedBodyEndsTheConnectionHalfway) {
  ASSERT_TRUE(fake_);
  ScriptedReply reply = ScriptedReply::of_size(1000);
  // The headers announce 1000 bytes and the connection closes after 100. The client therefore has
  // the 200 status but reports the transfer as failed.
  reply.drop_after = 100;
  fake_->script("GET", "/v1/account", reply);
  CurlReply got = get("/v1/account");
  EXPECT_NE(got.code, CURLE_OK);
  EXPECT_EQ(got.status, 200);
  EXPECT_LE(got.body.size(), 100u);
}

TEST_F(FakeServiceTest, StalledRequestGetsNoReplyAndStopReleasesIt) {
  ASSERT_TRUE(fake_);
  // Queued twice below: the client abandons the first stall at its own timeout, and the second is
  // ended by the server.
  ScriptedReply stall;
  stall.stall = true;
  fake_->script("GET", "/v1/account", stall);
  fake_->script("GET", "/v1/account", stall);
  CurlReply timed_out = get("/v1/account", 500);
  EXPECT_EQ(timed_out.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(timed_out.status, 0);

  // A released stall closes its connection without a reply.
  std::thread releaser([&] {
    // Gives the second request time to arrive and stall before the release. The client's limit of
    // 10 seconds is far longer, so a closed connection can be told from a timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fake_->release_stalled();
  });
  CurlReply released = get("/v1/account", 10000);
  releaser.join();
  EXPECT_NE(released.code, CURLE_OK);
  EXPECT_NE(released.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(released.status, 0);
  fake_->stop();  // must not wait for the first, abandoned stall's limit
}

TEST_F(FakeServiceTest, DelayHoldsTheHeaders) {
  ASSERT_TRUE(fake_);
  ScriptedReply slow = ScriptedReply::json(200, "{}");
  slow.delay = std::chrono::milliseconds(2000);
  fake_->script("GET", "/v1/account", slow);
  // The delay of 2000 ms is far above the client's 300 ms, so a slow machine does not change the
  // outcome.
  EXPECT_EQ(get("/v1/account", 300).code, CURLE_OPERATION_TIMEDOUT);
}

// What the hooks saw, in the order they saw it: "received <n> <method>
// <path>" and "sent <n>".
struct HookTrace {
  // Guards events, which the server's threads append to while the test thread reads.
  std::mutex mu;
  std::vector<std::string> events;

  // Both callbacks keep a pointer to this trace, so it must outlive the requests they follow. Each
  // request gets the same on_arrival answer.
  RequestHooks hooks(Arrival on_arrival = Arrival::kServe) {
    return RequestHooks{
        [this, on_arrival](std::size_t n, const LoggedRequest& r) {
          add("received " + std::to_string(n) + " " + r.method + " " + r.path);
          return on_arrival;
        },
        [this](std::size_t n, const LoggedRequest&) { add("sent " + std::to_string(n)); }};
  }
  void add(std::string event) {
    std::lock_guard lock(mu);
    events.push_back(std::move(event));
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return events;
  }
  // The logger runs just after a reply is written, on the server's thread,
  // possibly after the client has read it: waits (bounded) for `count` events.
  std::vector<std::string> seen_at_least(std::size_t count) {
    // At most 2000 rounds of 5 ms, about 10 seconds. If events are still missing, the shorter list
    // is returned and the caller's comparison fails with its contents shown.
    for (int i = 0; i < 2000 && seen().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return seen();
  }
};

TEST_F(FakeServiceTest, HooksNumberRequestsAndFollowEachWrittenReply) {
  ASSERT_TRUE(fake_);
  HookTrace trace;
  fake_->set_request_hooks(trace.hooks());
  EXPECT_EQ(get("/v1/account").status, 200);
  // Waits for "sent 1" before going on. The client can read the reply before that hook has run,
  // and "received 2" could otherwise be recorded first.
  trace.seen_at_least(2);
  // Reads of the ledger are not numbered, so the quote request that follows is number 2.
  EXPECT_EQ(get("/__ledger").status, 200);
  EXPECT_EQ(post("/v1/quote", "{}").status, 400);
  EXPECT_EQ(trace.seen_at_least(4), (std::vector<std::string>{"received 1 GET /v1/account", "sent 1",
                                                    "received 2 POST /v1/quote", "sent 2"}));
}

TEST_F(FakeServiceTest, HeldOnArrivalTheBillingServiceAnswersOnceReleased) {
  ASSERT_TRUE(fake_);
  HookTrace trace;
  fake_->set_request_hooks(trace.hooks(Arrival::kServeThenHold));
  // Queued to show that it is not used: the 200 from the billing service arrives instead, and this
  // reply is still pending at the end.
  fake_->script("GET", "/v1/account", ScriptedReply::html(503, "<html></html>"));
  // Sent from another thread because get() blocks until the reply is released, and the release has
  // to come from this one.
  auto reply = std::async(std::launch::async, [this] { return get("/v1/account"); });
  ASSERT_TRUE(fake_->wait_until_held(1, std::chrono::seconds(10)));
  // The reply is held but not yet written, so there is no "sent 1" at this point.
  EXPECT_EQ(trace.seen(), std::vector<std::string>{"received 1 GET /v1/account"});
  fake_->release_held();
  CurlReply got = reply.get();
  ASSERT_EQ(got.code, CURLE_OK);
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("\"hospital_id\""), std::string::npos) << got.body;
  EXPECT_EQ(fake_->pending_replies("GET", "/v1/account"), 1u);
  EXPECT_EQ(trace.seen_at_least(2), (std::vector<std::string>{"received 1 GET /v1/account", "sent 1"}));
}

TEST_F(FakeServiceTest, ADroppedReplyIsNeverReportedSent) {
  ASSERT_TRUE(fake_);
  HookTrace trace;
  fake_->set_request_hooks(trace.hooks());
  // The default nth of 1 hits the next request, and the fault is then spent, so the second get()
  // is served normally.
  Fault drop;
  drop.kind = Fault::Kind::kCommitThenDrop;
  fake_->inject_fault("GET", "/v1/account", drop);
  EXPECT_NE(get("/v1/account").code, CURLE_OK);
  EXPECT_EQ(get("/v1/account").status, 200);
  // The dropped request keeps its number, so the list has "received 1" without a "sent 1", and the
  // next request is number 2.
  EXPECT_EQ(trace.seen_at_least(3), (std::vector<std::string>{"received 1 GET /v1/account", "received 2 GET /v1/account",
                                                    "sent 2"}));
}

TEST(ServiceIdTest, IdentifiersAreValidAndDistinct) {
  for (const char* prefix : {"req_", "run_", "anl_", "job_", "pak_", "hos_"}) {
    std::string a = new_service_id(prefix), b = new_service_id(prefix);
    EXPECT_TRUE(storage::is_valid_id(a, prefix)) << a;
    EXPECT_NE(a, b);
  }
}

TEST(ScriptFileTest, ReadsEveryMember) {
  // The first entry sets every optional member to something other than its default. The second
  // sets a null content type and leaves the rest out, to show which defaults remain.
  auto script = parse_script(R"({"replies":[
    {"method":"POST","path":"/v1/quote","status":503,"content_type":"text/html","body":"<p>x</p>",
     "headers":{"Retry-After":"2"},"delay_ms":5,"stall":false,"drop_after":1,"envelope":false},
    {"method":"GET","path":"/v1/account","content_type":null}]})");
  ASSERT_TRUE(script.ok()) << script.error();
  ASSERT_EQ(script->size(), 2u);
  const ScriptedReply& a = (*script)[0].reply;
  EXPECT_EQ((*script)[0].path_pattern, "/v1/quote");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.content_type, "text/html");
  EXPECT_EQ(a.body, "<p>x</p>");
  EXPECT_EQ(a.headers, (HeaderList{{"Retry-After", "2"}}));
  EXPECT_EQ(a.delay, std::chrono::milliseconds(5));
  EXPECT_EQ(a.drop_after, 1u);
  EXPECT_FALSE(a.add_envelope);
  // A null type clears the default "application/json", while the status that was left out stays at
  // 200.
  EXPECT_FALSE((*script)[1].reply.content_type.has_value());
  EXPECT_EQ((*script)[1].reply.status, 200);
}

TEST(ScriptFileTest, RefusesBadEntries) {
  // Messages count replies from 1, so the case with a bad second entry says "reply 2". The
  // repeated "replies" member is refused as JSON, before the list itself is looked at.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"replies":[{"path":"/v1/quote"}]})", "reply 1 needs a text \"method\" and \"path\""},
      {R"({"replies":[{"method":"GET","path":"/","status":99}]})", "reply 1 has a bad \"status\""},
      {R"({"replies":[{"method":"GET","path":"/"},{"method":"GET","path":"/","colour":1}]})",
       "reply 2 has an unknown member \"colour\""},
      {R"({"replies":{}})", "the script needs a \"replies\" list"},
      {R"({"replies":[],"replies":[]})", "the script is not strict JSON"},
  };
  for (const Case& c : cases) {
    auto script = parse_script(c.text);
    // Must stop here if the script was accepted, because the next line reads the error of a failed
    // result.
    ASSERT_FALSE(script.ok()) << c.text;
    EXPECT_EQ(script.error(), c.message);
  }
}

}  // namespace
}  // namespace kavrin::fake_service
