/*
 * Plays the billing service in memory: it reserves credits for runs, takes analysis jobs, moves
 * them on and keeps a ledger of what was reserved, released and debited. A request enters at
 * handle(), route() picks the operation by method and path, and a run is first brought up to date
 * with its lease before it is used. Journaled requests pass the same gate: body, recovery
 * generation, replay of a kept reply, generation match, then the operation's own checks, and a
 * success is kept under its key. Time comes from the caller, and requests are counted by a
 * separate call.
 */
#include "fake_service/billing_service.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "equipment/embedded_catalog.h"
#include "evidence/evidence.h"
#include "fake_service/fake_service.h"
#include "journal/reservation_body.h"
#include "json/parse.h"
#include "json/writer.h"
#include "platform/sha256.h"
#include "protocol/account_replies.h"
#include "protocol/content_replies.h"
#include "protocol/control_bodies.h"
#include "protocol/control_replies.h"
#include "protocol/downloaded_result.h"
#include "protocol/equipment_reply.h"
#include "protocol/finalize_request.h"
#include "protocol/job_replies.h"
#include "protocol/request_bodies.h"
#include "protocol/run_replies.h"
#include "protocol/stage2_result.h"
#include "storage/identifier.h"

namespace kavrin::fake_service {

using protocol::BillingMode;
using protocol::CreditState;
using protocol::JobState;
using protocol::RefundState;
using protocol::RunState;
using protocol::SlotKind;
using protocol::SlotState;

namespace {

constexpr std::int64_t kRunLifetime = protocol::kRunLifetimeSeconds;
// The longest lease a renewal may ask for. More is refused, while a request between the service's
// own lease and this is granted but shortened.
constexpr std::uint32_t kMaxRenewSeconds = 86400;

// The bodies the service client writes for the control requests and the
// quote. Unknown members are refused, as the service would.
struct QuoteCapabilitiesBody {
  std::string api;
  std::string safeguard;
  std::string schema;
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "QuoteCapabilities";
  static constexpr auto json_fields() {
    return std::tuple{json::field("api", &QuoteCapabilitiesBody::api),
                      json::field("safeguard", &QuoteCapabilitiesBody::safeguard),
                      json::field("schema", &QuoteCapabilitiesBody::schema)};
  }
};

struct QuoteBody {
  QuoteCapabilitiesBody capabilities;
  std::uint32_t eligible_count = 0;
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "QuoteBody";
  static constexpr auto json_fields() {
    return std::tuple{json::field("capabilities", &QuoteBody::capabilities),
                      json::field("eligible_count", &QuoteBody::eligible_count)};
  }
};

using protocol::CloseBody;

struct RenewBody {
  std::string operation_key;
  std::uint32_t requested_lease_seconds = 0;
  std::uint32_t recovery_generation = 0;
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "RenewBody";
  static constexpr auto json_fields() {
    return std::tuple{json::field("operation_key", &RenewBody::operation_key),
                      json::field("requested_lease_seconds", &RenewBody::requested_lease_seconds),
                      json::field("recovery_generation", &RenewBody::recovery_generation)};
  }
};

using protocol::ResumeBody;

ServiceReply error_reply(int status, std::string_view code, json::Value::Object details = {}) {
  json::Value::Object error;
  error["code"] = json::Value(code);
  error["message"] = json::Value(code);
  // The message repeats the code, and details appears only when there are any:
  // {"error":{"code":"not_found","message":"not_found"}}.
  if (!details.empty()) error["details"] = json::Value(std::move(details));
  json::Value::Object root;
  root["error"] = json::Value(std::move(error));
  return ServiceReply{status, json::write_compact(json::Value(std::move(root)))};
}

template <class T>
ServiceReply ok_reply(int status, const T& record) {
  return ServiceReply{status, json::to_compact(record)};
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  // Skips the leading slash. "/v1/runs/x/close" gives v1, runs, x and close; a trailing slash adds
  // an empty last part, so "/v1/runs/x/" has four parts, not three. The parts are views into
  // `path`.
  std::size_t i = 1;
  for (int n = 0; n < 64 && i <= path.size(); ++n) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    parts.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

std::int64_t unix_seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string seconds_text(std::int64_t s) { return rfc3339(Clock::time_point(std::chrono::seconds(s))); }

protocol::ResultVersions result_versions(const records::Versions& v) {
  // Filled by position, so the order here has to follow the declaration of ResultVersions.
  return protocol::ResultVersions{v.api, v.schema, v.config, v.rule, v.safeguard, v.policy};
}

}  // namespace

struct SlotRecord {
  SlotKind kind = SlotKind::base;
  std::uint32_t index = 0;
  SlotState state = SlotState::queued;
  // 0 for the first pass, then the number of the recovery that made the latest job.
  std::uint32_t generation = 0;
  // The latest job of the slot. A job whose identifier is not here no longer changes the slot.
  std::string job_id;
  // Counts the pass and its recoveries, while recoveries_used counts the recoveries alone: a pass
  // and one recovery give 2 and 1.
  std::uint32_t attempts_used = 0;
  std::uint32_t recoveries_used = 0;
};

// One admission of a run with its single credit. The credit goes from reserved to debited at the
// first usable result, or to released when the run is suspended or ends; a resume can turn
// released back into reserved, but debited is final.
struct AnalysisRecord {
  std::string analysis_id;
  std::string client_ref;
  CreditState state = CreditState::reserved;
  RefundState refund_state = RefundState::none;
  std::optional<std::string> pack_id;
  std::vector<SlotRecord> slots;
  std::uint32_t attempts_used = 0;

  SlotRecord* slot(SlotKind kind, std::uint32_t index) {
    // The pointer is good until `slots` grows.
    for (auto& s : slots)
      if (s.kind == kind && s.index == index) return &s;
    return nullptr;
  }
};

struct RunRecord {
  std::string run_id;
  std::string creation_key;
  RunState state = RunState::active;
  BillingMode billing_mode = BillingMode::billable;
  bool complimentary = false;
  records::Versions versions;
  std::int64_t created_at = 0;
  // Kept at or below absolute_until: reserve, renew and resume cut a new lease to it.
  std::int64_t lease_until = 0;
  std::int64_t absolute_until = 0;
  std::vector<AnalysisRecord> analyses;

  // False in measurement mode and for a free rule restart. Such a run goes through the same steps,
  // except that nothing counts against the pack and no analysis becomes debited.
  bool holds_credits() const { return billing_mode == BillingMode::billable && !complimentary; }
  // Suspended is not an end: such a run can still be resumed, closed or expire.
  bool ended() const {
    return state == RunState::completed || state == RunState::cancelled || state == RunState::expired;
  }
};

struct JobRecord {
  std::string job_id;
  std::string run_id;
  std::string analysis_id;
  std::string operation_key;
  protocol::Slot slot;
  std::uint32_t generation = 0;
  JobState state = JobState::queued;
  // Settled when the job is accepted; it shows at the second poll, when the job would otherwise
  // succeed.
  bool will_fail = false;
  std::string operation;  // "proposal" or "correction"
  std::string evidence_digest;
  evidence::Evidence evidence;
};

// A journaled request that succeeded: its path and body bytes, and the reply
// given, so that the same request again gets the same reply.
struct KeptReply {
  std::string path;
  std::string body;
  ServiceReply reply;
};

// The data of the service and the operations on it. Runs and analyses are not removed, so the
// positions in analysis_at stay right while the vectors grow, whereas a pointer from run() holds
// only until the next reserve.
struct BillingService::State {
  BillingOptions options;
  std::uint32_t generation = 0;
  // Used up one per accepted job, not per request.
  std::uint32_t jobs_to_fail = 0;
  std::string hospital_id = new_service_id("hos_");
  std::string pack_id = new_service_id("pak_");
  std::int64_t pack_activated = 0;
  std::int64_t pack_expires = 0;
  std::vector<RunRecord> runs;
  std::map<std::string, JobRecord> jobs;
  std::map<std::string, KeptReply> kept;  // by operation (or creation) key
  // References of the runs so far; one may come again only in a restart of a run that has it.
  std::set<std::string> client_refs;
  // Analysis identifier -> (run, analysis) positions in `runs`.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> analysis_at;
  // Key, path and body digest of a counted request -> its ledger entry.
  std::unordered_map<std::string, std::size_t> request_at;
  // Its counters only grow: an analysis reserved, released by a lapsed lease and resumed stands at
  // 2 reserved and 1 released, so the credits still open are reserved minus released minus
  // debited.
  Ledger ledger;

  // --- lookups and bookkeeping ---

  RunRecord* run(std::string_view run_id) {
    for (auto& r : runs)
      if (r.run_id == run_id) return &r;
    return nullptr;
  }

  std::pair<RunRecord*, AnalysisRecord*> analysis(std::string_view analysis_id) {
    auto it = analysis_at.find(std::string(analysis_id));
    // Either both pointers are set or both are null.
    if (it == analysis_at.end()) return {nullptr, nullptr};
    RunRecord& r = runs[it->second.first];
    return {&r, &r.analyses[it->second.second]};
  }

  // Counts one arrival: found by its key, path and body digest at once, so
  // that a run of 10,000 admissions (some 200,000 requests) is counted in
  // linear time.
  void count_request(std::string_view operation_key, std::string_view path, std::string_view body) {
    std::string digest = platform::sha256_hex(body);
    std::string id = std::string(operation_key) + '\n' + std::string(path) + '\n' + digest;
    // size() is the index the new entry will get below; try_emplace ignores it when the request is
    // known. The same key with another body has another digest and so an entry of its own.
    auto [it, fresh] = request_at.try_emplace(std::move(id), ledger.requests.size());
    if (!fresh) {
      ++ledger.requests[it->second].count;
      return;
    }
    ledger.requests.push_back(RequestCount{std::string(operation_key), std::string(path), std::move(digest), 1});
  }

  AnalysisLedger& books(const RunRecord& run, const AnalysisRecord& a, RunLedger** run_books) {
    // The run has to be in the ledger by now: reserve() adds its entry before the first booking.
    RunLedger* rb = ledger.find_run(run.run_id);
    *run_books = rb;
    for (auto& entry : rb->analyses)
      if (entry.analysis_id == a.analysis_id) return entry;
    rb->analyses.push_back(AnalysisLedger{a.analysis_id, a.client_ref, 0, 0, 0, 0});
    return rb->analyses.back();
  }

  void book_reserve(const RunRecord& run, const AnalysisRecord& a) {
    RunLedger* rb = nullptr;
    // Runs before the credit test, so the analyses of free runs are listed in the ledger too, with
    // zeros.
    AnalysisLedger& ab = books(run, a, &rb);
    if (!run.holds_credits()) return;
    ++ab.reserved;
    ++rb->reserved;
  }

  // Releases an analysis's reserved credit.
  bool release(RunRecord& run, AnalysisRecord& a) {
    // Only a reserved credit can go back, so a second release or one after a debit does nothing.
    if (a.state != CreditState::reserved) return false;
    a.state = CreditState::released;
    // The state changes for a free run as well, but no credit returns to the pack, so close() does
    // not count it as released.
    if (!run.holds_credits()) return false;
    RunLedger* rb = nullptr;
    AnalysisLedger& ab = books(run, a, &rb);
    ++ab.released;
    ++rb->released;
    return true;
  }

  // One credit per analysis, at its first usable result.
  void debit(RunRecord& run, AnalysisRecord& a, const std::string& operation_key) {
    // Three cases cost nothing: a further result of an analysis already debited, a job that
    // finishes after its credit was released, and a run without credits, whose analyses stay
    // reserved.
    if (a.state != CreditState::reserved || !run.holds_credits()) return;
    a.state = CreditState::debited;
    RunLedger* rb = nullptr;
    AnalysisLedger& ab = books(run, a, &rb);
    ++ab.debited;
    ++rb->debited;
    // Names the job's operation key, so a charge can be traced to the pass or recovery that caused
    // it.
    ledger.charges.push_back(ChargeEntry{operation_key, a.analysis_id, 1});
  }

  std::int64_t held() const {
    std::int64_t n = 0;
    for (const auto& r : runs)
      if (r.holds_credits())
        for (const auto& a : r.analyses) n += a.state == CreditState::reserved ? 1 : 0;
    return n;
  }

  std::int64_t consumed() const {
    std::int64_t n = 0;
    for (const auto& r : runs)
      if (r.holds_credits())
        for (const auto& a : r.analyses) n += a.state == CreditState::debited ? 1 : 0;
    return n;
  }

  // Released credits count in neither sum and are free again: a pack of 100 with 3 held and 2
  // consumed has 95.
  std::int64_t available() const { return options.pack_credits - held() - consumed(); }

  // Lease and lifetime, seen at `now`: past the absolute end a run expires;
  // past its lease an active run is suspended. Either way its reserved
  // credits are released (a resume takes them back).
  void refresh(RunRecord& run, std::int64_t now) {
    if (run.ended()) return;
    // Tested first, so a run past both limits expires and cannot be resumed. The bounds differ: at
    // now equal to absolute_until the run is over, at now equal to lease_until the lease still
    // holds.
    if (now >= run.absolute_until) {
      run.state = RunState::expired;
    } else if (now > run.lease_until && run.state == RunState::active) {
      suspend(run);
      return;
    } else {
      return;
    }
    for (auto& a : run.analyses) release(run, a);
    if (RunLedger* rb = ledger.find_run(run.run_id)) rb->closed = true;
  }

  // A lapsed lease: the run takes no work until a resume, and what it
  // reserved and did not debit goes back to the pack.
  void suspend(RunRecord& run) {
    run.state = RunState::suspended;
    for (auto& a : run.analyses) release(run, a);
  }

  // --- the common rules of journaled requests ---

  // The generation rule, in two steps: a journaled request without one is
  // `recovery_generation_required` (before its body is read further); one
  // written under another generation than the service's is
  // `service_restored` with the current one (after a replay had its chance).
  static std::optional<ServiceReply> require_generation(const json::Value& body) {
    const json::Value* g = body.find("recovery_generation");
    // A value of another type counts as missing, as does a number that is not an unsigned integer.
    if (g == nullptr || !g->is_number() || !g->as_number().is_u64())
      return error_reply(400, "recovery_generation_required");
    return std::nullopt;
  }

  std::optional<ServiceReply> check_generation(const json::Value& body) {
    if (auto missing = require_generation(body)) return missing;
    if (body.find("recovery_generation")->as_number().u64() != generation) {
      json::Value::Object details;
      details["current_generation"] = json::Value::u64(generation);
      return error_reply(409, "service_restored", std::move(details));
    }
    return std::nullopt;
  }

  // A key seen before: the same path and bytes replay the kept reply with
  // `idempotent_replay` true; anything else is a conflict.
  std::optional<ServiceReply> replay(const std::string& key, std::string_view path, std::string_view body) {
    auto it = kept.find(key);
    if (it == kept.end()) return std::nullopt;
    // Compared as bytes, so the same JSON with its members in another order is a conflict.
    if (it->second.path != path || it->second.body != body) return error_reply(409, "idempotency_key_conflict");
    auto value = json::parse_value(it->second.reply.body);
    if (!value || !value->is_object()) return it->second.reply;
    // Set in a parsed copy; the kept reply stays as first given.
    value->as_object()["idempotent_replay"] = json::Value(true);
    return ServiceReply{it->second.reply.status, json::write_compact(*value)};
  }

  ServiceReply keep(const std::string& key, std::string_view path, std::string_view body, ServiceReply reply) {
    // Callers pass successful replies only. A refused request is not kept, so it is judged anew
    // when it comes again with the same key.
    kept[key] = KeptReply{std::string(path), std::string(body), reply};
    return reply;
  }

  // Why a run takes no more work, or none.
  std::optional<ServiceReply> run_refuses_work(const RunRecord& run) {
    if (run.ended()) return error_reply(409, "run_closed");
    if (run.state == RunState::suspended) return error_reply(409, "lease_expired");
    if (run.state != RunState::active) return error_reply(409, "run_suspended");
    return std::nullopt;
  }

  // --- operations ---

  ServiceReply account() {
    protocol::Account a;
    a.hospital_id = hospital_id;
    a.billing_mode = options.billing_mode;
    protocol::PackBalance pack;
    pack.pack_id = pack_id;
    pack.kind = "paid";
    pack.issued = options.pack_credits;
    pack.consumed = consumed();
    pack.held = held();
    pack.available = available();
    pack.activated_at = seconds_text(pack_activated);
    pack.expires_at = seconds_text(pack_expires);
    a.packs.push_back(pack);
    a.available_total = pack.available;
    a.held_total = pack.held;
    a.consumed_total = pack.consumed;
    a.recovery_generation = generation;
    return ok_reply(200, a);
  }

  ServiceReply equipment() {
    equipment::CatalogPin pin = equipment::embedded_catalog_pin();
    protocol::EquipmentEnvelope e;
    e.version = pin.version;
    e.schema = std::string(equipment::kCatalogSchema);
    e.effective_from = pin.bundle.effective_from;
    e.digest = pin.digest;
    // Moved out last, since effective_from is read from the bundle above.
    e.equipment = std::move(pin.bundle);
    return ok_reply(200, e);
  }

  records::Versions versions_for(std::string api, std::string schema, std::string safeguard) const {
    // The api, schema and safeguard versions are the client's own, echoed back; config, rule and
    // policy come from the options. reserve() later takes the versions the client sends, checked
    // for form only.
    return records::Versions{std::move(api),         std::move(schema),      options.config_version,
                             options.rule_version,   std::move(safeguard),   options.policy_version};
  }

  ServiceReply quote(std::string_view body) {
    auto asked = json::from_text<QuoteBody>(body);
    if (!asked) return error_reply(400, "schema_invalid");
    protocol::Quote q;
    q.hospital_id = hospital_id;
    q.billing_mode = options.billing_mode;
    q.eligible_count = asked->eligible_count;
    std::int64_t avail = available();
    // Nothing is reserved by a quote. With 5 available and 8 eligible the answer is 5; measurement
    // mode spends no credits and affords all 8.
    q.affordable_count = options.billing_mode == BillingMode::measurement
                             ? asked->eligible_count
                             : static_cast<std::uint32_t>(std::clamp<std::int64_t>(avail, 0, asked->eligible_count));
    q.available_total = avail;
    q.earliest_expiry = seconds_text(pack_expires);
    q.versions = versions_for(asked->capabilities.api, asked->capabilities.schema, asked->capabilities.safeguard);
    q.max_batch_admissions = protocol::kMaxBatchAdmissions;
    return ok_reply(200, q);
  }

  ServiceReply reserve(std::string_view path, std::string_view body, std::int64_t now) {
    auto parsed = json::parse_json_strict(body);
    auto sent = journal::ReservationBody::deserialize(body);
    // The order of these refusals matters. A missing generation is reported before the shape of
    // the body, and a replay is tried before the generation is compared, so a request answered
    // under an older generation still gets its kept reply, while a new one is told
    // service_restored.
    if (!parsed) return error_reply(400, "schema_invalid");
    if (auto missing = require_generation(*parsed)) return *missing;
    if (!sent) return error_reply(400, "schema_invalid");
    if (auto replayed = replay(sent->creation_key, path, body)) return *replayed;
    if (auto refused = check_generation(*parsed)) return *refused;
    if (!storage::is_valid_id(sent->creation_key, "idk_")) return error_reply(400, "identifier_pattern_rejected");
    if (sent->client_refs.empty() || sent->client_refs.size() > protocol::kMaxRunAnalyses)
      return error_reply(400, "schema_invalid");
    if (!sent->versions.is_well_formed()) return error_reply(400, "version_unsupported");
    // A rule restart covers the admissions of the run it replaces, under
    // their client references.
    const RunRecord* parent = nullptr;
    if (sent->restart_from) {
      parent = run_ptr(*sent->restart_from);
      if (parent == nullptr) return error_reply(409, "rule_restart_refused");
    }
    std::set<std::string> distinct;
    for (const auto& ref : sent->client_refs) {
      if (!storage::is_valid_id(ref, "ref_")) return error_reply(400, "identifier_pattern_rejected");
      // Refuses a reference named twice in this request or used by an earlier run, unless the
      // restarted run holds it. Without a restart `parent` is null and covers() is false.
      if (!distinct.insert(ref).second || (client_refs.count(ref) != 0 && !covers(parent, ref)))
        return error_reply(409, "duplicate_client_ref");
    }
    RunRecord run;
    run.run_id = new_service_id("run_");
    run.creation_key = sent->creation_key;
    run.billing_mode = options.billing_mode;
    run.versions = sent->versions;
    run.created_at = now;
    run.absolute_until = now + kRunLifetime;
    if (parent != nullptr) {
      // A rule restart is free and ends when the run it replaces ends.
      run.complimentary = true;
      // If the replaced run is already over, the restart still gets one second, so it does not
      // start out expired.
      run.absolute_until = std::max(now + 1, parent->absolute_until);
    }
    // The last refusal. Nothing has been stored so far, so a 402 leaves no run, reference or
    // ledger entry behind.
    if (run.holds_credits() && available() < static_cast<std::int64_t>(sent->client_refs.size()))
      return error_reply(402, "insufficient_credits");
    run.lease_until = std::min(now + options.lease.count(), run.absolute_until);

    protocol::ReservedRun reply;
    reply.run_id = run.run_id;
    reply.state = run.state;
    reply.billing_mode = run.billing_mode;
    reply.complimentary = run.complimentary;
    reply.lease_until = seconds_text(run.lease_until);
    reply.absolute_until = seconds_text(run.absolute_until);
    reply.versions = run.versions;
    reply.policy_version = run.versions.policy;
    // Has to come before book_reserve below, which looks the run up in the ledger.
    ledger.runs.push_back(RunLedger{run.run_id, run.creation_key, false, 0, 0, 0, 0, {}});
    for (const auto& ref : sent->client_refs) {
      AnalysisRecord a;
      a.analysis_id = new_service_id("anl_");
      a.client_ref = ref;
      if (run.holds_credits()) a.pack_id = pack_id;
      client_refs.insert(ref);
      run.analyses.push_back(a);
      book_reserve(run, run.analyses.back());
      reply.analyses.push_back(protocol::ReservedAnalysis{ref, a.analysis_id, a.state, a.pack_id});
    }
    reply.reserved_credits = run.holds_credits() ? static_cast<std::int64_t>(run.analyses.size()) : 0;
    // runs.size() is the position the run takes at the push_back below, so this has to come first;
    // the analyses also have to be read before the move.
    for (std::size_t i = 0; i < run.analyses.size(); ++i)
      analysis_at.emplace(run.analyses[i].analysis_id, std::pair(runs.size(), i));
    runs.push_back(std::move(run));
    return keep(sent->creation_key, path, body, ok_reply(201, reply));
  }

  RunRecord* run_ptr(std::string_view run_id) { return run(run_id); }

  static bool covers(const RunRecord* run, std::string_view client_ref) {
    if (run == nullptr) return false;
    for (const auto& a : run->analyses)
      if (a.client_ref == client_ref) return true;
    return false;
  }

  ServiceReply run_details(RunRecord& run) {
    protocol::RunDetails d;
    d.run_id = run.run_id;
    d.state = run.state;
    d.billing_mode = run.billing_mode;
    d.complimentary = run.complimentary;
    d.versions = run.versions;
    d.created_at = seconds_text(run.created_at);
    d.lease_until = seconds_text(run.lease_until);
    d.absolute_until = seconds_text(run.absolute_until);
    // All analyses the run reserved for, whatever became of them, while held_credits counts those
    // still reserved: of 3 analyses with 1 debited and 1 released, 3 and 1.
    d.reserved_credits = run.holds_credits() ? static_cast<std::uint32_t>(run.analyses.size()) : 0;
    for (const auto& a : run.analyses) {
      protocol::RunAnalysis ra;
      ra.analysis_id = a.analysis_id;
      ra.client_ref = a.client_ref;
      ra.state = a.state;
      ra.refund_state = a.refund_state;
      ra.debited = a.state == CreditState::debited;
      for (const auto& s : a.slots)
        ra.slots.push_back(protocol::RunSlot{s.kind, s.index, s.state, s.generation, s.job_id, s.attempts_used,
                                             s.recoveries_used});
      if (run.holds_credits() && a.state == CreditState::reserved) ++d.held_credits;
      d.analyses.push_back(std::move(ra));
    }
    return ok_reply(200, d);
  }

  ServiceReply renew(RunRecord& run, std::string_view path, std::string_view body, std::int64_t now) {
    auto parsed = json::parse_json_strict(body);
    auto sent = json::from_text<RenewBody>(body);
    if (!parsed) return error_reply(400, "schema_invalid");
    if (auto missing = require_generation(*parsed)) return *missing;
    if (!sent) return error_reply(400, "schema_invalid");
    if (auto replayed = replay(sent->operation_key, path, body)) return *replayed;
    if (auto refused = check_generation(*parsed)) return *refused;
    if (sent->requested_lease_seconds < 1 || sent->requested_lease_seconds > kMaxRenewSeconds)
      return error_reply(400, "schema_invalid");
    // Comes after the replay, so a renewal that was granted is answered again from the kept reply
    // even when the run has closed since. A suspended run is refused here: it needs a resume.
    if (auto refused = run_refuses_work(run)) return *refused;
    std::int64_t granted = std::min<std::int64_t>(sent->requested_lease_seconds, options.lease.count());
    // Never shortens a lease: with now 1000, a lease until 1500 and 300 granted, min gives 1300
    // and max keeps 1500. The inner min stops it at the absolute end.
    run.lease_until = std::max(run.lease_until, std::min(now + granted, run.absolute_until));
    protocol::LeaseUpdated reply{run.run_id, seconds_text(run.lease_until), seconds_text(run.absolute_until), false};
    return keep(sent->operation_key, path, body, ok_reply(200, reply));
  }

  ServiceReply resume(RunRecord& run, std::string_view path, std::string_view body, std::int64_t now) {
    auto parsed = json::parse_json_strict(body);
    auto sent = json::from_text<ResumeBody>(body);
    if (!parsed) return error_reply(400, "schema_invalid");
    if (auto missing = require_generation(*parsed)) return *missing;
    if (!sent) return error_reply(400, "schema_invalid");
    if (auto replayed = replay(sent->operation_key, path, body)) return *replayed;
    if (auto refused = check_generation(*parsed)) return *refused;
    // Only an ended run is refused, so a run that is still active can be resumed as well.
    if (run.ended()) return error_reply(409, "run_closed");
    std::vector<AnalysisRecord*> taken;
    for (const auto& ref : sent->client_refs) {
      AnalysisRecord* found = nullptr;
      for (auto& a : run.analyses)
        if (a.client_ref == ref) found = &a;
      if (found == nullptr) return error_reply(409, "client_ref_mismatch");
      // Analyses still reserved or already debited are passed over without an error, and a
      // reference named twice is taken once, so no credit is reserved twice.
      if (found->state == CreditState::released && found->refund_state == RefundState::none &&
          std::find(taken.begin(), taken.end(), found) == taken.end())
        taken.push_back(found);
    }
    // The released credits may have gone to another run meanwhile. Checked before anything
    // changes, so a 402 leaves the run as it was.
    if (run.holds_credits() && available() < static_cast<std::int64_t>(taken.size()))
      return error_reply(402, "insufficient_credits");
    run.state = RunState::active;
    run.lease_until = std::max(run.lease_until, std::min(now + options.lease.count(), run.absolute_until));
    protocol::ResumedRun reply;
    reply.lease = protocol::LeaseUpdated{run.run_id, seconds_text(run.lease_until), seconds_text(run.absolute_until),
                                         false};
    for (AnalysisRecord* a : taken) {
      a->state = CreditState::reserved;
      book_reserve(run, *a);
      reply.resumed.push_back(protocol::ResumedAnalysis{a->analysis_id, a->client_ref, a->pack_id});
    }
    return keep(sent->operation_key, path, body, ServiceReply{200, json::write_compact(reply.to_value())});
  }

  ServiceReply close(RunRecord& run, std::string_view path, std::string_view body) {
    auto parsed = json::parse_json_strict(body);
    auto sent = json::from_text<CloseBody>(body);
    if (!parsed) return error_reply(400, "schema_invalid");
    if (auto missing = require_generation(*parsed)) return *missing;
    if (!sent) return error_reply(400, "schema_invalid");
    if (auto replayed = replay(sent->operation_key, path, body)) return *replayed;
    if (auto refused = check_generation(*parsed)) return *refused;
    std::uint32_t released = 0;
    // Closing a run that has ended is no error: its state stays, whatever mode is asked for, and
    // it releases 0.
    if (!run.ended()) {
      run.state = sent->mode == protocol::CloseMode::cancel ? RunState::cancelled : RunState::completed;
      for (auto& a : run.analyses) released += release(run, a) ? 1 : 0;
    }
    if (RunLedger* rb = ledger.find_run(run.run_id)) rb->closed = true;
    std::uint32_t in_flight = 0;
    // These jobs are not stopped. They can still be polled to their end, but the credits of the
    // run are settled by now, so a late success is not charged.
    for (const auto& [id, job] : jobs)
      if (job.run_id == run.run_id && (job.state == JobState::queued || job.state == JobState::running)) ++in_flight;
    protocol::ClosedRun reply{run.run_id, run.state, in_flight, released, false};
    return keep(sent->operation_key, path, body, ok_reply(200, reply));
  }

  // A pass (`recover` false) or a recovery of the analysis's slot.
  ServiceReply submit(std::string_view analysis_id, bool recover, std::string_view path, std::string_view body,
                      std::int64_t now) {
    auto parsed = json::parse_json_strict(body);
    if (!parsed || !parsed->is_object()) return error_reply(400, "schema_invalid");
    if (auto missing = require_generation(*parsed)) return *missing;
    std::string operation_key;
    protocol::Slot slot;
    records::Versions versions;
    std::string payload_text;
    if (recover) {
      // The two bodies carry the payload differently, as raw text here and as a typed value below,
      // which is written back to JSON. From there on both paths check the same text.
      auto sent = json::from_text<protocol::Envelope>(body);
      if (!sent) return error_reply(400, "schema_invalid");
      operation_key = sent->operation_key;
      slot = sent->slot;
      versions = sent->versions;
      payload_text = sent->payload.text;
    } else {
      auto sent = protocol::PassBody::deserialize(body);
      if (!sent) return error_reply(400, "schema_invalid");
      operation_key = sent->operation_key;
      slot = sent->slot;
      versions = sent->versions;
      auto written = json::to_compact(sent->payload);
      payload_text = written;
    }
    if (auto replayed = replay(operation_key, path, body)) return *replayed;
    if (auto refused = check_generation(*parsed)) return *refused;
    if (!storage::is_valid_id(operation_key, "idk_")) return error_reply(400, "identifier_pattern_rejected");

    auto [run, a] = analysis(analysis_id);
    if (run == nullptr) return error_reply(404, "not_found");
    // route() refreshes runs for the runs and jobs paths only, so a lapsed lease has to be noticed
    // here.
    refresh(*run, now);
    if (auto refused = run_refuses_work(*run)) return *refused;
    // Happens in an active run after a resume that did not name this analysis.
    if (a->state == CreditState::released) return error_reply(409, "run_closed");
    if (versions != run->versions) return error_reply(409, "policy_mismatch");
    if (!slot.in_bounds()) return error_reply(400, "slot_mismatch");

    auto payload = json::from_text<protocol::PassPayload>(payload_text);
    if (!payload) return error_reply(400, "schema_invalid");
    bool correction = payload->operation == protocol::kCorrectionOperation;
    if (payload->operation != protocol::kProposalOperation && !correction) return error_reply(400, "schema_invalid");
    // A correction has to use a correction slot, and a proposal must not.
    if ((slot.kind == SlotKind::correction) != correction) return error_reply(400, "slot_mismatch");
    auto evidence = evidence::Evidence::from_canonical_bytes(payload->evidence.text);
    if (!evidence) return error_reply(400, "schema_invalid");
    // The digest below is taken over the canonical form, the same that finalize() hashes, so equal
    // evidence gives equal digests in both.
    auto canonical = evidence->canonical_bytes();
    if (!canonical) return error_reply(400, "schema_invalid");

    SlotRecord* s = a->slot(slot.kind, slot.index);
    if (recover) {
      if (s == nullptr || s->state != SlotState::recovery_required) return error_reply(409, "recovery_not_allowed");
      if (s->recoveries_used >= protocol::kMaxRecoveriesPerSlot) return error_reply(409, "recovery_budget_exhausted");
    } else if (s != nullptr) {
      bool busy = s->state == SlotState::queued || s->state == SlotState::running;
      // A plain pass opens a new slot and never reuses one: an occupied slot is busy while its job
      // is unfinished and a mismatch after that, even when the job failed.
      return error_reply(409, busy ? "slot_busy" : "slot_mismatch");
    }
    // The last refusal; the counters and slots change only after it, so a refused request costs no
    // attempt.
    if (a->attempts_used >= protocol::kMaxAttemptsPerAnalysis) return error_reply(409, "attempt_limit");
    if (s == nullptr) {
      a->slots.push_back(SlotRecord{slot.kind, slot.index, SlotState::queued, 0, "", 0, 0});
      // Taken anew, since push_back may have moved the slots.
      s = &a->slots.back();
    }
    if (recover) {
      ++s->recoveries_used;
      s->generation = s->recoveries_used;
    }
    ++s->attempts_used;
    ++a->attempts_used;
    s->state = SlotState::queued;

    JobRecord job;
    job.job_id = new_service_id("job_");
    job.run_id = run->run_id;
    job.analysis_id = a->analysis_id;
    job.operation_key = operation_key;
    job.slot = slot;
    job.generation = s->generation;
    job.operation = payload->operation;
    job.evidence_digest = platform::sha256_hex(*canonical);
    job.evidence = std::move(*evidence);
    if (jobs_to_fail > 0) {
      --jobs_to_fail;
      job.will_fail = true;
    }
    s->job_id = job.job_id;

    protocol::AcceptedJob reply;
    reply.job_id = job.job_id;
    reply.analysis_id = job.analysis_id;
    reply.slot = slot;
    reply.generation = job.generation;
    reply.state = JobState::queued;
    reply.status_url = "/v1/jobs/" + job.job_id;
    reply.result_url = "/v1/jobs/" + job.job_id + "/result";
    reply.poll_after_ms = options.poll_after_ms;
    jobs[job.job_id] = std::move(job);
    return keep(operation_key, path, body, ok_reply(202, reply));
  }

  // Each poll moves a job one step on: queued, running, then succeeded (or
  // failed, needing a recovery). The first usable result debits.
  ServiceReply job_status(JobRecord& job, std::int64_t now) {
    auto [run, a] = analysis(job.analysis_id);
    SlotRecord* s = a->slot(job.slot.kind, job.slot.index);
    // The step is taken before the reply is built, so no poll shows queued: the first says
    // running, the second succeeded or failed, and later polls change nothing.
    if (job.state == JobState::queued) {
      job.state = JobState::running;
      if (s->job_id == job.job_id) s->state = SlotState::running;
    } else if (job.state == JobState::running) {
      if (job.will_fail) {
        job.state = JobState::failed;
        if (s->job_id == job.job_id) s->state = SlotState::recovery_required;
      } else {
        job.state = JobState::succeeded;
        if (s->job_id == job.job_id) s->state = SlotState::succeeded;
        // Does nothing when route()'s refresh has just released the credit of a lapsed run, so
        // such a result is available but not charged.
        debit(*run, *a, job.operation_key);
      }
    }
    protocol::JobStatus st;
    st.job_id = job.job_id;
    st.analysis_id = job.analysis_id;
    st.slot = job.slot;
    st.generation = job.generation;
    st.job_state = job.state;
    // A job replaced by a recovery reports its own outcome, not the state the slot has reached
    // since.
    st.slot_state = s->job_id == job.job_id ? s->state
                    : job.state == JobState::succeeded ? SlotState::succeeded
                                                       : SlotState::failed;
    st.analysis_state = a->state;
    st.billing_mode = run->billing_mode;
    st.refund_state = a->refund_state;
    st.debited = a->state == CreditState::debited;
    switch (job.state) {
      case JobState::queued:
      case JobState::running: st.result_state = protocol::ResultState::pending; break;
      case JobState::succeeded:
        st.result_state = protocol::ResultState::available;
        // 86400 seconds from this poll, so the time moves on with each one.
        st.cache_until = seconds_text(now + 86400);
        break;
      case JobState::failed: st.result_state = protocol::ResultState::failed; break;
      case JobState::abandoned: st.result_state = protocol::ResultState::result_unavailable; break;
    }
    st.attempts_used = a->attempts_used;
    // Cannot wrap below zero, as submit() refuses at either limit.
    st.attempts_remaining = protocol::kMaxAttemptsPerAnalysis - a->attempts_used;
    st.recoveries_used = s->recoveries_used;
    st.recoveries_remaining = protocol::kMaxRecoveriesPerSlot - s->recoveries_used;
    st.poll_after_ms = options.poll_after_ms;
    if (job.state == JobState::failed) st.failure = protocol::JobFailure{protocol::JobFailureCode::recovery_required};
    return ok_reply(200, st);
  }

  // The review answer of a pass: a few candidates made from the evidence's
  // diagnosis rows, with the digest of the evidence the pass carried.
  protocol::Stage2Result stage2_result(const JobRecord& job, const RunRecord& run) {
    protocol::Stage2Result r;
    r.schema = std::string(protocol::kStage2ResultSchema);
    r.evidence_digest = job.evidence_digest;
    r.versions = result_versions(run.versions);
    r.operation = job.operation;
    r.slot = protocol::SlotWire{std::string(protocol::spelling(job.slot.kind)), job.slot.index};
    r.generation = job.generation;
    std::uint32_t ordinal = 0;
    for (const auto& row : job.evidence.diagnoses) {
      // At most two candidates: three diagnosis rows give ordinals 0 and 1, and no rows give an
      // empty list.
      if (ordinal == 2) break;
      protocol::CandidateWire c;
      c.origin = protocol::OriginWire{static_cast<std::uint8_t>(job.slot.index), ordinal};
      c.occurrences = {c.origin};
      c.kind = "add_sdx";
      c.raw_code = "R69";
      c.confidence = "medium";
      c.original.code = "R69";
      c.original.rationale = "Suggested from diagnosis row " + row.code + ".";
      // The cloud-review safeguard requires every variant to carry its rewrite.
      c.original.rewrite = records::DiagnosisRewrite{};
      // Each candidate cites the row it was made from, so its references resolve within the
      // evidence sent.
      c.row_refs = {row.row_ref};
      c.canonical_refs = {row.row_ref};
      c.raw_refs = {row.row_ref};
      r.candidates.push_back(std::move(c));
      ++ordinal;
    }
    // Every candidate made counts as grounded and accepted, so the five counts are equal.
    r.metrics.proposals_in = ordinal;
    r.metrics.proposals_grounded = ordinal;
    r.metrics.refs_in = ordinal;
    r.metrics.resolved_rows = ordinal;
    r.metrics.accepted = ordinal;
    r.rule_executed = run.versions.rule;
    // Checked findings are always listed under that safeguard, none here.
    r.chart_findings.emplace();
    return r;
  }

  ServiceReply job_result(const JobRecord& job, std::int64_t now) {
    // Fetching the result does not move a job on; only status polls do, so a client that asks here
    // alone gets 409 each time.
    if (job.state == JobState::queued || job.state == JobState::running) return error_reply(409, "result_pending");
    if (job.state != JobState::succeeded) return error_reply(410, "result_unavailable");
    // this-> is needed because the new local already hides the method in its own initializer.
    RunRecord* run = this->run(job.run_id);
    protocol::DownloadedResult d;
    d.job_id = job.job_id;
    d.analysis_id = job.analysis_id;
    d.slot = job.slot;
    d.generation = job.generation;
    d.versions = run->versions;
    d.usable = true;
    d.partial = false;
    d.cache_until = seconds_text(now + 86400);
    d.content = json::to_value(stage2_result(job, *run));
    return ServiceReply{200, d.serialize()};
  }

  ServiceReply finalize(std::string_view body) {
    // Works from the request alone: no run, credit or generation is looked at, and no reply is
    // kept.
    auto sent = protocol::FinalizeRequest::deserialize(body);
    if (!sent) return error_reply(400, "schema_invalid");
    auto canonical = sent->evidence.canonical_bytes();
    if (!canonical) return error_reply(400, "schema_invalid");
    protocol::FinalizeEnvelope reply;
    reply.content.versions = result_versions(sent->versions);
    reply.content.evidence_digest = platform::sha256_hex(*canonical);
    // Keeps every candidate by its index: 3 candidates give 0, 1 and 2.
    for (std::uint32_t i = 0; i < sent->candidates.size(); ++i) reply.content.kept.push_back(i);
    reply.content.rule_executed = sent->versions.rule;
    return ok_reply(200, reply);
  }

  ServiceReply route(std::string_view method, std::string_view path, std::string_view body, std::int64_t now) {
    auto parts = split_path(path);
    bool get = method == "GET", post = method == "POST";
    if (parts.size() < 2 || parts[0] != "v1") return error_reply(404, "not_found");
    // Whole paths are compared, so a query string or a trailing slash ends in not_found.
    if (get && path == "/v1/account") return account();
    if (get && path == "/v1/equipment/current") return equipment();
    if (post && path == "/v1/quote") return quote(body);
    if (post && path == "/v1/runs") return reserve(path, body, now);
    if (post && path == "/v1/analysis/finalize") return finalize(body);
    if (parts[1] == "runs" && parts.size() >= 3) {
      RunRecord* r = run(parts[2]);
      if (r == nullptr) return error_reply(404, "not_found");
      // Comes before each run operation, reading included, so a GET can suspend or expire the run
      // and release its credits.
      refresh(*r, now);
      if (get && parts.size() == 3) return run_details(*r);
      if (post && parts.size() == 4 && parts[3] == "renew") return renew(*r, path, body, now);
      if (post && parts.size() == 4 && parts[3] == "resume") return resume(*r, path, body, now);
      if (post && parts.size() == 4 && parts[3] == "close") return close(*r, path, body);
    }
    if (post && parts[1] == "analyses" && parts.size() == 4 && (parts[3] == "passes" || parts[3] == "recover"))
      return submit(parts[2], parts[3] == "recover", path, body, now);
    if (get && parts[1] == "jobs" && (parts.size() == 3 || (parts.size() == 4 && parts[3] == "result"))) {
      auto it = jobs.find(std::string(parts[2]));
      if (it == jobs.end()) return error_reply(404, "not_found");
      // Has to precede job_status, which may debit.
      if (RunRecord* r = run(it->second.run_id)) refresh(*r, now);
      return parts.size() == 3 ? job_status(it->second, now) : job_result(it->second, now);
    }
    return error_reply(404, "not_found");
  }
};

BillingService::BillingService(BillingOptions options, Clock::time_point started) : s_(std::make_unique<State>()) {
  s_->options = std::move(options);
  s_->generation = s_->options.recovery_generation;
  // The pack began a day before the start and lasts 365 days after it. These times are only
  // reported; no operation refuses because of them.
  s_->pack_activated = unix_seconds(started) - 86400;
  s_->pack_expires = unix_seconds(started) + 365 * 86400;
}

BillingService::~BillingService() = default;

ServiceReply BillingService::handle(std::string_view method, std::string_view path, std::string_view body,
                                    Clock::time_point now) {
  return s_->route(method, path, body, unix_seconds(now));
}

void BillingService::count_request(std::string_view path, std::string_view body) {
  std::string key;
  // A body that is no JSON object, or has neither key, is counted under an empty key.
  if (auto parsed = json::parse_value(body); parsed && parsed->is_object()) {
    const json::Value* k = parsed->find("operation_key");
    if (k == nullptr) k = parsed->find("creation_key");
    if (k != nullptr && k->is_string()) key = k->as_string();
  }
  s_->count_request(key, path, body);
}

const Ledger& BillingService::ledger() const { return s_->ledger; }
std::uint32_t BillingService::generation() const { return s_->generation; }
// Runs, jobs and kept replies stay. Journaled requests that carry another generation now get
// service_restored, unless their reply was kept.
void BillingService::set_generation(std::uint32_t generation) { s_->generation = generation; }
// Adds up: calls with 1 and 2 make the next three accepted jobs fail.
void BillingService::fail_next_jobs(std::uint32_t count) { s_->jobs_to_fail += count; }

void BillingService::let_leases_lapse(Clock::time_point now) {
  // One second back, as a lease still holds at its last second. A run created at 100 with a lease
  // until 700 gets 299 when now is 300, and 101 when now is 100.
  const std::int64_t lapsed = unix_seconds(now) - 1;
  for (auto& run : s_->runs) {
    if (run.state != RunState::active) continue;
    // Ended a second ago, yet after the run began (a run reserved this very
    // second keeps a lease of one second), as the run's details show it.
    run.lease_until = std::max(run.created_at + 1, std::min(run.lease_until, lapsed));
    // Done here and not left to refresh(), which would still see a lease until 101 as running when
    // now is 100.
    s_->suspend(run);
  }
}

}  // namespace kavrin::fake_service
