// Facts a run is bound to once: the evidence of a client reference, the
// equipment pin and the service scope. The same value again is accepted, a
// different one is refused with Mismatch and leaves every file as it was.
#include <gtest/gtest.h>

#include <functional>

#include "equipment/embedded_catalog.h"
#include "journal/equipment_pin.h"
#include "journal/evidence_store.h"
#include "journal/evidence_store_testutil.h"
#include "journal/journal_testutil.h"
#include "journal/run_metadata.h"
#include "journal/service_scope.h"
#include "platform/file_system.h"
#include "storage/journal_file.h"

namespace kavrin::journal {
namespace {

using namespace testing;
using storage::JournalError;

// A second sound catalogue: the built-in one under another version.
equipment::CatalogPin other_pin() {
  // The version is set before the digest is computed, so the digest covers it. A stale digest
  // would make the pin fail as Invalid and never reach the comparison that gives Mismatch.
  equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  pin.bundle.version = pin.version = "other-catalog-2";
  pin.digest = *pin.bundle.canonical_digest();
  return pin;
}

// Repeated calls with the defaults give equal scopes, so a test gets a conflicting one by changing
// a single argument.
ServiceScope scope(std::string origin = "https://analysis.example", std::uint64_t hospital = 1,
                   std::string mode = "billable") {
  return {std::move(origin), id("hos_", hospital), std::move(mode)};
}

// The client reference is fixed and first_row alone varies, so calls with 100 and 200 offer two
// different bindings for one reference.
Result<void, JournalError> store_one(const std::filesystem::path& folder, std::uint64_t first_row) {
  return store_run_evidence(folder, {{id("ref_", 1), binding_with_rows(first_row, 3)}});
}

// bind_first runs three times on one run, so it has to offer the same value on each call;
// bind_other offers a conflicting one.
struct BoundFact {
  const char* name;
  std::function<Result<void, JournalError>(const std::filesystem::path&)> bind_first;
  std::function<Result<void, JournalError>(const std::filesystem::path&)> bind_other;
};

TEST(BindOnce, SameValueAcceptedOtherValueMismatchAndFilesUnchanged) {
  const BoundFact facts[] = {
      {"evidence of a client reference", [](const auto& f) { return store_one(f, 100); },
       [](const auto& f) { return store_one(f, 200); }},
      {"equipment pin", [](const auto& f) { return pin_run_equipment(f, equipment::embedded_catalog_pin()); },
       [](const auto& f) { return pin_run_equipment(f, other_pin()); }},
      {"service scope", [](const auto& f) { return bind_service_scope(f, scope()); },
       [](const auto& f) { return bind_service_scope(f, scope("https://analysis.example", 2)); }},
      {"service scope origin", [](const auto& f) { return bind_service_scope(f, scope()); },
       [](const auto& f) { return bind_service_scope(f, scope("https://other.example")); }},
  };
  for (const BoundFact& fact : facts) {
    SCOPED_TRACE(fact.name);
    JournalEnv env;
    RunJournal run = env.reserve();
    ASSERT_TRUE(fact.bind_first(run.folder));
    // The accepted repeat is compared by decoded content, the refusal below by snapshot. For pin
    // and scope the next test holds the repeat to a snapshot too.
    const auto bound = decoded(run.folder);
    EXPECT_TRUE(fact.bind_first(run.folder));
    EXPECT_EQ(decoded(run.folder), bound);

    const auto raw = snapshot(run.folder);
    auto other = fact.bind_other(run.folder);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), JournalError::Mismatch);
    EXPECT_EQ(snapshot(run.folder), raw);
    EXPECT_TRUE(fact.bind_first(run.folder));
  }
}

// The snapshot is taken after both facts are bound, so the two repeats must leave it unchanged.
TEST(BindOnce, RepeatingASameScopeOrPinWritesNothing) {
  JournalEnv env;
  RunJournal run = env.reserve();
  ASSERT_TRUE(pin_run_equipment(run.folder, equipment::embedded_catalog_pin()));
  ASSERT_TRUE(bind_service_scope(run.folder, scope()));
  const auto raw = snapshot(run.folder);
  ASSERT_TRUE(pin_run_equipment(run.folder, equipment::embedded_catalog_pin()));
  ASSERT_TRUE(bind_service_scope(run.folder, scope()));
  EXPECT_EQ(snapshot(run.folder), raw);
  EXPECT_EQ(*load_equipment_pin(run.folder), equipment::embedded_catalog_pin());
  EXPECT_EQ(*read_service_scope(run.folder), scope());
}

TEST(BindOnce, HalfPinnedRunIsDamagedUntilTheSamePinCompletesIt) {
  JournalEnv env;
  RunJournal run = env.reserve();
  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  // A freshly created run requires a pin it does not have yet.
  EXPECT_EQ(load_equipment_pin(run.folder).error(), JournalError::Damaged);
  const RunMetadata before = *read_run_metadata(run.folder);
  // Lays down the pin file directly, with this run's own creation key, and leaves the metadata
  // alone: the state between the two parts of a pin.
  ASSERT_TRUE(write_equipment_file(run.folder / kEquipmentPinName, EquipmentFile{4, before.creation_key, pin}));

  EXPECT_EQ(load_equipment_pin(run.folder).error(), JournalError::Damaged);
  const auto raw = snapshot(run.folder);
  // The file alone already decides the value: another pin is refused instead of replacing it,
  // though the run does not load as pinned yet.
  EXPECT_EQ(pin_run_equipment(run.folder, other_pin()).error(), JournalError::Mismatch);
  EXPECT_EQ(snapshot(run.folder), raw);

  ASSERT_TRUE(pin_run_equipment(run.folder, pin));
  const RunMetadata after = *read_run_metadata(run.folder);
  EXPECT_EQ(after.equipment, equipment::EquipmentRef::of(pin));
  EXPECT_TRUE(after.equipment_required);
  EXPECT_EQ(*load_equipment_pin(run.folder), pin);
}

// Nothing is bound yet, so no refusal can come from a conflict with an earlier value: each is
// about the value itself. One snapshot at the end covers all the calls.
TEST(BindOnce, RefusedValuesTouchNothing) {
  JournalEnv env;
  RunJournal run = env.reserve();
  equipment::CatalogPin unsealed = equipment::embedded_catalog_pin();
  // Picks a digit that differs from the present one: '0' becomes '1', anything else '0'. The
  // length stays the same and only the match with the bundle is lost.
  unsealed.digest[0] = unsealed.digest[0] == '0' ? '1' : '0';
  equipment::CatalogPin unsafe = other_pin();
  unsafe.bundle.version = unsafe.version = "..";
  const auto raw = snapshot(run.folder);
  EXPECT_EQ(pin_run_equipment(run.folder, unsealed).error(), JournalError::Invalid);
  EXPECT_EQ(pin_run_equipment(run.folder, unsafe).error(), JournalError::Invalid);
  EXPECT_EQ(bind_service_scope(run.folder, scope("o", 1, "Billable")).error(), JournalError::Invalid);
  ServiceScope long_id = scope();
  long_id.hospital_id += "0";
  EXPECT_EQ(bind_service_scope(run.folder, long_id).error(), JournalError::Invalid);
  EXPECT_EQ(store_run_evidence(run.folder, {{"ref_bad", binding_with_rows(1, 1)}}).error(), JournalError::Invalid);
  EXPECT_EQ(snapshot(run.folder), raw);
}

TEST(PinnedCatalogue, StoredPinThatDisagreesWithTheRunIsDamaged) {
  JournalEnv env;
  RunJournal run = env.reserve();
  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  ASSERT_TRUE(pin_run_equipment(run.folder, pin));
  // Another run's pin reads as a file but is not this run's.
  ASSERT_TRUE(write_equipment_file(run.folder / kEquipmentPinName, EquipmentFile{4, id("idk_", 9), pin}));
  // The file reads well by itself, so the Damaged below comes from comparing it with the run.
  EXPECT_TRUE(read_equipment_file(run.folder / kEquipmentPinName));
  EXPECT_EQ(load_equipment_pin(run.folder).error(), JournalError::Damaged);
  std::filesystem::remove(run.folder / kEquipmentPinName);
  // The metadata names a pin by now, so a missing file is NotFound; a fresh run that was never
  // pinned gives Damaged instead.
  EXPECT_EQ(load_equipment_pin(run.folder).error(), JournalError::NotFound);
}

TEST(ServiceScopeFile, MissingIsAbsentAndAFutureFormatUnsupported) {
  JournalEnv env;
  RunJournal run = env.reserve();
  auto none = read_service_scope(run.folder);
  // No scope is a success holding an empty optional, so a caller has to test the result and then
  // the value.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Written as a regular journal file, so that format 5 is what the reader refuses.
  ASSERT_TRUE(storage::write_journal_file(run.folder / kServiceScopeName,
                                          R"({"format":5,"scope":{"origin":"o","hospital_id":"h","billing_mode":"b"}})"));
  EXPECT_EQ(read_service_scope(run.folder).error(), JournalError::UnsupportedVersion);
}

}  // namespace
}  // namespace kavrin::journal
