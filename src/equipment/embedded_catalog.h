// The equipment catalogue built into the program, and the choice of the
// catalogue against which a saved session's results are shown.
//
// The built-in bundle is built once per process, on first use, under a
// once-only guard, from the two price lists carried inside the program, and
// is never changed afterwards; every pin holds its own deep copy. Its data
// are synthetic placeholders with the row and code counts that the build
// checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "equipment/catalog_bundle.h"
#include "equipment/catalog_error.h"
#include "equipment/equipment_format.h"
#include "json/value.h"
#include "platform/result.h"

namespace kavrin::equipment {

inline constexpr std::string_view kEmbeddedCatalogVersion = "embedded-uc2569-cgd2567";

// The two embedded price lists (UTF-8 TSV; the first with CR LF line ends).
std::string_view embedded_uc_tsv();
std::string_view embedded_cgd_tsv();

// Builds and validates the built-in bundle from the two TSV texts: reading,
// the baseline counts (538 rows and 484 codes; 563 rows and 550 codes),
// sorting and validation. Exposed for tests, which feed altered texts.
Result<CatalogBundle, CatalogError> build_catalog_from_tsv(std::string_view uc_tsv,
                                                           std::string_view cgd_tsv);

// The shared built-in bundle, built on first call from the embedded texts.
// A failure stops the program with "the embedded equipment catalogue must
// build: <diagnostic>". Thread-safe.
const CatalogBundle& build_embedded_catalog();

// A copy of the built-in bundle sealed with origin embedded. A sealing
// failure stops the program ("the embedded equipment catalogue must seal").
CatalogPin embedded_catalog_pin();

// What a saved session tells about its catalogue.
struct SavedCatalogInfo {
  std::uint32_t version = 0;
  // The stored pin as a parsed JSON value; none (or null) when the session
  // was saved before sessions carried a pin.
  std::optional<json::Value> equipment;
  EquipmentFormat equipment_format = EquipmentFormat::legacy;
};

// The stored pin when it reads and verifies (with its own origin); the
// built-in catalogue sealed as legacy_embedded for a legacy session of
// version 1 without a pin; otherwise none.
std::optional<CatalogPin> catalog_for_saved_result(const SavedCatalogInfo& session);

}  // namespace kavrin::equipment
