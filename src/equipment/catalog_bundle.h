// The equipment catalogue as it moves through the system: the bundle itself,
// the pin (a bundle sealed with its version, digest and origin) and the short
// reference of a pin kept in a run's metadata. All fields are required in
// JSON; reading follows the strict rules of catalog_members.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "equipment/catalog_error.h"
#include "equipment/catalog_members.h"
#include "json/codec.h"

namespace kavrin::equipment {

inline constexpr std::string_view kCatalogSchema = "equipment-catalog-v1";

// Where a pinned catalogue came from. The origin takes no part in the digest.
enum class CatalogOrigin { embedded, proxy_current, proxy_retained, local_cached, legacy_embedded };
inline constexpr std::array<std::string_view, 5> kCatalogOriginNames = {
      "embedded", "proxy_current", "proxy_retained", "local_cached", "legacy_embedded"};
constexpr std::span<const std::string_view> json_variant_names(CatalogOrigin) { return kCatalogOriginNames; }

struct CatalogBundle {
  KAVRIN_CATALOG_READERS(CatalogBundle)

  std::string schema;
  std::string version;
  std::string effective_from;
  std::vector<std::string> operations;
  std::uint32_t device_adp_type = 0;
  double price_tolerance = 0.0;
  std::vector<DateSource> date_precedence;
  std::vector<PayerMapping> payers;
  std::vector<ListCatalog> lists;
  std::vector<SourceRef> sources;

  friend bool operator==(const CatalogBundle&, const CatalogBundle&) = default;
  // A field-by-field deep copy.
  CatalogBundle clone() const { return *this; }

  // Applies every rule in its fixed order and reports the first failure.
  Result<void, CatalogError> validate() const;
  // SHA-256 (64 lowercase hex digits) of the canonical form; validates first.
  Result<std::string, CatalogError> canonical_digest() const;

  static constexpr std::string_view kJsonName = "CatalogBundle";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("schema", &CatalogBundle::schema),
                      field("version", &CatalogBundle::version),
                      field("effective_from", &CatalogBundle::effective_from),
                      field("operations", &CatalogBundle::operations),
                      field("device_adp_type", &CatalogBundle::device_adp_type),
                      field<CatalogF64Codec>("price_tolerance", &CatalogBundle::price_tolerance),
                      field("date_precedence", &CatalogBundle::date_precedence),
                      field("payers", &CatalogBundle::payers),
                      field("lists", &CatalogBundle::lists),
                      field("sources", &CatalogBundle::sources)};
  }
};

struct CatalogPin {
  KAVRIN_CATALOG_READERS(CatalogPin)

  CatalogOrigin origin = CatalogOrigin::embedded;
  std::string version;
  std::string digest;
  CatalogBundle bundle;

  friend bool operator==(const CatalogPin&, const CatalogPin&) = default;

  // Appends the pin's compact JSON: one line, every key in declaration order,
  // absent optionals as null, numbers in the catalogue layout. The `bundle`
  // member is byte for byte the bundle's canonical form.
  void serialize(std::string& out) const;

  // Checks that a pin read back from storage is valid and self-consistent:
  // the bundle validates, the version matches it and the digest is its
  // canonical digest (exact, lowercase). Does not look at the origin.
  Result<void, CatalogError> verify() const;

  static constexpr std::string_view kJsonName = "CatalogPin";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("origin", &CatalogPin::origin), field("version", &CatalogPin::version),
                      field("digest", &CatalogPin::digest), field("bundle", &CatalogPin::bundle)};
  }
};

struct EquipmentRef {
  KAVRIN_CATALOG_READERS(EquipmentRef)

  CatalogOrigin origin = CatalogOrigin::embedded;
  std::string version;
  std::string digest;

  friend bool operator==(const EquipmentRef&, const EquipmentRef&) = default;

  // The reference of a pin: its three values unchanged.
  static EquipmentRef of(const CatalogPin& pin) { return {pin.origin, pin.version, pin.digest}; }

  static constexpr std::string_view kJsonName = "EquipmentRef";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("origin", &EquipmentRef::origin), field("version", &EquipmentRef::version),
                      field("digest", &EquipmentRef::digest)};
  }
};

}  // namespace kavrin::equipment

// Each record's codec is compiled once, in equipment/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::equipment::CatalogBundle>;
extern template struct kavrin::json::Codec<kavrin::equipment::CatalogPin>;
extern template struct kavrin::json::Codec<kavrin::equipment::EquipmentRef>;
