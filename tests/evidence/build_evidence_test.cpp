// Building an admission's evidence: field checks and bands, the ladder, the
// rows and their references, the identifier checks, and the row-reference
// table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "evidence/build_evidence.h"
#include "evidence/route_facts.h"
#include "evidence_testutil.h"

namespace kavrin::evidence {
namespace {

using testing::counting_fill;
using testing::ladder_codes;
using testing::outcome;
using testing::ref;

// The smallest record the tests build from. Its AN and HN are also the identifiers searched for in
// the texts, so the other values here must not contain them.
records::Record base() {
  records::Record r;
  r.an = "6700012345";
  r.hn = "HN0099887";
  r.los = 3;
  r.diagnoses = {{"J189", 1, std::nullopt}};
  return r;
}

Result<BuiltEvidence, EvidenceBuildError> build(const records::Record& r,
                                                const grouper::GroupOutcome& o = outcome("04103")) {
  // Each call gets a new table with a counting source, so references start at ref(1) again and the
  // built text can be repeated exactly.
  RowRefTable table(counting_fill());
  return build_case_evidence(r, o, ladder_codes(), table);
}

// Turns a result into one word, so a table can hold successes and refusals in the same column.
std::string result_of(const records::Record& r, const grouper::GroupOutcome& o = outcome("04103")) {
  auto b = build(r, o);
  return b.ok() ? "ok" : b.error().diagnostic();
}

// The value of one member of the built text, up to the next comma.
std::string member(const records::Record& r, std::string_view key) {
  auto b = build(r);
  if (!b.ok()) return b.error().diagnostic();
  const std::string& s = b->canonical_bytes;
  // The closing quote and colon keep a search for age from stopping at age_days.
  const std::string needle = "\"" + std::string(key) + "\":";
  const std::size_t at = s.find(needle);
  if (at == std::string::npos) return "absent";
  const std::size_t from = at + needle.size();
  // Suits only values without a comma of their own, such as "0-4" or null; a list would be cut
  // after its first item. If no comma follows, the rest of the text is returned.
  return s.substr(from, s.find(',', from) - from);
}

TEST(BuildCaseEvidence, InvalidFieldSentencesNameTheirField) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The setter gets both the record and the group outcome, since the baseline values come from the
  // outcome and the rest from the record. The limits show in the values: a stay of 3651 days is
  // refused here, while the band test accepts 3650. An empty sex is refused too, but an absent one
  // is allowed.
  const struct {
    const char* words;  // what the worker recognises the field by
    std::function<void(records::Record&, grouper::GroupOutcome&)> set;
    const char* sentence;
  } cases[] = {
      {"age", [](auto& r, auto&) { r.age = -1; }, "age is negative"},
      {"age_days", [](auto& r, auto&) { r.age_days = -1; }, "age_days is negative"},
      {"admission weight", [=](auto& r, auto&) { r.adm_w = nan; }, "admission weight is not finite"},
      // Refused whatever the age, though an adult's weight is dropped.
      {"admission weight", [=](auto& r, auto&) { r.age = 40; r.adm_w = inf; }, "admission weight is not finite"},
      {"sex", [](auto& r, auto&) { r.sex = "m"; }, "sex is not M, F or absent"},
      {"sex", [](auto& r, auto&) { r.sex = ""; }, "sex is not M, F or absent"},
      {"sex", [](auto& r, auto&) { r.sex = " M"; }, "sex is not M, F or absent"},
      {"los", [](auto& r, auto&) { r.los = 3651; }, "los is outside the permitted range"},
      {"los", [](auto& r, auto&) { r.los = -1; }, "los is outside the permitted range"},
      {"baseline DRG", [](auto&, auto& o) { o.drg = ""; }, "baseline DRG is missing"},
      {"baseline rw/adjrw", [=](auto&, auto& o) { o.adjrw = nan; }, "baseline rw/adjrw is not finite"},
      {"baseline rw/adjrw", [=](auto&, auto& o) { o.rw = -inf; }, "baseline rw/adjrw is not finite"},
  };
  for (const auto& c : cases) {
    records::Record r = base();
    grouper::GroupOutcome o = outcome("04103");
    c.set(r, o);
    auto b = build(r, o);
    ASSERT_FALSE(b.ok()) << c.sentence;
    EXPECT_EQ(b.error().kind, EvidenceBuildError::Kind::InvalidField);
    EXPECT_EQ(b.error().text, c.sentence);
    // The added space demands the whole field name, so a sentence that starts with a longer name
    // does not pass for a shorter one.
    EXPECT_TRUE(b.error().text.starts_with(std::string(c.words) + " ")) << c.sentence;
  }
  // "age" must not be read as the start of "age_days".
  records::Record r = base();
  r.age_days = -5;
  EXPECT_FALSE(build(r).error().text.starts_with("age "));
}

TEST(BuildCaseEvidence, BandsOfAgesAndBirthWeight) {
  // Values are taken from both sides of an edge: 4 and 5 years, 89 and 90 years, 6 and 7 days, 364
  // and 365 days. The weight is multiplied by 1000 before it is put in a band, so 1.0 falls in
  // 1000-1499. 0.9995 becomes 999.5 and stays under 1000, which rounding to a whole number first
  // would change. A weight is given only with an age in days below 365, and a weight of zero or
  // less gives null, not a refusal.
  const struct {
    std::function<void(records::Record&)> set;
    const char* key;
    const char* value;
  } cases[] = {
      {[](auto& r) { r.age = 0; }, "age", R"("0-4")"},
      {[](auto& r) { r.age = 4; }, "age", R"("0-4")"},
      {[](auto& r) { r.age = 5; }, "age", R"("5-9")"},
      {[](auto& r) { r.age = 89; }, "age", R"("85-89")"},
      {[](auto& r) { r.age = 90; }, "age", R"("90+")"},
      {[](auto& r) { r.age = 130; }, "age", R"("90+")"},
      {[](auto&) {}, "age", "null"},
      {[](auto& r) { r.age_days = 6; }, "age_days", R"("0-6")"},
      {[](auto& r) { r.age_days = 7; }, "age_days", R"("7-27")"},
      {[](auto& r) { r.age_days = 364; }, "age_days", R"("180-364")"},
      {[](auto& r) { r.age_days = 365; }, "age_days", R"("365+")"},
      {[](auto& r) { r.age_days = 10; r.adm_w = 0.9995; }, "weight", R"("under 1000")"},
      {[](auto& r) { r.age_days = 10; r.adm_w = 1.0; }, "weight", R"("1000-1499")"},
      {[](auto& r) { r.age_days = 10; r.adm_w = 1.5; }, "weight", R"("1500-2499")"},
      {[](auto& r) { r.age_days = 10; r.adm_w = 2.5; }, "weight", R"("2500 or more")"},
      {[](auto& r) { r.age_days = 10; r.adm_w = 0.0; }, "weight", "null"},
      {[](auto& r) { r.age_days = 10; r.adm_w = -1.0; }, "weight", "null"},
      {[](auto& r) { r.age_days = 365; r.adm_w = 2.5; }, "weight", "null"},
      {[](auto& r) { r.adm_w = 2.5; }, "weight", "null"},
      {[](auto& r) { r.sex = "M"; }, "sex", R"("M")"},
      {[](auto& r) { r.sex = "F"; }, "sex", R"("F")"},
      {[](auto&) {}, "sex", R"("unknown")"},
      {[](auto& r) { r.los = 3650; }, "los", "3650"},
      {[](auto& r) { r.disch_status = ""; }, "disch_status", "null"},
      {[](auto& r) { r.disch_type = "2"; }, "disch_type", R"("2")"},
  };
  for (const auto& c : cases) {
    records::Record r = base();
    c.set(r);
    // The whole record is printed on a failure, because several cases share one key and the key
    // alone would not tell them apart.
    EXPECT_EQ(member(r, c.key), c.value) << c.key << " " << json::to_compact(r);
  }
}

TEST(BuildCaseEvidence, LadderComesFromTheFamilyOfAFiveByteDrg) {
  // The first four bytes name the family, so 04103 looks up 0410 and gets the levels 0, 1 and 3.
  // The ladder is empty when the DRG has four or six bytes, ends in a letter, or belongs to a
  // family that is not in the table. These are normal results, and the build still succeeds.
  const struct {
    const char* drg;
    const char* ladder;
  } cases[] = {
      {"04103", "[0,1,3]"},
      {" 04103\t", "[0,1,3]"},  // looked up trimmed, written as given
      {"0410", "[]"},
      {"0410A", "[]"},
      {"99993", "[]"},
      {"041034", "[]"},
  };
  for (const auto& c : cases) {
    auto b = build(base(), outcome(c.drg));
    if (std::string_view(c.drg).find(' ') != std::string_view::npos) {
      // A DRG with white space is not a bounded code.
      ASSERT_FALSE(b.ok());
      EXPECT_EQ(b.error().kind, EvidenceBuildError::Kind::OutOfContract);
      continue;
    }
    ASSERT_TRUE(b.ok()) << c.drg << " " << b.error().diagnostic();
    EXPECT_NE(b->canonical_bytes.find(std::string("\"ladder\":") + c.ladder), std::string::npos) << c.drg;
  }
  grouper::CodeTable long_ladder;
  // Seventeen levels make the build fail as a whole; the ladder is not cut to a permitted length.
  long_ladder.dc_levels.insert_or_assign("0410", std::vector<std::uint32_t>(17, 1));
  RowRefTable table;
  auto b = build_case_evidence(base(), outcome("04103"), long_ladder, table);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), EvidenceBuildError::out_of_contract());
}

TEST(BuildCaseEvidence, RowsKeepTheRecordOrderUnderTheirOwnReferences) {
  records::Record r = base();
  // The two diagnoses share a code on purpose: a row is known by its pool and position, so each
  // still gets its own reference.
  r.diagnoses = {{"J189", 1, std::nullopt}, {"J189", 2, std::nullopt}};
  r.drugs = {{"D1", "Amoxicillin 500 mg PO", 1.0}};
  r.services = {{"2", "1001", 1.0, 100.0, std::nullopt}};
  // The service row is listed inside the claim, so a claim must exist even though nothing else in
  // it is filled.
  r.claim_evidence.emplace();
  auto b = build(r);
  ASSERT_TRUE(b.ok()) << b.error().diagnostic();
  // With the counting source the nth draw gives ref(n), so this map also fixes the order in which
  // rows get their references: the diagnoses first, then the drug, then the service of the claim.
  // The index starts again at 0 in each pool.
  const std::map<EvidenceRow, std::string> expected = {
      {{EvidenceRowPool::Diagnosis, 0}, ref(1)},
      {{EvidenceRowPool::Diagnosis, 1}, ref(2)},
      {{EvidenceRowPool::Drug, 0}, ref(3)},
      {{EvidenceRowPool::ClaimService, 0}, ref(4)},
  };
  EXPECT_EQ(b->rows, expected);
  // The word PO in the drug name sets not_iv_route, and the name has no word for the intravenous
  // route.
  EXPECT_NE(b->canonical_bytes.find(R"("route":{"iv_route":false,"not_iv_route":true})"), std::string::npos);
  EXPECT_NE(b->canonical_bytes.find(R"("claim":{"iop_complete":false,"dru_complete":false,"procedures":[],)"
                                    R"("drugs":[],"services":[)"),
            std::string::npos)
      << b->canonical_bytes;
}

TEST(BuildCaseEvidence, NothingIdentifyingIsCopied) {
  records::Record r = base();
  // Each value below is made easy to recognise, so that a copied one can be found in the output by
  // a short piece of it. The codes that do belong in the evidence, such as D1 and C1, are left out
  // of the search.
  r.admit = "20250710";
  r.discharge = "20250715";
  r.time_adm = "0815";
  r.time_dsc = "1642";
  r.ward = "WARD-SURG-7";
  r.inscl = "UCS-PAYER";
  r.hcode = "H11223";
  r.changwat = "CW-BANGKOK";
  r.amphur = "AMP-DUSIT";
  r.svctype = "SVC-IP";
  r.diagnoses[0].drdx = "DR-SOMCHAI";
  r.procedures = {{"9671", "20250711"}};
  r.charges = {{"C1", 10.0, "20250712"}};
  r.services = {{"2", "1001", 1.0, 777.25, "20250713"}};
  records::ClaimEvidence& ce = r.claim_evidence.emplace();
  ce.procedures = {{"96.71", "20250714", "0930", "20250716", "1010", true, "DR-PHYSICIAN"}};
  records::ClaimDrug d;
  d.code = "D1";
  d.standard_code = "STD-9911";
  d.unit = "UNIT-AMP";
  d.unit_pack = "PACK-10";
  d.sig_code = "SIG-BID";
  d.sig_text = "SIGTEXT-twice daily";
  d.use_status = "USE-1";
  d.date = "20250717";
  ce.drugs = {d};
  auto b = build(r);
  ASSERT_TRUE(b.ok()) << b.error().diagnostic();
  // The piece 2025 covers all the dates at once, since each of them starts with it. Digits such as
  // 1010 can be searched for only because build() counts its references; random ones might contain
  // them by chance.
  for (const char* text : {"6700012345", "HN0099887", "2025", "0815", "1642", "0930", "1010", "WARD", "UCS",
                           "H11223", "CW-", "AMP", "SVC", "DR-", "STD-", "UNIT", "PACK", "SIG", "USE-", "777"}) {
    EXPECT_EQ(b->canonical_bytes.find(text), std::string::npos) << text << " in " << b->canonical_bytes;
  }
}

TEST(BuildCaseEvidence, RowTextsThatMayNotBeSentRefuseTheBuild) {
  // A match anywhere inside a text is enough, so x6700012345y is refused, and letter case must
  // agree, so hn0099887 passes. Two cases do not depend on the record's own AN or HN: a code of 13
  // digits and a name with an identifier label are refused in themselves. Bytes that are not UTF-8
  // give OutOfContract, not IdentifyingData.
  const struct {
    const char* name;
    std::function<void(records::Record&)> set;
    const char* expected;
  } cases[] = {
      {"AN inside a drug name", [](auto& r) { r.drugs = {{"D1", "x6700012345y", 1.0}}; }, "IdentifyingData"},
      {"HN as a charge code", [](auto& r) { r.charges = {{"HN0099887", 1.0, std::nullopt}}; }, "IdentifyingData"},
      {"HN in a service type", [](auto& r) {
         // The claim is created so that the service row, and with it the type under test, becomes
         // part of the evidence.
         r.claim_evidence.emplace();
         r.services = {{"HN0099887", "1", 1.0, 1.0, std::nullopt}};
       }, "IdentifyingData"},
      {"HN only in lower case", [](auto& r) { r.drugs = {{"D1", "hn0099887", 1.0}}; }, "ok"},
      {"two-byte AN never searched", [](auto& r) {
         // J1 occurs inside the diagnosis code J189, and the build still succeeds, because an
         // identifier this short would match ordinary codes. The HN is cleared so that only the AN
         // is in question.
         r.an = "J1";
         r.hn.reset();
       }, "ok"},
      {"13-digit code", [](auto& r) { r.procedures = {{"1234567890123", std::nullopt}}; }, "IdentifyingData"},
      {"labelled identifier in a name", [](auto& r) { r.drugs = {{"D1", "cid: 1-2-3", 1.0}}; }, "IdentifyingData"},
      {"name that is not UTF-8", [](auto& r) { r.drugs = {{"D1", "ya\xff", 1.0}}; }, "OutOfContract"},
      {"AN in a discharge code", [](auto& r) {
         // Three bytes are long enough to be searched for, and the search covers the discharge
         // codes as well as the rows.
         r.an = "ZZ9";
         r.disch_type = "ZZ9";
       }, "IdentifyingData"},
  };
  for (const auto& c : cases) {
    records::Record r = base();
    c.set(r);
    EXPECT_EQ(result_of(r), c.expected) << c.name;
  }
}

// The guard's sentence names the identifier it found; the build drops it, so
// nothing the caller may pass on holds the identifier.
TEST(BuildCaseEvidence, ARefusalCarriesNoIdentifier) {
  records::Record r = base();
  r.drugs = {{"D1", "for 6700012345", 1.0}};
  auto by_check = build(r);
  // The drug must go before the next build, or it would be refused for the same reason as the
  // first and the amount would not be tested.
  r.drugs.clear();
  // The number 96700012345 contains the AN after its first digit. It is no text field, so the
  // match appears only once the amount has been written out.
  r.charges = {{"C1", 96700012345.0, std::nullopt}};  // only the written amount holds the AN
  auto by_guard = build(r);
  for (const auto* b : {&by_check, &by_guard}) {
    // Both refusals must look the same to the caller: the same kind, no text, and a diagnostic
    // that is just the name of the kind.
    ASSERT_FALSE(b->ok());
    EXPECT_EQ(b->error(), EvidenceBuildError::identifying_data());
    EXPECT_TRUE(b->error().text.empty());
    EXPECT_EQ(b->error().diagnostic(), "IdentifyingData");
  }
}

TEST(BuildCaseEvidence, RebuildFromCommittedReferencesGivesTheSameBytes) {
  records::Record r = base();
  r.diagnoses.push_back({"E119", 2, std::nullopt});
  r.drugs = {{"D1", "Ceftriaxone IV", 2.0}};
  r.claim_evidence.emplace().procedures = {{"96.71", "", "", "", "", true, ""}};
  RowRefTable first;  // references from the kernel's random source
  auto built = build_case_evidence(r, outcome("04103"), ladder_codes(), first);
  ASSERT_TRUE(built.ok()) << built.error().diagnostic();

  std::map<std::string, EvidenceRow> committed;
  // The build maps each row to its reference, while a committed map goes from reference to row, so
  // each pair is turned round.
  for (const auto& [row, row_ref] : built->rows) committed.emplace(row_ref, row);
  auto seeded = RowRefTable::from_committed(committed);
  ASSERT_TRUE(seeded.ok());
  // The table returns the committed reference for a row it knows, so the text comes out byte for
  // byte the same and the digest with it. With new random references both would differ.
  auto rebuilt = build_case_evidence(r, outcome("04103"), ladder_codes(), *seeded);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(rebuilt->canonical_bytes, built->canonical_bytes);
  EXPECT_EQ(rebuilt->digest, built->digest);
  EXPECT_EQ(rebuilt->rows, built->rows);

  // A row the committed map does not name gets a new reference.
  r.charges = {{"C1", 5.0, std::nullopt}};
  // The same table is used again with one more row. Rows it already knows keep their references,
  // and only the charge needs a draw.
  auto grown = build_case_evidence(r, outcome("04103"), ladder_codes(), *seeded);
  ASSERT_TRUE(grown.ok());
  const std::string& charge_ref = grown->rows.at({EvidenceRowPool::Charge, 0});
  EXPECT_TRUE(is_row_ref(charge_ref));
  EXPECT_FALSE(committed.contains(charge_ref));
  EXPECT_EQ(grown->rows.at({EvidenceRowPool::Diagnosis, 1}), built->rows.at({EvidenceRowPool::Diagnosis, 1}));
}

TEST(RowRefTable, SeedingRefusesMalformedAndDoubledReferences) {
  EXPECT_FALSE(RowRefTable::from_committed({{"row_8000000000000000000000000000", {EvidenceRowPool::Drug, 0}}}).ok());
  EXPECT_FALSE(RowRefTable::from_committed({{"ROW_0000000000000000000000000001", {EvidenceRowPool::Drug, 0}}}).ok());
  // Keys of a map are unique, so the same reference cannot come twice; what can be doubled is the
  // row. A table gives a row just one reference, so two for Drug 0 are refused and neither is
  // chosen.
  auto doubled = RowRefTable::from_committed({{ref(1), {EvidenceRowPool::Drug, 0}}, {ref(2), {EvidenceRowPool::Drug, 0}}});
  ASSERT_FALSE(doubled.ok());
  EXPECT_EQ(doubled.error(), EvidenceBuildError::out_of_contract());
  // An empty map is valid and gives a table without rows.
  auto empty = RowRefTable::from_committed({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->rows().empty());
}

TEST(RowRefTable, NewReferencesAvoidCommittedOnesAndGiveUpAfterSixteenDraws) {
  // The counting source draws ref(1) first, which is committed to another
  // row: the table draws again.
  auto table = RowRefTable::from_committed({{ref(1), {EvidenceRowPool::Drug, 0}}}, counting_fill());
  ASSERT_TRUE(table.ok());
  auto a = table->assign(EvidenceRowPool::Diagnosis, 0);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, ref(2));
  // A committed row gets its own reference back, even after another row has been assigned.
  EXPECT_EQ(*table->assign(EvidenceRowPool::Drug, 0), ref(1));

  // This source fills in zeros each time, so every draw gives the same reference. The first row
  // can take it, but for the second it is already in use, and the table must end with an error
  // instead of drawing for ever.
  storage::RandomFill same = [](std::span<std::byte> out) -> Result<void, platform::FsError> {
    for (auto& b : out) b = std::byte{0};
    return {};
  };
  RowRefTable stuck(same);
  ASSERT_TRUE(stuck.assign(EvidenceRowPool::Diagnosis, 0).ok());
  auto refused = stuck.assign(EvidenceRowPool::Diagnosis, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), EvidenceBuildError::out_of_contract());

  // A random source that fails is reported as OutOfContract, and the build passes that on. The
  // base record has one diagnosis, so at least one reference has to be drawn and the failure
  // cannot go unnoticed.
  storage::RandomFill broken = [](std::span<std::byte>) -> Result<void, platform::FsError> {
    return Err{platform::FsError{}};
  };
  RowRefTable no_source(broken);
  records::Record r = base();
  auto b = build_case_evidence(r, outcome("04103"), ladder_codes(), no_source);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), EvidenceBuildError::out_of_contract());
}

TEST(RouteFacts, WholeWordsInEitherCaseWithPunctuationSeparating) {
  // The two facts are judged separately, so NO IV sets both and IVY leaf syrup sets neither. Words
  // must match whole, which is why POWDER does not count as PO. Dots split words: i.v. becomes I
  // V, which counts as intravenous, but P.O becomes P O, which does not count as PO. Either
  // argument can supply the word, as the Omeprazole cases show with the second one.
  const struct {
    const char* first;
    const char* second;
    bool iv, not_iv;
  } cases[] = {
      {"Ceftriaxone 1 g IV", "", true, false},
      {"Paracetamol 500 mg PO", "", false, true},
      {"IVY leaf syrup", "", false, false},
      {"NO IV", "", true, true},
      {"no-iv", "", true, true},
      {"Omeprazole", "take orally (ORAL)", false, true},
      {"Omeprazole", "oral", false, true},
      {"Cefazolin i.v. q8h", "", true, false},
      {"Cefazolin I V", "", true, false},
      {"POWDER", "", false, false},
      {"P.O", "", false, false},
      {"(po)", "", false, true},
      {"intravenous drip", "", true, false},
      {"stop after 3 days", "", false, true},
      {"Gentamicin IM", "", false, true},
      {"ให้ เข้าหลอดเลือดดำ", "", true, false},
      {"ยาเข้าหลอดเลือดดำ", "", false, false},  // glued to other Thai letters
      {"", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_facts(c.first, c.second), (RouteFacts{c.iv, c.not_iv})) << c.first << " | " << c.second;
  }
}

TEST(RouteFacts, WordsSplitOnAnythingButLettersAndNumbers) {
  EXPECT_EQ(split_alphanumeric_words("500 mg PO b.i.d."), "500 MG PO B I D");
  EXPECT_EQ(split_alphanumeric_words("i.v."), "I V");
  // Upper-casing can lengthen the text, since one ß becomes two letters, so a result must not be
  // assumed to have the length of its input.
  EXPECT_EQ(split_alphanumeric_words("straße"), "STRASSE");
  // Separators in a row collapse and leave nothing at the ends, so punctuation alone gives an
  // empty string.
  EXPECT_EQ(split_alphanumeric_words("  ..  "), "");
  EXPECT_EQ(split_alphanumeric_words("½ tab"), "½ TAB");  // No is numeric
  // This route word splits to nothing. It must match no text, although an empty string can be
  // found inside any text by a plain search.
  const std::string_view dot[] = {"..."};
  EXPECT_FALSE(contains_route_word("... anything", dot));
  const std::string_view po[] = {"PO"};
  EXPECT_TRUE(contains_route_word("1 tab (po) hs", po));
}

}  // namespace
}  // namespace kavrin::evidence
