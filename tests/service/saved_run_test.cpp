// Opening the journal of a new run: everything is on disk before anything
// is sent, in AN byte order, bound to the quote's scope.
#include "service/saved_run.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "equipment/embedded_catalog.h"
#include "journal/equipment_pin.h"
#include "journal/evidence_store.h"
#include "journal/evidence_store_testutil.h"
#include "journal/run_folders.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "journal/service_scope.h"
#include "run_flow_testutil.h"

namespace kavrin::service {
namespace {

using namespace testing;

// Lists the folder itself without going deeper. As a set it compares without regard to order, and
// a leftover file shows up as well as a missing one.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// The prefix takes in the index as well as the two files of each reference.
std::set<std::string> evidence_files(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& name : names_in(folder))
    if (name.starts_with("evidence")) out.insert(name);
  return out;
}

// The ANs are chosen so that byte order and numeric order differ: sorted as numbers, A9 would come
// first.
TEST(OpenSavedRun, EverythingIsOnDiskBeforeTheServiceSeesTheReservation) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  auto run = flow.open(admissions({"A10", "A9"}));
  ASSERT_TRUE(run);
  // Only the quote and the account: nothing of the run was sent.
  EXPECT_EQ(flow.requests(), (std::vector<std::string>{"POST /v1/quote", "GET /v1/account"}));

  const std::filesystem::path& folder = run->journal.folder;
  auto meta = journal::read_run_metadata(folder);
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(folder.filename().string(), meta->creation_key);
  // The run id is known only after the reservation is answered.
  EXPECT_FALSE(meta->run_id);
  const std::string ref10 = run->evidence.at("A10").client_ref;
  const std::string ref9 = run->evidence.at("A9").client_ref;
  // Six files for the run and two for each of the two admissions, ten in all. The whole set is
  // compared, so a stray temporary file would fail the test.
  const std::set<std::string> expected = {meta->creation_key + ".request", "run.meta", "service-scope",
                                          "equipment.pin", "journal.lock", "evidence.index",
                                          "evidence-" + ref10 + ".json", "evidence-" + ref10 + ".commit",
                                          "evidence-" + ref9 + ".json", "evidence-" + ref9 + ".commit"};
  EXPECT_EQ(names_in(folder), expected);

  // "A10" < "A9" byte by byte: its reference comes first.
  EXPECT_EQ(saved_body(folder).client_refs, (std::vector<std::string>{ref10, ref9}));
  EXPECT_EQ(meta->sources.at("A10").client_ref, ref10);
  // The digest of the admission is stored with its source, which ties the reference to the content
  // that was quoted.
  EXPECT_EQ(meta->sources.at("A9").source_sha256, run->evidence.at("A9").admission_digest);
  EXPECT_EQ(meta->recovery_generation, 1u);
  ASSERT_TRUE(meta->equipment);
  EXPECT_EQ(meta->equipment->digest, equipment::embedded_catalog_pin().digest);

  auto scope = journal::read_service_scope(folder);
  ASSERT_TRUE(scope.ok() && scope->has_value());
  EXPECT_EQ((*scope)->origin, flow.client().credentials().endpoint.text());
  EXPECT_EQ((*scope)->billing_mode, "billable");
  auto pin = journal::load_equipment_pin(folder);
  ASSERT_TRUE(pin.ok() && pin->has_value());
  EXPECT_EQ(**pin, run->pin);
  // Read back from disk, the evidence must equal the binding held in memory.
  EXPECT_EQ(journal::load_pass_evidence(folder, ref9).value(), run->evidence.at("A9").binding);
}

// The fake is set to measurement before the quote is made. The stored mode must follow the quote,
// so a fixed "billable" would fail here.
TEST(OpenSavedRun, MeasurementQuoteBindsMeasurement) {
  fake_service::BillingOptions billing;
  billing.billing_mode = protocol::BillingMode::measurement;
  ServiceFlow flow(billing);
  ASSERT_TRUE(flow.ready());
  auto run = flow.open(admissions({"A1"}));
  ASSERT_TRUE(run);
  auto scope = journal::read_service_scope(run->journal.folder);
  ASSERT_TRUE(scope.ok() && scope->has_value());
  EXPECT_EQ((*scope)->billing_mode, "measurement");
}

// An admission whose evidence could not be bound still belongs to the run: its reference is
// reserved and its source recorded. Only its evidence files are left out.
TEST(OpenSavedRun, AdmissionWithoutBindingIsASourceWithoutEvidenceFiles) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  auto selection = flow.quote(admissions({"A1", "A2"}));
  ASSERT_TRUE(selection.ok());
  // Removed after the quote, so both admissions have a reference but only A1 still has something
  // to store.
  selection->evidence.at("A2").binding.reset();
  const std::string ref1 = selection->evidence.at("A1").client_ref;
  const std::string ref2 = selection->evidence.at("A2").client_ref;
  auto run = open_saved_run(std::move(selection).value(), flow.journal_dir());
  ASSERT_TRUE(run.ok()) << describe_service_error(run.error());
  auto meta = journal::read_run_metadata(run->journal.folder);
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->sources.at("A2").client_ref, ref2);
  EXPECT_EQ(saved_body(run->journal.folder).client_refs, (std::vector<std::string>{ref1, ref2}));
  // The index and the two files of A1; nothing carries the reference of A2.
  EXPECT_EQ(evidence_files(run->journal.folder),
            (std::set<std::string>{"evidence.index", "evidence-" + ref1 + ".json", "evidence-" + ref1 + ".commit"}));
}

// The creation key is made anew for each opening and does not depend on the selection, so equal
// input neither collides nor reuses a folder.
TEST(OpenSavedRun, TwoEqualSelectionsMakeTwoFolders) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  auto selection = flow.quote(admissions({"A1"}));
  ASSERT_TRUE(selection.ok());
  // Copied before the first call, which moves the selection away.
  QuotedSelection copy = *selection;
  auto first = open_saved_run(std::move(selection).value(), flow.journal_dir());
  auto second = open_saved_run(std::move(copy), flow.journal_dir());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->journal.folder, second->journal.folder);
  auto listed = journal::list_runs(flow.journal_dir());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 2u);
}

// Shows the order of writing by stopping it halfway: the reservation and the sources come first,
// then the scope, then the pin and the evidence.
TEST(OpenSavedRun, RefusedScopeLeavesTheReservationAndSourcesOnly) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  auto selection = flow.quote(admissions({"A1"}));
  ASSERT_TRUE(selection.ok());
  // Lacks the "hos_" form of a hospital id, so binding the scope is refused as Invalid.
  selection->quote.hospital_id = "hospital-1";
  auto run = open_saved_run(std::move(selection).value(), flow.journal_dir());
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), ServiceError::from_journal(storage::JournalError::Invalid));
  auto listed = journal::list_runs(flow.journal_dir());
  ASSERT_TRUE(listed.ok());
  // The failed call returns no run, so the folder has to be found through the list. It is still
  // listed because its metadata was already written.
  ASSERT_EQ(listed->size(), 1u);
  const auto folder = flow.journal_dir() / listed->front().creation_key;
  // No scope, pin or evidence: the steps after the refusal did not run.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{listed->front().creation_key + ".request", "run.meta",
                                                     "journal.lock"}));
  // The one admission was recorded as a source before the scope was tried.
  EXPECT_EQ(journal::read_run_metadata(folder)->sources.size(), 1u);
}

}  // namespace
}  // namespace kavrin::service
