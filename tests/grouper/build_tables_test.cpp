/*
 * Feeds small hand-made pack sections to build_tables and checks the grouper tables that come out:
 * how cells are parsed, which row wins when a key repeats, and which error a malformed table
 * gives. Most tests pass their sections through build_ok, which hands back finished tables, while
 * those about refused input read the error from build. The row helpers fill cells by position, so
 * each depends on the column list it is used with. The last two tests work on the real tables and
 * compare the derived indexes with the plain maps they were made from.
 */
#include "grouper/build_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "grouper/complication_level.h"
#include "grouper/pack_testutil.h"

namespace kavrin::grouper {
namespace {

using testing::int_column;
using testing::real_column;
using testing::text_column;
using testing::text_table;

// Takes the list by value so that each section can be moved into the map. If a name is listed
// twice, insert_or_assign keeps the later section.
Result<GrouperTables, PackError> build(std::vector<std::pair<std::string, PackSection>> list) {
  SectionMap m;
  for (auto& [name, section] : list) m.insert_or_assign(name, std::move(section));
  return build_tables(std::move(m));
}

// A failed build is reported with EXPECT and yields empty tables, because ASSERT cannot be used in
// a function that returns a value. The calling test therefore runs on, and its later checks fail
// as well. The message is read only on failure, when the result holds an error.
GrouperTables build_ok(std::vector<std::pair<std::string, PackSection>> list) {
  auto r = build(std::move(list));
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? std::move(*r) : GrouperTables{};
}

// The order must match the cells that drg_row returns, since text_table gets names and cells as
// parallel lists.
const std::vector<std::string> kDrgColumns = {"DRG", "MDC", "DC", "RW0D", "RW",
                                              "WTLOS", "OT", "MDF", "DRGNAME"};
const std::vector<std::string> kIcdColumns = {"CODE",   "MDC",    "PDC",     "CC",     "MAINCC",
                                              "DCLMAIN", "SEX",   "AGEMIN",  "AGEMAX", "AGEDMIN",
                                              "TRAUMA", "ACCPDX", "HIV_AX",  "MOSDX"};
// MOSHIERAR stands at index 12, and ProcedurePairs replaces that column by its index. Moving a
// name here means changing proc_row and that index too.
const std::vector<std::string> kProcColumns = {"CODE",   "ORP",    "ORPTYPE", "SEX",   "SITE",
                                               "PROCGR", "PROCLEV", "MMDC",   "OMDCS", "DRGUSE",
                                               "MOSPROC", "MOSDC", "MOSHIERAR", "DESC"};

// The DC is the first four characters of the DRG, so "01502" belongs to DC "0150" and the
// four-character "0160" is its own DC. The MDC stays "01" whatever the DRG, and RW, WTLOS, OT and
// MDF are fixed values that DrgLevelsAndLowestLevelWeight reads back.
std::vector<std::string> drg_row(std::string drg, std::string rw0d) {
  return {drg, "01", drg.substr(0, 4), rw0d, "1.5", "2.5", "7", "0.5", "name " + drg};
}

// The PDC is derived from the MDC, so "13" gives "13A", and MAINCC repeats the code. Two rows of
// one code thus differ only in what the caller varies, which lets a test tell from the MDC which
// row was kept.
std::vector<std::string> icd_row(std::string code, std::string mdc, std::string mosdx = "0") {
  return {code, mdc, mdc + "A", "1", code, "", "", "0", "124", "0", "", "Y", "", mosdx};
}

// PROCGR and PROCLEV are 3 and 4, so a mix-up of the two would show. The description comes last in
// the row but before the optional MOSHIERAR in the parameters.
std::vector<std::string> proc_row(std::string code, std::string orp, std::string orptype,
                                  std::string desc, std::string moshierar = "") {
  return {code, orp, orptype, "", "", "3", "4", "06", "", "1", "0", "", moshierar, desc};
}

// Having no sections is not an error: the maps stay empty and the age radix is 0.
TEST(BuildTables, NoSectionsBuildsEmptyTables) {
  GrouperTables t = build_ok({});
  EXPECT_TRUE(t.drg_rows.empty());
  EXPECT_TRUE(t.icd10_rows.empty());
  EXPECT_TRUE(t.pool_code.entries.empty());
  EXPECT_EQ(t.age_radix, 0u);
}

// When several columns or tables are at fault, one error is reported, and which one must not
// depend on how the sections were listed. Each case reads the message to see which fault won.
TEST(BuildTables, MissingColumnNamesTheFirstInListedOrder) {
  PackTable drg_no_mdf = text_table({"DRG", "MDC", "DC", "RW0D", "RW", "WTLOS", "OT", "DRGNAME"},
                                    {{"01500", "01", "0150", "1", "1", "1", "1", "x"}});
  EXPECT_EQ(build({{"c63drg", drg_no_mdf}}).error().message, "pack table is missing column MDF");
  // Lacking MDC and MDF: MDC comes first in the list.
  PackTable drg_two_missing = text_table({"DRG", "DC", "RW0D", "RW", "WTLOS", "OT", "DRGNAME"},
                                         {{"01500", "0150", "1", "1", "1", "1", "x"}});
  EXPECT_EQ(build({{"c63drg", drg_two_missing}}).error().message,
            "pack table is missing column MDC");
  // An earlier table in build order is reported first (c63drg before a1_swap).
  PackTable a1 = text_table({"dagger"}, {{"A170"}});
  // a1_swap is listed first and also sorts first by name, yet the DRG table's error is returned.
  // Neither the list order nor the alphabet decides.
  EXPECT_EQ(build({{"a1_swap", a1}, {"c63drg", drg_no_mdf}}).error().message,
            "pack table is missing column MDF");
  EXPECT_EQ(build({{"a1_swap", a1}}).error().message, "pack table is missing column asterisk");
  // The diagnosis rows, built beside the others, keep their place in the
  // order: after c63drg, before c63proc.
  PackTable i10 = text_table({"CODE"}, {{"A000"}});
  // With only CODE present, the procedures fail on ORP and the diagnoses on MDC. The two messages
  // differ, so the text shows which table was reported.
  PackTable proc = text_table({"CODE"}, {{"4701"}});
  EXPECT_EQ(build({{"c63i10", i10}, {"c63drg", drg_no_mdf}}).error().message,
            "pack table is missing column MDF");
  EXPECT_EQ(build({{"c63proc", proc}, {"c63i10", i10}}).error().message,
            "pack table is missing column MDC");
  EXPECT_EQ(build({{"c63proc", proc}}).error().message, "pack table is missing column ORP");
  // Only "end" is left out, so the message can name no other column. The numbers given as text do
  // not matter, as the missing column is what gets reported.
  PackTable cells = text_table({"dc", "dclmain", "start"}, {{"0150", "A", "0"}});
  EXPECT_EQ(build({{"dcl.cells", cells}}).error().message, "pack table is missing column end");
  // A table without rows needs no columns.
  EXPECT_TRUE(build({{"c63drg", text_table({"DRG"}, {})}}).ok());
}

// DESC is optional here, unlike the columns tested above: without it the build succeeds and the
// list is empty. With it, the pairs keep the order of the rows.
TEST(BuildTables, DescriptionsWithoutDescColumnAreEmpty) {
  GrouperTables t = build_ok({{"c63i10vx", text_table({"CODE"}, {{"A00"}})}});
  EXPECT_TRUE(t.icd10_descriptions.empty());
  GrouperTables u = build_ok({{"c63i10vx", text_table({"CODE", "DESC"}, {{"A00", "x"}, {"B01", "y"}})}});
  ASSERT_EQ(u.icd10_descriptions.size(), 2u);
  EXPECT_EQ(u.icd10_descriptions[1], (std::pair<std::string_view, std::string_view>{"B01", "y"}));
}

// The descriptions as (code, text) rows for each shape of the two columns:
// a column of numbers reads as empty texts, and columns of unequal length
// keep the rows both have.
TEST(BuildTables, DescriptionsFollowTheColumnShapes) {
  using Rows = std::vector<std::pair<std::string_view, std::string_view>>;
  // The row count is given apart from the columns, so that a case can claim two rows while one of
  // its columns holds a single cell.
  struct Case {
    const char* name;
    std::vector<PackColumn> columns;
    std::uint32_t rows;
    Rows expected;
  };
  const std::vector<Case> cases = {
      {"numeric descriptions", {text_column("CODE", {"A00", "B01"}), int_column("DESC", {4, 5})}, 2,
       Rows{{"A00", ""}, {"B01", ""}}},
      {"numeric codes", {int_column("CODE", {1}), text_column("DESC", {"x"})}, 1, Rows{{"", "x"}}},
      {"shorter codes", {text_column("CODE", {"A00"}), text_column("DESC", {"x", "y"})}, 2,
       Rows{{"A00", "x"}}},
      {"shorter descriptions", {text_column("CODE", {"A00", "B01"}), text_column("DESC", {"x"})}, 2,
       Rows{{"A00", "x"}}},
      {"columns in either order", {text_column("DESC", {"x", "y"}), text_column("CODE", {"A00", "B01"})}, 2,
       Rows{{"A00", "x"}, {"B01", "y"}}},
  };
  // The table is put together by hand because these shapes mix column kinds and lengths. For
  // "shorter codes", rows is 2 but CODE has one cell, so only ("A00", "x") is kept and "y" is
  // dropped.
  for (const Case& c : cases) {
    PackTable table;
    table.rows = c.rows;
    table.columns = c.columns;
    GrouperTables t = build_ok({{"c63i10vx", table}});
    Rows got(t.icd10_descriptions.begin(), t.icd10_descriptions.end());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// An integer text counts only if the whole of it is a number with at most one sign, no blanks and
// a value within 64 bits; otherwise the cell reads as 0. An overflowing text is not clamped:
// 9223372036854775808, one above the maximum, gives 0, while the minimum itself still parses.
TEST(BuildTables, IntegerCellsParseStrictly) {
  PackTable t;
  std::vector<std::string> texts = {"12", " 12", "+7", "-", "-0", "", "1a", "9223372036854775807",
                                    "9223372036854775808", "-9223372036854775808", "+-1"};
  std::vector<std::int64_t> expected = {12, 0, 7, 0, 0, 0, 0, INT64_MAX, 0, INT64_MIN, 0};
  PackColumn column = text_column("x", texts);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(cell_i64(column, i), expected[i]) << '"' << texts[i] << '"';
  }
  // Real cells follow another rule than texts: the fraction is cut off toward zero, so -3.9 gives
  // -3, values out of range are clamped to the nearest limit, and NaN gives 0.
  PackColumn reals = real_column("r", {3.9, -3.9, std::nan(""), 1e300, -1e300});
  std::vector<std::int64_t> truncated = {3, -3, 0, INT64_MAX, INT64_MIN};
  for (std::size_t i = 0; i < truncated.size(); ++i) EXPECT_EQ(cell_i64(reals, i), truncated[i]);
  EXPECT_EQ(cell_i64(int_column("i", {-42}), 0), -42);
}

// Real texts must also be consumed whole: "1e" gives 0, not 1, and a blank on either side gives 0.
// Unlike integers, an overflowing text such as "1e400" becomes infinity. Infinity and NaN are
// accepted by name in any case. Exact comparison works because the text and the literal round to
// the same double.
TEST(BuildTables, RealCellsParse) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"28.51", 28.51}, {"-1.5e2", -150.0}, {"+3", 3.0},     {"5.", 5.0},
               {".5", 0.5},      {" 1.0", 0.0},      {"1.0 ", 0.0},   {"abc", 0.0},
               {"", 0.0},        {"1e", 0.0},        {"1e400", INFINITY}, {"-Infinity", -INFINITY},
               {"INF", INFINITY}};
  for (const Case& c : cases) {
    PackColumn column = text_column("x", {c.text});
    EXPECT_EQ(cell_f64(column, 0), c.value) << c.text;
  }
  // NaN is unequal to itself, so it cannot stand in the table of cases above.
  EXPECT_TRUE(std::isnan(cell_f64(text_column("x", {"nAn"}), 0)));
  EXPECT_EQ(cell_f64(int_column("i", {7}), 0), 7.0);
}

// The fifth character of a DRG is its level. Each DC gathers its levels in ascending order and
// takes rw0d from its lowest level, whatever order the rows come in.
TEST(BuildTables, DrgLevelsAndLowestLevelWeight) {
  // The rows are out of order on purpose: 0150 arrives with levels 2, 0, 1 and must give {0, 1, 2}
  // and the weight 1.0 of level 0. 0200 arrives with 9, 0, 0, where the two rows of "02000" carry
  // different weights, 5.0 and 6.0, to show which one each table keeps.
  PackTable drg = text_table(kDrgColumns, {drg_row("01502", "3.0"), drg_row("01500", "1.0"),
                                           drg_row("01501", "2.0"), drg_row("0160", "9.0"),
                                           drg_row("02009", "4.0"), drg_row("02000", "5.0"),
                                           drg_row("02000", "6.0")});
  GrouperTables t = build_ok({{"c63drg", drg}});
  EXPECT_EQ(t.dc_levels.at("0150"), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(t.dc_rw0d.at("0150"), 1.0);
  // A four-character DRG has no level but is still a DRG row.
  EXPECT_EQ(t.dc_levels.count("0160"), 0u);
  EXPECT_EQ(t.drg_rows.at("0160").rw0d, 9.0);
  // Among equal lowest levels the first row counts; repeated levels stay.
  EXPECT_EQ(t.dc_rw0d.at("0200"), 5.0);
  EXPECT_EQ(t.dc_levels.at("0200"), (std::vector<std::int64_t>{0, 0, 9}));
  EXPECT_EQ(t.drg_rows.at("02000").rw0d, 6.0);  // last row wins in drg_rows
  // The other fields come from the fixed cells of drg_row, so this checks that each of them was
  // read from the right column.
  const DrgRow& row = t.drg_rows.at("01501");
  EXPECT_EQ(row.mdc, "01");
  EXPECT_EQ(row.dc, "0150");
  EXPECT_EQ(row.rw, 1.5);
  EXPECT_EQ(row.wtlos, 2.5);
  EXPECT_EQ(row.ot, 7);
  EXPECT_EQ(row.mdf, 0.5);
  EXPECT_EQ(row.drgname, "name 01501");
}

// A code with two rows is split over two maps. For A510 the general map holds the MDC 12 row and
// the female map the MDC 13 row, and the loop swaps the rows to show that their order plays no
// part.
TEST(BuildTables, FemaleViewTakesTheMdc13Row) {
  for (bool mdc13_first : {false, true}) {
    auto rows = mdc13_first ? std::vector<std::vector<std::string>>{icd_row("A510", "13"), icd_row("A510", "12")}
                            : std::vector<std::vector<std::string>>{icd_row("A510", "12"), icd_row("A510", "13")};
    GrouperTables t = build_ok({{"c63i10", text_table(kIcdColumns, rows)}});
    EXPECT_EQ(t.icd10_rows.at("A510").mdc, "12") << mdc13_first;
    EXPECT_EQ(t.icd10_rows_female.at("A510").mdc, "13") << mdc13_first;
  }
  // B20 has no MDC 13 row, so order decides: the general map takes the last row, 06, and the
  // female map the first, 05. C00 and C01 differ in MOSDX, and only the value 1 puts a code into
  // mosdx_codes; the 2 of C01 and the 0 of B20 do not.
  GrouperTables t = build_ok(
      {{"c63i10", text_table(kIcdColumns, {icd_row("B20", "05"), icd_row("B20", "06"),
                                           icd_row("C00", "02", "1"), icd_row("C01", "02", "2")})}});
  EXPECT_EQ(t.icd10_rows.at("B20").mdc, "06");
  EXPECT_EQ(t.icd10_rows_female.at("B20").mdc, "05");
  EXPECT_EQ(t.icd10_rows.at("C00").cc, 1);
  EXPECT_EQ(t.icd10_rows.at("C00").agemax, 124);
  EXPECT_EQ(t.icd10_rows.at("C00").accpdx, "Y");
  EXPECT_EQ(t.mosdx_codes, (TextSet{"C00"}));
}

// Each column of a diagnosis or procedure row lands in its own field: the
// rows keep their most-read fields first, in an order unlike the columns'.
TEST(BuildTables, EveryRowColumnFillsItsField) {
  // Within each row no two cells are equal, so two swapped fields would fail at least one check.
  // AGEMIN, AGEMAX and AGEDMIN, for example, are 3, 64 and 28.
  GrouperTables t = build_ok(
      {{"c63i10", text_table(kIcdColumns, {{"A010", "06", "6C", "2", "A01", "A01X", "F", "3", "64",
                                            "28", "T1", "Y", "B", "1"}})},
       {"c63proc", text_table(kProcColumns, {{"4701", "Y", "E", "M", "S", "5", "6", "07", "0810",
                                              "1", "2", "0710", "3", "Lap"}})}});
  const Icd10Row& d = t.icd10_rows.at("A010");
  EXPECT_EQ(d.code, "A010");
  EXPECT_EQ(d.mdc, "06");
  EXPECT_EQ(d.pdc, "6C");
  EXPECT_EQ(d.cc, 2);
  EXPECT_EQ(d.maincc, "A01");
  EXPECT_EQ(d.dclmain, "A01X");
  EXPECT_EQ(d.sex, "F");
  EXPECT_EQ(d.agemin, 3);
  EXPECT_EQ(d.agemax, 64);
  EXPECT_EQ(d.agedmin, 28);
  EXPECT_EQ(d.trauma, "T1");
  EXPECT_EQ(d.accpdx, "Y");
  EXPECT_EQ(d.hiv_ax, "B");
  EXPECT_EQ(d.mosdx, 1);
  const ProcRow& p = t.proc_rows.at("4701");
  EXPECT_EQ(p.code, "4701");
  EXPECT_EQ(p.orp, "Y");
  EXPECT_EQ(p.orptype, "E");
  EXPECT_EQ(p.sex, "M");
  EXPECT_EQ(p.site, "S");
  EXPECT_EQ(p.procgr, 5);
  EXPECT_EQ(p.proclev, 6);
  EXPECT_EQ(p.mmdc, "07");
  EXPECT_EQ(p.omdcs, "0810");
  EXPECT_EQ(p.drguse, 1);
  EXPECT_EQ(p.mosproc, 2);
  EXPECT_EQ(p.mosdc, "0710");
  EXPECT_EQ(p.moshierar, 3);
  EXPECT_EQ(p.desc, "Lap");
}

// A row with ORP "C" whose description names exactly two different codes yields a pair, with the
// lower code first. "3528 & 3511" becomes (3511, 3528), and "5300&4701" shows that the blanks
// around the sign are optional. The same code twice, one code, three codes or an empty half yield
// nothing. CE022 names two codes but has ORPTYPE " P " and yields none, while CB001 with "Q" does.
// The codes named need no row of their own: 3511 has none here.
TEST(BuildTables, ProcedurePairs) {
  PackTable proc = text_table(
      kProcColumns,
      {proc_row("CE022", "C", " P ", "4709 & 5300"), proc_row("CA001", "C", "", "3528 & 3511"),
       proc_row("CA002", "C", "", "3511 & 3511"), proc_row("CA003", "C", "", "3511"),
       proc_row("CA004", "C", "", "1 & 2 & 3"), proc_row("CA005", "C", "", " & 2"),
       proc_row("CK006", "C", "", "3512 & 3528"), proc_row("CB001", "C", "Q", "5300&4701"),
       proc_row("4701", "Y", "", "Lap appendectomy", "2"), proc_row("4702", "Y", "", "x", "1 ")});
  GrouperTables t = build_ok({{"c63proc", proc}});
  // CK006 names the same pair as CA001: it replaces the code in place.
  EXPECT_EQ(t.proc_pairs, (std::vector<ProcPair>{{"3511", "3528", "CK006"}, {"4701", "5300", "CB001"}}));
  // Rows that yield a pair, and those refused as one, still stay in proc_rows like any other.
  EXPECT_EQ(t.proc_rows.size(), 10u);
  EXPECT_EQ(t.proc_rows.at("4701").moshierar, 2);
  EXPECT_EQ(t.proc_rows.at("4702").moshierar, 0);  // no blanks are skipped
  EXPECT_EQ(t.proc_rows.at("4701").procgr, 3);
  EXPECT_EQ(t.proc_rows.at("4701").desc, "Lap appendectomy");
  // MOSHIERAR from a numeric column reads as 0.
  PackTable numeric = text_table(kProcColumns, {proc_row("4701", "Y", "", "x", "2")});
  // Only the kind of the column changes, the value is still 2. The result 0 shows that MOSHIERAR
  // is read as text, whereas an integer column read through cell_i64 would give its number.
  numeric.columns[12] = int_column("MOSHIERAR", {2});
  EXPECT_EQ(build_ok({{"c63proc", numeric}}).proc_rows.at("4701").moshierar, 0);
}

// Twelve small sections are built at once, each with just enough rows to show how it is keyed and
// what a repeated key does.
TEST(BuildTables, RuleTables) {
  // The digit is the fifth character of the DRG. "14528" gives 8, but a 9 as in "14529" gives 0,
  // and so do a DRG that is too short and one ending in a letter.
  PackTable medical = text_table({"pdx", "dc", "drg"}, {{"O100", "1452", "14528"},
                                                       {"O101", "1452", "14529"},
                                                       {"O102", "1452", "145"},
                                                       {"O103", "1452", "1452x"}});
  // The ages are out of order and 30 comes twice. The result must be sorted, with the repeat kept.
  PackTable ages;
  ages.rows = 3;
  ages.columns = {int_column("age", {30, 7, 30})};
  // Cuts are grouped by DC and dp, so the third row goes under its own key. Within a key they keep
  // the order of the rows: 2.5 stays before 1.5, although it is the larger threshold.
  PackTable cuts;
  cuts.rows = 3;
  cuts.columns = {text_column("dc", {"0150", "0150", "0150"}), int_column("dp", {1, 1, 2}),
                  real_column("thresh", {2.5, 1.5, 3.0}), int_column("pcl", {3, 2, 4})};
  GrouperTables t = build_ok(
      {{"dc_medical", medical},
       {"age_points", ages},
       {"pccl_cut", cuts},
       {"a1_swap", text_table({"dagger", "asterisk"}, {{"A170", "G01"}, {"A170", "G02"}})},
       {"dc_offset", text_table({"dc", "o"}, {{"0150", "2"}})},
       {"crosswalk_dc", text_table({"pdx", "sdx", "dc", "pcl"},
                                   {{"O980", "A150", "0452", "0"}, {"O980", "A150", "0453", "1"}})},
       {"pcl_band", text_table({"dc", "pcl", "digit"}, {{"0155", "3", "1"}})},
       {"mst_proc", text_table({"proc", "dc"}, {{"0050", "2414"}})},
       {"mst_proc_f", text_table({"proc", "dc"}, {{"0050", "2415"}})},
       {"main_mdc_dc", text_table({"proc", "dc"}, {{"0050", "0512"}, {"0050", "0513"}})},
       {"omdc_dc", text_table({"proc", "mdc", "dc"}, {{"0061", "05", "0515"}})},
       {"rep", text_table({"mdc", "pdc", "dc", "code", "dc_f"}, {{"01", "1A", "0150", "G041", "0151"}})}});
  EXPECT_EQ(t.dc_medical.at("O100"), (MedicalDc{"1452", 8}));
  EXPECT_EQ(t.dc_medical.at("O101").digit, 0);
  EXPECT_EQ(t.dc_medical.at("O102").digit, 0);
  EXPECT_EQ(t.dc_medical.at("O103").digit, 0);
  EXPECT_EQ(t.age_points, (std::vector<std::int64_t>{7, 30, 30}));
  EXPECT_EQ(t.pccl_cut.at(DcDpKey{"0150", 1}), (std::vector<PcclCut>{{2.5, 3}, {1.5, 2}}));
  // A repeated dagger code gathers its partners in a set, where most of the tables below keep one
  // value per key.
  EXPECT_EQ(t.a1_swap.at("A170"), (TextSet{"G01", "G02"}));
  EXPECT_EQ(t.dc_offset.at("0150"), 2);
  // The pair O980 and A150 has two rows, and the later one replaces the DC and the pcl together.
  EXPECT_EQ(t.crosswalk_dc.at("O980").at("A150"), (CrosswalkEntry{"0453", 1}));
  EXPECT_EQ(t.pcl_band.at("0155").at(3), 1);
  EXPECT_EQ(t.mst_proc.at("0050"), "2414");
  EXPECT_EQ(t.mst_proc_f.at("0050"), "2415");
  // The second row for 0050 wins here too.
  EXPECT_EQ(t.main_mdc_dc.at("0050"), "0513");
  EXPECT_EQ(t.omdc_dc.at("0061").at("05"), "0515");
  // One rep row feeds three maps, for dc, code and dc_f, under the same pair of MDC and PDC. The
  // key is made of views, so looking it up needs no strings of its own.
  auto key = std::pair<std::string_view, std::string_view>("01", "1A");
  EXPECT_EQ(t.rep_dc.find(key)->second, "0150");
  EXPECT_EQ(t.rep_code.find(key)->second, "G041");
  EXPECT_EQ(t.rep_dc_f.find(key)->second, "0151");
}

// Reading across kinds works in one direction only. A number in a text field gives an empty text,
// so the MDC 1 becomes neither "1" nor "01", but a text in a number field is parsed, with 0 for
// "x". The real 4.7 is cut to 4 for the integer field OT.
TEST(BuildTables, NumbersInTextColumnsAndTextsInNumberColumns) {
  PackTable drg;
  drg.rows = 1;
  drg.columns = {text_column("DRG", {"01500"}), int_column("MDC", {1}), text_column("DC", {"0150"}),
                 text_column("RW0D", {"x"}), text_column("RW", {"1.25"}), int_column("WTLOS", {3}),
                 real_column("OT", {4.7}), text_column("MDF", {""}), text_column("DRGNAME", {"n"})};
  GrouperTables t = build_ok({{"c63drg", drg}});
  const DrgRow& row = t.drg_rows.at("01500");
  EXPECT_EQ(row.mdc, "");
  EXPECT_EQ(row.rw0d, 0.0);
  EXPECT_EQ(row.rw, 1.25);
  EXPECT_EQ(row.wtlos, 3.0);
  EXPECT_EQ(row.ot, 4);
}

// A section whose name is known but whose kind is not the expected one counts as absent and raises
// no error. The last two are number arrays of the wrong width: 32 bits, where the surgical keys
// and the radix are 64-bit values.
TEST(BuildTables, SectionsOfAnotherKindAreIgnored) {
  GrouperTables t = build_ok({{"c63drg", PackBytes{1, 2}},
                              {"pool:code", text_table({"x"}, {{"y"}})},
                              {"dc_surg.keys", TableArray<std::uint32_t>{1, 2}},
                              {"meta", TableArray<std::uint32_t>{5}}});
  EXPECT_TRUE(t.drg_rows.empty());
  EXPECT_TRUE(t.pool_code.entries.empty());
  EXPECT_TRUE(t.dc_surg.keys.empty());
  EXPECT_EQ(t.age_radix, 0u);
}


// One row per DC gathers the level digits, the lowest level's rw0d, the
// offset and the band digits of the four tables it is derived from.
TEST(BuildTables, DcRowsGatherTheDcTables) {
  // DC 0150 occurs in three of the sections, 0200 only among the DRGs, 0300 only among the offsets
  // and 0400 only among the bands. A row must therefore appear for a DC found in any one of them.
  PackTable drg = text_table(kDrgColumns, {drg_row("01502", "3.0"), drg_row("01500", "1.0"),
                                           drg_row("02009", "4.0"), drg_row("02000", "5.0"),
                                           drg_row("02000", "6.0")});
  GrouperTables t = build_ok(
      {{"c63drg", drg},
       {"dc_offset", text_table({"dc", "o"}, {{"0150", "2"}, {"0300", "-3"}})},
       {"pcl_band", text_table({"dc", "pcl", "digit"},
                               {{"0150", "0", "1"}, {"0150", "4", "2"}, {"0150", "4", "3"},
                                {"0150", "12", "5"}, {"0400", "-1", "1"}})}});
  // If the index were not built there would be no rows to look up, so the test stops here instead
  // of failing in each at() call.
  ASSERT_TRUE(t.dc_rows_indexed);
  const DcRow& a = t.dc_rows.at("0150");
  EXPECT_TRUE(a.has_levels);
  // Level d sets bit d: levels 0 and 2 give binary 101, and level 1, which has no DRG here, leaves
  // a gap.
  EXPECT_EQ(a.levels, 0b101);
  EXPECT_TRUE(a.has_rw0d);
  EXPECT_EQ(a.rw0d, 1.0);
  EXPECT_EQ(a.offset, 2);
  EXPECT_TRUE(a.has_band);
  // Scores 0 and 4 set bits 0 and 4. A score listed twice still sets a single bit, and only the
  // digit in band tells which row won.
  EXPECT_EQ(a.band_scores, 0b10001);  // pcl 12 is no score
  EXPECT_EQ(a.band[0], 1);
  EXPECT_EQ(a.band[4], 3);  // the later row wins
  const DcRow& b = t.dc_rows.at("0200");
  // Level 0 occurs twice for this DC but sets one bit, so the mask drops the repeat that dc_levels
  // keeps.
  EXPECT_EQ(b.levels, (1 << 0) | (1 << 9));
  EXPECT_EQ(b.rw0d, 5.0);
  // A DC without an offset row gets 1, not 0.
  EXPECT_EQ(b.offset, 1);
  EXPECT_FALSE(b.has_band);
  const DcRow& c = t.dc_rows.at("0300");
  EXPECT_FALSE(c.has_levels);
  EXPECT_FALSE(c.has_rw0d);
  EXPECT_EQ(c.offset, -3);
  // A band with rows but none for a score still counts as a band.
  EXPECT_TRUE(t.dc_rows.at("0400").has_band);
  // Its one row has pcl -1, which is no score, so the mask is empty. has_band is what tells this
  // case from a DC without band rows.
  EXPECT_EQ(t.dc_rows.at("0400").band_scores, 0);
  // A DC that none of the sections names gets no row.
  EXPECT_EQ(t.dc_rows.count("0500"), 0u);
}

// Digits a row cannot hold leave the tables without the index, and grouping
// reads the four tables as ever.
TEST(BuildTables, DcRowsNotIndexedForDigitsTheyCannotHold) {
  // The maps are filled by hand and indexed directly. The index does not follow later changes to
  // them, so each change below is followed by another index_dc_rows.
  GrouperTables t;
  t.dc_levels["0150"] = {0, 2};
  index_dc_rows(t);
  EXPECT_TRUE(t.dc_rows_indexed);
  // Level 1 is not listed, so the nearest lower digit, 0, is used.
  EXPECT_EQ(drg_level(t, "0150", 1), 0);
  // The mask has a place for each of the digits 0 to 9, and 12 has none. One such digit turns off
  // the index for the whole set of tables, not for this DC alone.
  t.dc_levels["0150"] = {0, 12};
  index_dc_rows(t);
  EXPECT_FALSE(t.dc_rows_indexed);
  // Without the index the digit is read from the list: 12 is the highest one not above 13.
  EXPECT_EQ(drg_level(t, "0150", 13), 12);
  t.dc_levels["0150"] = {0, 2};
  // The levels are valid again and the score 1 is too, so it is the band digit 300 that prevents
  // the index. The rows must also be gone, so that nothing stale from the first call can be read.
  t.pcl_band["0150"][1] = 300;
  index_dc_rows(t);
  EXPECT_FALSE(t.dc_rows_indexed);
  EXPECT_TRUE(t.dc_rows.empty());
}

// On the real tables, every DC's level digit for every level asked equals
// the one read from its list of digits, and every diagnosis read for a
// woman is her female row.
class RealTablesDerived : public testing::NeedsRealTables<::testing::Test> {};

TEST_F(RealTablesDerived, DrgLevelsAsTheDigitLists) {
  const GrouperTables& t = *testing::real_tables();
  ASSERT_TRUE(t.dc_rows_indexed);
  // The reference answer, read straight from the list. It starts with the first digit, so a level
  // below the whole list gives the lowest one, then moves up to the last digit not above the
  // level. For {1, 3}, level 0 gives 1, level 2 gives 1 and level 5 gives 3. It relies on the list
  // being ascending.
  auto from_list = [&](std::string_view dc, std::int64_t level) -> std::int64_t {
    auto it = t.dc_levels.find(dc);
    if (it == t.dc_levels.end() || it->second.empty()) return 0;
    std::int64_t found = it->second.front();
    for (std::int64_t d : it->second)
      if (d <= level) found = d;
    return found;
  };
  std::size_t dcs = 0;
  for (const auto& [dc, row] : t.dc_rows) {
    ++dcs;
    // The range runs past 0 to 9 on both sides, to cover levels for which the mask has no bit.
    for (std::int64_t level = -2; level <= 11; ++level)
      ASSERT_EQ(drg_level(t, dc, level), from_list(dc, level)) << dc << " " << level;
    auto offset = t.dc_offset.find(dc);
    ASSERT_EQ(row.offset, offset == t.dc_offset.end() ? 1 : offset->second) << dc;
    // A set bit must mean that the score is listed, and a clear one that it is not. The digit is
    // compared only for listed scores, since the slot of an unlisted one has no counterpart in the
    // map.
    for (std::int64_t s = 0; s <= 9; ++s) {
      auto band = t.pcl_band.find(dc);
      const bool listed = band != t.pcl_band.end() && band->second.contains(s);
      ASSERT_EQ((row.band_scores >> s) & 1, listed ? 1 : 0) << dc << " " << s;
      if (listed) {
        ASSERT_EQ(row.band[static_cast<std::size_t>(s)], band->second.at(s)) << dc;
      }
    }
  }
  EXPECT_EQ(dcs, t.dc_rows.size());
  // Guards against passing on a nearly empty table, where the loops above would have checked
  // little.
  EXPECT_GT(dcs, 100u);
}

// icd_row_for_sex may answer for a woman with the general row if the two rows agree, so the fields
// are compared by value. Only a row marked as differing must lead to the female row itself.
TEST_F(RealTablesDerived, WomensRowsAreTheFemaleRows) {
  const GrouperTables& t = *testing::real_tables();
  ASSERT_TRUE(t.female_rows_marked);
  std::size_t differ = 0;
  for (const auto& [code, row] : t.icd10_rows) {
    const Icd10Row* read = icd_row_for_sex(t, true, code);
    // at() also demands that each code of the general map has a female row; a missing one fails
    // the test.
    const Icd10Row& female = t.icd10_rows_female.at(code);
    ASSERT_NE(read, nullptr) << code;
    ASSERT_EQ(read->mdc, female.mdc) << code;
    ASSERT_EQ(read->pdc, female.pdc) << code;
    ASSERT_EQ(read->sex, female.sex) << code;
    ASSERT_EQ(read->agemin, female.agemin) << code;
    ASSERT_EQ(read->cc, female.cc) << code;
    ASSERT_EQ(read->maincc, female.maincc) << code;
    differ += row.female_row == kFemaleRowDiffers;
    // Here the address counts: a marked row must give the very object in the female map, not one
    // that merely looks the same.
    if (row.female_row == kFemaleRowDiffers) {
      ASSERT_EQ(read, &female) << code;
    }
    ASSERT_EQ(icd_row_for_sex(t, false, code), &row) << code;
  }
  // Some rows must differ, or the female branch was not exercised. They must stay under a tenth of
  // the codes, so that marking nearly everything as differing fails too.
  EXPECT_GT(differ, 0u);
  EXPECT_LT(differ, t.icd10_rows.size() / 10);
}

}  // namespace
}  // namespace kavrin::grouper
