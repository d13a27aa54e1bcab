// Levels, transfer swap, pack DC lookups and ranking keys on small
// synthetic tables.
#include <gtest/gtest.h>

#include "grouper/rule_support.h"
#include "grouper/rules_testutil.h"

namespace kavrin::grouper {
namespace {

using testing::build_case;
using testing::CaseSpec;
using testing::proc_row;
using testing::SynthTables;

// Each row gets its own tables with a single weight for K350, and the level is read back from it.
// By these rows a weight of up to 2 without an offset gives level 0, 3 gives 1, 5 gives 2, 6 gives
// 3 and 7 gives 4. Weight 20 stays at 4, the top level, and weight 1 under an offset of 3 stops at
// 0 instead of going negative.
TEST(CodeLevelInDc, HalfTheWeightAboveTheOffset) {
  struct Row {
    std::int64_t weight;
    std::optional<std::int64_t> offset;
    std::int64_t level;
  } rows[] = {
      {0, std::nullopt, 0}, {1, std::nullopt, 0}, {2, std::nullopt, 0}, {3, std::nullopt, 1},
      {5, std::nullopt, 2}, {6, std::nullopt, 3}, {7, 2, 3},            {7, std::nullopt, 4},
      {20, std::nullopt, 4}, {1, 3, 0},
  };
  for (const auto& r : rows) {
    SynthTables s;
    s.weight("0601", "K350", r.weight);
    // No row in dc_offset is a case of its own: weight 7 gives level 4 without one and level 3
    // with an offset of 2.
    if (r.offset) s.raw().dc_offset["0601"] = *r.offset;
    const auto& t = s.finish();
    EXPECT_EQ(code_level_in_dc(t, "0601", "K350"), r.level) << r.weight;
  }
}

TEST(CodeWeightInDc, ReadsThroughTheDclmainAlias) {
  SynthTables s;
  // The weight is stored under K350 only, so the 6 expected for K351 can only come through its
  // alias.
  s.icd("K351", "06", "6B", "K350").weight("0601", "K350", 6);
  const auto& t = s.finish();
  EXPECT_EQ(code_weight_in_dc(t, "0601", "K351"), 6);
  // A DC that holds no weight for the code gives 0, not an error.
  EXPECT_EQ(code_weight_in_dc(t, "0602", "K351"), 0);
}

// The answer is one of the digits the DC lists, so a raw level below them moves up to the lowest
// and one above them moves down to the highest.
TEST(DcDrgLevel, SnapsToTheDcsDigits) {
  SynthTables s;
  s.weight("0601", "HIGH", 7).levels("0601", {1, 2, 3});
  const auto& t = s.finish();
  EXPECT_EQ(dc_drg_level(t, "0601", "NONE"), 1);  // raw 0, every digit above it
  EXPECT_EQ(dc_drg_level(t, "0601", "HIGH"), 3);  // raw 4
  EXPECT_EQ(dc_drg_level(t, "0699", "HIGH"), 0);  // no digits
}

TEST(DcDrgLevel, PcclCutWinsOverTheWeightLevel) {
  SynthTables s;
  // Weight 7 alone means level 4, and with all of 0 to 4 listed no snapping interferes. The 1
  // expected below can therefore only come from the pccl_cut row.
  s.weight("0601", "HIGH", 7).levels("0601", {0, 1, 2, 3, 4});
  s.raw().pccl_cut[{"0601", 7}] = {{0.5, 1}, {0.9, 2}};
  const auto& t = s.finish();
  EXPECT_EQ(dc_drg_level(t, "0601", "HIGH"), 1);
}

TEST(TransferDcSwap, OnlyTransferredPatientsOfListedDcs) {
  SynthTables s;
  // Weight 5 corresponds to level 2, which is the number expected beside 0176 after the swap.
  s.weight("0176", "I64", 5);
  const auto& t = s.finish();
  struct Row {
    std::optional<std::string> disch;
    std::string dc;
    DcChoice expected;
  } rows[] = {
      {" 4", "0159", {"0176", 2}},
      {"4\t", "0159", {"0176", 2}},
      {"4", "0160", {"0160", 7}},
      {std::nullopt, "0159", {"0159", 7}},
      {"2", "2552", {"2552", 7}},
  };
  for (const auto& r : rows) {
    CaseSpec spec{.principal = "I64", .disch_type = r.disch};
    auto c = build_case(spec);
    // The 7 passed in is above the top level of 4, so a result that still carries 7 shows that the
    // choice came back untouched. The first two rows also show that blanks and tabs around the
    // discharge type are ignored.
    EXPECT_EQ(transfer_dc_swap(t, {r.dc, 7}, *c.gcase, "I64"), r.expected) << r.dc;
  }
}

TEST(DcByPdcLookup, FemaleTableFirstAndMdc13AlwaysFemale) {
  SynthTables s;
  // The last field of a row picks its table, true meaning the female one. Procedure 4701 stands in
  // both with different DCs, so the result tells which table was read.
  s.surg({"06", "6A", "4701", "0601", 1, false})
      .surg({"06", "6A", "4701", "0605", 2, true})
      .surg({"13", "13A", "6841", "1301", 0, false})
      .surg({"13", "13A", "6849", "1302", 0, true});
  const auto& t = s.finish();
  auto male = build_case({.principal = "K359"});
  auto female = build_case({.principal = "K359", .female = true});
  EXPECT_EQ(dc_by_pdc_lookup(t, *male.ctx, "06", "6A", "4701"), (DcChoice{"0601", 1}));
  EXPECT_EQ(dc_by_pdc_lookup(t, *female.ctx, "06", "6A", "4701"), (DcChoice{"0605", 2}));
  // MDC 13 never reads the general table, whatever the sex.
  EXPECT_EQ(dc_by_pdc_lookup(t, *male.ctx, "13", "13A", "6841"), std::nullopt);
  // The same male case does find the row of the female table, because for MDC 13 the sex of the
  // patient plays no part.
  EXPECT_EQ(dc_by_pdc_lookup(t, *male.ctx, "13", "13A", "6849"), (DcChoice{"1302", 0}));
}

TEST(DcByPdcLookup, Mdc09GoesThroughTheFirst9eDiagnosis) {
  SynthTables s;
  s.icd("C509", "09", "9E").icd("L089", "09", "9A");
  // 8522 has a row under 9E only, while 8621 has one under both PDCs with different DCs, so each
  // result shows which PDC was used.
  s.surg({"09", "9E", "8522", "0901", 3, false})
      .surg({"09", "9E", "8621", "0907", 1, false})
      .surg({"09", "9A", "8621", "0906", 1, false});
  const auto& t = s.finish();
  auto with_9e = build_case({.principal = "L089", .sdx = {"C509"}});
  auto without = build_case({.principal = "L089"});
  EXPECT_EQ(dc_by_pdc_lookup(t, *with_9e.ctx, "09", "9A", "8522"), (DcChoice{"0901", 3}));
  // A 9E DC other than 0901/0902 is not taken: the case's own PDC decides.
  EXPECT_EQ(dc_by_pdc_lookup(t, *with_9e.ctx, "09", "9A", "8621"), (DcChoice{"0906", 1}));
  // With no 9E diagnosis in the case the 9E row is out of reach, and 9A has no row for 8522.
  EXPECT_EQ(dc_by_pdc_lookup(t, *without.ctx, "09", "9A", "8522"), std::nullopt);
}

TEST(FallbackDcForPdc, ExactPairsOnly) {
  EXPECT_EQ(fallback_dc_for_pdc("09", "9J"), "0967");
  EXPECT_EQ(fallback_dc_for_pdc("17", "17C"), "1767");
  // An unlisted PDC gives no DC at all; it does not borrow 1767 from its neighbour 17C.
  EXPECT_EQ(fallback_dc_for_pdc("17", "17D"), std::nullopt);
  EXPECT_EQ(fallback_dc_for_pdc("1", "1C"), std::nullopt);
}

TEST(PairMapText, FemaleMapFirst) {
  SynthTables s;
  s.raw().rep_dc[{"13", "13A"}] = "1350";
  s.raw().rep_dc_f[{"13", "13A"}] = "1351";
  const auto& t = s.finish();
  EXPECT_EQ(pair_map_text(t, true, "13", "13A"), "1351");
  EXPECT_EQ(pair_map_text(t, false, "13", "13A"), "1350");
  // A pair that is missing gives empty text, so callers test for emptiness and not for an
  // optional.
  EXPECT_EQ(pair_map_text(t, false, "13", "13B"), "");
}

TEST(ProcedureInMdc, MainMdcOrUntrimmedOtherMdcs) {
  SynthTables s;
  auto a = proc_row("3601", 3, "05");
  a.omdcs = "04,06";
  auto b = proc_row("3602", 3, "05");
  // The blank after the comma stays part of the entry, so the list holds " 06", which does not
  // equal "06".
  b.omdcs = "04, 06";
  s.proc(a).proc(b);
  const auto& t = s.finish();
  EXPECT_TRUE(procedure_in_mdc(t, "05", "3601"));
  EXPECT_TRUE(procedure_in_mdc(t, "06", "3601"));
  EXPECT_FALSE(procedure_in_mdc(t, "06", "3602"));
  // Entries are compared whole: "0" is a prefix of "05", "04" and "06" but matches none of them.
  EXPECT_FALSE(procedure_in_mdc(t, "0", "3601"));
  EXPECT_FALSE(procedure_in_mdc(t, "05", "9999"));
}

TEST(MaxOrClass, OnlyProceduresInUse) {
  SynthTables s;
  // The 0 in the fourth place marks procedure 2 as not in use. Its class 5 would otherwise win
  // over the 2 expected below, and the unknown code is passed over too.
  s.proc(proc_row("1", 2, "06")).proc(proc_row("2", 5, "06", 0)).proc(proc_row("3", 1, "06"));
  const auto& t = s.finish();
  std::vector<std::string> procs{"1", "2", "3", "unknown"};
  EXPECT_EQ(max_or_class(t, procs), 2);
  EXPECT_EQ(max_or_class(t, {}), 0);
}

TEST(MaxOrClass, OfTheContextCountsCombinedCodes) {
  SynthTables s;
  s.proc(proc_row("1", 2, "06")).proc(proc_row("2", 1, "06")).proc(proc_row("12", 4, "06"));
  s.proc(proc_row("3", 5, "06"));
  s.raw().proc_pairs.push_back(ProcPair{"1", "2", "12"});
  const auto& t = s.finish();
  GroupCase c;
  c.procedures = {"1", "2"};
  GroupContext ctx = build_group_context(c, t);
  // The rest of the test needs the combined code 12, which the pair of 1 and 2 adds, so the test
  // stops here if it is absent.
  ASSERT_EQ(ctx.all_procedures, (std::vector<std::string>{"1", "2", "12"}));
  EXPECT_EQ(case_or_class(t, ctx), 4);
  // The first call leaves its answer in the context. Code that changes all_procedures later has to
  // reset it, as is done next.
  EXPECT_EQ(ctx.or_class, 4);
  // Once the procedures change, a reset context computes it again.
  ctx.or_class.reset();
  ctx.all_procedures.push_back("3");
  EXPECT_EQ(case_or_class(t, ctx), 5);
}

TEST(DcCandidateKey, RankOrder) {
  SynthTables s;
  s.raw().dc_rw0d["0699"] = 30.0;
  const auto& t = s.finish();
  // The procedure and the flag stay fixed, so the keys differ through the DC alone.
  auto key = [&](std::string_view dc) { return dc_candidate_key(t, "4701", dc, false); };
  // MDC 26 always loses.
  EXPECT_TRUE(candidate_key_greater(key("0609"), key("2601")));
  EXPECT_FALSE(candidate_key_greater(key("2601"), key("0609")));
  // 0603 (rank 23) beats 0601 (rank 18).
  EXPECT_TRUE(candidate_key_greater(key("0603"), key("0601")));
  // Equal ranks (0601 and 0602 are both 18): the smaller DC number wins.
  EXPECT_TRUE(candidate_key_greater(key("0601"), key("0602")));
  // The comparison is strict: a key is not greater than an equal one.
  EXPECT_FALSE(candidate_key_greater(key("0601"), key("0601")));
  // An unranked DC takes its rw0d.
  EXPECT_EQ(key("0699").k2, 30.0);
  // With neither a rank nor an rw0d the value is 0, yet such a DC still beats having no candidate.
  EXPECT_EQ(key("0698").k2, 0.0);
  EXPECT_TRUE(candidate_key_greater(key("0698"), std::nullopt));
}

TEST(DcCandidateKey, Mdc09ProcedureRankAndClass) {
  SynthTables s;
  auto p = proc_row("8622", 0, "09");
  p.orptype = "N";
  auto q = proc_row("8693", 0, "09");
  q.orp = "P";
  s.proc(p).proc(q);
  const auto& t = s.finish();
  // 8522 is not among the procedures added above; its rank comes from the built-in table and keeps
  // its fraction.
  EXPECT_EQ(dc_candidate_key(t, "8522", "0905", false).k2, 115.9);
  // The last part is the DC number negated, -905 for 0905, which is how the smaller DC number wins
  // a tie.
  EXPECT_EQ(dc_candidate_key(t, "8622", "0905", true), (CandidateKey{1, -2, 188, -905}));
  EXPECT_EQ(dc_candidate_key(t, "8693", "0905", true).k1, 0);
  EXPECT_EQ(dc_candidate_key(t, "XXXX", "0905", true).k1, -1);
  // Outside MDC 09 the procedure rank is not consulted.
  EXPECT_EQ(dc_candidate_key(t, "8522", "0601", false).k2, 18);
}

TEST(OtherDiagnosisSet, AddsTheOwnPrincipalWhenItDiffers) {
  auto c = build_case({.principal = "i21.0", .sdx = {"I48", "E119"}});
  // The case's principal "i21.0" is normalised to I210 before the comparison. It equals the
  // principal asked about, so it is not added.
  EXPECT_EQ(other_diagnosis_set(*c.ctx, "I210"), (TextSet{"I48", "E119"}));
  // Here another code is treated as the principal, so the case's own I210 joins the other
  // diagnoses.
  EXPECT_EQ(other_diagnosis_set(*c.ctx, "S720"), (TextSet{"I48", "E119", "I210"}));
}

TEST(ListedCodes, MembershipIsExact) {
  EXPECT_TRUE(has_listed_procedure_a({"9999", "1341"}));
  // Neither a shorter nor a longer code matches 1341.
  EXPECT_FALSE(has_listed_procedure_a({"134", "13411"}));
  EXPECT_TRUE(has_listed_secondary_code({"I48"}));
  // Nothing is trimmed in the lookup, so codes must be in their normal form before they get here.
  EXPECT_FALSE(has_listed_secondary_code({"I4", "I480 "}));
  EXPECT_TRUE(has_procedure_8622(std::vector<std::string>{"1", "8622"}));
  EXPECT_FALSE(has_procedure_8622(std::vector<std::string>{"86220"}));
}

}  // namespace
}  // namespace kavrin::grouper
