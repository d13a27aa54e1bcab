/*
 * Fetches the hospital account from the service, keeps its scope and recovery generation in two
 * cells of the client, and holds a run folder against them. An accepted reply fills both cells.
 * The cached readers send a request only when their own cell is empty, and read the cell again
 * afterwards. check_run_scope goes through those readers, so repeated checks with filled cells
 * need no account request.
 */
#include "service/account_scope.h"

#include <optional>
#include <string>

#include "journal/saved_operations.h"
#include "journal/service_scope.h"

namespace kavrin::service {

namespace {

using Kind = ServiceError::Kind;

// Drops the decoding error and answers only a value or nothing, the form in which the reader is
// handed to send_service_request.
std::optional<protocol::Account> read_account(const json::Value& v) {
  auto read = protocol::Account::from_value(v);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

}  // namespace

// The enumerator's number is the index into the name table, so the two must keep the same order.
// check_run_scope compares this text with the one stored in the run folder, so changing a name
// makes existing runs mismatch.
std::string_view billing_mode_text(protocol::BillingMode mode) {
  return protocol::kBillingModeNames[static_cast<std::size_t>(mode)];
}

Result<protocol::Account, ServiceError> fetch_account(const ServiceClient& client) {
  protocol::Account account =
      KAVRIN_TRY(send_service_request(client, HttpMethod::Get, "/v1/account", {}, nullptr, read_account));
  // Must come before the two record calls: a refused reply then leaves the earlier scope and
  // generation in place.
  if (!account.accept(std::nullopt)) return err(ServiceError::of(Kind::Malformed));
  KAVRIN_TRY(record_account_scope(client, account.hospital_id, account.billing_mode));
  KAVRIN_TRY(record_recovery_generation(client.recovery_generation(), account.recovery_generation));
  return account;
}

// The fetched account itself is discarded; the scope is taken from the cell, where it was stored
// together with the client's endpoint text. A failed fetch returns its own error.
Result<AccountScope, ServiceError> cached_account(const ServiceClient& client) {
  if (auto scope = client.account_scope().get()) return *scope;
  KAVRIN_TRY(fetch_account(client));
  if (auto scope = client.account_scope().get()) return *scope;
  return err(ServiceError::of(Kind::Malformed));
}

Result<std::uint32_t, ServiceError> current_recovery_generation(const ServiceClient& client) {
  if (auto generation = client.recovery_generation().get()) return *generation;
  KAVRIN_TRY(fetch_account(client));
  if (auto generation = client.recovery_generation().get()) return *generation;
  return err(ServiceError::of(Kind::JournalPredatesServer));
}

Result<void, ServiceError> record_account_scope(const ServiceClient& client, std::string_view hospital_id,
                                                protocol::BillingMode billing_mode) {
  client.account_scope().set(
      AccountScope{client.credentials().endpoint.text(), std::string(hospital_id), billing_mode});
  return {};
}

Result<void, ServiceError> record_recovery_generation(SharedCell<std::uint32_t>& cell, std::uint32_t generation) {
  cell.set(generation);
  return {};
}

Result<void, ServiceError> check_run_scope(const ServiceClient& client, const std::filesystem::path& run_folder) {
  auto stored = journal::read_service_scope(run_folder);
  if (!stored) return err(ServiceError::from_journal(stored.error()));
  // Two layers: the outer result fails when the journal cannot be read, the inner optional is
  // empty when the run has no scope.
  if (!stored->has_value()) return err(ServiceError::of(Kind::ScopeMismatch));
  const journal::ServiceScope& scope = **stored;
  const std::string endpoint = client.credentials().endpoint.text();
  if (scope.origin != endpoint) return err(ServiceError::of(Kind::ScopeMismatch));

  // If both cells are empty, the fetch made here also fills the generation cell, so the generation
  // lookup below normally needs no second request.
  AccountScope account = KAVRIN_TRY(cached_account(client));
  if (scope.origin != account.endpoint || scope.hospital_id != account.hospital_id ||
      scope.billing_mode != billing_mode_text(account.billing_mode)) {
    return err(ServiceError::of(Kind::ScopeMismatch));
  }

  auto run_generation = journal::run_recovery_generation(run_folder);
  if (!run_generation) return err(ServiceError::from_journal(run_generation.error()));
  std::uint32_t current = KAVRIN_TRY(current_recovery_generation(client));
  // Tested after the service's generation is known, so a failed lookup is reported ahead of a run
  // that has none. With a run at 3 and the service at 4, the next test returns restored(4).
  if (!run_generation->has_value()) return err(ServiceError::of(Kind::JournalPredatesServer));
  if (**run_generation != current) return err(ServiceError::restored(current));
  return {};
}

}  // namespace kavrin::service
