// The saved pass-request index of a run folder: which saved request each
// slot continues, which slots need review, and the guard on the texts of a
// correction request.
#include "analysis/saved_slot_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "journal/journal_testutil.h"
#include "journal/saved_operations.h"
#include "platform/temp_env.h"

namespace kavrin::analysis {
namespace {

using journal::testing::id;
using journal::testing::pass_request;
using journal::testing::recovery_request;

// A saved operation of the folder, written as given.
struct Op {
  journal::SavedRequest request;
  bool result = false;
  // The numbers here and in next become "idk_" ids in put, so a chain is written by naming the
  // numbers of its neighbours.
  std::optional<std::uint64_t> recovery_of = std::nullopt;
  std::optional<std::uint64_t> next = std::nullopt;
};

// Writes one operation. The links are stored as given, without a check that the other end exists
// or points back.
void put(const std::filesystem::path& folder, const Op& op) {
  journal::SavedOperation saved;
  saved.request = op.request;
  // Job id and result are set together. All finished operations share one job id, which does not
  // matter here because slots and chains are told apart by operation keys.
  if (op.result) {
    saved.job_id = id("job_", 1);
    saved.result = "{}";
  }
  if (op.recovery_of) saved.recovery_of = id("idk_", *op.recovery_of);
  if (op.next) saved.next_recovery = id("idk_", *op.next);
  // A failed ASSERT leaves only this helper; the calling test goes on with the operation missing.
  ASSERT_TRUE(journal::write_saved_operation(folder, saved));
}

SlotKey base_slot(std::uint32_t index = 0) { return SlotKey{id("anl_", 1), "base", index}; }

class SavedSlotIndexTest : public ::testing::Test {
 protected:
  void write(const std::vector<Op>& ops) {
    for (const Op& op : ops) put(folder_, op);
  }
  // A failure to build is noted and an empty index returned, so the comparison in the test can
  // still run and print.
  SavedSlotIndex index() {
    auto built = index_saved_slot_requests(folder_);
    EXPECT_TRUE(built.ok());
    return built ? *built : SavedSlotIndex{};
  }

  journal::testing::JournalEnv env_;
  // Must be declared after env_, because members are initialised in this order and the folder is
  // reserved through it.
  std::filesystem::path folder_ = env_.reserve(1).folder;
};

TEST_F(SavedSlotIndexTest, AFolderWithoutPassRequestsGivesAnEmptyIndex) {
  EXPECT_EQ(index(), SavedSlotIndex{});
  auto slots = list_journaled_slots(folder_);
  ASSERT_TRUE(slots.ok());
  EXPECT_TRUE(slots->empty());
}

// A lone pass request is continued even without a result: key 10 is chosen for index 2 of its
// slot, and nobody has to look at it.
TEST_F(SavedSlotIndexTest, OnePassRequestIsContinuedWithoutReview) {
  write({{pass_request(10, 1, 2)}});
  SavedSlotIndex expected;
  expected.resume_keys = {{base_slot(2), id("idk_", 10)}};
  EXPECT_EQ(index(), expected);
}

// Two pass requests of base slot 0 (keys 10 and 11), each possibly with
// one recovery linked after it (keys 20 and 21).
struct TwoPassesCase {
  const char* name;
  bool first_chain_result;
  bool second_chain_result;
  // The number of the pass request that starts the chosen chain, or nothing when the choice is
  // open.
  std::optional<std::uint64_t> chosen;
};

class TwoPassRequests : public SavedSlotIndexTest, public ::testing::WithParamInterface<TwoPassesCase> {};

TEST_P(TwoPassRequests, AreContinuedOnlyWhenExactlyOneChainHoldsAResult) {
  const TwoPassesCase& c = GetParam();
  // The results are put on the recoveries 20 and 21, yet the expected keys are 10 and 11. A chain
  // is judged by what any request in reach holds, but it is continued from its first request.
  write({{pass_request(10, 1), false, std::nullopt, 20},
         {recovery_request(20, 1), c.first_chain_result, 10},
         {pass_request(11, 1, 0, "2"), false, std::nullopt, 21},
         {recovery_request(21, 1), c.second_chain_result, 11}});
  SavedSlotIndex expected;
  if (c.chosen) expected.resume_keys = {{base_slot(), id("idk_", *c.chosen)}};
  // Two passes for one slot need review in all four cases, also when a key could be chosen.
  expected.review_slots = {base_slot()};
  EXPECT_EQ(index(), expected);
}

INSTANTIATE_TEST_SUITE_P(Chains, TwoPassRequests,
                         ::testing::Values(TwoPassesCase{"OnlySecond", false, true, 11},
                                           TwoPassesCase{"OnlyFirst", true, false, 10},
                                           TwoPassesCase{"Both", true, true, std::nullopt},
                                           TwoPassesCase{"Neither", false, false, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

// The recovery names no request it recovers and no pass links to it, so it stands alone. Its
// result makes it the choice, but its presence still sends the slot to review.
TEST_F(SavedSlotIndexTest, AnExplicitRecoveryWithAResultIsChosenForReview) {
  write({{recovery_request(30, 1), true}});
  SavedSlotIndex expected;
  expected.resume_keys = {{base_slot(), id("idk_", 30)}};
  expected.review_slots = {base_slot()};
  EXPECT_EQ(index(), expected);
}

// Neither result has precedence, so no key is offered and only the review mark remains.
TEST_F(SavedSlotIndexTest, TwoExplicitRecoveriesWithResultsLeaveTheSlotWithoutChoice) {
  write({{recovery_request(30, 1), true}, {recovery_request(31, 1), true}});
  SavedSlotIndex expected;
  expected.review_slots = {base_slot()};
  EXPECT_EQ(index(), expected);
}

// The plain pass 10 would be continued if it were alone. A stored result outweighs it, so key 30
// takes its place.
TEST_F(SavedSlotIndexTest, AnExplicitRecoveryWithAResultReplacesAPassWithout) {
  write({{pass_request(10, 1)}, {recovery_request(30, 1), true}});
  SavedSlotIndex expected;
  expected.resume_keys = {{base_slot(), id("idk_", 30)}};
  expected.review_slots = {base_slot()};
  EXPECT_EQ(index(), expected);
}

// The kind is matched with its exact spelling, which rules out "Base". The other two have a valid
// spelling but an index, 3 and 1, that their kind does not allow. Such requests are dropped
// without an error or a review mark, and both functions must agree on this.
TEST_F(SavedSlotIndexTest, SlotsSpeltOrNumberedOutsideTheirKindAreIgnored) {
  journal::SavedRequest capital = pass_request(10, 1);
  capital.slot_kind = "Base";
  journal::SavedRequest correction = pass_request(11, 1, 3);
  correction.slot_kind = "correction";
  journal::SavedRequest auxiliary = pass_request(12, 1, 1);
  auxiliary.slot_kind = "auxiliary";
  write({{capital}, {correction}, {auxiliary}});
  EXPECT_EQ(index(), SavedSlotIndex{});
  auto slots = list_journaled_slots(folder_);
  ASSERT_TRUE(slots.ok());
  EXPECT_TRUE(slots->empty());
}

TEST_F(SavedSlotIndexTest, AnUnreadableFileIsMarkedAndTheOthersAreStillIndexed) {
  write({{pass_request(10, 1, 0)}, {pass_request(12, 2, 1)}});
  // The bad file has a proper request name, with a key between the two good ones, so it is met
  // during the listing and not skipped by its name.
  testenv::write_file(journal::request_path(folder_, id("idk_", 11)), "not a record");
  SavedSlotIndex expected;
  expected.resume_keys = {{base_slot(0), id("idk_", 10)}, {SlotKey{id("anl_", 2), "base", 1}, id("idk_", 12)}};
  // The flag tells the caller that the index may be incomplete; the listing of slots below has no
  // such mark and just leaves the file out.
  expected.saw_unreadable = true;
  EXPECT_EQ(index(), expected);

  auto slots = list_journaled_slots(folder_);
  ASSERT_TRUE(slots.ok());
  EXPECT_EQ(*slots, (std::set<SlotKey>{base_slot(0), SlotKey{id("anl_", 2), "base", 1}}));
}

TEST_F(SavedSlotIndexTest, JournaledSlotsCountEveryKindOfSavedRequest) {
  write({{pass_request(10, 1), false, std::nullopt, 20}, {recovery_request(20, 1), false, 10},
         {recovery_request(30, 2, 3)}});
  auto slots = list_journaled_slots(folder_);
  ASSERT_TRUE(slots.ok());
  // The pass and its linked recovery share a slot and give one entry. The recovery without a
  // result counts too, as this set says which slots were ever requested, not which can be
  // continued.
  EXPECT_EQ(*slots, (std::set<SlotKey>{base_slot(0), SlotKey{id("anl_", 2), "base", 3}}));
}

// A folder that cannot be read must not look like one without requests, since then saved passes
// would be taken as never made.
TEST_F(SavedSlotIndexTest, AFolderThatCannotBeListedFailsWithTheJournalError) {
  auto built = index_saved_slot_requests(folder_ / "missing");
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().kind, service::ServiceError::Kind::Journal);
  auto slots = list_journaled_slots(folder_ / "missing");
  ASSERT_FALSE(slots.ok());
  EXPECT_EQ(slots.error(), built.error());
}

// A chain a -> b -> c -> d with a stored result at one position.
TEST(ChainHasResult, SeesTheRequestAndTwoSuccessorsOnly) {
  struct Case {
    int result_at;  // -1: nowhere
    bool expected;
  };
  // The search looks at the request itself and at most two links further: from "a" it reaches "b"
  // and "c". A result on "d", the third link, is not seen.
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, false}, Case{-1, false}}) {
    SavedSlotEntries entries;
    const std::vector<std::string> keys = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
      std::optional<std::string> next = i < 3 ? std::optional<std::string>(keys[i + 1]) : std::nullopt;
      entries[keys[i]] = SavedSlotEntry{SlotKey{"anl", "base", 0}, next, i == c.result_at};
    }
    EXPECT_EQ(chain_has_result(entries, "a"), c.expected) << "result at " << c.result_at;
  }
  // A start key without an entry gives false, so a link to a request that was not indexed simply
  // ends the chain.
  EXPECT_FALSE(chain_has_result({}, "a"));
}

TEST(GuardRequestTexts, ChecksTheTextsJoinedByLineFeeds) {
  records::Record admission;
  admission.an = "a\nb";
  // The identifier itself contains a line feed, so it can be found only in the joined text "a\nb"
  // and in neither part alone.
  EXPECT_EQ(guard_request_texts(admission, {"a", "b"}),
            "egress guard: identifier 'a\nb' found in outbound prompt - refusing to send");
  EXPECT_EQ(guard_request_texts(admission, {"ab"}), std::nullopt);

  admission.an = "AN0001";
  // Two halves of thirteen digits stay two numbers.
  EXPECT_EQ(guard_request_texts(admission, {"123456", "7890123"}), std::nullopt);
  EXPECT_EQ(guard_request_texts(admission, {"add_sdx", "1234567890123"}),
            "egress guard: 13-digit national-ID-like number found in outbound prompt - refusing to send");
  // No texts means nothing to send, so there is nothing to refuse.
  EXPECT_EQ(guard_request_texts(admission, {}), std::nullopt);
}

}  // namespace
}  // namespace kavrin::analysis
