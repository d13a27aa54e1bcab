// A stand-in for the remote analysis service, for tests only: an HTTPS (or
// plain HTTP) server on 127.0.0.1, on a port the kernel chooses, that
// answers from per-route scripts and otherwise as a small stateful billing
// service. Everything it sees is kept in memory (the request log, the
// ledger); nothing is written to disk.
//
// Thread-safe: every member may be called from any thread while the server
// answers requests on its own threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_service/billing_service.h"
#include "fake_service/ledger.h"
#include "platform/result.h"

namespace kavrin::fake_service {

enum class Transport { kHttps, kHttp };

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One canned reply. The defaults give a 200 JSON reply; the factories below
// cover the shapes tests need.
struct ScriptedReply {
  int status = 200;
  // The Content-Type header. When absent the header is sent empty: the HTTP
  // library would otherwise write "text/plain" for a body.
  std::optional<std::string> content_type = "application/json";
  // More headers, sent as given after Content-Type (Location, Retry-After).
  HeaderList headers;
  std::string body;
  // When the body is a JSON object ("{" first, after white space and a
  // byte-order mark), a fresh `request_id` and `server_time` are written in
  // front of its first member. Off for replies that must lack or fake them.
  bool add_envelope = true;
  // Waited before the status line and headers are sent.
  std::chrono::milliseconds delay{0};
  // Never answered: the request is held until release_stalled(), stop() or
  // the stall limit (kMaxHold), whichever comes first, and the connection is
  // then closed without a reply.
  bool stall = false;
  // The headers announce the full body, but only this many bytes of it are
  // sent before the connection is closed.
  std::optional<std::size_t> drop_after;

  static ScriptedReply json(int status, std::string body);
  // An error reply {"error":{"code":...}} with optional `retry_after_ms`.
  static ScriptedReply error(int status, std::string_view code,
                             std::optional<std::uint64_t> retry_after_ms = std::nullopt);
  static ScriptedReply html(int status, std::string body);
  static ScriptedReply redirect(std::string location, int status = 302);
  // A body of exactly `size` bytes: a JSON object padded with spaces (the
  // envelope included), or "x" bytes when `json_object` is false.
  static ScriptedReply of_size(std::size_t size, bool json_object = true);
  // Bodies that a strict reader must refuse.
  static ScriptedReply problem_json(int status);        // application/problem+json
  static ScriptedReply duplicate_keys();                 // {"a":1,"a":2}
  static ScriptedReply huge_number();                    // 1e400
  static ScriptedReply byte_order_mark();                // BOM, then an object
  static ScriptedReply deep_nesting(std::size_t depth);  // depth arrays in one object
};

// The longest a stalled or held reply waits.
inline constexpr std::chrono::seconds kMaxHold{120};

// "*" in a path pattern stands for one non-empty path segment
// ("/v1/runs/*/close").
struct ScriptEntry {
  std::string method;
  std::string path_pattern;
  ScriptedReply reply;
};

struct Options {
  Transport transport = Transport::kHttps;
  // Replies queued at start, in order per route.
  std::vector<ScriptEntry> script;
  // The billing service that answers every request no script or fault
  // takes.
  BillingOptions billing;
};

// A failure injected into one route (method and path pattern as for
// scripts). It counts the requests of its route from the moment it is
// injected and acts on the `nth` (1: the next one), then is spent.
struct Fault {
  enum class Kind {
    // Answer with `status` and `code` instead of serving the request.
    kAnswer,
    // Serve the request (its effect is committed), then answer with
    // `status` and `code` instead of the real reply.
    kCommitThenAnswer,
    // Serve the request, then close the connection without a reply.
    kCommitThenDrop,
    // Serve the request, then hold the real reply until release_held(),
    // stop() or kMaxHold; a client killed meanwhile never sees it.
    kCommitThenHold,
  };
  Kind kind = Kind::kAnswer;
  std::size_t nth = 1;
  int status = 503;
  std::string code = "upstream_unavailable";
  // Sent as the Retry-After header.
  std::optional<std::string> retry_after;
  // Sent as `retry_after_ms` of the error body.
  std::optional<std::uint64_t> retry_after_ms;
};

struct LoggedRequest {
  std::size_t index = 0;  // arrival order, from 0
  std::string method;
  std::string path;
  // Sorted by name, ASCII case ignored, not in the order the client sent
  // them: the HTTP library files headers that way and keeps no arrival
  // order. Names keep the client's spelling and case; values of a repeated
  // name stay in arrival order. The library's own address entries are left
  // out.
  HeaderList headers;
  std::string body;

  // The first header of that name (ASCII case ignored), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// What a request hook asks for the request it was shown on arrival.
enum class Arrival {
  kServe,
  // Serve the request (its effect is committed), then hold its reply as
  // Fault::Kind::kCommitThenHold does. A scripted reply or a fault of its
  // route is not taken then: the billing service answers it.
  kServeThenHold,
};

// Callbacks that follow the requests one by one, numbered from 1 in arrival
// order since the hooks were set (reads of GET /__ledger are neither
// numbered nor shown). They run
// on the server's threads with no lock of the fake held, so they may call
// its members; they must return soon (a test kills its client there).
struct RequestHooks {
  // On arrival, before the request is served.
  std::function<Arrival(std::size_t number, const LoggedRequest& request)> received;
  // Once the reply has been written to the connection (also when the
  // writing failed; never for a connection dropped without a reply).
  std::function<void(std::size_t number, const LoggedRequest& request)> sent;
};

class FakeService {
 public:
  // Makes the certificates (HTTPS), binds 127.0.0.1 on a port the kernel
  // chooses and starts answering. Fails with a short English reason.
  static Result<std::unique_ptr<FakeService>, std::string> start(Options options = {});

  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Stops answering, releases stalled and held replies and waits for the
  // server's threads. Idempotent; the destructor calls it.
  void stop();

  int port() const;
  Transport transport() const;
  // "https://127.0.0.1:<port>/" or "http://127.0.0.1:<port>/".
  std::string base_url() const;
  // The test authority's certificate (PEM); empty for plain HTTP.
  const std::string& ca_pem() const;

  // Queues `reply` for the next request matching method and path pattern,
  // after the replies already queued for that route. A request that matches
  // no queued reply goes to the billing service.
  void script(std::string method, std::string path_pattern, ScriptedReply reply);
  // Replies still queued for the route.
  std::size_t pending_replies(std::string_view method, std::string_view path_pattern) const;
  // Lets every stalled reply go (its connection is closed without a reply).
  void release_stalled();

  // Every request received so far, in arrival order.
  std::vector<LoggedRequest> request_log() const;

  void inject_fault(std::string method, std::string path_pattern, Fault fault);
  // Replaces the request hooks and numbers the requests from 1 again.
  void set_request_hooks(RequestHooks hooks);
  // Sends every held reply.
  void release_held();
  // Waits (at most `limit`) until at least `count` replies are held.
  bool wait_until_held(std::size_t count, std::chrono::milliseconds limit) const;

  // The service's recovery generation. Raising it makes the service
  // "restored": journaled requests written under an older generation are
  // refused with `service_restored` and the current generation.
  std::uint32_t generation() const;
  void set_generation(std::uint32_t generation);
  // Moves the service's clock (leases, run ends, `server_time`) forward.
  void advance_clock(std::chrono::seconds by);
  // Ends the lease of every active run now, the clock left as it is: the
  // next request about such a run finds it suspended (its reserved credits
  // released, its passes and renewals refused with `lease_expired`) until a
  // resume.
  void let_leases_lapse();
  // The next `count` accepted jobs fail with their slot needing a recovery.
  void fail_next_jobs(std::uint32_t count);

  // The ledger (also served as JSON by GET /__ledger, with the result of the
  // invariants check).
  Ledger ledger() const;
  std::string ledger_json() const;
  Result<void, std::string> check_ledger_invariants() const;

  struct State;  // shared with the request handlers

 private:
  explicit FakeService(BillingOptions billing);
  std::shared_ptr<State> state_;
};

// A fresh identifier with the given four-character prefix ("req_", "run_",
// "anl_", "job_", "pak_", "hos_"): the prefix and 26 characters encoding 128
// random bits. Aborts when the kernel's random source fails.
std::string new_service_id(std::string_view prefix);

// The RFC 3339 form (UTC, "Z", milliseconds) of a point in time.
std::string rfc3339(std::chrono::system_clock::time_point t);

}  // namespace kavrin::fake_service
