/*
 * Checks that grouper packs load from a path, from KAVRIN_PACK or from the built-in bytes, and
 * that unusable ones are refused with exact messages. The Packgen and DemoPack tests run the
 * packgen program through the shell, then read its output back and load it or compare its bytes.
 * The RealTables tests pin known facts of the real tables and decode the compact keys. Tests that
 * change the environment or the processor affinity put it back themselves, since both are shared
 * by the whole process.
 */
#include "grouper/grouper_pack.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "grouper/pack_testutil.h"
#include "platform/first_cpu.h"

namespace kavrin::grouper {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, deleted with all its contents when the object goes out of scope,
// also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp() replaces the six X characters in place, so it needs a writable buffer rather than
    // a literal.
    std::string tmpl = (fs::temp_directory_path() / "kavrin-grouper-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The stream closes on return, so the bytes are flushed before a loader opens the file.
void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A successful load gives the text "<loaded>", so a test that expected an error fails with a
// readable difference instead of asking a good result for its error.
std::string error_of(const char* path) {
  auto r = load_grouper_pack_from(path);
  return r.ok() ? std::string("<loaded>") : r.error().message;
}

TEST(LoadGrouperPack, FileErrorsAndRefusals) {
  TempDir dir;
  fs::path not_pack = dir.path() / "notes.txt";
  write_file(not_pack, {'h', 'e', 'l', 'l', 'o'});
  fs::path versioned = dir.path() / "v2.pack";
  std::vector<std::uint8_t> v2 = testing::pack_of({});
  // The byte at offset 4 is the pack version; the rest stays a well-formed empty pack, so the
  // version is the only reason for refusal.
  v2[4] = 2;
  write_file(versioned, v2);
  // The empty path is an operating-system error; the built-in pack is not tried.
  EXPECT_EQ(error_of(""), std::strerror(ENOENT));
  EXPECT_EQ(error_of((dir.path() / "missing.pack").c_str()), std::strerror(ENOENT));
  // A directory exists but cannot be read as a file, so its error differs from that of the missing
  // path.
  EXPECT_EQ(error_of(dir.path().c_str()), std::strerror(EISDIR));
  EXPECT_EQ(error_of(not_pack.c_str()), not_pack.string() + " is not a usable pack: not a Kavrin DKV3 pack");
  EXPECT_EQ(error_of(versioned.c_str()),
            versioned.string() + " is not a usable pack: unsupported pack version 2");
  // A path that is not valid UTF-8 is shown with U+FFFD.
  fs::path odd = dir.path() / "a\xFF.pack";
  // The file has to exist: a missing one gives only the system error text, which does not show the
  // path.
  write_file(odd, {'x'});
  EXPECT_EQ(error_of(odd.c_str()),
            (dir.path() / "a\xEF\xBF\xBD.pack").string() + " is not a usable pack: not a Kavrin DKV3 pack");
  // Over the file cap: refused before reading.
  PackLimits tiny{4, 1 << 20};
  // The file holds 5 bytes against a cap of 4. It is not a pack either, so getting EFBIG shows
  // that the size check comes before the format check.
  auto r = load_grouper_pack_from(not_pack.c_str(), tiny);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, std::strerror(EFBIG));
}

TEST(LoadGrouperPack, ReadsTheEnvironmentVariable) {
  TempDir dir;
  fs::path good = dir.path() / "good.pack";
  write_file(good, testing::pack_of({{"pool:sex", testing::pool_bytes({"F", "M"})}}));
  const char* old = getenv("KAVRIN_PACK");
  // Copied because the setenv() calls below may invalidate the text that getenv() returned; `old`
  // is later tested only for null.
  std::string saved = old ? old : "";
  setenv("KAVRIN_PACK", "", 1);
  auto empty = load_grouper_pack();
  setenv("KAVRIN_PACK", good.c_str(), 1);
  auto loaded = load_grouper_pack();
  unsetenv("KAVRIN_PACK");
  auto builtin = load_grouper_pack();
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // the variable changed for later tests. If it was not set at the start, the unsetenv() above has
  // already put that right.
  if (old) setenv("KAVRIN_PACK", saved.c_str(), 1);

  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, std::strerror(ENOENT));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->pool_sex.entries, (std::vector<std::string>{"F", "M"}));
  ASSERT_TRUE(builtin.ok()) << builtin.error().message;
  EXPECT_FALSE(builtin->drg_rows.empty());
}

TEST(CollectPackCodes, FillsTheFourMaps) {
  GrouperTables t;
  t.icd10_rows["A00"].cc = 0;
  t.icd10_rows["B00"].cc = 2;
  // "A00" appears twice to show that the later description wins. The spaces, the tab and U+00A0
  // around the texts must all be trimmed.
  t.icd10_descriptions = {{"A00", " first "}, {"B00", "b"}, {"A00", "\u00A0later\t"}};
  t.proc_rows["4701"].desc = "  Lap appendectomy ";
  t.dc_levels["0150"] = {0, 1, 2};
  CodeTable c = collect_pack_codes(t);
  // Any nonzero cc counts as true: 0 gives false and 2 gives true.
  EXPECT_EQ(c.icd10_cc, (TextMap<bool>{{"A00", false}, {"B00", true}}));
  EXPECT_EQ(c.icd10_desc, (TextMap<std::string>{{"A00", "later"}, {"B00", "b"}}));
  EXPECT_EQ(c.proc_desc, (TextMap<std::string>{{"4701", "Lap appendectomy"}}));
  EXPECT_EQ(c.dc_levels.at("0150"), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(BuiltinPack, LoadsAndHasTheCoreTables) {
  // A null path selects the built-in pack whatever KAVRIN_PACK says.
  auto t = load_grouper_pack_from(nullptr);
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_FALSE(t->icd10_rows.empty());
  EXPECT_FALSE(t->proc_rows.empty());
  EXPECT_FALSE(t->dc_surg.keys.empty());
  EXPECT_FALSE(t->dc_age.keys.empty());
  EXPECT_GT(t->age_radix, 0u);
  EXPECT_TRUE(t->pool_pdc.find("").has_value());
}

// On a single processor the diagnosis rows are built without a helper
// thread, and the pack is deciphered without helpers: the tables are the
// same as those built with them.
TEST(BuiltinPack, OneProcessorBuildsTheSameTables) {
  testenv::PinnedToFirstCpu pin;
  ASSERT_TRUE(pin.pinned());
  // With one processor both loads would run the same way and the comparison would show nothing.
  if (pin.cpus_before() < 2) GTEST_SKIP() << "needs two processors";
  auto alone = load_grouper_pack_from(nullptr);
  // The affinity must be back before the second load, or that one would run on a single processor
  // too.
  ASSERT_TRUE(pin.restore());
  auto helped = load_grouper_pack_from(nullptr);
  ASSERT_TRUE(alone.ok() && helped.ok());

  const GrouperTables& a = *alone;
  const GrouperTables& b = *helped;
  EXPECT_EQ(a.icd10_descriptions, b.icd10_descriptions);
  EXPECT_EQ(a.excl_keys, b.excl_keys);
  EXPECT_EQ(a.dc_surg.keys, b.dc_surg.keys);
  EXPECT_EQ(a.dc_surg.vals, b.dc_surg.vals);
  EXPECT_EQ(a.pool_code.entries, b.pool_code.entries);
  EXPECT_EQ(a.crosswalk_dc, b.crosswalk_dc);
  // Runs the same comparison over the main and the female view through pointers to members.
  for (auto rows : {&GrouperTables::icd10_rows, &GrouperTables::icd10_rows_female}) {
    // Equal sizes, together with finding each code of `a` in `b`, prove that both maps hold the
    // same codes.
    ASSERT_EQ((a.*rows).size(), (b.*rows).size());
    for (const auto& [code, row] : a.*rows) {
      auto other = (b.*rows).find(code);
      ASSERT_NE(other, (b.*rows).end()) << code;
      const Icd10Row& o = other->second;
      // Compared field by field, so a field added to Icd10Row is checked only once it is listed
      // here.
      EXPECT_TRUE(row.mdc == o.mdc && row.pdc == o.pdc && row.maincc == o.maincc &&
                  row.dclmain == o.dclmain && row.sex == o.sex && row.trauma == o.trauma &&
                  row.accpdx == o.accpdx && row.hiv_ax == o.hiv_ax && row.cc == o.cc &&
                  row.agemin == o.agemin && row.agemax == o.agemax && row.agedmin == o.agedmin &&
                  row.mosdx == o.mosdx)
          << code;
    }
  }
}

// Reads the raw stream buffer, so whitespace bytes are kept. A file that cannot be opened gives an
// empty vector, which is why callers check the exit status of packgen first.
std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The tables the built-in pack was made from, and how packgen was told.
std::string builtin_tables() {
  std::string real = KAVRIN_DRG_TABLES;
  return real.empty() ? std::string(KAVRIN_SOURCE_DIR) + "/assets/drg-demo" : real;
}
// Must follow the same condition as builtin_tables(): --demo changes the label stored in the pack,
// and with it the bytes.
std::string builtin_flags() { return std::string(KAVRIN_DRG_TABLES).empty() ? "--demo" : ""; }

// The paths are quoted for the shell, but `extra` is not, so it can carry several options or a
// redirection such as 2>/dev/null.
std::string packgen_command(const std::string& tables, const fs::path& out,
                            const std::string& extra = "") {
  std::string packgen = std::string(KAVRIN_BINARY_DIR) + "/tools/packgen/packgen";
  // Leak detection is off because a leak report would turn a successful run into a nonzero exit
  // status.
  return "ASAN_OPTIONS=detect_leaks=0 '" + packgen + "' '" + tables + "' '" + out.string() + "' " +
         extra + " > /dev/null";
}

TEST(Packgen, SameTablesGiveTheSameBytes) {
  // The build ran packgen once to make the built-in pack; a second run on the
  // same tables must give the same bytes.
  TempDir dir;
  ASSERT_EQ(std::system(packgen_command(builtin_tables(), dir.path() / "a.pack", builtin_flags()).c_str()), 0);
  auto a = read_all(dir.path() / "a.pack");
  auto builtin = builtin_pack();
  EXPECT_EQ(a, std::vector<std::uint8_t>(builtin.begin(), builtin.end()));
}

TEST(Packgen, NonceOptionChangesTheBytesNotTheTables) {
  TempDir dir;
  std::string demo = std::string(KAVRIN_SOURCE_DIR) + "/assets/drg-demo";
  ASSERT_EQ(std::system(packgen_command(demo, dir.path() / "a.pack").c_str()), 0);
  ASSERT_EQ(std::system(packgen_command(demo, dir.path() / "b.pack").c_str()), 0);
  ASSERT_EQ(std::system(packgen_command(demo, dir.path() / "c.pack",
                                        "--nonce 000102030405060708090a0b0c0d0e0f")
                            .c_str()),
            0);
  auto a = read_all(dir.path() / "a.pack"), c = read_all(dir.path() / "c.pack");
  // Without --nonce, two runs over the same tables must agree byte for byte;
  // SameTablesGiveTheSameBytes depends on this too.
  EXPECT_EQ(a, read_all(dir.path() / "b.pack"));
  EXPECT_NE(a, c);
  // The nonce sits in bytes 6 to 21 of the pack: the 32 hex digits given above become the 16 bytes
  // 0 to 15.
  EXPECT_TRUE(std::equal(c.begin() + 6, c.begin() + 22,
                         std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}.begin()));
  // The bytes differ but both packs must load to equal tables, sampled here by the DRG count and
  // the weight keys.
  auto ta = load_pack(a), tc = load_pack(c);
  ASSERT_TRUE(ta.ok() && tc.ok());
  EXPECT_EQ(ta->drg_rows.size(), tc->drg_rows.size());
  EXPECT_EQ(ta->dcl_f1.keys, tc->dcl_f1.keys);
}

// Every grouping shown from a pack of the demo tables must be able to say
// so; a pack that names other tables, or none, is not taken for one.
TEST(Packgen, PackNamesTheTablesItWasBuiltFrom) {
  TempDir dir;
  std::string demo = std::string(KAVRIN_SOURCE_DIR) + "/assets/drg-demo";
  ASSERT_EQ(std::system(packgen_command(demo, dir.path() / "plain.pack").c_str()), 0);
  auto plain = load_pack(read_all(dir.path() / "plain.pack"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->tables_label, "Thai DRG 6.3 tables");
  // The answer follows the label and not the rows: these are the demo tables, but packed without
  // --demo.
  EXPECT_FALSE(built_from_demo_tables(*plain));

  // A pack with no sections at all still loads, so a successful load does not imply that any table
  // has rows.
  auto unlabelled = load_pack(testing::pack_of({}));
  ASSERT_TRUE(unlabelled.ok()) << unlabelled.error().message;
  EXPECT_EQ(unlabelled->tables_label, "");
  EXPECT_FALSE(built_from_demo_tables(*unlabelled));
}

TEST(Packgen, RefusesInconsistentTables) {
  // A copy of the demo tables whose dc_surg names a DC that c63drg lacks.
  TempDir dir;
  // Works on a copy so that the shared demo assets stay as they are; the copy is recursive because
  // the tables include subdirectories such as derived.
  fs::copy(std::string(KAVRIN_SOURCE_DIR) + "/assets/drg-demo", dir.path() / "t",
           fs::copy_options::recursive);
  {
    // Truncating leaves the header and one row. The enclosing block closes the stream, so packgen
    // sees the finished file.
    std::ofstream f(dir.path() / "t" / "derived" / "mst_proc.csv", std::ios::trunc);
    f << "proc,dc\n0131,9999\n";
  }
  fs::path out = dir.path() / "out.pack";
  EXPECT_NE(std::system(packgen_command((dir.path() / "t").string(), out, "2>/dev/null").c_str()), 0);
  // A refused run must not leave a partial pack that a later step could pick up.
  EXPECT_FALSE(fs::exists(out));
}

TEST(DemoPack, HoldsTheDemoTables) {
  TempDir dir;
  ASSERT_EQ(std::system(packgen_command(std::string(KAVRIN_SOURCE_DIR) + "/assets/drg-demo",
                                        dir.path() / "demo.pack", "--demo")
                            .c_str()),
            0);
  auto t = load_pack(read_all(dir.path() / "demo.pack"));
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->tables_label, "synthetic demo tables");
  EXPECT_TRUE(built_from_demo_tables(*t));
  EXPECT_EQ(t->dc_levels.at("0150"), (std::vector<std::int64_t>{0, 1, 2}));
  // The same code lies in MDC 12 in the main view and in MDC 13 in the female view.
  EXPECT_EQ(t->icd10_rows.at("A510").mdc, "12");
  EXPECT_EQ(t->icd10_rows_female.at("A510").mdc, "13");
  EXPECT_EQ(t->icd10_rows.at("J180").maincc, "J189");  // trailing U+00A0 trimmed
  EXPECT_EQ(t->icd10_rows.at("J189").mosdx, 0);        // blank numeric field
  EXPECT_EQ(t->icd10_rows.at("G400").cc, 1);           // logical T
  EXPECT_EQ(t->proc_rows.at("0131").moshierar, 1);     // MOSHIERAR kept as text
  EXPECT_EQ(t->proc_rows.at("3511").mosproc, 0);
  EXPECT_EQ(t->proc_pairs, (std::vector<ProcPair>{{"3511", "3528", "CK006"}, {"4701", "5300", "CD001"}}));
  EXPECT_EQ(dc_age_entry(*t, "A510", 0, "F"), (DcEntry{"1353", 0}));
  EXPECT_EQ(dc_age_entry(*t, "A090", 28, "M"), (DcEntry{"0658", 0}));
  // An age without an entry gives nullopt rather than the DC of a nearby age.
  EXPECT_EQ(dc_age_entry(*t, "A090", 3650, "M"), std::nullopt);
  // The second part of a DcEntry is the level digit, here 9; the other entries looked up in this
  // test have 0.
  EXPECT_EQ(dc_surg_entry(*t, "15", "", "9904", false), (DcEntry{"1510", 9}));
  EXPECT_EQ(dc_surg_entry(*t, "13", "13A", "6849", true), (DcEntry{"1301", 0}));
  EXPECT_EQ(dcl_weight(*t, "0150", "J189"), 3);
  EXPECT_TRUE(is_excluded_pair(*t, "J189", "J180"));  // CC10 "J189" + U+00A0 trimmed
  // Exclusion holds for listed pairs only: a code is not excluded against itself by default.
  EXPECT_FALSE(is_excluded_pair(*t, "J180", "J180"));
  EXPECT_EQ(t->a1_swap.at("A170"), (TextSet{"G01"}));
  EXPECT_EQ(collect_pack_codes(*t).icd10_desc.at("G441"), "Vascular headache, not elsewhere classified");
}

// The reference facts of the real Thai DRG 6.3 tables.
class RealTables : public testing::NeedsRealTables<::testing::Test> {
 protected:
  // Returned by reference, so the many calls in these tests do not copy the tables.
  static const GrouperTables& t() { return *testing::real_tables(); }
};

TEST_F(RealTables, RowCounts) {
  EXPECT_EQ(t().drg_rows.size(), 1546u);
  EXPECT_EQ(t().icd10_rows.size(), 14925u);
  EXPECT_EQ(t().icd10_rows_female.size(), 14925u);
  int female_only = 0;
  for (const auto& [code, row] : t().icd10_rows_female) {
    // Counts codes that are in MDC 13 only in the female view, such as N393 below, which is in MDC
    // 11 in the main view. The at() call relies on both views holding the same codes.
    if (row.mdc == "13" && t().icd10_rows.at(code).mdc != "13") ++female_only;
  }
  EXPECT_EQ(female_only, 44);
  EXPECT_EQ(t().icd10_rows_female.at("N393").mdc, "13");
  EXPECT_EQ(t().icd10_rows.at("N393").mdc, "11");
  EXPECT_EQ(t().proc_rows.size(), 4034u);
  EXPECT_EQ(t().proc_pairs.size(), 149u);
  EXPECT_EQ(t().pool_code.count(), 14925u);
  EXPECT_EQ(t().pool_dc.count(), 605u);
  EXPECT_EQ(t().excl_keys.size(), 243919u);
  EXPECT_EQ(t().age_radix, 20076u);
}

TEST_F(RealTables, ConversionsOfTheSourceTables) {
  // MAINCC "P354" + U+00A0 is trimmed to a plain code.
  EXPECT_EQ(t().icd10_rows.at("P358").maincc, "P354");
  // Logical CC became 1/0.
  std::size_t cc = 0;
  // With cc held as 1 or 0, the sum is the number of codes that have it set.
  for (const auto& [code, row] : t().icd10_rows) cc += row.cc;
  EXPECT_GT(cc, 7000u);
  CodeTable codes = collect_pack_codes(t());
  EXPECT_EQ(codes.icd10_cc.size(), 14925u);
  EXPECT_EQ(codes.proc_desc.size(), 4034u);
  EXPECT_EQ(codes.dc_levels.size(), 605u);
  EXPECT_FALSE(codes.icd10_desc.at("A000").empty());
}

TEST_F(RealTables, ReferenceExamples) {
  EXPECT_EQ(t().dc_levels.at("0150"), (std::vector<std::int64_t>{0, 1, 2}));
  // The checks on the pair run only when the loop meets CK006, so the flag makes its absence a
  // failure too.
  bool ck006 = false;
  for (const auto& p : t().proc_pairs) {
    if (p.code == "CK006") {
      ck006 = true;
      EXPECT_EQ(p.first, "3511");
      EXPECT_EQ(p.second, "3528");
    }
    EXPECT_NE(p.code, "CE022");
  }
  EXPECT_TRUE(ck006);
  // The sex alone decides the DC of A510, so the result must stay the same at each age point.
  for (std::int64_t age : t().age_points) {
    EXPECT_EQ(dc_age_entry(t(), "A510", age, "F"), (DcEntry{"1353", 0})) << age;
    EXPECT_EQ(dc_age_entry(t(), "A510", age, "M"), (DcEntry{"1252", 0})) << age;
  }
  // The PDC selects the DC: procedure 8541 in MDC 09 leads to 0901 under 9E but to 0903 under 9A.
  EXPECT_EQ(dc_surg_entry(t(), "09", "9E", "8541", false)->dc, "0901");
  EXPECT_EQ(dc_surg_entry(t(), "09", "9A", "8541", false)->dc, "0903");
  EXPECT_EQ(dc_surg_entry(t(), "01", "1C", "9904", false)->dc, "0174");
  const auto& band = t().pcl_band.at("0155");
  std::int64_t expected[] = {0, 0, 0, 1, 1, 2, 3, 4, 4, 4};
  // The band is indexed by PCL 0 to 9: for DC 0155, PCL 2 gives level 0, PCL 5 gives 2, and PCL 7
  // and above give 4.
  for (int pcl = 0; pcl < 10; ++pcl) EXPECT_EQ(band.at(pcl), expected[pcl]) << pcl;
}

TEST_F(RealTables, CompactSectionsAreConsistent) {
  EXPECT_TRUE(t().pool_pdc.find("").has_value());
  std::uint64_t ncode = t().pool_code.count(), nsex = t().pool_sex.count();
  for (std::uint64_t key : t().dc_age.keys) {
    // Undoes the key (code * age_radix + age) * nsex + sex. With 2 sexes and a radix of 100, key
    // 657 gives 657 / 2 = 328, and 328 % 100 = age 28.
    std::uint64_t age = (key / nsex) % t().age_radix;
    // The binary search also needs age_points to be in ascending order.
    EXPECT_TRUE(std::binary_search(t().age_points.begin(), t().age_points.end(),
                                   static_cast<std::int64_t>(age)));
  }
  for (std::uint64_t key : t().excl_keys) {
    // The quotient is the first code's index and must be in range before it is used on the pool;
    // the remainder is below ncode by definition.
    ASSERT_LT(key / ncode, ncode);
    EXPECT_TRUE(t().icd10_rows.count(t().pool_code.entries[key / ncode]));
    EXPECT_TRUE(t().icd10_rows.count(t().pool_code.entries[key % ncode]));
  }
  // Every keyed value names a DC with a DRG of that level digit.
  for (const auto* table : {&t().dc_surg, &t().dc_surg_f, &t().dc_age}) {
    for (std::size_t i = 0; i < table->keys.size(); ++i) {
      std::int32_t v = table->vals[i];
      // A value of 1509 would mean DC index 150 with digit 9. The digit has to be the first level
      // listed for that DC, not just one of them.
      const auto& levels = t().dc_levels.at(t().pool_dc.entries[v / 10]);
      EXPECT_EQ(levels.front(), v % 10);
    }
  }
}

}  // namespace
}  // namespace kavrin::grouper
