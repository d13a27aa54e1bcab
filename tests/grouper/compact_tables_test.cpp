/*
 * Checks the tables that are stored as sorted arrays of composite keys, together with the string
 * pools that number the parts of those keys. A lookup turns each text into its pool number,
 * combines the numbers into one key and searches the array, through a key directory where one was
 * built for it. The tests write their keys as arithmetic on pool positions, so a change to a
 * pool's order or size changes what a key means. Further tests cover the consistency checks made
 * while loading, and compare bisection with a plain walk and the directory with bisection.
 */
#include "grouper/compact_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <tuple>

#include "grouper/build_tables.h"
#include "grouper/grouper_tables.h"
#include "grouper/pack_testutil.h"

namespace kavrin::grouper {
namespace {

using testing::pool_bytes;
using U64 = TableArray<std::uint64_t>;
using U32 = TableArray<std::uint32_t>;

// Goes through the full build_tables, so the consistency checks and the building of the
// directories run as they do for a whole pack.
Result<GrouperTables, PackError> build_compact(std::vector<std::pair<std::string, PackSection>> list) {
  SectionMap m;
  for (auto& [name, section] : list) m.insert_or_assign(name, std::move(section));
  return build_tables(std::move(m));
}

GrouperTables build_compact_ok(std::vector<std::pair<std::string, PackSection>> list) {
  auto r = build_compact(std::move(list));
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? std::move(*r) : GrouperTables{};
}

// A pool of `n` entries named c0, c1, ...
PackBytes numbered_pool(const std::string& prefix, int n) {
  PackBytes out;
  for (int i = 0; i < n; ++i) {
    // The NUL goes between entries and not after the last, because a trailing one would add an
    // empty entry and change the pool's size, which is a factor in the keys. Three entries give
    // c0, NUL, c1, NUL, c2.
    if (i) out.push_back(0);
    std::string e = prefix + std::to_string(i);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// Each NUL separates two entries, so "A", NUL, "B", NUL gives three, the last one empty. A section
// of no bytes gives no entries at all, not one empty text.
TEST(StringPool, SplitsAtEveryNul) {
  GrouperTables t = build_compact_ok({{"pool:code", PackBytes{'A', 0, 'B', 0}},
                              {"pool:dc", PackBytes{}},
                              {"pool:mdc", PackBytes{'X', 0, 0, 'X'}},
                              {"pool:pdc", PackBytes{'a', 0xFF, 'b'}}});
  EXPECT_EQ(t.pool_code.entries, (std::vector<std::string>{"A", "B", ""}));
  EXPECT_EQ(t.pool_code.find(""), 2u);
  EXPECT_TRUE(t.pool_dc.entries.empty());
  // A repeated text indexes to its last number.
  EXPECT_EQ(t.pool_mdc.entries, (std::vector<std::string>{"X", "", "X"}));
  EXPECT_EQ(t.pool_mdc.find("X"), 2u);
  // The byte 0xFF is not valid UTF-8 and becomes the replacement character, EF BF BD. The literal
  // is split because the "b" would otherwise be read as part of the hex escape.
  EXPECT_EQ(t.pool_pdc.entries, (std::vector<std::string>{"a\xEF\xBF\xBD" "b"}));
}

// The key is the DC's number times the number of codes, plus the code's number: d2 and c17 give 2
// * 1000 + 17 = 2017. An absent key gives 0, and so does a text that its pool does not hold, such
// as d9 or zz.
TEST(CompactTables, DclWeight) {
  GrouperTables t = build_compact_ok({{"pool:code", numbered_pool("c", 1000)},
                              {"pool:dc", numbered_pool("d", 3)},
                              {"dcl_f1.keys", U64{2 * 1000 + 17}},
                              {"dcl_f1.vals", U32{5}}});
  EXPECT_EQ(dcl_weight(t, "d2", "c17"), 5);
  EXPECT_EQ(dcl_weight(t, "d1", "c17"), 0);
  EXPECT_EQ(dcl_weight(t, "d2", "c18"), 0);
  EXPECT_EQ(dcl_weight(t, "d9", "c17"), 0);
  EXPECT_EQ(dcl_weight(t, "d2", "zz"), 0);
}

TEST(CompactTables, SurgicalEntries) {
  // Nmdc 2, Npdc 3 (with the empty text), Nproc 2.
  auto pools = [] {
    // A lambda, so that the second half of the test starts from fresh pools without the sections
    // added below.
    return std::vector<std::pair<std::string, PackSection>>{
        {"pool:dc", numbered_pool("d", 200)},
        {"pool:mdc", pool_bytes({"06", "15"})},
        {"pool:pdc", pool_bytes({"", "6A", "6B"})},
        {"pool:proc", pool_bytes({"4701", "5300"})}};
  };
  auto list = pools();
  // The key is (mdc * 3 + pdc) * 2 + proc. 06, 6A, 4701 have the numbers 0, 1, 0 and give 2; 15,
  // the empty text, 5300 have 1, 0, 1 and give 7. The female key below is 5.
  list.push_back({"dc_surg.keys", U64{(0 * 3 + 1) * 2 + 0, (1 * 3 + 0) * 2 + 1}});
  // A value holds the DC's pool number times ten plus a digit: 1234 is d123 with digit 4, and 57
  // is d5 with digit 7.
  list.push_back({"dc_surg.vals", U32{1234, 57}});
  list.push_back({"dc_surg_f.keys", U64{(0 * 3 + 2) * 2 + 1}});
  list.push_back({"dc_surg_f.vals", U32{11}});
  GrouperTables t = build_compact_ok(list);
  EXPECT_EQ(dc_surg_entry(t, "06", "6A", "4701", false), (DcEntry{"d123", 4}));
  EXPECT_EQ(dc_surg_entry(t, "15", "", "5300", false), (DcEntry{"d5", 7}));
  // The flag selects one table and there is no falling back: this key exists in the general table
  // only, so a woman's lookup finds nothing.
  EXPECT_EQ(dc_surg_entry(t, "06", "6A", "4701", true), std::nullopt);
  EXPECT_EQ(dc_surg_entry(t, "06", "6B", "5300", true), (DcEntry{"d1", 1}));
  EXPECT_EQ(dc_surg_entry(t, "06", "6B", "5300", false), std::nullopt);
  EXPECT_EQ(dc_surg_entry(t, "07", "6A", "4701", false), std::nullopt);
  // One key serves both tables; a part the pools lack gives none.
  const auto key = dc_surg_key(t, "06", "6B", "5300");
  ASSERT_EQ(key, std::optional<std::uint64_t>((0 * 3 + 2) * 2 + 1));
  EXPECT_EQ(dc_surg_entry_at(t, *key, true), (DcEntry{"d1", 1}));
  EXPECT_EQ(dc_surg_entry_at(t, *key, false), std::nullopt);
  // Each tuple has exactly one part that is not in its pool, so each of the three pool lookups is
  // seen to refuse a key.
  for (auto [mdc, pdc, proc] : {std::tuple{"07", "6A", "4701"}, std::tuple{"06", "6C", "4701"},
                                std::tuple{"06", "6A", "4702"}})
    EXPECT_EQ(dc_surg_key(t, mdc, pdc, proc), std::nullopt) << mdc << " " << pdc << " " << proc;
  // Keys stored as a 32-bit array give an empty table.
  auto wrong_kind = pools();
  // The value 2 is the very key of the lookup below. Were the narrow array accepted, the lookup
  // would succeed, so the miss comes from the kind alone.
  wrong_kind.push_back({"dc_surg.keys", U32{2}});
  wrong_kind.push_back({"dc_surg.vals", U32{1234}});
  EXPECT_EQ(dc_surg_entry(build_compact_ok(wrong_kind), "06", "6A", "4701", false), std::nullopt);
}

// The four keys work out as 57, 200, 399 and 400. The last one stands for code number 2, which a
// pool of two codes does not have; it is there to be hit by mistake if an age spills over into the
// next code.
TEST(CompactTables, AgeEntriesStopAtTheRadix) {
  // Ncode 2, radix 100, Nsex 2: key (code * 100 + age) * 2 + sex.
  GrouperTables t = build_compact_ok({{"pool:code", pool_bytes({"A090", "A510"})},
                              {"pool:dc", numbered_pool("d", 10)},
                              {"pool:sex", pool_bytes({"F", "M"})},
                              {"meta", U64{100}},
                              {"dc_age.keys", U64{(0 * 100 + 28) * 2 + 1, (1 * 100 + 0) * 2 + 0,
                                                  ((1 * 100 + 99) * 2 + 1), (2 * 100 + 0) * 2 + 0}},
                              {"dc_age.vals", U32{30, 41, 52, 63}}});
  EXPECT_EQ(t.age_radix, 100u);
  EXPECT_EQ(dc_age_entry(t, "A090", 28, "M"), (DcEntry{"d3", 0}));
  EXPECT_EQ(dc_age_entry(t, "A090", 28, "F"), std::nullopt);
  EXPECT_EQ(dc_age_entry(t, "A510", 0, "F"), (DcEntry{"d4", 1}));
  EXPECT_EQ(dc_age_entry(t, "A510", 99, "M"), (DcEntry{"d5", 2}));
  // Age 100 of A510 (sex F) would compute the key (1*100+100)*2+0 = 400,
  // which is present (as code 2, age 0): the radix check must refuse it.
  EXPECT_EQ(dc_age_entry(t, "A510", 100, "F"), std::nullopt);
  // A negative age would reach down into the keys of the code before it, so it is refused as well.
  EXPECT_EQ(dc_age_entry(t, "A510", -1, "F"), std::nullopt);
  EXPECT_EQ(dc_age_entry(t, "A510", 0, "X"), std::nullopt);
}

// The key is the first code's number times 3 plus the second's, so A with B is 1 while B with A
// would be 3. Exclusion thus works one way unless both keys are listed, and a code may exclude
// itself: C with C is 8.
TEST(CompactTables, ExcludedPairsAreOrdered) {
  GrouperTables t = build_compact_ok({{"pool:code", pool_bytes({"A", "B", "C"})},
                              {"excl.keys", U64{0 * 3 + 1, 2 * 3 + 2}}});
  EXPECT_TRUE(is_excluded_pair(t, "A", "B"));
  EXPECT_FALSE(is_excluded_pair(t, "B", "A"));
  EXPECT_TRUE(is_excluded_pair(t, "C", "C"));
  EXPECT_FALSE(is_excluded_pair(t, "A", "Z"));
}

// Each cell owns the positions from start up to, but not including, end in dcl.ids, and credits
// runs parallel to the ids. 0150 with J189 covers positions 0 to 2, which hold A, C and D with
// credits 10, 20 and 30. 0450 covers positions 3 and 4, which hold B and C. The ids need to ascend
// only within a cell, so 3 may be followed by 1.
TEST(CompactTables, CellCredits) {
  PackTable cells;
  cells.rows = 3;
  cells.columns = {testing::text_column("dc", {"0150", "0150", "0450"}),
                   testing::text_column("dclmain", {"J189", "E119", "J189"}),
                   testing::int_column("start", {0, 3, 3}), testing::int_column("end", {3, 3, 5})};
  GrouperTables t = build_compact_ok({{"pool:code", pool_bytes({"A", "B", "C", "D"})},
                              {"dcl.ids", U32{0, 2, 3, 1, 2}},
                              {"dcl.credits", U32{10, 20, 30, 40, 50}},
                              {"dcl.cells", cells}});
  EXPECT_EQ(dcl_cell_credit(t, "0150", "J189", "C"), 20);
  EXPECT_EQ(dcl_cell_credit(t, "0150", "J189", "D"), 30);
  EXPECT_EQ(dcl_cell_credit(t, "0150", "J189", "B"), 0);
  EXPECT_EQ(dcl_cell_credit(t, "0150", "E119", "A"), 0);  // empty range
  // The credit sits at the code's position within the whole list.
  EXPECT_EQ(dcl_cell_credit(t, "0450", "J189", "B"), 40);
  // C is listed in two cells and has a credit of its own in each: 20 under 0150 and 50 here.
  EXPECT_EQ(dcl_cell_credit(t, "0450", "J189", "C"), 50);
  EXPECT_EQ(dcl_cell_credit(t, "0450", "J189", "D"), 0);
  EXPECT_EQ(dcl_cell_credit(t, "0999", "J189", "A"), 0);
}

// Lookups rely on ascending keys, on values that match the keys in number and on ranges within
// their arrays, so a pack that breaks one of these must fail as a whole when it is loaded.
TEST(CompactTables, InconsistentCompactDataIsRefused) {
  // The range 1 to 5 starts inside the two ids of its case but ends beyond them. The two copies
  // below change start and end by column position.
  PackTable bad_range;
  bad_range.rows = 1;
  bad_range.columns = {testing::text_column("dc", {"x"}), testing::text_column("dclmain", {"y"}),
                       testing::int_column("start", {1}), testing::int_column("end", {5})};
  // Both ends, 2 and 1, lie within the two ids, so a check of the bounds alone would let this one
  // pass.
  PackTable reversed_range = bad_range;
  reversed_range.columns[2] = testing::int_column("start", {2});
  reversed_range.columns[3] = testing::int_column("end", {1});
  PackTable unsorted_range = bad_range;
  unsorted_range.columns[2] = testing::int_column("start", {0});
  unsorted_range.columns[3] = testing::int_column("end", {2});
  // Some cases turn on numbers. The value 20 means DC number 2, while a pool of two has only 0 and
  // 1. 0xFFFFFFFF counts as negative and is refused with the same message. In the last case two
  // codes times a radix of 2 to the 63rd is 2 to the 64th, one more than 64 bits can hold.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, PackSection>> sections;
    std::string message;
  } cases[] = {
      {"unsorted keys", {{"dcl_f1.keys", U64{5, 3}}, {"dcl_f1.vals", U32{1, 1}}},
       "pack data is inconsistent: dcl_f1 keys are not ascending"},
      {"values short", {{"dc_surg_f.keys", U64{1, 2}}, {"dc_surg_f.vals", U32{1}}},
       "pack data is inconsistent: dc_surg_f has fewer values than keys"},
      {"DC outside the pool",
       {{"pool:dc", pool_bytes({"a", "b"})}, {"dc_age.keys", U64{1}}, {"dc_age.vals", U32{20}}},
       "pack data is inconsistent: dc_age names a DC outside pool:dc"},
      {"negative value",
       {{"pool:dc", pool_bytes({"a"})}, {"dc_surg.keys", U64{1}}, {"dc_surg.vals", U32{0xFFFFFFFF}}},
       "pack data is inconsistent: dc_surg names a DC outside pool:dc"},
      {"unsorted exclusions", {{"excl.keys", U64{2, 1}}},
       "pack data is inconsistent: excl keys are not ascending"},
      {"range past ids", {{"dcl.ids", U32{1, 2}}, {"dcl.credits", U32{1, 2}}, {"dcl.cells", bad_range}},
       "pack data is inconsistent: a dcl cell range lies outside dcl ids"},
      {"reversed range", {{"dcl.ids", U32{1, 2}}, {"dcl.credits", U32{1, 2}}, {"dcl.cells", reversed_range}},
       "pack data is inconsistent: a dcl cell range lies outside dcl ids"},
      {"unsorted range", {{"dcl.ids", U32{2, 1}}, {"dcl.credits", U32{1, 2}}, {"dcl.cells", unsorted_range}},
       "pack data is inconsistent: a dcl cell range is not ascending"},
      {"credits short", {{"dcl.ids", U32{1, 2}}, {"dcl.credits", U32{1}}},
       "pack data is inconsistent: dcl credits are fewer than dcl ids"},
      {"radix overflow", {{"pool:code", pool_bytes({"a", "b"})}, {"meta", U64{1ull << 63}}},
       "pack data is inconsistent: composite keys do not fit in 64 bits"},
  };
  for (auto& c : cases) {
    auto r = build_compact(c.sections);
    // The test must stop if the build succeeds, as there is then no error to read on the next
    // line.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

// Rows made by hand record no pool number and leave the lookups to the pool;
// a row that records the code as absent from the pool finds nothing.
TEST(CompactTables, RowPoolNumbersAndHandMadeRows) {
  // The tables hold A090 at age 28 for M, and the exclusion of A510 by A090 under key 1. Both
  // lookups start from A090, so both depend on how its number is found.
  GrouperTables t = build_compact_ok({{"pool:code", pool_bytes({"A090", "A510"})},
                              {"pool:dc", numbered_pool("d", 10)},
                              {"pool:sex", pool_bytes({"F", "M"})},
                              {"meta", U64{100}},
                              {"dc_age.keys", U64{(0 * 100 + 28) * 2 + 1}},
                              {"dc_age.vals", U32{30}},
                              {"excl.keys", U64{0 * 2 + 1}}});
  Icd10Row row;
  row.code = "A090";
  t.icd10_rows.insert_or_assign("A090", row);
  EXPECT_EQ(dc_age_entry(t, "A090", 28, "M"), (DcEntry{"d3", 0}));
  EXPECT_TRUE(is_excluded_pair(t, "A090", "A510"));
  // The pool still lists A090 and the keys are unchanged. That both lookups now fail shows that
  // the number recorded in the row goes before the pool.
  row.pool_number = kPoolNumberAbsent;
  t.icd10_rows.insert_or_assign("A090", row);
  EXPECT_EQ(dc_age_entry(t, "A090", 28, "M"), std::nullopt);
  EXPECT_FALSE(is_excluded_pair(t, "A090", "A510"));
}

// The last position holding `key`, found by walking the whole array.
template <class T>
std::optional<std::size_t> last_position(const std::vector<T>& keys, T key) {
  // A match does not end the walk, so the last of several equal keys is kept, the same rule that
  // bisect has to follow.
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) found = i;
  return found;
}

// Bisection finds the last of repeated keys and nothing for keys between,
// below or above the array's, at every array length (odd and even halves)
// and at the ends of the value range.
TEST(Bisect, FindsTheLastEqualKey) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::vector<std::uint64_t>> arrays = {
      {}, {7}, {0, 0}, {kMax}, {1, 3, 3, 3, 9}, {0, 1, kMax - 1, kMax, kMax}};
  std::vector<std::uint64_t> grown;
  // Each key k is added 1 + k % 3 times and the next lies 1 to 4 higher, so runs and gaps vary.
  // The array is copied after every key: 2 and 5 come three times each and 7 twice, which gives
  // lengths 3, 6 and 8 to begin with.
  for (std::uint64_t k = 2; grown.size() < 70; k += 1 + k % 4) {
    for (std::uint64_t r = 0; r <= k % 3; ++r) grown.push_back(k);
    arrays.push_back(grown);
  }
  for (const auto& keys : arrays) {
    std::vector<std::uint64_t> probes = {0, 1, kMax};
    // Each key is probed together with its neighbours. For 0 and for the largest value the
    // neighbour wraps round to the other end, which is well defined for unsigned numbers and makes
    // one more useful probe.
    for (std::uint64_t k : keys)
      for (std::uint64_t p : {k - 1, k, k + 1}) probes.push_back(p);
    std::vector<std::int32_t> narrow;
    // The same keys as signed 32-bit numbers from -500 to 499, to test a second key type with
    // negative values. The remainder can break the ascending order, so the array is sorted again
    // before it is searched.
    for (std::uint64_t k : keys) narrow.push_back(static_cast<std::int32_t>(k % 1000) - 500);
    std::sort(narrow.begin(), narrow.end());
    for (std::uint64_t p : probes) {
      ASSERT_EQ(bisect(keys, p), last_position(keys, p)) << p << " among " << keys.size();
      auto q = static_cast<std::int32_t>(p % 1000) - 500;
      ASSERT_EQ(bisect(narrow, q), last_position(narrow, q)) << q << " among " << narrow.size();
    }
  }
}

// A directory gives exactly what bisecting the whole array gives: repeated
// keys (the last of them), gaps, keys far apart, keys above the last and
// below the first.
TEST(KeyDirectory, FindsWhatBisectionFinds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> many;
  // Key k is stored 1 + k % 3 times, and one divisible by 5 is followed by a jump of over 100000:
  // 465 is followed by 100498. Clusters and wide gaps are what a directory that divides up the key
  // range must cope with.
  for (std::uint64_t k = 3; many.size() < 5000; k += (k % 7) * 11 + (k % 5 == 0 ? 100000 : 0))
    for (std::uint64_t r = 0; r <= k % 3; ++r) many.push_back(k);
  const std::vector<std::vector<std::uint64_t>> arrays = {
      {}, {5}, {0}, {kMax}, {1, 3, 3, 3, 9}, {0, 1ull << 40, (1ull << 40) + 1, kMax - 1, kMax}, many};
  for (const auto& keys : arrays) {
    KeyDirectory directory;
    directory.build(keys);
    std::vector<std::uint64_t> probes = {0, 1, 2, kMax, kMax - 1};
    for (std::uint64_t k : keys)
      for (std::uint64_t p : {k - 1, k, k + 1}) probes.push_back(p);
    // bisect serves as the reference here, having been checked against a plain walk in the test
    // above. The array is passed to find again, as the directory answers for the array it is
    // given.
    for (std::uint64_t p : probes)
      ASSERT_EQ(directory.find(keys, p), bisect(keys, p)) << p << " among " << keys.size();
  }
}

// A directory answers only for the array it was built from: a copy, or the
// same array grown, is bisected whole.
TEST(KeyDirectory, AnotherArrayIsBisected) {
  U64 keys{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
  KeyDirectory directory;
  directory.build(keys);
  EXPECT_TRUE(directory.built_for(keys));
  // The contents are equal but the storage is another, and that is enough for built_for to say no.
  // find must still give position 3 for key 40.
  const std::vector<std::uint64_t> copy(keys.begin(), keys.end());
  EXPECT_FALSE(directory.built_for(copy));
  EXPECT_EQ(directory.find(copy, 40), std::optional<std::size_t>(3));
  keys.reserve(64);
  // The new key sits at position 16, past the sixteen keys that the directory was built from. An
  // answer that still relied on the directory could miss it.
  keys.push_back(1000);
  EXPECT_FALSE(directory.built_for(keys));
  EXPECT_EQ(directory.find(keys, 1000), std::optional<std::size_t>(16));
  EXPECT_EQ(directory.find(keys, 999), std::nullopt);
}

// The loaded tables' keyed lookups go through their directories.
TEST(KeyDirectory, BuiltForEveryKeyedTable) {
  GrouperTables t = build_compact_ok({{"pool:code", pool_bytes({"A090", "A510"})},
                              {"pool:dc", numbered_pool("d", 10)},
                              {"pool:sex", pool_bytes({"F", "M"})},
                              {"meta", U64{100}},
                              {"dc_age.keys", U64{(0 * 100 + 28) * 2 + 1, (1 * 100 + 3) * 2 + 0}},
                              {"dc_age.vals", U32{30, 41}},
                              {"excl.keys", U64{0 * 2 + 1}}});
  // The tables have been moved out of the build result by now, so this also checks that directory
  // and array still belong together after a move.
  EXPECT_TRUE(t.dc_age.directory.built_for(t.dc_age.keys));
  EXPECT_TRUE(t.excl_directory.built_for(t.excl_keys));
  EXPECT_EQ(dc_age_entry(t, "A510", 3, "F"), (DcEntry{"d4", 1}));
  EXPECT_EQ(dc_age_entry(t, "A510", 4, "F"), std::nullopt);
  EXPECT_TRUE(is_excluded_pair(t, "A090", "A510"));
  EXPECT_FALSE(is_excluded_pair(t, "A510", "A090"));
}

// Every diagnosis and procedure row of the real tables records its code's
// pool number, or that the pool lacks the code.
class RealTableRows : public testing::NeedsRealTables<::testing::Test> {};

TEST_F(RealTableRows, RecordTheirPoolNumbers) {
  const GrouperTables& t = *testing::real_tables();
  // Works the number out afresh from the pool, with the marker for an absent code where the pool
  // has none. Rows are allowed to lack a number, but must then say so.
  auto expected = [](const StringPool& pool, std::string_view code) {
    auto n = pool.find(code);
    return n ? static_cast<std::uint32_t>(*n) : kPoolNumberAbsent;
  };
  std::size_t numbered = 0;
  // The female rows are stored apart from the general ones, so they carry numbers of their own
  // that have to be checked as well.
  for (const auto* rows : {&t.icd10_rows, &t.icd10_rows_female}) {
    for (const auto& [code, row] : *rows) {
      ASSERT_EQ(row.pool_number, expected(t.pool_code, code)) << code;
      numbered += row.pool_number != kPoolNumberAbsent;
    }
  }
  for (const auto& [code, row] : t.proc_rows) {
    ASSERT_EQ(row.pool_number, expected(t.pool_proc, code)) << code;
    numbered += row.pool_number != kPoolNumberAbsent;
  }
  // If each row were marked absent because the pools were empty, the comparisons above would still
  // pass. At least one real number rules that out.
  EXPECT_GT(numbered, 0u);
}

}  // namespace
}  // namespace kavrin::grouper
