// The quote (POST /v1/quote) and account (GET /v1/account) replies. The
// readers check types only; `accept` holds a reply against what was asked
// and what is already known of the account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/service_enums.h"
#include "protocol/stage2_reading.h"
#include "records/versions.h"

namespace kavrin::protocol {

inline constexpr std::uint32_t kMaxBatchAdmissions = 10'000;

// One credit pack of the account.
struct PackBalance {
  std::string pack_id;
  std::string kind;
  std::int64_t issued = 0;
  std::int64_t consumed = 0;
  std::int64_t held = 0;
  std::int64_t available = 0;
  std::string activated_at;
  std::string expires_at;
  std::optional<std::string> rollover_source;

  friend bool operator==(const PackBalance&, const PackBalance&) = default;

  static constexpr std::string_view kJsonName = "PackBalance";
  static constexpr auto json_fields() {
    return std::tuple{json::field("pack_id", &PackBalance::pack_id),
                      json::field("kind", &PackBalance::kind),
                      json::field("issued", &PackBalance::issued),
                      json::field("consumed", &PackBalance::consumed),
                      json::field("held", &PackBalance::held),
                      json::field("available", &PackBalance::available),
                      json::field("activated_at", &PackBalance::activated_at),
                      json::field("expires_at", &PackBalance::expires_at),
                      json::field("rollover_source", &PackBalance::rollover_source)};
  }

  // Reads the `packs` member: a JSON array of packs.
  static Read<std::vector<PackBalance>> from_value(const json::Value& v);
};

// The capabilities a quote is asked for: three members of a version block.
struct QuoteCapabilities {
  std::string api;
  std::string schema;
  std::string safeguard;
};

struct Quote {
  std::string hospital_id;
  BillingMode billing_mode = BillingMode::billable;
  std::uint32_t eligible_count = 0;
  std::uint32_t affordable_count = 0;
  std::int64_t available_total = 0;
  std::optional<std::string> earliest_expiry;
  records::Versions versions;
  std::uint32_t max_batch_admissions = 0;

  friend bool operator==(const Quote&, const Quote&) = default;

  static constexpr std::string_view kJsonName = "Quote";
  static constexpr auto json_fields() {
    return std::tuple{json::field("hospital_id", &Quote::hospital_id),
                      json::field("billing_mode", &Quote::billing_mode),
                      json::field("eligible_count", &Quote::eligible_count),
                      json::field("affordable_count", &Quote::affordable_count),
                      json::field("available_total", &Quote::available_total),
                      json::field("earliest_expiry", &Quote::earliest_expiry),
                      json::field("versions", &Quote::versions),
                      json::field("max_batch_admissions", &Quote::max_batch_admissions)};
  }

  static Read<Quote> from_value(const json::Value& v);

  // True when the quote answers a request for `admissions` admissions under
  // `asked`: a "hos_" hospital; `eligible_count` equal to `admissions`; a
  // batch limit of at most 10,000 and not below `admissions`; an affordable
  // count not above it and a total not negative; a billable total that
  // covers the affordable count, or in measurement mode every admission
  // affordable; a well-formed version block whose api, schema and safeguard
  // are the ones asked; an RFC 3339 `earliest_expiry` when present; and the
  // billing mode already `recorded` for the account, if any.
  [[nodiscard]] bool accept(std::uint32_t admissions, const QuoteCapabilities& asked,
                            std::optional<BillingMode> recorded) const;
};

struct Account {
  std::string hospital_id;
  BillingMode billing_mode = BillingMode::billable;
  std::vector<PackBalance> packs;
  std::int64_t available_total = 0;
  std::int64_t held_total = 0;
  std::int64_t consumed_total = 0;
  std::uint32_t recovery_generation = 0;

  friend bool operator==(const Account&, const Account&) = default;

  static constexpr std::string_view kJsonName = "Account";
  static constexpr auto json_fields() {
    return std::tuple{json::field("hospital_id", &Account::hospital_id),
                      json::field("billing_mode", &Account::billing_mode),
                      json::field("packs", &Account::packs),
                      json::field("available_total", &Account::available_total),
                      json::field("held_total", &Account::held_total),
                      json::field("consumed_total", &Account::consumed_total),
                      json::field("recovery_generation", &Account::recovery_generation)};
  }

  static Read<Account> from_value(const json::Value& v);

  // True when the account reply is sound: a "hos_" hospital; every pack a
  // distinct "pak_" identifier of kind "trial" or "paid" with no negative
  // amount, a "pak_" rollover source when it names one, and RFC 3339
  // activation and expiry times with the activation strictly first; the
  // packs' available, held and consumed credits, summed without overflow,
  // equal the three totals; and the billing mode already `recorded`, if any.
  [[nodiscard]] bool accept(std::optional<BillingMode> recorded) const;
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::PackBalance>;
extern template struct kavrin::json::Codec<kavrin::protocol::Quote>;
extern template struct kavrin::json::Codec<kavrin::protocol::Account>;
