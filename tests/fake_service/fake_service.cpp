/*
 * Runs an HTTP or HTTPS server on loopback that stands in for the analysis service and can be told
 * to misbehave. Each request is logged, shown to the test's hooks and counted, then answered by an
 * armed fault, a scripted reply or the billing model, in that order of preference. `State` holds
 * what the server threads and the test share: one mutex guards the changing data, and one
 * condition variable wakes replies that are delayed, stalled or held. `start` fills in the port,
 * certificate and server before the listener thread exists, and `stop` wakes the waiting handlers
 * before it joins that thread.
 */
#include "fake_service/fake_service.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "fake_service/test_certificates.h"
#include "json/writer.h"
#include "platform/random.h"
#include "storage/identifier.h"

namespace kavrin::fake_service {

namespace {

// Folds only A to Z, so the result does not depend on the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "*" matches one non-empty segment; everything else matches itself.
bool path_matches(std::string_view pattern, std::string_view path) {
  std::size_t p = 0, q = 0;
  while (p < pattern.size()) {
    if (pattern[p] == '*') {
      std::size_t end = path.find('/', q);
      if (end == std::string_view::npos) end = path.size();
      if (end == q) return false;
      q = end;
      ++p;
      continue;
    }
    if (q >= path.size() || pattern[p] != path[q]) return false;
    ++p;
    ++q;
  }
  return q == path.size();
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Where the first member of a JSON object body begins (just after "{"),
// or npos when the body is not an object.
std::size_t object_open(std::string_view body) {
  std::size_t i = body.substr(0, 3) == kBom ? 3 : 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
  return i < body.size() && body[i] == '{' ? i + 1 : std::string_view::npos;
}

}  // namespace

// The prefix followed by 16 encoded random bytes. A failed random source or a malformed result
// ends the process, so callers never have to handle a bad identifier.
std::string new_service_id(std::string_view prefix) {
  std::array<std::uint8_t, 16> bytes{};
  auto filled = platform::random_bytes(std::as_writable_bytes(std::span(bytes)));
  if (!filled) {
    std::fputs("fake service: the random source failed\n", stderr);
    std::abort();
  }
  std::string id(prefix);
  id += storage::encode_id_body(bytes);
  if (!storage::is_valid_id(id, prefix)) {
    std::fputs("fake service: made an invalid identifier\n", stderr);
    std::abort();
  }
  return id;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int frac = static_cast<int>(ms % 1000);
  // Division rounds towards zero, so times before 1970 leave a negative remainder. For -1 ms,
  // `secs` is 0 and `frac` is -1; the correction makes them -1 and 999, which prints as
  // 1969-12-31T23:59:59.999Z.
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

// The text spliced into a JSON object reply: always kEnvelopeBytes long.
static std::string envelope_members(std::chrono::system_clock::time_point now) {
  return "\"request_id\":\"" + new_service_id("req_") + "\",\"server_time\":\"" + rfc3339(now) + "\"";
}
// The sum is 32 bytes of names and punctuation, 24 of time stamp and 30 of identifier ("req_" and
// 26 more). `of_size` relies on it, so a change to the members or to either format must change
// this number too.
static constexpr std::size_t kEnvelopeBytes = 86;

// Puts the envelope in front of the existing members: {"a":1} becomes
// {"request_id":...,"server_time":...,"a":1}. The comma is added only when something other than
// "}" follows, so {} stays valid JSON. A body that does not open as an object is returned
// unchanged, and the rest of the body is never parsed, so deliberately odd JSON passes through as
// written.
static std::string with_envelope(std::string_view body, std::chrono::system_clock::time_point now) {
  std::size_t open = object_open(body);
  if (open == std::string_view::npos) return std::string(body);
  std::size_t next = open;
  while (next < body.size() && (body[next] == ' ' || body[next] == '\t' || body[next] == '\n' || body[next] == '\r'))
    ++next;
  std::string out(body.substr(0, open));
  out += envelope_members(now);
  if (next < body.size() && body[next] != '}') out += ',';
  out += body.substr(open);
  return out;
}

ScriptedReply ScriptedReply::json(int status, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// `code` goes into the JSON as it stands, so it must need no escaping. The retry delay given here
// appears only in the body; the Retry-After header is added separately by `fault_reply`.
ScriptedReply ScriptedReply::error(int status, std::string_view code, std::optional<std::uint64_t> retry_after_ms) {
  std::string body = "{\"error\":{\"code\":\"" + std::string(code) + "\",\"message\":\"scripted\"";
  if (retry_after_ms) body += ",\"retry_after_ms\":" + std::to_string(*retry_after_ms);
  body += "}}";
  return json(status, std::move(body));
}

ScriptedReply ScriptedReply::html(int status, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

ScriptedReply ScriptedReply::redirect(std::string location, int status) {
  ScriptedReply r;
  r.status = status;
  r.content_type = "text/html";
  r.headers.emplace_back("Location", std::move(location));
  r.body = "<html><body>moved</body></html>";
  return r;
}

ScriptedReply ScriptedReply::of_size(std::size_t size, bool json_object) {
  ScriptedReply r;
  if (!json_object) {
    r.content_type = "application/octet-stream";
    r.body.assign(size, 'x');
    // An envelope would change the exact size asked for.
    r.add_envelope = false;
    return r;
  }
  // "{" envelope padding "}": the padding makes up the rest.
  std::size_t fixed = kEnvelopeBytes + 2;
  // For a size of 1000, `fixed` is 88 and the padding 912. The stored body is then 914 bytes, and
  // the 86 of the envelope bring it to 1000. Only spaces stand before the "}", so no comma is
  // added. A size under 88 still gives 88 bytes.
  r.body = "{" + std::string(size > fixed ? size - fixed : 0, ' ') + "}";
  return r;
}

ScriptedReply ScriptedReply::problem_json(int status) {
  ScriptedReply r = json(status, "{\"type\":\"about:blank\",\"title\":\"Bad Request\",\"status\":" +
                                     std::to_string(status) + "}");
  r.content_type = "application/problem+json";
  return r;
}

ScriptedReply ScriptedReply::duplicate_keys() { return json(200, "{\"a\":1,\"a\":2}"); }
// 1e400 is valid JSON but beyond the largest double, about 1.8e308.
ScriptedReply ScriptedReply::huge_number() { return json(200, "{\"value\":1e400}"); }
// `object_open` steps over the mark, so the envelope lands after the "{" and the mark stays the
// first thing in the body.
ScriptedReply ScriptedReply::byte_order_mark() { return json(200, std::string(kBom) + "{\"value\":1}"); }

// A depth of 3 gives {"deep":[[[]]]}; the enclosing object adds one more level.
ScriptedReply ScriptedReply::deep_nesting(std::size_t depth) {
  return json(200, "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + "}");
}

// Returns the first match when a header was sent more than once.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequal(k, name)) return v;
  return std::nullopt;
}

static void drop_connection(int server_port, int remote_port);

// One first-in, first-out queue for each pair of method and pattern. A queue that has run empty
// stays in the list and is passed over.
struct RouteQueue {
  std::string method;
  std::string pattern;
  std::deque<ScriptedReply> replies;
};

// A fault waiting for its turn; `seen` counts the matching requests that have reached it since it
// was armed.
struct ArmedFault {
  std::string method;
  std::string pattern;
  Fault fault;
  std::size_t seen = 0;
};

// The data from `stopping` down to `billing` is read and written under `mu` once the server runs.
// The transport, port, certificate and server are set by `start` before the listener thread begins
// and stay as they are, so they are read without the lock.
struct FakeService::State {
  explicit State(BillingOptions billing) : billing(std::move(billing), std::chrono::system_clock::now()) {}

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::uint64_t stall_release = 0;  // bumped by release_stalled()
  std::uint64_t hold_release = 0;   // bumped by release_held()
  std::size_t held = 0;             // replies held now
  std::vector<RouteQueue> routes;
  std::vector<ArmedFault> faults;
  std::vector<LoggedRequest> log;
  // Never null, and never changed in place: `set_request_hooks` swaps the pointer. A handler
  // copies the pointer under `mu` and can then call the hooks unlocked, even while a new set is
  // being installed.
  std::shared_ptr<const RequestHooks> hooks = std::make_shared<const RequestHooks>();
  std::size_t numbered = 0;  // requests shown to the hooks so far
  // The requests being answered that the `sent` hook has still to see, by
  // the library's request object (alive from the handler to the logger).
  std::map<const httplib::Request*, std::pair<std::size_t, LoggedRequest>> awaiting_sent;
  // Moves only the service's own time. Delays and holds run on the steady clock and are not
  // affected.
  std::chrono::seconds clock_shift{0};
  BillingService billing;

  Transport transport = Transport::kHttps;
  int port = 0;
  std::string ca_pem;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;

  // The service's clock. Requires: `mu` held.
  std::chrono::system_clock::time_point now_locked() const { return std::chrono::system_clock::now() + clock_shift; }
  std::chrono::system_clock::time_point now() const {
    std::lock_guard lock(mu);
    return now_locked();
  }

  // Waits until `deadline`, stop() or (when `counter` is given) a change of
  // that release counter from `token`. Returns false when stopping.
  bool wait_until(std::chrono::steady_clock::time_point deadline, const std::uint64_t* counter = nullptr,
                  std::uint64_t token = 0) {
    // Waiting for a change of a counter, not for a flag, ties a release to those already waiting.
    // A waiter with token 4 wakes when the counter reaches 5, while one that arrives later takes 5
    // as its token and needs another release. Running into the deadline also returns true.
    std::unique_lock lock(mu);
    cv.wait_until(lock, deadline, [&] { return stopping || (counter != nullptr && *counter != token); });
    return !stopping;
  }

  std::optional<Fault> take_fault(const std::string& method, const std::string& path) {
    std::lock_guard lock(mu);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->method != method || !path_matches(it->pattern, path)) continue;
      // With `nth` 3, two matching requests pass and the third takes the fault. A request that is
      // let through here still goes on to later faults and is counted there; one that takes a
      // fault ends the search, so later faults do not count it.
      if (++it->seen < it->fault.nth) continue;
      Fault fault = std::move(it->fault);
      faults.erase(it);
      return fault;
    }
    return std::nullopt;
  }

  // The lock is held for the whole call, so the billing model handles one request at a time.
  ServiceReply serve_billing(const httplib::Request& req) {
    std::lock_guard lock(mu);
    return billing.handle(req.method, req.path, req.body, now_locked());
  }

  // The ledger and the verdict on it come from under one lock, so they describe the same moment.
  ScriptedReply ledger_reply() {
    std::lock_guard lock(mu);
    auto checked = fake_service::check_ledger_invariants(billing.ledger());
    json::Value::Object root;
    root["ledger"] = json::to_value(billing.ledger());
    root["invariants"] = json::Value(checked ? std::string("ok") : checked.error());
    return ScriptedReply::json(200, json::write_compact(json::Value(std::move(root))));
  }

  std::optional<ScriptedReply> take_scripted(const std::string& method, const std::string& path) {
    std::lock_guard lock(mu);
    for (auto& route : routes) {
      // Routes are tried in the order they were first scripted. When a matching queue is empty the
      // search goes on, so a broader pattern added later can take over.
      if (route.replies.empty() || route.method != method || !path_matches(route.pattern, path)) continue;
      ScriptedReply reply = std::move(route.replies.front());
      route.replies.pop_front();
      return reply;
    }
    return std::nullopt;
  }

  void handle(const httplib::Request& req, httplib::Response& res);
  // Ends the request's connection without a reply; no `sent` hook follows.
  void drop(const httplib::Request& req) {
    drop_connection(port, req.remote_port);
    std::lock_guard lock(mu);
    // Removed before the handler returns, so `after_reply` finds nothing to report. It also keeps
    // the address of a finished request from staying behind as a key.
    awaiting_sent.erase(&req);
  }
  // The logger: called once the reply has been written.
  void after_reply(const httplib::Request& req) {
    std::shared_ptr<const RequestHooks> current;
    std::optional<std::pair<std::size_t, LoggedRequest>> entry;
    {
      std::lock_guard lock(mu);
      auto it = awaiting_sent.find(&req);
      // No entry means that the request was dropped, asked for the ledger, or arrived when no
      // `sent` hook was set.
      if (it == awaiting_sent.end()) return;
      entry = std::move(it->second);
      awaiting_sent.erase(it);
      current = hooks;
    }
    // Called without `mu`, so the hook may itself use methods of the service that take the lock.
    if (current->sent) current->sent(entry->first, entry->second);
  }
  void send(const ScriptedReply& reply, const httplib::Request& req, httplib::Response& res);
};

// Closes the server side of the connection a request came on, so the client
// sees it end without a reply. The handler's socket is not exposed by the
// HTTP library; it is found among the process's descriptors as the one whose
// local port is the server's and whose peer port is the request's. The
// descriptor stays open (shutdown, not close) so the library closes it as
// usual and no descriptor number is reused under it.
static void drop_connection(int server_port, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  // Bounds the walk at 65536 directory entries.
  for (int n = 0; n < 65536; ++n) {
    dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers.
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    // Fails for descriptors that are not sockets, including the one that `opendir` itself holds.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != server_port)
      continue;
    len = sizeof peer;
    // The listening socket shares the local port but has no peer, so it fails here and is left
    // alone.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        ntohs(peer.sin_port) != remote_port)
      continue;
    shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(dir);
}

void FakeService::State::send(const ScriptedReply& reply, const httplib::Request& req, httplib::Response& res) {
  if (reply.delay.count() > 0) {
    // However long the script asks for, a delay ends at `kMaxHold`. Only a stop gives false and
    // drops the request; when the time has passed the reply is sent.
    auto limit = std::min<std::chrono::milliseconds>(reply.delay, kMaxHold);
    if (!wait_until(std::chrono::steady_clock::now() + limit, nullptr)) {
      drop(req);
      return;
    }
  }
  if (reply.stall) {
    std::uint64_t token;
    {
      std::lock_guard lock(mu);
      token = stall_release;
    }
    // The result is ignored because a stall ends the same way after a release, a stop or the time
    // limit: the connection is dropped.
    wait_until(std::chrono::steady_clock::now() + kMaxHold, &stall_release, token);
    drop(req);
    return;
  }
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  // The envelope is made after any delay, so its time is that of the sending.
  std::string body = reply.add_envelope ? with_envelope(reply.body, now()) : reply.body;
  std::string content_type = reply.content_type.value_or("");
  if (reply.drop_after) {
    // The reply announces the full length but delivers less: with a body of 100 bytes and
    // `drop_after` 10, the client is promised 100 and gets 10. Returning false then makes the
    // library give up on the reply. The body sits in a shared pointer because the provider runs
    // after this function has returned.
    std::size_t keep = std::min(*reply.drop_after, body.size());
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(shared->size(), content_type,
                             [shared, keep](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < keep) sink.write(shared->data() + offset, keep - offset);
                               return false;
                             });
    if (!reply.content_type) res.set_header("Content-Type", "");
    return;
  }
  res.body = std::move(body);
  // The HTTP library writes "text/plain" for a body without a type; an
  // empty value is the nearest to none it allows.
  res.set_header("Content-Type", reply.content_type.value_or(""));
}

// The body's delay and the header come from separate fields, so a fault can carry either, both or
// neither.
static ScriptedReply fault_reply(const Fault& fault) {
  ScriptedReply reply = ScriptedReply::error(fault.status, fault.code, fault.retry_after_ms);
  if (fault.retry_after) reply.headers.emplace_back("Retry-After", *fault.retry_after);
  return reply;
}

void FakeService::State::handle(const httplib::Request& req, httplib::Response& res) {
  LoggedRequest logged;
  {
    std::lock_guard lock(mu);
    LoggedRequest entry;
    // The index counts from 0 over the whole log. The number given to the hooks counts from 1 and
    // starts again with each new set of hooks, so the two can differ.
    entry.index = log.size();
    entry.method = req.method;
    entry.path = req.path;
    for (const auto& [k, v] : req.headers) {
      // The HTTP library files the peer's and its own address among the
      // headers; they are not the client's.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      entry.headers.emplace_back(k, v);
    }
    entry.body = req.body;
    // A separate copy for the hooks, which run without the lock while other requests may make the
    // log's vector move its entries.
    logged = entry;
    log.push_back(std::move(entry));
  }
  // Answered before the hooks, the request count, the faults and the scripts, so looking at the
  // ledger disturbs none of them. The request does appear in the log.
  if (req.method == "GET" && req.path == "/__ledger") {
    send(ledger_reply(), req, res);
    return;
  }
  Arrival arrival = Arrival::kServe;
  {
    std::shared_ptr<const RequestHooks> current;
    std::size_t number;
    {
      std::lock_guard lock(mu);
      // The number and the hooks are taken under one lock, so a request never shows an old count
      // to a new set of hooks.
      number = ++numbered;
      current = hooks;
      if (current->sent) awaiting_sent[&req] = {number, logged};
    }
    // Called without `mu`: the hook may block or call back into the service without stopping other
    // requests.
    if (current->received) arrival = current->received(number, logged);
  }
  {
    std::lock_guard lock(mu);
    // Counted ahead of faults and scripts, so requests that never reach the billing model's
    // `handle` are included.
    billing.count_request(req.path, req.body);
  }
  std::optional<Fault> fault;
  // The hook's choice stands in for an armed fault. `take_fault` is not called, so armed faults
  // neither fire nor count this request.
  if (arrival == Arrival::kServeThenHold) {
    fault.emplace();
    fault->kind = Fault::Kind::kCommitThenHold;
  } else {
    fault = take_fault(req.method, req.path);
  }
  // This kind answers without serving the request, so `billing.handle` never sees it.
  if (fault && fault->kind == Fault::Kind::kAnswer) {
    send(fault_reply(*fault), req, res);
    return;
  }
  // Only requests without a fault use up scripted replies; a commit fault goes straight to the
  // billing model.
  if (!fault) {
    if (auto scripted = take_scripted(req.method, req.path)) {
      send(*scripted, req, res);
      return;
    }
  }
  // The request takes effect here. The commit faults below change only what the client hears of
  // it, which is how a test gets a charge whose reply was lost.
  ServiceReply served = serve_billing(req);
  ScriptedReply reply = ScriptedReply::json(served.status, std::move(served.body));
  if (!fault) {
    send(reply, req, res);
    return;
  }
  switch (fault->kind) {
    case Fault::Kind::kAnswer:
    case Fault::Kind::kCommitThenAnswer: send(fault_reply(*fault), req, res); return;
    case Fault::Kind::kCommitThenDrop: drop(req); return;
    case Fault::Kind::kCommitThenHold: {
      std::uint64_t token;
      {
        std::lock_guard lock(mu);
        // The token is taken in the same locked step that raises `held`. A test that sees the
        // reply held and then calls `release_held` therefore changes the counter after the token
        // was read, and the release cannot be missed.
        token = hold_release;
        ++held;
      }
      // Wakes `wait_until_held`, which waits on the same condition variable.
      cv.notify_all();
      // True after a release and also after `kMaxHold`, so the reply is then sent late. Only a
      // stop gives false.
      bool released = wait_until(std::chrono::steady_clock::now() + kMaxHold, &hold_release, token);
      {
        std::lock_guard lock(mu);
        --held;
      }
      if (released) send(reply, req, res);
      else drop(req);
      return;
    }
  }
}

FakeService::FakeService(BillingOptions billing) : state_(std::make_shared<State>(std::move(billing))) {}

FakeService::~FakeService() { stop(); }

// An early return destroys the half-built service; `stop` copes with that, as it checks for a
// missing server and for a thread that never started.
Result<std::unique_ptr<FakeService>, std::string> FakeService::start(Options options) {
  std::unique_ptr<FakeService> fake(new FakeService(std::move(options.billing)));
  State& s = *fake->state_;
  s.transport = options.transport;
  // Queued before the server listens, so the very first request can already get a scripted reply.
  for (auto& entry : options.script)
    fake->script(std::move(entry.method), std::move(entry.path_pattern), std::move(entry.reply));

  if (options.transport == Transport::kHttps) {
    auto certs = make_test_certificates();
    if (!certs) return err("certificates: " + certs.error());
    s.ca_pem = certs->ca_pem;
    // The server takes its own references to the certificate and key.
    s.server = std::make_unique<httplib::SSLServer>(certs->server_cert.get(), certs->server_key.get());
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  if (!s.server->is_valid()) return err(std::string("the HTTP server could not be set up"));

  // Short keep-alive waits so that stop() never waits long on an idle
  // connection; the read time-out bounds a client that sends half a request.
  s.server->set_keep_alive_timeout(1);
  s.server->set_read_timeout(10, 0);
  s.server->set_write_timeout(10, 0);
  s.server->set_payload_max_length(64u << 20);
  // Without it every reply over loopback waits out Nagle against the
  // client's delayed ACK (about 40 ms a request).
  s.server->set_tcp_nodelay(true);
  // The state owns the server and the server owns these callbacks. A shared pointer in them would
  // form a cycle, and neither would ever be freed.
  std::weak_ptr<State> weak = fake->state_;
  auto handler = [weak](const httplib::Request& req, httplib::Response& res) {
    if (auto state = weak.lock()) state->handle(req, res);
  };
  s.server->Get(".*", handler);
  s.server->Post(".*", handler);
  s.server->Put(".*", handler);
  s.server->Delete(".*", handler);
  s.server->Patch(".*", handler);
  s.server->set_logger([weak](const httplib::Request& req, const httplib::Response&) {
    if (auto state = weak.lock()) state->after_reply(req);
  });

  // The system picks a free port. It is stored before the listener starts because `drop` reads it
  // without the lock.
  s.port = s.server->bind_to_any_port("127.0.0.1");
  if (s.port <= 0) return err(std::string("could not bind 127.0.0.1"));
  // The thread borrows the server by plain pointer; `stop` joins the thread before the state, and
  // the server with it, can be destroyed.
  s.listener = std::thread([server = s.server.get()] { server->listen_after_bind(); });
  // listen_after_bind marks the server running from its own thread; wait
  // (bounded) so that stop() right after start() cannot miss it.
  for (int i = 0; i < 2000 && !s.server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return fake;
}

// The order matters: the flag and the wake-up come first so that handlers in a delay, stall or
// hold return at once. Otherwise the join could wait for them for up to `kMaxHold`. A second call
// does no harm, since the thread is no longer joinable; the destructor relies on this after an
// explicit stop.
void FakeService::stop() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
  }
  s.cv.notify_all();
  if (s.server) s.server->stop();
  if (s.listener.joinable()) s.listener.join();
}

int FakeService::port() const { return state_->port; }
Transport FakeService::transport() const { return state_->transport; }
const std::string& FakeService::ca_pem() const { return state_->ca_pem; }

// Ends in a slash, so a path appended to it should not begin with one.
std::string FakeService::base_url() const {
  return std::string(state_->transport == Transport::kHttps ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(state_->port) + "/";
}

void FakeService::script(std::string method, std::string path_pattern, ScriptedReply reply) {
  std::lock_guard lock(state_->mu);
  for (auto& route : state_->routes) {
    if (route.method == method && route.pattern == path_pattern) {
      route.replies.push_back(std::move(reply));
      return;
    }
  }
  state_->routes.push_back(RouteQueue{std::move(method), std::move(path_pattern), {}});
  state_->routes.back().replies.push_back(std::move(reply));
}

std::size_t FakeService::pending_replies(std::string_view method, std::string_view path_pattern) const {
  std::lock_guard lock(state_->mu);
  for (const auto& route : state_->routes)
    if (route.method == method && route.pattern == path_pattern) return route.replies.size();
  return 0;
}

// Frees the replies stalled at this moment. The counter changes under the mutex so that a handler
// between its check and its sleep cannot miss the wake-up.
void FakeService::release_stalled() {
  {
    std::lock_guard lock(state_->mu);
    ++state_->stall_release;
  }
  state_->cv.notify_all();
}

// Returns a copy, so the caller can read it while further requests arrive.
std::vector<LoggedRequest> FakeService::request_log() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

void FakeService::inject_fault(std::string method, std::string path_pattern, Fault fault) {
  std::lock_guard lock(state_->mu);
  state_->faults.push_back(ArmedFault{std::move(method), std::move(path_pattern), std::move(fault), 0});
}

void FakeService::set_request_hooks(RequestHooks hooks) {
  auto shared = std::make_shared<const RequestHooks>(std::move(hooks));
  std::lock_guard lock(state_->mu);
  state_->hooks = std::move(shared);
  // Numbering starts again at 1 for the new hooks. A request already being answered keeps its old
  // number, but its `sent` call goes to the hooks in place when the reply has been written.
  state_->numbered = 0;
}

// Affects only replies held now; one held afterwards waits for another call.
void FakeService::release_held() {
  {
    std::lock_guard lock(state_->mu);
    ++state_->hold_release;
  }
  state_->cv.notify_all();
}

// Counts replies held at this moment, not all that ever were. Returns false if the limit passes
// first.
bool FakeService::wait_until_held(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->held >= count; });
}

std::uint32_t FakeService::generation() const {
  std::lock_guard lock(state_->mu);
  return state_->billing.generation();
}

void FakeService::set_generation(std::uint32_t generation) {
  std::lock_guard lock(state_->mu);
  state_->billing.set_generation(generation);
}

// Shifts add up: two calls of 60 seconds move the clock by 120. Envelope times and the time given
// to the billing model follow it.
void FakeService::advance_clock(std::chrono::seconds by) {
  std::lock_guard lock(state_->mu);
  state_->clock_shift += by;
}

void FakeService::let_leases_lapse() {
  std::lock_guard lock(state_->mu);
  // Uses the shifted clock, the same one that later requests are judged by.
  state_->billing.let_leases_lapse(state_->now_locked());
}

void FakeService::fail_next_jobs(std::uint32_t count) {
  std::lock_guard lock(state_->mu);
  state_->billing.fail_next_jobs(count);
}

Ledger FakeService::ledger() const {
  std::lock_guard lock(state_->mu);
  return state_->billing.ledger();
}

// `ledger` takes the lock and returns a copy, so the formatting runs unlocked. Code that already
// holds `mu` must not call this, as the mutex is not recursive.
std::string FakeService::ledger_json() const { return json::to_pretty(ledger()); }

Result<void, std::string> FakeService::check_ledger_invariants() const {
  return fake_service::check_ledger_invariants(ledger());
}

}  // namespace kavrin::fake_service
