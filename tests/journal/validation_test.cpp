// Every refusal of the journal's checks, with its exact kind.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "journal/journal_testutil.h"
#include "journal/record_file.h"
#include "journal/run_folders.h"
#include "journal/run_journal.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"
#include "journal/timestamp.h"
#include "storage/journal_file.h"

namespace kavrin::journal {
namespace {

using namespace testing;
using storage::JournalError;

// A Result<void> matches this overload and the template below equally well, and the language then
// prefers the one that is not a template. Both turn a success into "ok", so a table can hold one
// expected string for either outcome.
std::string kind_name(const Result<void, JournalError>& r) {
  return r ? "ok" : std::string(storage::journal_error_name(r.error()));
}
template <class T>
std::string kind_name(const Result<T, JournalError>& r) {
  return r ? "ok" : std::string(storage::journal_error_name(r.error()));
}

// `change` edits a valid pass request in place, so a case states just its difference from a
// request that is accepted.
struct RequestCase {
  const char* name;
  std::function<void(SavedRequest&)> change;
  bool valid;
};

class SavedRequestForm : public ::testing::TestWithParam<RequestCase> {};

// A fresh request is built for each case, because the change works on it directly. When it is
// refused, the kind must be Invalid whatever the rule that was broken.
TEST_P(SavedRequestForm, IsValidOrInvalid) {
  SavedRequest r = pass_request(1, 1);
  GetParam().change(r);
  auto v = validate_saved_request(r);
  EXPECT_EQ(v.ok(), GetParam().valid);
  if (!v) {
    EXPECT_EQ(v.error(), JournalError::Invalid);
  }
}

// Turns the pass request into one about a run. The analysis id has to go along with the kind and
// path, since a control request that still carries one is refused, as ReservationWithAnalysis
// shows.
void as_control(SavedRequest& r, OperationKind kind, std::string path) {
  r.kind = kind;
  r.analysis_id.reset();
  r.path = std::move(path);
}

// At namespace scope the case lambdas can use it without a capture.
const std::string kRun = id("run_", 1);

// Body size is judged by kind: 262'144 bytes is the limit for a pass, and reservations and resumes
// have their own constants. Paths are matched against the kind and the ids they name, so a
// well-formed path of another kind, a trailing slash or another analysis's id is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavedRequestForm,
    ::testing::Values(
        RequestCase{"Pass", [](SavedRequest&) {}, true},
        RequestCase{"KeyWithOtherPrefix", [](SavedRequest& r) { r.operation_key = id("ref_", 1); }, false},
        RequestCase{"BodyOfMaximumSize", [](SavedRequest& r) { r.body.assign(262'144, ' '); }, true},
        RequestCase{"BodyOneByteOver", [](SavedRequest& r) { r.body.assign(262'145, ' '); }, false},
        RequestCase{"EmptyBody", [](SavedRequest& r) { r.body.clear(); }, false},
        RequestCase{"PathWithDoubleSlash", [](SavedRequest& r) { r.path.insert(3, "/"); }, false},
        RequestCase{"PathWithQuestionMark", [](SavedRequest& r) { r.path += "?"; }, false},
        RequestCase{"PathWithFullStop", [](SavedRequest& r) { r.path.replace(0, 3, "/v."); }, false},
        RequestCase{"PassPathEndingInRecover",
                    [](SavedRequest& r) { r.path = "/v1/analyses/" + *r.analysis_id + "/recover"; }, false},
        RequestCase{"PassWithoutAnalysis", [](SavedRequest& r) { r.analysis_id.reset(); }, false},
        RequestCase{"PassOfAnotherAnalysis", [](SavedRequest& r) { r.analysis_id = id("anl_", 9); }, false},
        RequestCase{"Recovery",
                    [](SavedRequest& r) {
                      // A recovery keeps its analysis id, and the path is built from that same id.
                      // The identical path under the pass kind is refused in
                      // PassPathEndingInRecover.
                      r.kind = OperationKind::Recovery;
                      r.path = "/v1/analyses/" + *r.analysis_id + "/recover";
                    },
                    true},
        RequestCase{"Reservation", [](SavedRequest& r) { as_control(r, OperationKind::Reservation, "/v1/runs"); },
                    true},
        RequestCase{"ReservationOfTheLargestValidBody",
                    [](SavedRequest& r) {
                      as_control(r, OperationKind::Reservation, "/v1/runs");
                      // A body of nothing but spaces is accepted, so this check measures the
                      // body's size and does not parse it as a reservation.
                      r.body.assign(kMaxReservationBody, ' ');
                    },
                    true},
        RequestCase{"ReservationOneByteOver",
                    [](SavedRequest& r) {
                      as_control(r, OperationKind::Reservation, "/v1/runs");
                      r.body.assign(kMaxReservationBody + 1, ' ');
                    },
                    false},
        RequestCase{"ResumeOfTheLargestValidBody",
                    [](SavedRequest& r) {
                      // The path must name a run by a run_ identifier and end in the word of its
                      // kind. The same path with /renew at its end is refused for a resume.
                      as_control(r, OperationKind::Resume, "/v1/runs/" + kRun + "/resume");
                      r.body.assign(kMaxResumeBody, ' ');
                    },
                    true},
        RequestCase{"ResumeOneByteOver",
                    [](SavedRequest& r) {
                      as_control(r, OperationKind::Resume, "/v1/runs/" + kRun + "/resume");
                      r.body.assign(kMaxResumeBody + 1, ' ');
                    },
                    false},
        RequestCase{"RenewOfAResumesSize",
                    [](SavedRequest& r) {
                      // The larger allowance of a resume does not carry over to a renew: 262'145
                      // is one byte past the limit that holds for a pass.
                      as_control(r, OperationKind::Renew, "/v1/runs/" + kRun + "/renew");
                      r.body.assign(262'145, ' ');
                    },
                    false},
        RequestCase{"CloseOfAReservationsSize",
                    [](SavedRequest& r) {
                      // A close has no larger allowance either, so one byte past 262'144 is
                      // refused although its kind and path are right.
                      as_control(r, OperationKind::Close, "/v1/runs/" + kRun + "/close");
                      r.body.assign(262'145, ' ');
                    },
                    false},
        RequestCase{"ReservationWithAnalysis",
                    [](SavedRequest& r) {
                      // Set by hand rather than through as_control(), which would clear the
                      // analysis id. Kind and path are right, and the id left over from the pass
                      // request is what makes it invalid.
                      r.kind = OperationKind::Reservation;
                      r.path = "/v1/runs";
                    },
                    false},
        RequestCase{"Close", [](SavedRequest& r) { as_control(r, OperationKind::Close, "/v1/runs/" + kRun + "/close"); },
                    true},
        RequestCase{"CloseWithTrailingSlash",
                    [](SavedRequest& r) { as_control(r, OperationKind::Close, "/v1/runs/" + kRun + "/close/"); }, false},
        RequestCase{"ResumeEndingInRenew",
                    [](SavedRequest& r) { as_control(r, OperationKind::Resume, "/v1/runs/" + kRun + "/renew"); }, false},
        RequestCase{"RenewOfNoRunIdentifier",
                    [](SavedRequest& r) { as_control(r, OperationKind::Renew, "/v1/runs/" + id("anl_", 1) + "/renew"); },
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// gtest registers the table above as Cases/SavedRequestForm, so this plain test can use the same
// name without becoming part of it.
TEST(SavedRequestForm, PathOf257BytesIsInvalid) {
  SavedRequest r = pass_request(1, 1);
  r.kind = OperationKind::Renew;
  r.analysis_id.reset();
  r.path = "/v1/runs/" + kRun + "/renew";
  // Shows that the request is valid as a renew before its path is replaced, so the later refusal
  // comes from the path alone.
  ASSERT_TRUE(validate_saved_request(r));
  // "/v1/" is 4 bytes and 253 more make 257. The size is asserted next, so an edit to either part
  // cannot silently move the case off its length.
  r.path = "/v1/" + std::string(253, 'a');
  ASSERT_EQ(r.path.size(), 257u);
  EXPECT_EQ(validate_saved_request(r).error(), JournalError::Invalid);
}

TEST(RecoveryGenerationOf, BodyTable) {
  struct Case {
    const char* body;
    std::string expected;  // a number, "absent" or a kind name
  };
  // A member that is present but unusable is a RecoveryMismatch: out of range, negative,
  // fractional, text or null. 4294967295 is the largest value of 32 bits and the next one fails.
  // JSON without the member at its top level is "absent", even when an object inside an array has
  // it. A repeated key or text that is not JSON is Damaged.
  for (const Case& c : {Case{R"({"recovery_generation":4294967295})", "4294967295"},
                        Case{R"({"recovery_generation":0})", "0"},
                        Case{R"({"recovery_generation":4294967296})", "RecoveryMismatch"},
                        Case{R"({"recovery_generation":-1})", "RecoveryMismatch"},
                        Case{R"({"recovery_generation":1.5})", "RecoveryMismatch"},
                        Case{R"({"recovery_generation":"3"})", "RecoveryMismatch"},
                        Case{R"({"recovery_generation":null})", "RecoveryMismatch"},
                        Case{R"([{"recovery_generation":1}])", "absent"}, Case{R"({"other":1})", "absent"},
                        Case{R"({"a":1,"a":2})", "Damaged"}, Case{"not json", "Damaged"}}) {
    auto g = recovery_generation_of(c.body);
    // The result has two layers: the first star opens the Result, the second the optional inside
    // it. An error gives its name, an empty optional gives "absent" and a value its digits.
    std::string got = !g ? std::string(storage::journal_error_name(g.error())) : *g ? std::to_string(**g) : "absent";
    EXPECT_EQ(got, c.expected) << c.body;
  }
}

// `change` receives the references, the versions and the creation key by reference and spoils one
// of them. The other arguments of create_run() stay fixed in the test body.
struct CreateCase {
  const char* name;
  std::function<void(std::vector<std::string>&, records::Versions&, std::string&)> change;
  JournalError error;
};

class CreateRunRefusal : public ::testing::TestWithParam<CreateCase> {};

// The arguments must be checked before anything is written: after a refusal even the journal
// folder, which a successful call would have made, is not there.
TEST_P(CreateRunRefusal, GivesItsKindAndCreatesNothing) {
  JournalEnv env;
  std::vector<std::string> refs = {id("ref_", 1), id("ref_", 2)};
  records::Versions v = versions();
  std::string key = id("idk_", 1);
  GetParam().change(refs, v, key);
  auto run = create_run(env.journal_dir(), refs, v, kCreatedAt, kGeneration, key, std::nullopt);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), GetParam().error);
  EXPECT_FALSE(std::filesystem::exists(env.journal_dir()));
}

// Numbers the references from 1 without repeats, so a list that is too long is refused for its
// length and not for a duplicate.
std::vector<std::string> many_refs(std::size_t n) {
  std::vector<std::string> refs;
  for (std::size_t i = 0; i < n; ++i) refs.push_back(id("ref_", i + 1));
  return refs;
}

using Refs = std::vector<std::string>;
using V = records::Versions;

// Each case breaks one rule. 10'001 references and a version member of 65 bytes are one step past
// the limits that TheLargestReservationIsAcceptedAndOneReferenceMoreIsNot accepts, 10'000 and 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateRunRefusal,
    ::testing::Values(
        CreateCase{"NoReferences", [](Refs& r, V&, std::string&) { r.clear(); }, JournalError::Invalid},
        CreateCase{"TenThousandAndOneReferences", [](Refs& r, V&, std::string&) { r = many_refs(10'001); },
                   JournalError::Invalid},
        CreateCase{"RepeatedReference", [](Refs& r, V&, std::string&) { r.push_back(r[0]); }, JournalError::Invalid},
        CreateCase{"ReferenceWithOtherPrefix", [](Refs& r, V&, std::string&) { r[1] = id("row_", 2); },
                   JournalError::Invalid},
        CreateCase{"VersionMemberEmpty", [](Refs&, V& v, std::string&) { v.policy.clear(); }, JournalError::Invalid},
        CreateCase{"VersionMemberOf65Bytes", [](Refs&, V& v, std::string&) { v.rule.assign(65, 'r'); },
                   JournalError::Invalid},
        CreateCase{"VersionMemberWithSpace", [](Refs&, V& v, std::string&) { v.api = "v 1"; }, JournalError::Invalid},
        CreateCase{"CreationKeyNotAnIdentifier", [](Refs&, V&, std::string& k) { k = "idk_x"; },
                   JournalError::Invalid}),
    [](const auto& info) { return std::string(info.param.name); });

// A run holds up to 10,000 admissions, and its saved reservation lists
// them all: the largest valid one (every version member 64 bytes long, the
// largest generation, a restart) is journaled, one more reference is not.
TEST(CreateRun, TheLargestReservationIsAcceptedAndOneReferenceMoreIsNot) {
  JournalEnv env;
  records::Versions v = versions();
  // Sets all six members to 64 bytes, the longest form accepted. With the ten-digit generation and
  // a restart id below, this makes the body as long as it can be.
  for (std::string* member : {&v.api, &v.schema, &v.config, &v.rule, &v.safeguard, &v.policy}) member->assign(64, 'v');
  auto run = create_run(env.journal_dir(), many_refs(10'000), v, kCreatedAt, 4'294'967'295u, id("idk_", 1),
                        id("run_", 1));
  ASSERT_TRUE(run) << kind_name(run);
  // The reservation is saved under the run's creation key, so the same id finds it.
  auto saved = read_saved_operation(run->folder, id("idk_", 1));
  ASSERT_TRUE(saved) << kind_name(saved);
  // Ties kMaxReservationBody to what the serializer really writes. Renaming a body member,
  // changing the length of an identifier or raising the reference limit changes this size, and the
  // constant must follow.
  EXPECT_EQ(saved->request.body.size(), kMaxReservationBody);

  // Uses a second creation key, because the first already has a folder and would be refused as a
  // Mismatch. The journal folder exists by now, so the test looks for the second run's own folder
  // instead.
  auto too_many = create_run(env.journal_dir(), many_refs(10'001), v, kCreatedAt, kGeneration, id("idk_", 2),
                             std::nullopt);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), JournalError::Invalid);
  EXPECT_FALSE(std::filesystem::exists(env.run_folder(2)));
}

TEST(CreateRun, ExistingTargetIsAMismatchAndLeavesItUntouched) {
  JournalEnv env;
  env.create();
  auto before = snapshot(env.run_folder());
  // Same creation key but another reference and a later time. The key decides the folder, so this
  // is refused as a Mismatch and the existing run is not changed to fit the new arguments.
  auto again = create_run(env.journal_dir(), {id("ref_", 5)}, versions(), kCreatedAt + 1, kGeneration, id("idk_", 1),
                          std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), JournalError::Mismatch);
  EXPECT_EQ(snapshot(env.run_folder()), before);
  // Nothing was staged either: the check comes before any folder is made.
  for (const auto& e : std::filesystem::directory_iterator(env.journal_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".creating-"));
}

// The checks of the run metadata updates, each on a run in the state the
// case names.
struct UpdateCase {
  // `act` brings a run into the state it needs and returns the result of its last update, the one
  // under test. Earlier steps are checked inside it with EXPECT_TRUE, as a lambda returning a
  // value cannot use ASSERT.
  const char* name;
  std::function<Result<void, JournalError>(JournalEnv&)> act;
  const char* expected;
};

class RunUpdateCheck : public ::testing::TestWithParam<UpdateCase> {};

// Each case has an environment of its own, so the fixed ids such as run 1 and creation key 1 do
// not collide between cases.
TEST_P(RunUpdateCheck, GivesItsKind) {
  JournalEnv env;
  EXPECT_EQ(kind_name(GetParam().act(env)), GetParam().expected);
}

// The default versions equal those a run is created with, so a case that does not pass any cannot
// fail on them.
Result<void, JournalError> reserve_with(JournalEnv& env, RunJournal run, std::string run_id, StringMap ids,
                                        std::int64_t until, records::Versions v = versions()) {
  (void)env;
  return record_reserved_run(run.folder, run_id, ids, until, std::move(v));
}

// Gives each source its own name, its own reference and a digest of the right form. Nothing but
// the count can then make update_run_refs() refuse the map.
SourceMap sources_of(std::size_t n) {
  SourceMap s;
  for (std::size_t i = 0; i < n; ++i) s[fmt::format("AN{}", i)] = {id("ref_", i + 1), std::string(64, 'c')};
  return s;
}

// Two rules run through the table. Malformed sources or reservation values are Invalid, and
// well-formed ones that contradict what the run already holds are a Mismatch. Recording equal
// values again is "ok", so an update can be repeated after an interruption. The restart parent
// differs: its malformed id and its deadline at creation are a Mismatch too.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunUpdateCheck,
    ::testing::Values(
        UpdateCase{"ReservationRecordedTwice",
                   [](JournalEnv& e) {
                     // reserve() has already recorded this run id, these analyses and this
                     // deadline, so the second recording finds everything equal and succeeds.
                     auto run = e.reserve();
                     return reserve_with(e, run, id("run_", 1), JournalEnv::analysis_ids(), kDeadline);
                   },
                   "ok"},
        UpdateCase{"ReservationOfNoRunIdentifier",
                   [](JournalEnv& e) { return reserve_with(e, e.create(), id("job_", 1), {}, kDeadline); }, "Invalid"},
        UpdateCase{"ReservationPairNotRefToAnl",
                   [](JournalEnv& e) {
                     // Each pair must lead from a ref_ identifier to an anl_ one. The key is right
                     // here and the value has the wrong prefix.
                     return reserve_with(e, e.create(), id("run_", 1), {{id("ref_", 1), id("job_", 1)}}, kDeadline);
                   },
                   "Invalid"},
        UpdateCase{"ReservationWithOtherRunIdentifier",
                   [](JournalEnv& e) {
                     auto run = e.reserve();
                     return reserve_with(e, run, id("run_", 2), JournalEnv::analysis_ids(), kDeadline);
                   },
                   "Mismatch"},
        UpdateCase{"ReservationWithOneOtherAnalysis",
                   [](JournalEnv& e) {
                     auto run = e.reserve();
                     StringMap ids = JournalEnv::analysis_ids();
                     // Changes one analysis and leaves the references as they were, so the
                     // recorded pairs are compared by value as well as by key.
                     ids.begin()->second = id("anl_", 9);
                     return reserve_with(e, run, id("run_", 1), ids, kDeadline);
                   },
                   "Mismatch"},
        UpdateCase{"ReservationWithOtherVersions",
                   [](JournalEnv& e) {
                     // The run keeps the versions it was created with. A reservation that reports
                     // others is refused even though no run id has been recorded yet.
                     records::Versions v = versions();
                     v.rule = "other";
                     return reserve_with(e, e.create(), id("run_", 1), JournalEnv::analysis_ids(), kDeadline, v);
                   },
                   "Mismatch"},
        UpdateCase{"ReservationDeadlineAtCreation",
                   [](JournalEnv& e) {
                     // The deadline must lie strictly after the creation time: equal is Invalid
                     // here, and one second more is accepted in the next case.
                     return reserve_with(e, e.create(), id("run_", 1), JournalEnv::analysis_ids(), kCreatedAt);
                   },
                   "Invalid"},
        UpdateCase{"ReservationDeadlineOneSecondLater",
                   [](JournalEnv& e) {
                     return reserve_with(e, e.create(), id("run_", 1), JournalEnv::analysis_ids(), kCreatedAt + 1);
                   },
                   "ok"},
        UpdateCase{"ReservationWithOtherDeadline",
                   [](JournalEnv& e) {
                     auto run = e.reserve();
                     return reserve_with(e, run, id("run_", 1), JournalEnv::analysis_ids(), kDeadline + 1);
                   },
                   "Mismatch"},
        UpdateCase{"ReservationOverARunIdentifierWithoutDeadline",
                   [](JournalEnv& e) {
                     // Puts the run in a state with a run id but no deadline by writing the
                     // metadata directly. Recording the reservation again does not fill the gap,
                     // even with the deadline the run had before.
                     auto run = e.reserve();
                     auto meta = read_run_metadata(run.folder);
                     meta->absolute_until.reset();
                     EXPECT_TRUE(write_run_metadata(run.folder, *meta));
                     return reserve_with(e, run, id("run_", 1), JournalEnv::analysis_ids(), kDeadline);
                   },
                   "Mismatch"},
        UpdateCase{"ReservationNotCoveringTheSources",
                   [](JournalEnv& e) {
                     // The sources come first here. The reservation then names an analysis for ref
                     // 1 alone, and the source with another reference is left without one.
                     auto run = e.create();
                     EXPECT_TRUE(update_run_refs(run.folder, JournalEnv::sources()));
                     return reserve_with(e, run, id("run_", 1), {{id("ref_", 1), id("anl_", 1)}}, kDeadline);
                   },
                   "Mismatch"},
        UpdateCase{"ReservationAfterEvidenceWithoutVersions",
                   [](JournalEnv& e) {
                     // With its versions removed, the run can no longer show which ones its
                     // committed evidence was made under, so the reservation's versions are not
                     // adopted. The commit file in the folder is what marks evidence as present.
                     auto run = e.create();
                     auto meta = read_run_metadata(run.folder);
                     meta->versions.reset();
                     EXPECT_TRUE(write_run_metadata(run.folder, *meta));
                     testenv::write_file(run.folder / ("evidence-" + id("ref_", 1) + ".commit"), "x");
                     return reserve_with(e, run, id("run_", 1), JournalEnv::analysis_ids(), kDeadline);
                   },
                   "Mismatch"},
        UpdateCase{"TenThousandSources",
                   [](JournalEnv& e) { return update_run_refs(e.create().folder, sources_of(10'000)); }, "ok"},
        UpdateCase{"TenThousandAndOneSources",
                   [](JournalEnv& e) { return update_run_refs(e.create().folder, sources_of(10'001)); }, "Invalid"},
        UpdateCase{"NoSources", [](JournalEnv& e) { return update_run_refs(e.create().folder, {}); }, "Invalid"},
        UpdateCase{"SourceWithEmptyAn",
                   [](JournalEnv& e) {
                     // The map's key is the AN, and its value holds the client reference and the
                     // digest. An empty key is refused, and so is one of 257 bytes in the next
                     // case.
                     return update_run_refs(e.create().folder, {{"", {id("ref_", 1), std::string(64, 'a')}}});
                   },
                   "Invalid"},
        UpdateCase{"SourceWith257ByteAn",
                   [](JournalEnv& e) {
                     return update_run_refs(e.create().folder,
                                            {{std::string(257, 'n'), {id("ref_", 1), std::string(64, 'a')}}});
                   },
                   "Invalid"},
        UpdateCase{"SourcesSharingAReference",
                   [](JournalEnv& e) {
                     // Two ANs with different digests still may not share one client reference,
                     // because an analysis is looked up by that reference.
                     return update_run_refs(e.create().folder, {{"A", {id("ref_", 1), std::string(64, 'a')}},
                                                                {"B", {id("ref_", 1), std::string(64, 'b')}}});
                   },
                   "Invalid"},
        UpdateCase{"SourceDigestOf63Digits",
                   [](JournalEnv& e) {
                     // A digest needs 64 hexadecimal digits, so 63 is one short.
                     return update_run_refs(e.create().folder, {{"A", {id("ref_", 1), std::string(63, 'a')}}});
                   },
                   "Invalid"},
        UpdateCase{"SourceDigestInUpperCase",
                   [](JournalEnv& e) {
                     // Upper-case digits are accepted in a source's digest. The digest that names
                     // a finalize answer must be in lower case.
                     return update_run_refs(e.create().folder, {{"A", {id("ref_", 1), std::string(64, 'F')}}});
                   },
                   "ok"},
        UpdateCase{"SourcesAgainEqual",
                   [](JournalEnv& e) {
                     auto run = e.reserve();
                     return update_run_refs(run.folder, JournalEnv::sources());
                   },
                   "ok"},
        UpdateCase{"SourcesDifferingInOneDigest",
                   [](JournalEnv& e) {
                     // Replaces the first digit of one recorded digest. The result is still a
                     // well-formed digest, so it is refused for differing from the recorded
                     // sources and not for its form.
                     auto run = e.reserve();
                     SourceMap s = JournalEnv::sources();
                     s.begin()->second.source_sha256[0] = 'f';
                     return update_run_refs(run.folder, s);
                   },
                   "Mismatch"},
        UpdateCase{"SourcesOfADiscoveredRun",
                   [](JournalEnv& e) {
                     // The origin is changed on disk through write_run_metadata(). The same
                     // sources are accepted for a run that came from a reservation.
                     auto run = e.create();
                     auto meta = read_run_metadata(run.folder);
                     meta->origin = RunOrigin::Discovered;
                     EXPECT_TRUE(write_run_metadata(run.folder, *meta));
                     return update_run_refs(run.folder, JournalEnv::sources());
                   },
                   "Mismatch"},
        UpdateCase{"SourcesMissingCommittedEvidence",
                   [](JournalEnv& e) {
                     // Evidence for ref 3 is already committed, and the sources offered do not
                     // name that reference. Accepting them would leave the evidence without a
                     // source.
                     auto run = e.create();
                     testenv::write_file(run.folder / ("evidence-" + id("ref_", 3) + ".commit"), "x");
                     return update_run_refs(run.folder, JournalEnv::sources());
                   },
                   "Mismatch"},
        UpdateCase{"RestartParentIsTheRunItself",
                   [](JournalEnv& e) { return set_restart_parent(e.create().folder, id("idk_", 1), kDeadline); },
                   "Mismatch"},
        UpdateCase{"RestartParentNotAnIdentifier",
                   [](JournalEnv& e) { return set_restart_parent(e.create().folder, id("run_", 1), kDeadline); },
                   "Mismatch"},
        UpdateCase{"RestartDeadlineAtCreation",
                   [](JournalEnv& e) { return set_restart_parent(e.create().folder, id("idk_", 2), kCreatedAt); },
                   "Mismatch"},
        UpdateCase{"RestartParentAgainEqual",
                   [](JournalEnv& e) {
                     // Parent and deadline are both equal to the recorded ones, so the second call
                     // succeeds. RestartParentChanged differs in the parent alone and is refused.
                     auto run = e.create();
                     EXPECT_TRUE(set_restart_parent(run.folder, id("idk_", 2), kDeadline));
                     return set_restart_parent(run.folder, id("idk_", 2), kDeadline);
                   },
                   "ok"},
        UpdateCase{"RestartDeadlineOtherThanTheRecordedOne",
                   [](JournalEnv& e) { return set_restart_parent(e.reserve().folder, id("idk_", 2), kDeadline + 1); },
                   "Mismatch"},
        UpdateCase{"SourcesOutsideTheRecordedAnalyses",
                   [](JournalEnv& e) {
                     // Starts from create() and records the reservation itself, because a run from
                     // reserve() already has sources and would refuse changed ones for that
                     // reason. Here ref 3 is refused because the recorded analyses have no entry
                     // for it.
                     auto run = e.create();
                     EXPECT_TRUE(record_reserved_run(run.folder, id("run_", 1), JournalEnv::analysis_ids(), kDeadline,
                                                     versions()));
                     SourceMap s = JournalEnv::sources();
                     s.begin()->second.client_ref = id("ref_", 3);
                     return update_run_refs(run.folder, s);
                   },
                   "Mismatch"},
        UpdateCase{"RestartParentChanged",
                   [](JournalEnv& e) {
                     auto run = e.create();
                     EXPECT_TRUE(set_restart_parent(run.folder, id("idk_", 2), kDeadline));
                     return set_restart_parent(run.folder, id("idk_", 3), kDeadline);
                   },
                   "Mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

// The generation every request of a run must carry, from run.meta and the
// saved reservation, each case on a created run (generation 7 throughout)
// with one thing changed.
struct GenerationCase {
  const char* name;
  // The records are edited in memory and written by the test afterwards. The folder is there for a
  // case that has to change the files themselves.
  std::function<void(const std::filesystem::path& folder, RunMetadata& meta, SavedOperation& reservation)> change;
  const char* expected;  // a number, "absent" or a kind name
};

class RunGeneration : public ::testing::TestWithParam<GenerationCase> {};

// The generation stands in three places: the metadata, the saved request's own field and the JSON
// of its body. For a run with a reservation they must all say the same, and a disagreement is
// reported, not settled in favour of one.
TEST_P(RunGeneration, AgreesOrGivesItsKind) {
  JournalEnv env;
  const std::filesystem::path folder = env.create().folder;
  const std::filesystem::path request = request_path(folder, id("idk_", 1));
  RunMetadata meta = *read_run_metadata(folder);
  SavedOperation reservation = *read_record_file<SavedOperation>(request, 1);
  GetParam().change(folder, meta, reservation);
  // Both written as they are, past the checks of the journal's writers.
  ASSERT_TRUE(write_run_metadata(folder, meta));
  // The write would bring the file back for the case that removed it, and that run would then no
  // longer lack its reservation.
  if (std::filesystem::exists(request)) {
    ASSERT_TRUE(storage::write_journal_file(request, json::to_compact(reservation)));
  }
  auto g = run_recovery_generation(folder);
  const std::string got =
      !g ? std::string(storage::journal_error_name(g.error())) : *g ? std::to_string(**g) : "absent";
  EXPECT_EQ(got, GetParam().expected);
}

using Meta = RunMetadata;
using SavedOp = SavedOperation;
using Folder = std::filesystem::path;

// Clears the field and the copy inside the body together. Clearing one of them would leave a
// reservation that contradicts itself.
void without_generation(SavedOp& r) {
  r.request.recovery_generation.reset();
  r.request.body = body_with(std::nullopt);
}

// Absence counts as a value to agree on: none in all three places gives "absent", while one place
// without it is a RecoveryMismatch. A body that cannot be parsed is Damaged, because it gives
// nothing to compare.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunGeneration,
    ::testing::Values(
        GenerationCase{"AllAgree", [](const Folder&, Meta&, SavedOp&) {}, "7"},
        GenerationCase{"NoneHasOne",
                       [](const Folder&, Meta& m, SavedOp& r) {
                         m.recovery_generation.reset();
                         without_generation(r);
                       },
                       "absent"},
        GenerationCase{"MetadataOfAnother", [](const Folder&, Meta& m, SavedOp&) { m.recovery_generation = 8; },
                       "RecoveryMismatch"},
        GenerationCase{"MetadataWithout", [](const Folder&, Meta& m, SavedOp&) { m.recovery_generation.reset(); },
                       "RecoveryMismatch"},
        GenerationCase{"ReservationWithout", [](const Folder&, Meta&, SavedOp& r) { without_generation(r); },
                       "RecoveryMismatch"},
        GenerationCase{"ReservationBodyOfAnother",
                       [](const Folder&, Meta&, SavedOp& r) { r.request.body = body_with(8); }, "RecoveryMismatch"},
        GenerationCase{"ReservationFieldOfAnother",
                       [](const Folder&, Meta&, SavedOp& r) { r.request.recovery_generation = 8; }, "RecoveryMismatch"},
        GenerationCase{"ReservationBodyNotJson", [](const Folder&, Meta&, SavedOp& r) { r.request.body = "{"; },
                       "Damaged"},
        GenerationCase{"ReservationKeyHoldsAClose",
                       [](const Folder&, Meta&, SavedOp& r) {
                         // Kind and path are changed together to those of a close, so what is
                         // wrong is finding a close under the run's creation key, where the
                         // reservation belongs.
                         r.request.kind = OperationKind::Close;
                         r.request.path = "/v1/runs/" + id("run_", 1) + "/close";
                       },
                       "Damaged"},
        GenerationCase{"ReservationMissing",
                       [](const Folder& f, Meta&, SavedOp&) { std::filesystem::remove(request_path(f, id("idk_", 1))); },
                       "NotFound"},
        GenerationCase{"DiscoveredRunTakesItsMetadata",
                       [](const Folder&, Meta& m, SavedOp& r) {
                         // For a discovered run the metadata alone decides: it gives 9 although
                         // the saved reservation has no generation. The next case shows the other
                         // side, that such a run must have one in its metadata, where a reserved
                         // run could be "absent".
                         m.origin = RunOrigin::Discovered;
                         m.recovery_generation = 9;
                         without_generation(r);
                       },
                       "9"},
        GenerationCase{"DiscoveredRunWithout",
                       [](const Folder&, Meta& m, SavedOp&) {
                         m.origin = RunOrigin::Discovered;
                         m.recovery_generation.reset();
                       },
                       "RecoveryMismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckClientRefList, Table) {
  const StringMap ids = JournalEnv::analysis_ids();
  const std::string r1 = id("ref_", 1), r2 = id("ref_", 2), r3 = id("ref_", 3);
  EXPECT_TRUE(check_client_ref_list(ids, {r1, r2}));
  // The list must be non-empty, free of repeats and drawn from the keys of the map, so an empty
  // map refuses any reference. In the last case the list exceeds 10,000 entries and also repeats
  // one reference.
  for (const auto& [map, refs] : std::vector<std::pair<StringMap, std::vector<std::string>>>{
           {ids, {}}, {ids, {r1, r1}}, {ids, {r3}}, {{}, {r1}}, {ids, std::vector<std::string>(10'001, r1)}}) {
    auto r = check_client_ref_list(map, refs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), JournalError::Invalid);
  }
}

TEST(ParseTimestampSeconds, Table) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // The offset is subtracted: 07:00 at +07:00 is 0, and 12:00 at -01:30 is 13:30 in UTC, 5400
  // seconds after the 12:00 case. Fractions are cut towards the earlier second, so half a second
  // before the epoch gives -1, not 0. Lower-case t and z are accepted. A missing zone, an offset
  // without its colon, a full stop without digits, hour 24 and 29 February 2023 are not.
  for (const Case& c : {Case{"1970-01-01T00:00:00Z", 0}, Case{"1970-01-01T07:00:00+07:00", 0},
                        Case{"1970-01-01T00:00:01.999Z", 1}, Case{"1970-01-01T00:00:01.999+00:00", 1},
                        Case{"1969-12-31T23:59:59.5Z", -1}, Case{"2024-02-29T12:00:00-01:30", 1709213400},
                        Case{"2024-02-29t12:00:00z", 1709208000}, Case{"1970-01-01T00:00:00", std::nullopt},
                        Case{"1970-01-01T00:00:00.Z", std::nullopt}, Case{"2023-02-29T00:00:00Z", std::nullopt},
                        Case{"1970-01-01 00:00:00Z", std::nullopt}, Case{"1970-01-01T24:00:00Z", std::nullopt},
                        Case{"1970-01-01T00:00:00+0700", std::nullopt}, Case{"1970-01-01T00:00:00Zx", std::nullopt},
                        Case{"", std::nullopt}}) {
    // Compares optionals, so a refused text must give no value at all and cannot pass for second
    // 0.
    EXPECT_EQ(parse_timestamp_seconds(c.text), c.seconds) << c.text;
  }
}

}  // namespace
}  // namespace kavrin::journal
