// The small helpers of the reply readers, the resume check and the headless
// run.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/control_replies.h"
#include "protocol/value_helpers.h"
#include "service_testutil.h"

namespace kavrin::protocol {
namespace {

using testing::id;
using testing::tree;

TEST(ValueAsU32, WholeRangeOnlyAndNoFloats) {
  struct Case {
    std::string doc;
    std::optional<std::uint32_t> value;
    // Compared only when value is empty; accepted rows leave it blank.
    std::string refusal;
  };
  // 4294967295 is 2^32 - 1, the last number accepted. One more is an integer out of range,
  // "invalid value", while a number written with a point or an exponent is refused by type even
  // when it is whole: 7e0 is reported as `7.0`.
  const Case cases[] = {
      {"0", 0u, ""},
      {"4294967295", 4294967295u, ""},
      {"4294967296", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {"7.0", std::nullopt, "invalid type: floating point `7.0`, expected u32"},
      {"7.5", std::nullopt, "invalid type: floating point `7.5`, expected u32"},
      {"7e0", std::nullopt, "invalid type: floating point `7.0`, expected u32"},
      {"null", std::nullopt, "invalid type: null, expected u32"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected u32"},
      {R"("7")", std::nullopt, "invalid type: string \"7\", expected u32"},
  };
  for (const Case& c : cases) {
    auto r = value_as_u32(tree(c.doc));
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.doc;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.ok()) << c.doc;
      EXPECT_EQ(r.error().message, c.refusal);
    }
  }
}

// The flag may stand anywhere in the list but must match a whole argument exactly. Another case, a
// trailing space, an added value or a missing dash does not count as consent.
TEST(AcceptChargesArg, WholeArgumentOnly) {
  struct Case {
    std::vector<std::string> args;
    bool given;
  };
  const Case cases[] = {
      {{}, false},
      {{"--accept-charges"}, true},
      {{"kavrin", "--headless", "in", "--accept-charges", "--threads", "4"}, true},
      {{"--accept-charge"}, false},
      {{"--Accept-Charges"}, false},
      {{"--accept-charges=yes"}, false},
      {{"--accept-charges "}, false},
      {{"accept-charges"}, false},
  };
  for (const Case& c : cases) {
    // back() on an empty vector is undefined, so the row without arguments needs its own label.
    EXPECT_EQ(has_accept_charges_arg(c.args), c.given) << (c.args.empty() ? "(none)" : c.args.back());
  }
}

// An entry passes when its ref was requested, has not been seen before, maps to the same analysis
// in the run, and carries either no pack or a well-formed one. One entry that breaks a rule makes
// the whole call return true.
TEST(UnlistedClientRef, EachEntryAccountedForOnce) {
  const std::map<std::string, std::string> run = {{id("ref_", 1), id("anl_", 1)}, {id("ref_", 2), id("anl_", 2)}};
  const std::set<std::string> requested = {id("ref_", 1), id("ref_", 2)};
  // Takes the ref number first, although ResumedAnalysis starts with the analysis id.
  auto entry = [](std::uint64_t ref, std::uint64_t anl, std::optional<std::string> pack = std::nullopt) {
    return ResumedAnalysis{id("anl_", anl), id("ref_", ref), std::move(pack)};
  };
  struct Case {
    std::string name;
    std::vector<ResumedAnalysis> entries;
    std::set<std::string> requested;
    bool unlisted;
  };
  // OtherAnalysis pairs ref 1 with analysis 2 while the run holds analysis 1 for it. PackUpperCase
  // adds a character to the 25 zeros, so it is refused for the capital letter and not for its
  // length.
  const Case cases[] = {
      {"BothListed", {entry(1, 1, id("pak_", 1)), entry(2, 2)}, requested, false},
      {"NoEntries", {}, requested, false},
      {"NotRequested", {entry(1, 1), entry(3, 3)}, requested, true},
      {"NothingRequested", {entry(1, 1)}, {}, true},
      {"ResumedTwice", {entry(1, 1), entry(1, 1)}, requested, true},
      {"OtherAnalysis", {entry(1, 2)}, requested, true},
      {"NotInTheRun", {entry(3, 3)}, {id("ref_", 3)}, true},
      {"Pack25Characters", {entry(1, 1, "pak_" + std::string(25, '0'))}, requested, true},
      {"PackUpperCase", {entry(1, 1, "pak_" + std::string(25, '0') + "A")}, requested, true},
      {"PackOfAnotherPrefix", {entry(1, 1, id("ref_", 1))}, requested, true},
  };
  for (const Case& c : cases) {
    // Each row needs a fresh set, since the call adds to it; a shared one would turn ref 1 into a
    // repeat from the second use on.
    std::set<std::string> seen;
    EXPECT_EQ(find_unlisted_client_ref(c.entries, c.requested, seen, run), c.unlisted) << c.name;
  }
  // The seen set is filled as it goes.
  std::set<std::string> seen = {id("ref_", 2)};
  // Ref 2 appears once in this list but is already in the set, so it counts as a repeat. One set
  // carried through several calls catches repeats across them.
  EXPECT_TRUE(find_unlisted_client_ref(std::vector{entry(2, 2)}, requested, seen, run));
}

// The order of the input is kept, not sorted. Quotes and backslashes are escaped, while Thai text
// is written as it is.
TEST(StringsToJsonArray, TextsInOrder) {
  const std::vector<std::string> texts = {"gate-b", "gate-a", "ก\"\\"};
  EXPECT_EQ(testing::text(strings_to_json_array(texts)), R"(["gate-b","gate-a","ก\"\\"])");
  EXPECT_EQ(testing::text(strings_to_json_array({})), "[]");
}

}  // namespace
}  // namespace kavrin::protocol
