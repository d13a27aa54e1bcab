// The context's combined procedures: built from the pairs whose first member
// the case has, they must equal a plain walk of every pair in list order,
// where a combined code can complete a later pair but never an earlier one.
#include "grouper/group_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "grouper/build_tables.h"
#include "grouper/pack_testutil.h"
#include "group_testutil.h"

namespace kavrin::grouper {
namespace {

const std::vector<std::string> kContextProcColumns = {"CODE",   "ORP",    "ORPTYPE", "SEX",   "SITE",
                                               "PROCGR", "PROCLEV", "MMDC",   "OMDCS", "DRGUSE",
                                               "MOSPROC", "MOSDC", "MOSHIERAR", "DESC"};

std::vector<std::string> context_proc_row(std::string code, std::string orp, std::string desc) {
  return {code, orp, "", "", "", "0", "0", "06", "", "1", "0", "", "", desc};
}

// The walk the pairs are defined by: every pair in list order, against the
// codes as they stand at that pair.
std::vector<std::string> walk_every_pair(const std::vector<ProcPair>& pairs,
                                         std::vector<std::string> codes) {
  if (codes.size() < 2) return codes;
  auto has = [&](const std::string& c) { return std::find(codes.begin(), codes.end(), c) != codes.end(); };
  for (const ProcPair& p : pairs)
    if (has(p.first) && has(p.second) && !has(p.code)) codes.push_back(p.code);
  return codes;
}

TEST(GroupContext, CombinedCodesEqualAWalkOfEveryPairInOrder) {
  // Plain procedures 1001-1006; pairs whose codes chain into later pairs
  // (9001 completes the third and fourth pairs), one pair listed before the
  // pair that adds its first member (never applies to a code added later),
  // and a combined code that is also a plain procedure (1006).
  std::vector<std::vector<std::string>> rows;
  for (int i = 1001; i <= 1006; ++i) rows.push_back(context_proc_row(std::to_string(i), "Y", "x"));
  rows.push_back(context_proc_row("9003", "C", "9002 & 1005"));
  rows.push_back(context_proc_row("9001", "C", "1001 & 1002"));
  rows.push_back(context_proc_row("9002", "C", "9001 & 1003"));
  rows.push_back(context_proc_row("9004", "C", "1004 & 9001"));
  rows.push_back(context_proc_row("1006", "C", "1003 & 1004"));
  rows.push_back(context_proc_row("9005", "C", "1006 & 9002"));
  SectionMap sections;
  sections.emplace("c63proc", testing::text_table(kContextProcColumns, rows));
  auto built = build_tables(std::move(sections));
  ASSERT_TRUE(built.ok()) << built.error().message;
  const GrouperTables& indexed = *built;
  ASSERT_EQ(indexed.proc_pairs.size(), 6u);
  // The same pairs without their index: grouping walks every pair.
  GrouperTables unindexed = indexed;
  unindexed.indexed_pairs = 0;

  std::mt19937 random(20260701);
  const std::vector<std::string> plain = {"1001", "1002", "1003", "1004", "1005", "1006", "7777"};
  for (int round = 0; round < 2000; ++round) {
    GroupCase c;
    c.sex = "M";
    c.diagnoses.push_back({"A000", 1});
    std::vector<std::string> pick = plain;
    std::shuffle(pick.begin(), pick.end(), random);
    pick.resize(random() % (plain.size() + 1));
    c.procedures = pick;
    const GroupContext ctx = build_group_context(c, indexed);
    const GroupContext walked = build_group_context(c, unindexed);
    const std::vector<std::string> expected = walk_every_pair(indexed.proc_pairs, ctx.procedures);
    ASSERT_EQ(ctx.all_procedures, expected) << ::testing::PrintToString(pick);
    ASSERT_EQ(walked.all_procedures, expected) << ::testing::PrintToString(pick);
    ASSERT_EQ(TextSet(expected.begin(), expected.end()).size(), expected.size());
    // The row kept for each code, combined ones included, is the code's own.
    ASSERT_EQ(ctx.all_procedure_rows.size(), ctx.all_procedures.size());
    for (std::size_t i = 0; i < ctx.all_procedures.size(); ++i) {
      auto row = indexed.proc_rows.find(ctx.all_procedures[i]);
      ASSERT_EQ(ctx.all_procedure_rows[i], row == indexed.proc_rows.end() ? nullptr : &row->second)
          << ctx.all_procedures[i];
    }
  }
  // The chain itself: 1001 and 1002 give 9001, which with 1003 gives 9002
  // and with 1004 gives 9004; 9002 with 1005 gives nothing (its pair comes
  // first); 1003 and 1004 give 1006 only when it is not given.
  GroupCase c;
  c.sex = "M";
  c.procedures = {"1005", "1004", "1003", "1002", "1001"};
  EXPECT_EQ(build_group_context(c, indexed).all_procedures,
            (std::vector<std::string>{"1005", "1004", "1003", "1002", "1001", "9001", "9002", "9004",
                                      "1006", "9005"}));
}

// The rules read rows through helpers that take them from the context when
// it holds them, and look them up in a context built by hand without them.
TEST(GroupContext, RowHelpersGiveEachCodesOwnRowWithOrWithoutKeptRows) {
  testing::TablesBuilder b;
  b.icd("A000", "06", "6A");
  b.icd("B000", "06", "6A");
  b.icd("C000", "06", "6A");
  b.proc("1001");
  b.proc("1002");
  const GrouperTables t = b.finish();
  GroupCase c;
  c.sex = "M";
  c.age = 40;
  c.diagnoses = {{"A000", 1}, {"C000", 2}, {"B000", 2}};
  c.procedures = {"1002", "7777", "1001"};
  const GroupContext built = build_group_context(c, t);
  GroupContext by_hand{built.age_years, built.sdx, built.procedures, built.all_procedures, c,
                       built.los, built.female};
  ASSERT_EQ(built.sdx, (std::vector<std::string>{"C000", "B000"}));
  ASSERT_EQ(built.all_procedures, (std::vector<std::string>{"1002", "1001"}));
  for (const GroupContext* ctx : {&built, static_cast<const GroupContext*>(&by_hand)}) {
    for (std::size_t i = 0; i < ctx->sdx.size(); ++i)
      EXPECT_EQ(sdx_row_at(t, *ctx, i), &t.icd10_rows.find(ctx->sdx[i])->second);
    for (std::size_t i = 0; i < ctx->all_procedures.size(); ++i)
      EXPECT_EQ(procedure_row_at(t, *ctx, i), &t.proc_rows.find(ctx->all_procedures[i])->second);
    EXPECT_EQ(principal_row_of(t, *ctx, "A000"), &t.icd10_rows.find("A000")->second);
    EXPECT_EQ(principal_row_of(t, *ctx, "Z999"), nullptr);
  }
  // A recorded principal row answers for its own code only.
  by_hand.principal = "A000";
  by_hand.principal_row = &t.icd10_rows.find("B000")->second;
  by_hand.has_principal_row = true;
  EXPECT_EQ(principal_row_of(t, by_hand, "A000"), by_hand.principal_row);
  EXPECT_EQ(principal_row_of(t, by_hand, "C000"), &t.icd10_rows.find("C000")->second);
}

}  // namespace
}  // namespace kavrin::grouper
