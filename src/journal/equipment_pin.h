// The equipment catalogue a service run is audited against: "equipment.pin"
// holds the sealed catalogue, and run.meta names it. The file is always
// written before run.meta names it, so a stop between the two leaves a pin
// that run.meta does not name yet ("half pinned"); pinning again with the
// same catalogue completes that state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "equipment/catalog_bundle.h"
#include "json/codec.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

using storage::JournalError;

inline constexpr std::string_view kEquipmentPinName = "equipment.pin";

struct EquipmentFile {
  std::uint32_t format = 4;  // 3 or 4 read
  std::string creation_key;  // the run's own
  equipment::CatalogPin pin;

  friend bool operator==(const EquipmentFile&, const EquipmentFile&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "EquipmentFile";
  static constexpr auto json_fields() {
    return std::tuple{json::field("format", &EquipmentFile::format),
                      json::field("creation_key", &EquipmentFile::creation_key),
                      json::field("pin", &EquipmentFile::pin)};
  }
};

// Reads the file at `path` with no check after the typed reading; a missing
// file NotFound.
Result<EquipmentFile, JournalError> read_equipment_file(const std::filesystem::path& path);
Result<void, JournalError> write_equipment_file(const std::filesystem::path& path, const EquipmentFile& file,
                                                platform::FileSystem& fs = platform::real_file_system());

// Pins the run to `pin`. A pin that does not verify or whose version is no
// safe path component: Invalid, before the lock. A run pinned to another
// catalogue, or a half-pinned run holding another sound pin: Mismatch; a
// stored pin that is otherwise defective: Damaged. The same pin again
// writes nothing (or completes a half-pinned run). Takes the lock.
Result<void, JournalError> pin_run_equipment(const std::filesystem::path& run_folder,
                                             const equipment::CatalogPin& pin,
                                             platform::FileSystem& fs = platform::real_file_system());

// The run's pinned catalogue; none for a run without one. A run that
// requires a pin and has none, a half-pinned run, or a stored pin that
// disagrees with run.meta: Damaged; a pin named but missing: NotFound.
// Takes no lock: both files are only ever replaced whole.
Result<std::optional<equipment::CatalogPin>, JournalError> load_equipment_pin(
    const std::filesystem::path& run_folder);

}  // namespace kavrin::journal

// Each record's codec is compiled once, in journal/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::journal::EquipmentFile>;
