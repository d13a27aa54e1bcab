#include "service/run_details.h"

#include <optional>
#include <string>
#include <utility>

#include "journal/run_metadata.h"
#include "storage/identifier.h"

namespace kavrin::service {

namespace {

using Kind = ServiceError::Kind;

std::optional<protocol::RunDetails> read_details(const json::Value& v) {
  auto read = protocol::RunDetails::from_value(v);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

}  // namespace

Result<protocol::RunDetails, ServiceError> fetch_run_details(const ServiceClient& client, std::string_view run_id) {
  // Checked before the path is made: the identifier becomes a path segment.
  if (!storage::is_valid_id(run_id, "run_")) return err(ServiceError::of(Kind::Malformed));
  const std::string path = "/v1/runs/" + std::string(run_id);
  protocol::RunDetails details =
      KAVRIN_TRY(send_service_request(client, HttpMethod::Get, path, {}, nullptr, read_details));
  if (!details.accept(run_id)) return err(ServiceError::of(Kind::Malformed));
  // The reply reader holds only a complimentary run to "nothing debited, no
  // refund"; a measurement run is just as free and holds to it too.
  if (details.billing_mode == protocol::BillingMode::measurement) {
    for (const protocol::RunAnalysis& a : details.analyses) {
      if (a.debited || a.refund_state != protocol::RefundState::none) return err(ServiceError::of(Kind::Malformed));
    }
  }
  return details;
}

Result<void, ServiceError> check_lease_reply(const std::filesystem::path& run_folder,
                                             const protocol::LeaseUpdated& lease) {
  auto meta = journal::read_run_metadata(run_folder);
  if (!meta) return err(ServiceError::from_journal(meta.error()));
  if (!lease.accept(*meta)) return err(ServiceError::of(Kind::Malformed));
  return {};
}

Result<void, ServiceError> check_lease_reply(const std::filesystem::path& run_folder,
                                             const protocol::ResumedRun& resumed) {
  return check_lease_reply(run_folder, resumed.lease);
}

}  // namespace kavrin::service
