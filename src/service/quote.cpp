/*
 * Obtains a price quote for a selection of records and returns it bundled with the evidence,
 * client, catalog pin and recovery generation that belong to it. Evidence is prepared first,
 * because its size is the count the quote is asked for. If the service answers with other
 * versions, the evidence is rebuilt under those. The account is fetched last and has to agree with
 * the quote, so the parts of a QuotedSelection come from one consistent exchange.
 */
#include "service/quote.h"

#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "evidence/version_tuples.h"
#include "json/codec.h"
#include "service/account_scope.h"

namespace kavrin::service {

namespace {

using Kind = ServiceError::Kind;

// The two records of the quote body, members in byte order of their keys.
struct QuoteCapabilitiesWire {
  std::string api;
  std::string safeguard;
  std::string schema;
  static constexpr std::string_view kJsonName = "QuoteCapabilities";
  // The order of this tuple is the order of the members in the body, so a new field belongs at its
  // place in key order and not at the end.
  static constexpr auto json_fields() {
    return std::tuple{json::field("api", &QuoteCapabilitiesWire::api),
                      json::field("safeguard", &QuoteCapabilitiesWire::safeguard),
                      json::field("schema", &QuoteCapabilitiesWire::schema)};
  }
};

struct QuoteBodyWire {
  QuoteCapabilitiesWire capabilities;
  std::uint32_t eligible_count = 0;
  static constexpr std::string_view kJsonName = "QuoteBody";
  static constexpr auto json_fields() {
    return std::tuple{json::field("capabilities", &QuoteBodyWire::capabilities),
                      json::field("eligible_count", &QuoteBodyWire::eligible_count)};
  }
};

// Drops the reason of a failed read, since the request loop's reader only has to say whether there
// is a value.
std::optional<protocol::Quote> read_quote(const json::Value& v) {
  auto read = protocol::Quote::from_value(v);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

Result<journal::PreparedEvidenceMap, ServiceError> prepare(std::span<const records::Record> records,
                                                           const journal::GroupRecordFn& group,
                                                           const grouper::CodeTable& codes,
                                                           const records::Versions& versions) {
  auto prepared = journal::prepare_case_evidence(records, group, codes, versions, std::nullopt);
  if (!prepared) return err(ServiceError::from_journal(prepared.error()));
  return std::move(prepared).value();
}

}  // namespace

std::string quote_request_body(std::uint32_t eligible_count, const records::Versions& asked) {
  // The initializer is positional and all three capabilities are strings, so a swapped pair would
  // still compile. The order here is api, safeguard, schema, unlike the api, schema, safeguard of
  // protocol::QuoteCapabilities in request_quote.
  return json::to_compact(QuoteBodyWire{{asked.api, asked.safeguard, asked.schema}, eligible_count});
}

Result<protocol::Quote, ServiceError> request_quote(const ServiceClient& client, std::uint32_t eligible_count,
                                                    const records::Versions& asked) {
  // Malformed versions are refused before a body is built or a request sent.
  if (!asked.is_well_formed()) return err(ServiceError::from_journal(storage::JournalError::Invalid));
  const std::string body = quote_request_body(eligible_count, asked);
  protocol::Quote quote =
      KAVRIN_TRY(send_service_request(client, HttpMethod::Post, "/v1/quote", body, nullptr, read_quote));
  // The account's billing mode is not held against the quote: an accepted
  // quote is the newer word on it and replaces the scope.
  if (!quote.accept(eligible_count, protocol::QuoteCapabilities{asked.api, asked.schema, asked.safeguard},
                    std::nullopt)) {
    return err(ServiceError::of(Kind::Malformed));
  }
  // The scope is recorded only from an accepted quote, and a failure to record it withholds the
  // quote from the caller.
  KAVRIN_TRY(record_account_scope(client, quote.hospital_id, quote.billing_mode));
  return quote;
}

// Needs no client, so a caller can prepare the evidence ahead of quote_prepared_selection. Both
// calls must then get the same records, group and codes, because a rebuild there starts from them.
Result<journal::PreparedEvidenceMap, ServiceError> prepare_selection(std::span<const records::Record> records,
                                                                     const journal::GroupRecordFn& group,
                                                                     const grouper::CodeTable& codes) {
  return prepare(records, group, codes, evidence::cloud_review());
}

// Requires `evidence` to come from prepare_selection over these same inputs: it is taken as made
// under cloud_review and is checked only for its size.
Result<QuotedSelection, ServiceError> quote_prepared_selection(ServiceClient client,
                                                               std::span<const records::Record> records,
                                                               const journal::GroupRecordFn& group,
                                                               const grouper::CodeTable& codes,
                                                               equipment::CatalogPin pin,
                                                               journal::PreparedEvidenceMap evidence) {
  const records::Versions asked = evidence::cloud_review();
  // An empty selection ends here, before any request.
  if (evidence.empty()) return err(ServiceError::of(Kind::NothingToSend));
  // The test has to precede the narrowing cast: 4294967296 entries would otherwise turn into a
  // count of 0.
  if (evidence.size() > std::numeric_limits<std::uint32_t>::max()) {
    return err(ServiceError::from_journal(storage::JournalError::Invalid));
  }
  const auto n = static_cast<std::uint32_t>(evidence.size());

  protocol::Quote quote = KAVRIN_TRY(request_quote(client, n, asked));
  // The service may choose versions other than those asked, but only ones that is_cloud_review
  // accepts; this is settled before evidence is rebuilt under them.
  if (!evidence::is_cloud_review(quote.versions)) return err(ServiceError::of(Kind::Malformed));
  if (quote.versions != asked) {
    // The evidence names its versions: it must be made under the ones the
    // service will analyse with.
    evidence = KAVRIN_TRY(prepare(records, group, codes, quote.versions));
    // The quote covers n records, so the rebuilt evidence must have as many. If 12 were quoted and
    // the new versions leave 11, the quote no longer describes what would be sent.
    if (evidence.size() != n) return err(ServiceError::of(Kind::Malformed));
  }

  // The quote and the account are two separate replies. Comparing hospital and billing mode
  // ensures that the generation taken below belongs to the account that was quoted.
  protocol::Account account = KAVRIN_TRY(fetch_account(client));
  if (account.hospital_id != quote.hospital_id || account.billing_mode != quote.billing_mode) {
    return err(ServiceError::of(Kind::Malformed));
  }
  const std::uint32_t generation = account.recovery_generation;
  return QuotedSelection{std::move(quote), std::move(client), std::move(evidence), std::move(pin), generation};
}

Result<QuotedSelection, ServiceError> quote_selection(ServiceClient client, std::span<const records::Record> records,
                                                      const journal::GroupRecordFn& group,
                                                      const grouper::CodeTable& codes, equipment::CatalogPin pin) {
  journal::PreparedEvidenceMap evidence = KAVRIN_TRY(prepare_selection(records, group, codes));
  return quote_prepared_selection(std::move(client), records, group, codes, std::move(pin), std::move(evidence));
}

Result<QuotedSelection, ServiceError> quote_selection(ServiceClient client, std::span<const records::Record> records,
                                                      const grouper::GrouperTables& tables,
                                                      const grouper::CodeTable& codes, equipment::CatalogPin pin) {
  // Adapts the tables to the grouping callback. The lambda refers to `tables` and does not copy
  // them, so they must stay alive for as long as the callback is used.
  const journal::GroupRecordFn group = [&tables](const records::Record& r) {
    return grouper::group_record(tables, r);
  };
  return quote_selection(std::move(client), records, group, codes, std::move(pin));
}

}  // namespace kavrin::service
