// The canonical_of bytes of evidence records: exact bytes and digests of a few
// admissions, the member and number forms that decide the digest, and the
// size limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "evidence/build_evidence.h"
#include "evidence/evidence.h"
#include "evidence_testutil.h"
#include "platform/sha256.h"

namespace kavrin::evidence {
namespace {

using testing::counting_fill;
using testing::ladder_codes;
using testing::outcome;
using testing::ref;
using testing::sample_evidence;

// On a failed build, bytes carries "error: " plus the diagnostic and digest stays empty, so a test
// comparing against expected bytes prints the refusal reason instead of stopping on a missing
// value.
struct Golden {
  std::string bytes;
  std::string digest;
};

// Builds with row references ref(1), ref(2), ... in walking order.
Golden build_golden(const records::Record& r, const grouper::GroupOutcome& o) {
  // A fresh table with a fresh counting fill is made on each call, so numbering restarts at
  // ref(1). That is what lets two builds in one test be compared byte for byte, and what keeps the
  // row references in the expected texts stable.
  RowRefTable table(counting_fill());
  auto built = build_case_evidence(r, o, ladder_codes(), table);
  if (!built.ok()) return {"error: " + built.error().diagnostic(), ""};
  return {built->canonical_bytes, built->digest};
}

// Turns a refusal into text so it shows up in a failed comparison. Two evidences refused for the
// same reason would compare equal here, so a test that expects equality also has to look for a
// piece of real output, as the minus-zero test does with its "rw" search.
std::string canonical_of(const Evidence& e) {
  auto bytes = e.canonical_bytes();
  return bytes.ok() ? *bytes : "error: " + bytes.error().diagnostic();
}

// Pins how absence is written: unset numbers and codes become null, an unset sex becomes
// "unknown", empty row lists stay as [], and a missing claim is null. A los of 0 is a real value
// and is written as 0. The four-character group 0410 gives an empty ladder, where 04103 in the
// later tests gives [0,1,3].
TEST(CanonicalBytes, MinimalAdmission) {
  records::Record r;
  r.an = "6700012345";
  r.los = 0;
  Golden g = build_golden(r, outcome("0410", 0.5, 1.0));
  EXPECT_EQ(g.bytes,
            R"({"schema":"stage2-evidence-v1","age":null,"age_days":null,"weight":null,"sex":"unknown","los":0,)"
            R"("disch_status":null,"disch_type":null,"baseline":{"drg":"0410","rw":0.5,"adjrw":1.0,"ladder":[]},)"
            R"("diagnoses":[],"procedures":[],"drugs":[],"charges":[],"claim":null})");
  EXPECT_EQ(g.digest, "f6e95cdf2c3abef4266a77e900ca395db554ee26bc954a38f5bcbc07fde0ad67");
}

// Fills identifiers, dates, a ward, a doctor and a service price alongside the coded data. None of
// those reach the expected bytes below, so this record also shows what the build leaves out. Tests
// that change one part of it start from a new copy, since it is returned by value.
records::Record every_row_kind() {
  records::Record r;
  r.an = "6700012345";
  r.hn = "HN0099887";
  r.age = 67;
  r.sex = "M";
  r.los = 5;
  r.admit = "20250710";
  r.discharge = "20250715";
  r.disch_status = "1";
  r.disch_type = "2";
  r.ward = "W7";
  r.diagnoses = {{"J189", 1, std::nullopt}, {"E119", 2, "D1"}};
  r.procedures = {{"9671", "20250711"}};
  r.drugs = {{"D100", "Ceftriaxone 1 g IV", 1500.0}};
  r.charges = {{"C01", 250.5, "20250712"}};
  r.services = {{"2", "1001", 2.0, 12000.0, "20250711"}};
  records::ClaimEvidence& ce = r.claim_evidence.emplace();
  ce.iop_complete = true;
  ce.dru_complete = false;
  ce.procedures = {{"96.71", "20250711", "0800", "20250711", "0900", true, "Dr. A"}};
  records::ClaimDrug drug;
  drug.code = "D100";
  drug.name = "Ceftriaxone";
  drug.amount = 3.0;
  drug.sig_text = "take by mouth (oral)";
  ce.drugs = {drug};
  return r;
}

// References follow the walking order: diagnoses take 1 and 2, the procedure 3, the drug 4, the
// charge 5, then the claim's procedure 6, its drug 7 and the service 8. Age 67 becomes the band
// "65-69". "IV" in the drug name sets iv_route, and the claim drug's "by mouth (oral)" sets
// not_iv_route. Adding a row kind or moving one in the walk shifts the later references and
// changes the digest.
TEST(CanonicalBytes, EveryRowKindAndAClaimWithServices) {
  Golden g = build_golden(every_row_kind(), outcome("04103"));
  EXPECT_EQ(g.bytes,
            R"({"schema":"stage2-evidence-v1","age":"65-69","age_days":null,"weight":null,"sex":"M","los":5,)"
            R"("disch_status":"1","disch_type":"2","baseline":{"drg":"04103","rw":1.25,"adjrw":1.5,"ladder":[0,1,3]},)"
            R"("diagnoses":[{"row_ref":"row_00000000000000000000000001","code":"J189","dtype":1},)"
            R"({"row_ref":"row_00000000000000000000000002","code":"E119","dtype":2}],)"
            R"("procedures":[{"row_ref":"row_00000000000000000000000003","code":"9671"}],)"
            R"("drugs":[{"row_ref":"row_00000000000000000000000004","code":"D100","name":"Ceftriaxone 1 g IV",)"
            R"("amount":1500.0,"route":{"iv_route":true,"not_iv_route":false}}],)"
            R"("charges":[{"row_ref":"row_00000000000000000000000005","code":"C01","amount":250.5}],)"
            R"("claim":{"iop_complete":true,"dru_complete":false,)"
            R"("procedures":[{"row_ref":"row_00000000000000000000000006","code":"96.71","recognized":true}],)"
            R"("drugs":[{"row_ref":"row_00000000000000000000000007","code":"D100","name":"Ceftriaxone",)"
            R"("amount":3.0,"route":{"iv_route":false,"not_iv_route":true}}],)"
            R"("services":[{"row_ref":"row_00000000000000000000000008","type":"2","code":"1001","quantity":2.0}]}})");
  EXPECT_EQ(g.digest, "6046d8d28d773e3a138c510329aefad959c30cb0ffa44ed0996bd9a819adba57");
}

TEST(CanonicalBytes, ThaiTextControlCharactersAndAwkwardNumbers) {
  records::Record r;
  r.an = "6700012345";
  r.age = 0;
  // Both age fields are written as bands: age 0 gives "0-4" and 10 days gives "7-27". The weight
  // 2.5 lands in "2500 or more", so that band includes its lower edge.
  r.age_days = 10;
  r.adm_w = 2.5;
  r.sex = "F";
  r.los = 12;
  // The slash after \x1f ends the hex escape; a hex digit there would be read as part of it. In
  // the output the tab, the quotes and 0x1f are escaped, while the slash, the 0x7f byte and the
  // Thai letters go out unchanged.
  r.drugs = {{"D1", "ยาแก้ปวด\t\"500\"\x1f/\x7f", 1e-6}, {"D2", "", -0.0}};
  r.charges = {{"C1", 0.00001, std::nullopt}, {"C2", 1500, std::nullopt}};
  Golden g = build_golden(r, outcome("04103", 2.25, 0.0000025));
  // Small numbers have two forms: 0.00001 is written out in full, while 1e-6 and 2.5e-6 use an
  // exponent. Whole amounts keep a fraction, so 1500 becomes 1500.0, and the second drug's -0.0
  // becomes 0.0. A change to any of these forms changes the digest even though the values are
  // equal.
  EXPECT_EQ(g.bytes,
            R"({"schema":"stage2-evidence-v1","age":"0-4","age_days":"7-27","weight":"2500 or more","sex":"F",)"
            R"("los":12,"disch_status":null,"disch_type":null,)"
            R"("baseline":{"drg":"04103","rw":2.25,"adjrw":2.5e-6,"ladder":[0,1,3]},"diagnoses":[],"procedures":[],)"
            R"("drugs":[{"row_ref":"row_00000000000000000000000001","code":"D1",)"
            "\"name\":\"ยาแก้ปวด\\t\\\"500\\\"\\u001f/\x7f\","
            R"("amount":1e-6,"route":{"iv_route":false,"not_iv_route":false}},)"
            R"({"row_ref":"row_00000000000000000000000002","code":"D2","name":"","amount":0.0,)"
            R"("route":{"iv_route":false,"not_iv_route":false}}],)"
            R"("charges":[{"row_ref":"row_00000000000000000000000003","code":"C1","amount":0.00001},)"
            R"({"row_ref":"row_00000000000000000000000004","code":"C2","amount":1500.0}],"claim":null})");
  EXPECT_EQ(g.digest, "b6fa9e551d7cb168e371ee984b7efea43a0c7f1950ca7faaf96bececbf2db885");
}

// An amount of 10^12 is within the bounds and is written with its fraction;
// its thirteen digits then stand alone before the point, so the outbound
// guard refuses any text that carries it (a build_golden of such an admission is
// IdentifyingData).
TEST(CanonicalBytes, TenToTheTwelveIsWrittenPositionally) {
  // The amounts are set on the evidence itself because a build would refuse them, as the last
  // check of this test shows, and the written form could then not be seen.
  Evidence e = sample_evidence();
  e.charges[0].amount = 1e12;
  e.baseline.rw = 1e12;
  const std::string bytes = canonical_of(e);
  EXPECT_NE(bytes.find(R"("rw":1000000000000.0,)"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(R"("code":"C1","amount":1000000000000.0})"), std::string::npos) << bytes;

  records::Record r;
  r.an = "6700012345";
  r.charges = {{"C1", 1e12, std::nullopt}};
  EXPECT_EQ(build_golden(r, outcome("04103")).bytes, "error: IdentifyingData");
}

TEST(CanonicalBytes, MinusZeroGivesTheBytesOfZero) {
  Evidence plus = sample_evidence();
  plus.baseline.rw = 0.0;
  plus.baseline.adjrw = 0.0;
  plus.drugs[0].amount = 0.0;
  plus.charges[0].amount = 0.0;
  plus.claim->drugs[0].amount = 0.0;
  plus.claim->services[0].quantity = 0.0;
  Evidence minus = plus;
  minus.baseline.rw = -0.0;
  minus.baseline.adjrw = -0.0;
  minus.drugs[0].amount = -0.0;
  minus.charges[0].amount = -0.0;
  minus.claim->drugs[0].amount = -0.0;
  minus.claim->services[0].quantity = -0.0;
  // The view already holds plain zero although the evidence was given -0.0, so a writer that works
  // from the view needs no sign handling of its own.
  ASSERT_TRUE(std::signbit(minus.view().charges[0].amount) == false);
  const std::string bytes = canonical_of(minus);
  EXPECT_EQ(bytes, canonical_of(plus));
  EXPECT_EQ(bytes.find("-0"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(R"("rw":0.0,"adjrw":0.0,)"), std::string::npos) << bytes;
}

TEST(CanonicalBytes, ClaimWithoutServicesHasNoServicesKey) {
  Evidence e = sample_evidence();
  // The three claim lists are emptied together to show the difference between them: procedures and
  // drugs remain as [], while the services key disappears.
  e.claim->services.clear();
  e.claim->procedures.clear();
  e.claim->drugs.clear();
  const std::string bytes = canonical_of(e);
  EXPECT_EQ(bytes.substr(bytes.find(R"("claim":)")),
            R"("claim":{"iop_complete":true,"dru_complete":false,"procedures":[],"drugs":[]}})");

  records::Record r = every_row_kind();
  r.services.clear();
  const std::string built = build_golden(r, outcome("04103")).bytes;
  EXPECT_EQ(built.find("services"), std::string::npos) << built;
  EXPECT_NE(built.find(R"("claim":{"iop_complete":true)"), std::string::npos) << built;
}

// The finalize request writes the claim through the same view; its text is
// the claim part of the canonical_of bytes.
TEST(CanonicalBytes, ClaimWriterGivesTheCanonicalClaimText) {
  Evidence with_services = sample_evidence();
  with_services.claim->drugs[0].amount = -0.0;
  Evidence without_claim = sample_evidence();
  without_claim.claim.reset();
  for (const Evidence& e : {with_services, without_claim}) {
    json::Writer w;
    w.begin_object();
    write_claim_view(w, e.view());
    w.end_object();
    const std::string bytes = canonical_of(e);
    // The claim is the last member, so the text from its key to the end includes the closing brace
    // of the whole object. Putting an opening brace in front gives the same shape as the writer's
    // one-member object. A member added after the claim would break this comparison.
    EXPECT_EQ("{" + bytes.substr(bytes.find(R"("claim":)")), w.text());
  }
}

TEST(CanonicalBytes, AdmissionWithoutClaimEvidenceLeavesItsServicesOut) {
  // Services sit on the record and not inside claim_evidence, so they are still present after the
  // reset. The build has to drop them because there is no claim to hold them; 1001 is the
  // service's code.
  records::Record r = every_row_kind();
  r.claim_evidence.reset();
  const std::string built = build_golden(r, outcome("04103")).bytes;
  EXPECT_TRUE(built.ends_with(R"("claim":null})")) << built;
  EXPECT_EQ(built.find("1001"), std::string::npos) << built;
}

TEST(CanonicalBytes, RowsAreNeverSorted) {
  records::Record swapped = every_row_kind();
  // The build hands out references by position, so after the swap E119 takes the first reference
  // that J189 had before.
  std::swap(swapped.diagnoses[0], swapped.diagnoses[1]);
  Golden a = build_golden(every_row_kind(), outcome("04103"));
  Golden b = build_golden(swapped, outcome("04103"));
  EXPECT_NE(a.bytes, b.bytes);
  EXPECT_NE(a.digest, b.digest);
  // Same references in the same places, codes swapped.
  EXPECT_NE(b.bytes.find(R"({"row_ref":"row_00000000000000000000000001","code":"E119","dtype":2})"),
            std::string::npos);

  Evidence e = sample_evidence();
  // C0 is added after C1, out of code order, so sorting by code would make both texts the same.
  // Here the swap moves whole rows, each keeping its own reference.
  e.charges.push_back({ref(8), "C0", 1.0});
  Evidence f = e;
  std::swap(f.charges[0], f.charges[1]);
  EXPECT_NE(canonical_of(e), canonical_of(f));
}

TEST(CanonicalBytes, DigestIsTheSha256OfTheBytes) {
  Golden g = build_golden(every_row_kind(), outcome("04103"));
  EXPECT_EQ(g.digest, platform::sha256_hex(g.bytes));
  EXPECT_EQ(g.digest.size(), 64u);
}

// Writes through the view without going through canonical_bytes, so it can measure an evidence
// that is over the limit.
std::size_t written_size(const Evidence& e) {
  json::Writer w;
  write_evidence_view(w, e.view());
  return w.text().size();
}

// The sample record with drugs added until its canonical_of form is exactly
// `size` bytes: full drugs (512-byte names), then one with a shorter name.
Evidence evidence_of_size(std::size_t size) {
  Evidence e = sample_evidence();
  const DrugRow full{ref(100), "D", std::string(512, 'a'), 1.0, {}};
  const std::size_t base = written_size(e);
  e.drugs.push_back(full);
  // The sample already has a drug, so this difference includes the separating comma. Each 'a' is
  // one byte and needs no escape, so taking off 512 leaves the cost of a drug with an empty name.
  const std::size_t per_drug = written_size(e) - base;
  const std::size_t per_empty = per_drug - 512;
  e.drugs.pop_back();
  // The size must be at least that of the sample, since the subtraction is unsigned.
  const std::size_t count = (size - base) / per_drug;
  for (std::size_t i = 0; i < count; ++i) {
    e.drugs.push_back(full);
    e.drugs.back().row_ref = ref(100 + i);
  }
  const std::size_t rest = size - base - count * per_drug;
  if (rest > 0) {
    // One more drug; when even an empty name is too long, an earlier name
    // gives up the difference.
    if (rest < per_empty) e.drugs.back().name.resize(512 - (per_empty - rest));
    e.drugs.push_back({ref(100 + count), "D", std::string(rest >= per_empty ? rest - per_empty : 0, 'a'), 1.0, {}});
  }
  return e;
}

TEST(CanonicalBytes, SizeLimitIsExactlyTwoHundredFortyKibibytes) {
  Evidence at_limit = evidence_of_size(kMaxEvidenceBytes);
  auto bytes = at_limit.canonical_bytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().diagnostic();
  EXPECT_EQ(bytes->size(), 245760u);

  // One letter is added to the first drug whose name has room, so the text grows by one byte while
  // the name stays within 512. The measured 245761 confirms that before the refusal is checked.
  Evidence over = at_limit;
  for (auto& d : over.drugs) {
    if (d.name.size() < 512) {
      d.name += 'a';
      break;
    }
  }
  ASSERT_EQ(written_size(over), 245761u);
  auto refused = over.canonical_bytes();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), EvidenceError::too_large());
}

TEST(CanonicalBytes, BoundsAreCheckedBeforeTheSize) {
  Evidence e = evidence_of_size(kMaxEvidenceBytes + 1000);
  // Now both rules are broken, 513 diagnoses and too many bytes, and the error must name the rows.
  // The references start at 10000 to stay apart from the added drugs, which count up from 100.
  e.diagnoses.resize(513);
  for (std::size_t i = 0; i < e.diagnoses.size(); ++i) e.diagnoses[i] = {ref(10000 + i), "A00", 1};
  auto refused = e.canonical_bytes();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().diagnostic(), "Invalid: too many diagnosis rows");
}

TEST(RowRefForm, OnlyRowAndTwentySixIdentifierCharactersPass) {
  // Each case is "row_" and 26 characters unless it says otherwise.
  const std::string zeros(25, '0');
  // Most refused cases differ from an accepted text in one respect, so a failure points to one
  // rule. The first character stops at 7 because 26 characters of five bits hold 130 bits, and
  // that cap leaves 128.
  const struct {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"smallest", "row_" + zeros + "1", true},
      {"largest", "row_7" + std::string(25, 'z'), true},
      {"digits and letters of the alphabet", "row_0123456789abcdefghjkmnpqrs", true},
      {"the last letters of the alphabet", "row_0" + std::string(20, '0') + "tvwxy", true},
      {"first digit above 7", "row_8" + zeros, false},
      {"29 bytes", "row_" + zeros, false},
      {"31 bytes", "row_" + zeros + "01", false},
      {"upper case", "row_" + zeros + "A", false},
      {"i is not in the alphabet", "row_" + zeros + "i", false},
      {"l is not in the alphabet", "row_" + zeros + "l", false},
      {"o is not in the alphabet", "row_" + zeros + "o", false},
      {"u is not in the alphabet", "row_" + zeros + "u", false},
      {"another prefix", "ref_" + zeros + "1", false},
      {"upper-case prefix", "ROW_" + zeros + "1", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_row_ref(c.text), c.ok) << c.name << ": " << c.text;
}

}  // namespace
}  // namespace kavrin::evidence
