// The built-in tables of the special DC rules are constants of the program:
// a slip in one code changes groupings silently. Their sizes and contents
// are frozen here (FNV-1a 64 of the entries joined by line feeds, taken
// from an independent reading of the rules, not from this code), so that no
// edit changes a table unnoticed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "grouper/internal/rule_tables.h"

namespace kavrin::grouper {
namespace {

// Hashes the entries in order, with a line feed between them, so a changed, moved or resplit entry
// alters the result. An empty list gives the starting value. The unsigned multiplication wraps
// modulo 2^64, as FNV-1a requires.
std::uint64_t fnv1a(const std::vector<std::string>& entries) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  bool first = true;
  for (const auto& e : entries) {
    // The separator goes before every entry but the first, so none trails at the end. Without it
    // {"ab", "c"} and {"a", "bc"} would hash alike.
    if (!first) h = (h ^ '\n') * 0x100000001b3ull;
    first = false;
    // Reading the bytes as unsigned char keeps values from 0x80 up from being sign-extended, which
    // would make the hash depend on the platform's char.
    for (unsigned char c : e) h = (h ^ c) * 0x100000001b3ull;
  }
  return h;
}

// The count is kept beside the checksum so that a failure shows at once whether entries were added
// or lost, or only altered.
struct Frozen {
  const char* name;
  std::size_t count;
  std::uint64_t checksum;
};

// Rows are matched by name, so their order is free. An intended change to a table needs its new
// count and checksum here, and a new table needs a row of its own. The two short stay tables share
// one checksum because their contents are the same.
constexpr Frozen kFrozen[] = {
    {"transfer_dcs", 12, 0xed813656cf8815f4ull},
    {"fallback_dcs", 16, 0xf9cbf2812070686dull},
    {"surgical_dc_ranks", 152, 0xd534c8bb704262e3ull},
    {"mdc09_procedure_ranks", 193, 0x2186371b26975833ull},
    {"listed_procedures_a", 210, 0x84a1b77c296b4197ull},
    {"complication_codes", 151, 0xa87142d90a529fe5ull},
    {"excluded_dcs", 22, 0xc25e79a24e7f83d4ull},
    {"unrelated_or_dcs", 4, 0xa10fc71854222296ull},
    {"age_table", 4, 0x09862905b2c8e94eull},
    {"short_stay_limits", 2, 0x1bf324d90c1c2f7bull},
    {"no_unrelated_or_mdcs", 4, 0x8787200e0f67cb2full},
    {"no_unrelated_or_pdcs", 7, 0x51f75731dabf14a7ull},
    {"C1", 11, 0x6fdb4e64ce8e8e4dull},
    {"C2", 11, 0xc0fb1513d410a917ull},
    {"V1", 2, 0xa28ac934943414a3ull},
    {"V2", 2, 0xc8fa0c59fb08f524ull},
    {"V3", 6, 0x4d0dcd2912ba9478ull},
    {"R1", 26, 0xeaacbe9c728d4117ull},
    {"N1", 24, 0x85f46c68fcb886d3ull},
    {"F1", 6, 0x7c9eb56d4499d4b3ull},
    {"F2", 2, 0xd2a3ad2c89b72037ull},
    {"F3", 11, 0x4e8ecc7b4e025a12ull},
    {"F4", 2, 0x3912f4a5aab67d78ull},
    {"F5", 32, 0x541f6f28277fe00dull},
    {"R2", 72, 0x8fea4788fcd29813ull},
    {"G1", 61, 0x9ce2636c2adb1408ull},
    {"mdc11_ranks", 15, 0x7358a7310766ab4dull},
    {"mdc11_upgrade_1101", 1, 0xb86653cfb7d22cf6ull},
    {"mdc11_upgrade_1102", 1, 0xb0ffb8cfb3fc84b4ull},
    {"mdc11_upgrade_1104", 73, 0x738c864f26c366e8ull},
    {"mdc11_upgrade_1105", 2, 0x325f6247271e7d53ull},
    {"mdc11_upgrade_1106", 38, 0x756b82b696750c57ull},
    {"mdc11_upgrade_1107", 6, 0x665c4f6942f1b11full},
    {"mdc11_upgrade_1108", 12, 0x5a6ca374da37500cull},
    {"mdc11_upgrade_1109", 13, 0xf2fc21af903ff800ull},
    {"mdc11_upgrade_1110", 1, 0xc12074cfbcc805e6ull},
    {"mdc11_upgrade_1111", 5, 0xb58496e15d34e4dfull},
    {"mdc11_upgrade_1115", 1, 0x8527b4350ff3d703ull},
    {"mdc11_upgrade_1117", 3, 0x7f8718231a815cb8ull},
    {"mdc11_upgrade_1118", 20, 0x975641d11c0f1f62ull},
    {"E1", 15, 0xa21ad337900d62b4ull},
    {"E2", 34, 0x4fe36798c757c0e5ull},
    {"E3", 11, 0x696ad472b5f56867ull},
    {"K1", 12, 0x1e10f8b5cb244eb7ull},
    {"J1", 10, 0x4cb49df652340597ull},
    {"J2", 7, 0xa624129cea492c1aull},
    {"G2", 17, 0xc10d1ce02233375bull},
    {"S1", 22, 0xdf5207d4b14cdd04ull},
    {"B1", 8, 0x6bf43830bba19c89ull},
    {"B2", 5, 0x9a0a21012e862e5cull},
    {"B3", 7, 0xd8b25792899a7b67ull},
    {"burn_dcs", 8, 0xcc59402c672972deull},
    {"A1", 3, 0x425c32f531df1fdeull},
    {"A2", 11, 0x1cddadb16724725aull},
    {"A3", 65, 0xbca0edbffc4311a7ull},
    {"A4", 145, 0x8cc35983ff3b6365ull},
    {"A5", 53, 0x60ce6d80770f7d7full},
    {"A6", 12, 0xf5c099fc4ba2adaaull},
    {"A7", 6, 0x802a4266dc6a562dull},
    {"caesarean_procedures", 5, 0x472b571ff367e257ull},
    {"tubal_procedures", 6, 0xdd39e6fec2e4e6b6ull},
    {"D1", 49, 0x633a0e918c6f2801ull},
    {"D2", 34, 0x713da273c3686224ull},
    {"delivery_outcome_codes", 36, 0xc9a55ec3746a4888ull},
    {"no_delivery_pdcs", 7, 0x41340c1248b61b0dull},
    {"delivery_short_stay_limits", 2, 0x1bf324d90c1c2f7bull},
};

TEST(RuleTables, SizesAndContentsAreFrozen) {
  // The map below points into this variable, so it has to stay alive and unchanged until the
  // checks are done.
  auto tables = builtin_rule_tables();
  std::map<std::string, const RuleTable*> by_name;
  for (const auto& t : tables) {
    EXPECT_TRUE(by_name.emplace(t.name, &t).second) << "duplicate table " << t.name;
  }
  // Together with the check for duplicates and the lookup of each frozen name, equal sizes mean
  // that no table exists without a frozen row.
  EXPECT_EQ(tables.size(), std::size(kFrozen));
  for (const auto& f : kFrozen) {
    auto it = by_name.find(f.name);
    // This has to be an ASSERT: the next lines dereference the iterator, which must not be the
    // end.
    ASSERT_NE(it, by_name.end()) << f.name;
    EXPECT_EQ(it->second->entries.size(), f.count) << f.name;
    EXPECT_EQ(fnv1a(it->second->entries), f.checksum) << f.name;
  }
}

// Membership and rank lookups are binary searches: every table keyed by a
// code must be sorted in byte order without repeats.
TEST(RuleTables, SearchedTablesAreSortedAndUnique) {
  for (const auto& t : builtin_rule_tables()) {
    // A table belongs in this list only if its lookup does not rely on order. The suffix test
    // covers both short_stay_limits and delivery_short_stay_limits.
    if (t.name == "unrelated_or_dcs" || t.name == "age_table" || t.name == "fallback_dcs" ||
        t.name == "transfer_dcs" || t.name.ends_with("short_stay_limits")) {
      continue;  // searched linearly, in table order
    }
    std::vector<std::string> keys;
    // The key is the text before the first blank, so "0509 6.5" gives "0509". An entry without a
    // blank is taken whole, because substr then runs to the end. Comparing keys alone also catches
    // one code listed with two different ranks.
    for (const auto& e : t.entries) keys.push_back(e.substr(0, e.find(' ')));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << t.name;
    // is_sorted accepts equal neighbours, so repeats need this second check. Looking at neighbours
    // is enough because sorting puts equal keys side by side.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << t.name;
  }
}

TEST(RuleTables, RanksKeepTheirFractions) {
  auto tables = builtin_rule_tables();
  // The name must be that of an existing table, since the iterator is dereferenced at once. The
  // table is returned by value.
  auto find = [&](std::string_view name) {
    return *std::find_if(tables.begin(), tables.end(), [&](auto& t) { return t.name == name; });
  };
  auto surgical = find("surgical_dc_ranks").entries;
  // Entries are compared as text, so the rank must be written exactly this way.
  EXPECT_NE(std::find(surgical.begin(), surgical.end(), "0509 6.5"), surgical.end());
  EXPECT_NE(std::find(surgical.begin(), surgical.end(), "1208 1.5"), surgical.end());
  auto mdc09 = find("mdc09_procedure_ranks").entries;
  EXPECT_NE(std::find(mdc09.begin(), mdc09.end(), "8522 115.9"), mdc09.end());
  // Cut to whole numbers, 115.9 and 115.6 would both be 115, and 8522 would no longer rank above
  // 8525.
  EXPECT_NE(std::find(mdc09.begin(), mdc09.end(), "8525 115.6"), mdc09.end());
}

}  // namespace
}  // namespace kavrin::grouper
