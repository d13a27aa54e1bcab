// The service's current equipment catalogue (GET /v1/equipment/current),
// validated and sealed with the catalogue's own rules. Read-only on the
// service, not journaled, no run involved.
#pragma once

#include "equipment/catalog_bundle.h"
#include "platform/result.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::service {

// The sealed catalogue, origin proxy_current. A reply that is not an
// envelope, a bundle that fails validation, or an envelope whose schema is
// not "equipment-catalog-v1" or whose version, digest (lower-case hex) or
// first day differ from the sealed bundle's: Malformed.
Result<equipment::CatalogPin, ServiceError> fetch_equipment_catalog(const ServiceClient& client);

}  // namespace kavrin::service
