// The price of a selection of admissions before anything is reserved: the
// quote (POST /v1/quote), accepted only when it answers the question that
// was asked, and quote_selection, which prepares the selection's evidence,
// quotes it and checks a fresh account against the quote. Its result is
// what the journal of a new run is made from.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "equipment/catalog_bundle.h"
#include "grouper/grouper_pack.h"
#include "journal/case_evidence.h"
#include "platform/result.h"
#include "protocol/account_replies.h"
#include "records/record.h"
#include "records/versions.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::service {

// The body of a quote request: compact JSON, keys in byte order:
// {"capabilities":{"api":..,"safeguard":..,"schema":..},"eligible_count":n}.
std::string quote_request_body(std::uint32_t eligible_count, const records::Versions& asked);

// POST /v1/quote for `eligible_count` admissions under `asked`. Versions
// that are not well formed: Journal Invalid, nothing sent. A quote that does
// not answer the question (Quote::accept) is Malformed and records nothing;
// an accepted one replaces the client's account scope.
Result<protocol::Quote, ServiceError> request_quote(const ServiceClient& client, std::uint32_t eligible_count,
                                                    const records::Versions& asked);

// An accepted price check of a selection: what a new run is opened from.
struct QuotedSelection {
  protocol::Quote quote;
  ServiceClient client;
  journal::PreparedEvidenceMap evidence;  // AN -> prepared evidence, byte order
  equipment::CatalogPin pin;              // the caller's catalogue, unchanged
  std::uint32_t recovery_generation = 0;  // the account's, read after the quote
};

// Prepares the evidence of `records` under the cloud-review block (no run
// folder), quotes it and fetches the account, in that order. No admission
// with evidence: NothingToSend, nothing sent. A quote whose block is not a
// cloud-review block, or an account of another hospital or billing mode:
// Malformed. When the service names other versions than asked, the evidence
// is prepared again under them (another count: Malformed). Whether the
// selection is affordable is the caller's decision.
Result<QuotedSelection, ServiceError> quote_selection(ServiceClient client, std::span<const records::Record> records,
                                                      const journal::GroupRecordFn& group,
                                                      const grouper::CodeTable& codes, equipment::CatalogPin pin);

// The two halves of quote_selection, so that a caller can look at the
// selection between them: the evidence of `records` under the
// cloud-review block (no run folder; its failure Journal with its kind),
// then the quote of that evidence and the account, as quote_selection
// does. A selection with more admissions than one run holds is the
// caller's to refuse before the quote.
Result<journal::PreparedEvidenceMap, ServiceError> prepare_selection(std::span<const records::Record> records,
                                                                     const journal::GroupRecordFn& group,
                                                                     const grouper::CodeTable& codes);
Result<QuotedSelection, ServiceError> quote_prepared_selection(ServiceClient client,
                                                               std::span<const records::Record> records,
                                                               const journal::GroupRecordFn& group,
                                                               const grouper::CodeTable& codes,
                                                               equipment::CatalogPin pin,
                                                               journal::PreparedEvidenceMap evidence);

// The same, grouping with `tables`.
Result<QuotedSelection, ServiceError> quote_selection(ServiceClient client, std::span<const records::Record> records,
                                                      const grouper::GrouperTables& tables,
                                                      const grouper::CodeTable& codes, equipment::CatalogPin pin);

}  // namespace kavrin::service
