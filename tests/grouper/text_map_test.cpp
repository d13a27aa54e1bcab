// The grouper's text maps and sets: lookups, the unordered_map rules they
// keep (first insert wins, insert_or_assign replaces, at throws), stable
// entries, order-free equality, deep copies, and blocks taken inside a
// bulk-allocation scope that outlive it.
#include "grouper/text_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "grouper/grouper_tables.h"
#include "grouper/pack_section.h"

namespace kavrin::grouper {
namespace {

// Keys of every length from 0 to 40 bytes, some differing only in their
// last byte or in their length, one with an embedded NUL.
std::vector<std::string> awkward_keys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    std::string k(static_cast<std::size_t>(i % 41), 'A');
    for (std::size_t j = 0; j < k.size(); ++j) k[j] = static_cast<char>('0' + (i / 41 + j) % 10);
    k += std::to_string(i);
    keys.push_back(k);
  }
  keys.push_back("");
  keys.push_back(std::string("A\0B", 3));
  keys.push_back("A");
  keys.push_back("AB");
  return keys;
}

TEST(TextMap, FindsEveryInsertedKeyAndNoOther) {
  const std::vector<std::string> keys = awkward_keys(5000);
  TextMap<int> m;
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(m.emplace(keys[i], static_cast<int>(i)).second);
  ASSERT_EQ(m.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto it = m.find(keys[i]);
    ASSERT_NE(it, m.end()) << keys[i];
    EXPECT_EQ(it->first, keys[i]);
    EXPECT_EQ(it->second, static_cast<int>(i));
    EXPECT_EQ(m.at(keys[i]), static_cast<int>(i));
    // A caller that hashed the key already finds the same entry by it.
    EXPECT_EQ(m.find(keys[i], text_hash(keys[i])), it) << keys[i];
    EXPECT_EQ(&std::as_const(m).find(keys[i], text_hash(keys[i]))->second, &it->second) << keys[i];
  }
  for (const std::string& missing : {std::string("B"), std::string("ZZZZ"), std::string("A\0", 2),
                                     std::string("A\0C", 3), std::string(43, '0')})
  {
    EXPECT_FALSE(m.contains(missing)) << missing;
    EXPECT_EQ(m.find(missing, text_hash(missing)), m.end()) << missing;
  }
  EXPECT_EQ(m.count("AB"), 1u);
  EXPECT_EQ(m.count("ABC"), 0u);
  EXPECT_THROW(m.at("no such key"), std::out_of_range);
  const TextMap<int> empty;
  EXPECT_EQ(empty.find("A"), empty.end());
  EXPECT_EQ(empty.find("A", text_hash("A")), empty.end());
}

// Texts of every length up to 20 bytes equal only their own bytes: a text
// differing from another in any one byte (the first, the last, one in the
// middle of a word, a NUL), or only in its length, is another text.
TEST(SameText, EveryByteCounts) {
  for (std::size_t n = 0; n <= 20; ++n) {
    std::string a(n, 'c');
    for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i % 26);
    const std::string same = a;
    EXPECT_TRUE(same_text(a, same)) << n;
    EXPECT_FALSE(same_text(a, a + "x")) << n;
    EXPECT_FALSE(same_text(a + "x", a)) << n;
    for (std::size_t i = 0; i < n; ++i) {
      for (char c : {'\0', 'Z', static_cast<char>(a[i] ^ 0x80)}) {
        std::string b = a;
        b[i] = c;
        EXPECT_FALSE(same_text(a, b)) << n << " at " << i;
        EXPECT_FALSE(same_text(b, a)) << n << " at " << i;
      }
    }
  }
  // Views into longer buffers compare only their own bytes.
  const std::string buffer = "J189J180";
  EXPECT_TRUE(same_text(std::string_view(buffer).substr(0, 3), "J18"));
  EXPECT_FALSE(same_text(std::string_view(buffer).substr(0, 4), std::string_view(buffer).substr(4, 4)));
}

TEST(TextMap, KeepsTheFirstValueUnlessAssigned) {
  TextMap<std::string> m;
  EXPECT_TRUE(m.emplace("k", "first").second);
  EXPECT_FALSE(m.emplace("k", "second").second);
  EXPECT_FALSE(m.insert({"k", "third"}).second);
  EXPECT_FALSE(m.try_emplace("k", "fourth").second);
  EXPECT_EQ(m.at("k"), "first");
  EXPECT_FALSE(m.insert_or_assign("k", "assigned").second);
  EXPECT_EQ(m.at("k"), "assigned");
  EXPECT_TRUE(m.insert_or_assign(std::string("n"), "new").second);
  EXPECT_EQ(m["missing"], "");  // operator[] adds a default value
  EXPECT_EQ(m.size(), 3u);
  m["k"] += "!";
  EXPECT_EQ(m.at("k"), "assigned!");
}

TEST(TextMap, IteratesInInsertionOrderWithStableEntries) {
  TextMap<int> m;
  m.emplace("first", 1);
  const int* first = &m.at("first");
  const std::vector<std::string> keys = awkward_keys(3000);
  for (std::size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], static_cast<int>(i) + 2);
  EXPECT_EQ(first, &m.at("first"));  // adding entries moves none
  std::vector<std::string> seen;
  for (const auto& [key, value] : m) seen.push_back(key);
  ASSERT_EQ(seen.size(), keys.size() + 1);
  EXPECT_EQ(seen.front(), "first");
  EXPECT_TRUE(std::equal(keys.begin(), keys.end(), seen.begin() + 1));
  // An iterator from a lookup walks on from there.
  auto it = m.find(keys[2]);
  ++it;
  EXPECT_EQ(it->first, keys[3]);
}

TEST(TextMap, EqualityIgnoresOrderButNotValues) {
  TextMap<int> a{{"x", 1}, {"y", 2}, {"z", 3}};
  TextMap<int> b{{"z", 3}, {"x", 1}, {"y", 2}};
  EXPECT_EQ(a, b);
  b["y"] = 5;
  EXPECT_NE(a, b);
  b["y"] = 2;
  b["w"] = 0;
  EXPECT_NE(a, b);
  EXPECT_EQ((TextSet{"G01", "G02"}), (TextSet{"G02", "G01"}));
  EXPECT_NE((TextSet{"G01", "G02"}), (TextSet{"G01"}));
}

TEST(TextMap, CopiesAreDeepAndMovesLeaveNothing) {
  TextMap<TextSet> nested;
  nested["A170"].insert("G01");
  nested["A170"].insert("G02");
  TextMap<TextSet> copy = nested;
  copy["A170"].insert("G03");
  EXPECT_EQ(nested.at("A170").size(), 2u);
  EXPECT_EQ(copy.at("A170").size(), 3u);
  TextMap<TextSet> moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from map is empty
  EXPECT_EQ(moved.at("A170").size(), 3u);
  copy = moved;
  EXPECT_EQ(copy, moved);
  copy.clear();
  EXPECT_TRUE(copy.empty());
  EXPECT_FALSE(copy.contains("A170"));
  copy["B"].insert("x");
  EXPECT_EQ(copy.size(), 1u);
}

TEST(TextSet, InsertsOnceAndFindsByView) {
  std::vector<std::string> codes{"b", "a", "b", "c"};
  TextSet t(codes.begin(), codes.end());
  EXPECT_EQ(t.size(), 3u);
  EXPECT_FALSE(t.insert(std::string("a")).second);
  EXPECT_TRUE(t.insert(std::string_view("d")).second);
  EXPECT_TRUE(t.contains(std::string_view("d")));
  EXPECT_EQ(*t.find("c"), "c");
  EXPECT_EQ(t.find("e"), t.end());
  std::vector<std::string> in_order(t.begin(), t.end());
  EXPECT_EQ(in_order, (std::vector<std::string>{"b", "a", "c", "d"}));
}

// Blocks cut inside a scope belong to regions that live as long as any of
// their blocks: the maps, cells and arrays made in a scope stay usable after it,
// may be copied, grown and freed there or on another thread (the
// sanitizers check that nothing is used after its region is gone).
TEST(BulkAllocationScope, MapsAndCellsMadeInAScopeOutliveIt) {
  const std::vector<std::string> keys = awkward_keys(20000);
  TextMap<std::string> map;
  TextSet set;
  TextCells cells;
  TableArray<std::uint64_t> array;
  {
    BulkAllocationScope scope;
    map.reserve(keys.size());
    for (const std::string& k : keys) map.emplace(k, k + "=v");
    for (const std::string& k : keys) set.insert(k);
    for (const std::string& k : keys) cells.push_back(k);
    // Grown inside the scope, so that it moves from block to block.
    for (std::uint64_t i = 0; i < 300000; ++i) array.push_back(i * 3);
    // A temporary map freed inside the scope.
    TextMap<int> scratch;
    for (int i = 0; i < 1000; ++i) scratch.emplace(std::to_string(i), i);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(map.at(keys[i]), keys[i] + "=v");
    ASSERT_TRUE(set.contains(keys[i]));
    ASSERT_EQ(cells[i], keys[i]);
  }
  for (std::uint64_t i = 0; i < array.size(); ++i) ASSERT_EQ(array[i], i * 3);
  // Grown and copied outside the scope.
  map.emplace("after", "scope");
  cells.push_back("after");
  const TextMap<std::string> copy = map;
  const TextCells cells_copy = cells;
  EXPECT_EQ(copy, map);
  EXPECT_EQ(cells_copy, cells);
  array.push_back(7);
  const TableArray<std::uint64_t> array_copy = array;
  EXPECT_EQ(array_copy, array);
  // Freed on another thread.
  std::thread([m = std::move(map), s = std::move(set), a = std::move(array)]() mutable {
    EXPECT_EQ(m.at("after"), "scope");
    EXPECT_EQ(a.back(), 7u);
    m.clear();
    s.clear();
    a = {};
  }).join();
  EXPECT_EQ(cells.to_vector().back(), "after");
}

// The ICD-10 and procedure rows are read from the first lines of their
// entries; that holds only while every entry starts on a cache line, in
// every block a growing map takes, inside a bulk-allocation scope or not,
// and in copies.
TEST(TextMap, EntriesOfWholeCacheLinesStartOnALine) {
  auto line_offset = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64; };
  const std::vector<std::string> keys = awkward_keys(3000);
  auto fill = [&](TextMap<Icd10Row>& icd, TextMap<ProcRow>& proc) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      Icd10Row row;
      row.agemax = static_cast<std::int64_t>(i);
      row.code = keys[i];
      icd.emplace(keys[i], row);
      ProcRow p;
      p.procgr = static_cast<std::int64_t>(i);
      proc.emplace(keys[i], p);
    }
  };
  auto check = [&](const TextMap<Icd10Row>& icd, const TextMap<ProcRow>& proc) {
    ASSERT_EQ(icd.size(), keys.size());
    ASSERT_EQ(proc.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto a = icd.find(keys[i]);
      auto b = proc.find(keys[i]);
      ASSERT_EQ(line_offset(&*a), 0u) << keys[i];
      ASSERT_EQ(line_offset(&*b), 0u) << keys[i];
      ASSERT_EQ(a->second.agemax, static_cast<std::int64_t>(i));
      ASSERT_EQ(a->second.code, keys[i]);
      ASSERT_EQ(b->second.procgr, static_cast<std::int64_t>(i));
    }
  };
  TextMap<Icd10Row> heap_icd;
  TextMap<ProcRow> heap_proc;
  fill(heap_icd, heap_proc);
  check(heap_icd, heap_proc);
  TextMap<Icd10Row> scoped_icd;
  TextMap<ProcRow> scoped_proc;
  {
    BulkAllocationScope scope;
    fill(scoped_icd, scoped_proc);
  }
  check(scoped_icd, scoped_proc);
  const TextMap<Icd10Row> icd_copy = scoped_icd;
  const TextMap<ProcRow> proc_copy = heap_proc;
  check(icd_copy, proc_copy);
}

TEST(TextCells, KeepEveryCellAsTheColumnGrows) {
  for (bool in_scope : {false, true}) {
    std::optional<BulkAllocationScope> scope;
    if (in_scope) scope.emplace();
    TextCells cells;
    std::vector<std::string> expected;
    for (int i = 0; i < 50000; ++i) {
      std::string text(static_cast<std::size_t>(i % 70), static_cast<char>('a' + i % 26));
      if (i % 7 == 0) {
        // Written in place, then replaced.
        char* at = cells.append_raw(3);
        at[0] = 'x', at[1] = 'y', at[2] = 'z';
        cells.replace_last(text);
      } else {
        cells.push_back(text);
      }
      expected.push_back(text);
    }
    EXPECT_EQ(cells.to_vector(), expected) << in_scope;
    TextCells moved = std::move(cells);
    EXPECT_EQ(moved.size(), expected.size());
    EXPECT_EQ(moved[49999], expected[49999]);
  }
}

}  // namespace
}  // namespace kavrin::grouper
