/*
 * Ties a bundle to the SHA-256 of its canonical text, both when a pin is made and when one is
 * checked. Sealing and verifying both go through canonical_digest, so they share the same
 * validation, size limit and byte form.
 */
#include "equipment/catalog_seal.h"

#include "json/writer.h"
#include "platform/sha256.h"

namespace kavrin::equipment {

std::string canonical_form(const CatalogBundle& bundle) { return json::to_compact(bundle); }

Result<std::string, CatalogError> CatalogBundle::canonical_digest() const {
  KAVRIN_TRY(validate());
  // Writing into memory cannot fail; the "bundle could not be canonicalized"
  // error of a failing writer therefore has no path here.
  std::string bytes = canonical_form(*this);
  if (bytes.size() > kMaxCanonicalBytes) return Err{CatalogError::too_large()};
  return platform::sha256_hex(bytes);
}

void CatalogPin::serialize(std::string& out) const {
  json::Writer w(false);
  json::write(w, *this);
  out += w.take();
}

Result<void, CatalogError> CatalogPin::verify() const {
  KAVRIN_TRY(bundle.validate());
  // The digest covers the bundle alone, so a changed outer version would pass the digest
  // comparison; it has to be compared by itself.
  if (version != bundle.version) {
    return Err{CatalogError::invalid("pinned version does not match its bundle")};
  }
  std::string computed = KAVRIN_TRY(bundle.canonical_digest());
  if (digest != computed) return Err{CatalogError::digest_mismatch()};
  return {};
}

Result<CatalogPin, CatalogError> seal_catalog(CatalogBundle bundle, CatalogOrigin origin) {
  KAVRIN_TRY(bundle.validate());
  std::string digest = KAVRIN_TRY(bundle.canonical_digest());
  CatalogPin pin;
  pin.origin = origin;
  // Copied before the bundle is moved into the pin below, after which its version could no longer
  // be relied on.
  pin.version = bundle.version;
  pin.digest = std::move(digest);
  pin.bundle = std::move(bundle);
  return pin;
}

}  // namespace kavrin::equipment
