// The canonical form of a bundle, its digest, sealing a bundle into a pin and
// verifying a pin read back from storage.
//
// The canonical form is the compact JSON text of the bundle exactly as the pin
// writer writes its `bundle` member: no white space outside strings, every key
// in declaration order, absent optionals as null, arrays in stored order,
// numbers in the catalogue layout (catalog_number.h). The digest is the
// SHA-256 of those bytes alone: no origin, no version prefix, no salt.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "equipment/catalog_bundle.h"
#include "equipment/catalog_error.h"
#include "platform/result.h"

namespace kavrin::equipment {

inline constexpr std::size_t kMaxCanonicalBytes = 4194304;

// The canonical bytes, written without validating (callers that need a digest
// use CatalogBundle::canonical_digest, which validates first).
std::string canonical_form(const CatalogBundle& bundle);

// Validates the bundle (taken over by the call), computes its digest and
// returns the pin {origin, bundle.version, digest, bundle}. On failure the
// bundle is discarded with the error.
Result<CatalogPin, CatalogError> seal_catalog(CatalogBundle bundle, CatalogOrigin origin);

}  // namespace kavrin::equipment
