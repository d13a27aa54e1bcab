/*
 * Keeps a run's sealed catalogue and the reference to it in run.meta in agreement. Pinning holds
 * the journal lock and either compares with the catalogue run.meta already names, or stores or
 * reuses the file and updates run.meta last. Loading goes by run.meta and accepts the file only
 * when its creation key, seal and reference all fit.
 */
#include "journal/equipment_pin.h"

#include "equipment/catalog_validation.h"
#include "journal/record_file.h"
#include "journal/run_metadata.h"
#include "storage/journal_lock.h"

#include <sys/stat.h>

namespace kavrin::journal {

Result<EquipmentFile, JournalError> read_equipment_file(const std::filesystem::path& path) {
  return read_record_file<EquipmentFile>(path, 3);
}

Result<void, JournalError> write_equipment_file(const std::filesystem::path& path, const EquipmentFile& file,
                                                platform::FileSystem& fs) {
  return write_record_file(path, file, fs);
}

namespace {

// Compares the reference alone, which is why pinning also compares the whole stored catalogue.
bool names(const equipment::EquipmentRef& ref, const equipment::CatalogPin& pin) {
  return ref == equipment::EquipmentRef::of(pin);
}

}  // namespace

Result<std::optional<equipment::CatalogPin>, JournalError> load_equipment_pin(
    const std::filesystem::path& run_folder) {
  const RunMetadata meta = KAVRIN_TRY(read_run_metadata(run_folder));
  const std::filesystem::path path = run_folder / kEquipmentPinName;
  if (!meta.equipment) {
    struct stat st;
    // lstat does not follow links, so even a dangling link at this path counts as a file run.meta
    // fails to name.
    if (meta.equipment_required || ::lstat(path.c_str(), &st) == 0) return err(JournalError::Damaged);
    return std::optional<equipment::CatalogPin>();
  }
  EquipmentFile file = KAVRIN_TRY(read_equipment_file(path));
  if (file.format != 4 || file.creation_key != meta.creation_key || !file.pin.verify().ok() ||
      !names(*meta.equipment, file.pin))
    return err(JournalError::Damaged);
  return std::optional<equipment::CatalogPin>(std::move(file.pin));
}

Result<void, JournalError> pin_run_equipment(const std::filesystem::path& run_folder,
                                             const equipment::CatalogPin& pin, platform::FileSystem& fs) {
  if (!pin.verify().ok() || !equipment::is_safe_component(pin.version)) return err(JournalError::Invalid);
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  RunMetadata meta = KAVRIN_TRY(read_run_metadata(run_folder));
  if (meta.equipment) {
    if (!names(*meta.equipment, pin)) return err(JournalError::Mismatch);
    // The loader takes no lock, so it can be called while this one is held.
    const std::optional<equipment::CatalogPin> stored = KAVRIN_TRY(load_equipment_pin(run_folder));
    if (!stored || *stored != pin) return err(JournalError::Damaged);
    return {};
  }
  const std::filesystem::path path = run_folder / kEquipmentPinName;
  auto stored = read_equipment_file(path);
  if (stored.ok()) {
    // A pinning that stopped before run.meta named its file.
    if (stored->format != 4 || stored->creation_key != meta.creation_key || !stored->pin.verify().ok())
      return err(JournalError::Damaged);
    if (stored->pin != pin) return err(JournalError::Mismatch);
  } else if (stored.error() == JournalError::NotFound) {
    // Written only when the file is missing; any other read failure is returned, so an unreadable
    // file is never overwritten.
    KAVRIN_TRY(write_equipment_file(path, EquipmentFile{4, meta.creation_key, pin}, fs));
  } else {
    return err(stored.error());
  }
  // If this last write fails, the stored file remains and a repeated call with the same pin
  // resumes here. The required flag lets the loader report Damaged should the name later be lost.
  meta.equipment = equipment::EquipmentRef::of(pin);
  meta.equipment_required = true;
  return write_run_metadata(run_folder, meta, fs);
}

}  // namespace kavrin::journal
