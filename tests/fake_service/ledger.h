// The fake service's books: what each run and each analysis reserved,
// debited, released and refunded, every charge with the operation key that
// caused it, and how often each distinct request arrived. Tests read it as
// JSON (in process, or through GET /__ledger) and hold it against the
// promises that protect a hospital's credits (check_ledger_invariants).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "platform/result.h"

namespace kavrin::fake_service {

struct AnalysisLedger {
  std::string analysis_id;
  std::string client_ref;
  std::uint32_t reserved = 0;
  std::uint32_t debited = 0;
  std::uint32_t released = 0;
  std::uint32_t refunded = 0;

  friend bool operator==(const AnalysisLedger&, const AnalysisLedger&) = default;
  static constexpr std::string_view kJsonName = "AnalysisLedger";
  static constexpr auto json_fields() {
    return std::tuple{json::field("analysis_id", &AnalysisLedger::analysis_id),
                      json::field("client_ref", &AnalysisLedger::client_ref),
                      json::field("reserved", &AnalysisLedger::reserved),
                      json::field("debited", &AnalysisLedger::debited),
                      json::field("released", &AnalysisLedger::released),
                      json::field("refunded", &AnalysisLedger::refunded)};
  }
};

struct RunLedger {
  std::string run_id;
  std::string creation_key;
  bool closed = false;
  std::uint32_t reserved = 0;
  std::uint32_t debited = 0;
  std::uint32_t released = 0;
  std::uint32_t refunded = 0;
  std::vector<AnalysisLedger> analyses;

  friend bool operator==(const RunLedger&, const RunLedger&) = default;
  static constexpr std::string_view kJsonName = "RunLedger";
  static constexpr auto json_fields() {
    return std::tuple{json::field("run_id", &RunLedger::run_id),
                      json::field("creation_key", &RunLedger::creation_key),
                      json::field("closed", &RunLedger::closed),
                      json::field("reserved", &RunLedger::reserved),
                      json::field("debited", &RunLedger::debited),
                      json::field("released", &RunLedger::released),
                      json::field("refunded", &RunLedger::refunded),
                      json::field("analyses", &RunLedger::analyses)};
  }
};

// One debit, and the request that caused it.
struct ChargeEntry {
  std::string operation_key;
  std::string analysis_id;
  std::uint32_t credits = 0;

  friend bool operator==(const ChargeEntry&, const ChargeEntry&) = default;
  static constexpr std::string_view kJsonName = "ChargeEntry";
  static constexpr auto json_fields() {
    return std::tuple{json::field("operation_key", &ChargeEntry::operation_key),
                      json::field("analysis_id", &ChargeEntry::analysis_id),
                      json::field("credits", &ChargeEntry::credits)};
  }
};

// How many times one request arrived: its operation key (the creation key
// for a reservation; empty for requests without one), path and the SHA-256
// of its body bytes.
struct RequestCount {
  std::string operation_key;
  std::string path;
  std::string body_digest;
  std::uint32_t count = 0;

  friend bool operator==(const RequestCount&, const RequestCount&) = default;
  static constexpr std::string_view kJsonName = "RequestCount";
  static constexpr auto json_fields() {
    return std::tuple{json::field("operation_key", &RequestCount::operation_key),
                      json::field("path", &RequestCount::path),
                      json::field("body_digest", &RequestCount::body_digest),
                      json::field("count", &RequestCount::count)};
  }
};

struct Ledger {
  std::vector<RunLedger> runs;
  std::vector<ChargeEntry> charges;
  std::vector<RequestCount> requests;

  friend bool operator==(const Ledger&, const Ledger&) = default;
  static constexpr std::string_view kJsonName = "Ledger";
  static constexpr auto json_fields() {
    return std::tuple{json::field("runs", &Ledger::runs), json::field("charges", &Ledger::charges),
                      json::field("requests", &Ledger::requests)};
  }

  RunLedger* find_run(std::string_view run_id);
  // Counts one arrival of the request.
  void count_request(std::string_view operation_key, std::string_view path, std::string_view body);
};

// Ok, or the first broken promise as an English sentence naming it:
// - one run per creation key;
// - no analysis debited more than once (within its run or across runs);
// - no operation key charged more than once;
// - per run and per analysis, once the run is closed, debited plus released
//   equals reserved; before that, never more than reserved.
Result<void, std::string> check_ledger_invariants(const Ledger& ledger);

}  // namespace kavrin::fake_service
