// Opening a stored run for the admissions loaded now: the run must be of
// this service, reserved here for cloud review and pinned, and the loaded
// data must hold exactly its admissions, unchanged; nothing is written.
#include "service/analysis_preparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "evidence/version_tuples.h"
#include "journal/equipment_pin.h"
#include "journal/evidence_store_testutil.h"
#include "journal/run_metadata.h"
#include "journal/service_scope.h"
#include "json/codec.h"
#include "service/reservation.h"
#include "run_flow_testutil.h"

#ifdef KAVRIN_HAVE_FAKE_SERVICE

namespace kavrin::service {
namespace {

using namespace testing;
using Kind = ServiceError::Kind;
using storage::JournalError;

// Maps each relative path to its contents so that two snapshots can be compared with ==. A file
// that was added, removed, renamed or changed shows up; a rewrite with identical bytes does not.
std::map<std::string, std::string> tree(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(e.path(), dir).string();
    if (e.is_directory()) {
      // The trailing slash keeps a folder distinct from an empty file, and recording folders at
      // all means that a newly made empty one is noticed.
      out.emplace(name + "/", "");
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace(name, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return out;
}

// Reads the stored metadata, lets `change` edit it and writes it back, so that a case damages one
// field and keeps the others. A failed ASSERT here leaves only this helper; the calling test
// carries on.
void rewrite_meta(const std::filesystem::path& folder, const std::function<void(journal::RunMetadata&)>& change) {
  auto meta = journal::read_run_metadata(folder);
  ASSERT_TRUE(meta.ok());
  change(*meta);
  ASSERT_TRUE(journal::write_run_metadata(folder, *meta));
}

// Takes away both the pin file and its entry in the metadata. With `still_required` false the run
// looks as if it had never been pinned and gives Mismatch; with true the metadata still demands a
// pin that is gone, which gives Damaged.
void unpin(const std::filesystem::path& folder, bool still_required) {
  std::filesystem::remove(folder / journal::kEquipmentPinName);
  rewrite_meta(folder, [&](journal::RunMetadata& m) {
    m.equipment.reset();
    m.equipment_required = still_required;
  });
}

// Each test gets its own ServiceFlow, which supplies the fake service, the client and the journal
// folder used by the helpers below.
class AnalysisPreparation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(flow_.ready()); }

  // A run of admissions A1 and A2, reserved.
  std::filesystem::path reserved() {
    // ASSERT macros cannot be used in a function that returns a value, so a run that fails to open
    // is reported as an empty path. Callers have to check for it before using the folder.
    auto run = flow_.open(admissions({"A1", "A2"}));
    if (!run) return {};
    EXPECT_TRUE(reserve_run(run->client, run->journal).ok());
    return run->journal.folder;
  }

  // The run is looked up by its folder name under the journal folder, so `folder` must be a direct
  // child of it. Grouping and ladder codes stay the same throughout, leaving the folder and the
  // records as the only variables.
  Result<ServiceRun, ServiceError> prepare(const std::filesystem::path& folder,
                                           const std::vector<records::Record>& records) {
    return prepare_run_analysis(flow_.client(), flow_.journal_dir(), folder.filename().string(), records,
                                journal::testing::valid_grouping(), journal::testing::ladder_codes());
  }

  ServiceFlow flow_;
};

// Each case either spoils the stored run or loads different records, then expects one exact error
// and an unchanged journal.
TEST_F(AnalysisPreparation, RunsAndDataThatDoNotFitAreRefusedAndNothingIsWritten) {
  // `damage` works on the stored run and `loaded` is what the user has now. Cases that test the
  // data leave the first one empty, and cases that test the run load both admissions unchanged.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    std::vector<records::Record> loaded;
    ServiceError expected;
  };
  const ServiceError mismatch = ServiceError::from_journal(JournalError::Mismatch);
  const ServiceError changed = ServiceError::of(Kind::InputsChanged);
  const auto both = admissions({"A1", "A2"});
  // Faults in the stored run give Mismatch, Damaged or ScopeMismatch, while a difference in the
  // loaded admissions gives InputsChanged. Keeping these apart matters because the last one
  // concerns the records and not the run.
  const std::vector<Case> cases = {
      {"discovered run",
       [](const auto& f) { rewrite_meta(f, [](auto& m) { m.origin = journal::RunOrigin::Discovered; }); }, both,
       mismatch},
      {"no sources", [](const auto& f) { rewrite_meta(f, [](auto& m) { m.sources.clear(); }); }, both, mismatch},
      {"no versions", [](const auto& f) { rewrite_meta(f, [](auto& m) { m.versions.reset(); }); }, both, mismatch},
      {"local-review versions",
       [](const auto& f) { rewrite_meta(f, [](auto& m) { m.versions = evidence::local_review(); }); }, both,
       mismatch},
      {"no pinned catalogue", [](const auto& f) { unpin(f, false); }, both, mismatch},
      {"pinned catalogue required but missing", [](const auto& f) { unpin(f, true); }, both,
       ServiceError::from_journal(JournalError::Damaged)},
      {"scope origin in other letter case",
       [](const auto& f) {
         // Only the letter case of the origin changes, for example https to HTTPS, so the refusal
         // shows that the stored origin is compared as exact text and not normalised first. The
         // file is written directly because the altered scope has to replace the one bound when
         // the run was made.
         auto scope = **journal::read_service_scope(f);
         std::transform(scope.origin.begin(), scope.origin.end(), scope.origin.begin(),
                        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
         ASSERT_TRUE(journal::write_scope_file(f / journal::kServiceScopeName, {4, scope}));
       },
       both, ServiceError::of(Kind::ScopeMismatch)},
      {"one admission fewer", [](const auto&) {}, admissions({"A1"}), changed},
      {"one admission edited", [](const auto&) {},
       {journal::testing::admission("A1"), journal::testing::admission("A2", "I10")}, changed},
  };
  // Every case reserves a new run in the same journal, so damage from one case does not reach the
  // run used by the next.
  for (const Case& c : cases) {
    const auto folder = reserved();
    ASSERT_FALSE(folder.empty()) << c.name;
    c.damage(folder);
    // Taken after the damage, so that only what prepare() itself writes could make a difference.
    // It covers the whole journal folder and not just this run.
    const auto before = tree(flow_.journal_dir());
    auto run = prepare(folder, c.loaded);
    ASSERT_FALSE(run.ok()) << c.name;
    EXPECT_EQ(run.error(), c.expected) << c.name << ": " << describe_service_error(run.error());
    EXPECT_EQ(tree(flow_.journal_dir()), before) << c.name;
  }
}

// A0 and A3 sort before and after the reserved pair, so the extra records surround the wanted
// ones.
TEST_F(AnalysisPreparation, ExtraAdmissionsAreDroppedAndEachKeepsItsReservedReference) {
  const auto folder = reserved();
  ASSERT_FALSE(folder.empty());
  // Read before prepare() runs, so the expected references and digests come from the reservation
  // and not from the result under test.
  const journal::RunMetadata meta = *journal::read_run_metadata(folder);
  const auto before = tree(flow_.journal_dir());
  auto run = prepare(folder, admissions({"A0", "A1", "A2", "A3"}));
  ASSERT_TRUE(run.ok()) << describe_service_error(run.error());
  EXPECT_EQ(run->journal.folder, folder);
  EXPECT_EQ(run->pin, **journal::load_equipment_pin(folder));
  // Equal sizes together with the lookup of every source below prove that the evidence holds
  // exactly the reserved admissions, with neither A0 nor A3 among them.
  ASSERT_EQ(run->evidence.size(), meta.sources.size());
  for (const auto& [an, source] : meta.sources) {
    ASSERT_TRUE(run->evidence.contains(an)) << an;
    const journal::PreparedEvidence& entry = run->evidence.at(an);
    EXPECT_EQ(entry.client_ref, source.client_ref) << an;
    EXPECT_EQ(entry.admission_digest, source.source_sha256) << an;
    ASSERT_TRUE(entry.binding) << an;
    // The binding must be the one stored under the reserved client_ref. A freshly built binding
    // with other contents would fail here.
    EXPECT_EQ(entry.binding, *journal::read_evidence_file(folder, source.client_ref)) << an;
  }
  EXPECT_EQ(tree(flow_.journal_dir()), before);
}

// Shows that admissions are matched by content: where the files were loaded from plays no part.
TEST_F(AnalysisPreparation, TheSameAdmissionsDroppedAgainFromAnotherFolderAreAccepted) {
  const auto folder = reserved();
  ASSERT_FALSE(folder.empty());
  auto first = prepare(folder, admissions({"A1", "A2"}));
  ASSERT_TRUE(first.ok());

  // The same records written as files to another folder and read back.
  const std::filesystem::path drop = flow_.journal_dir().parent_path() / "second-drop";
  std::filesystem::create_directories(drop);
  std::vector<records::Record> reloaded;
  for (const auto& record : admissions({"A1", "A2"})) {
    const auto path = drop / (record.an + ".json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file. Without that, the read just below could see an incomplete file.
    std::ofstream(path, std::ios::binary) << json::to_compact(record);
    std::ifstream in(path, std::ios::binary);
    auto read = json::from_text<records::Record>(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(read.ok());
    reloaded.push_back(std::move(read).value());
  }
  auto again = prepare(folder, reloaded);
  ASSERT_TRUE(again.ok()) << describe_service_error(again.error());
  // Comparing the whole evidence map also covers the references, digests and bindings, so the
  // second opening is equivalent to the first.
  EXPECT_EQ(again->evidence, first->evidence);
}

}  // namespace
}  // namespace kavrin::service

#endif  // KAVRIN_HAVE_FAKE_SERVICE
