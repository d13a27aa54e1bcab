// Checking a stored binding before its evidence is sent: the hexadecimal
// decoding with its cap, EvidenceBinding::verify one check at a time,
// load_evidence, and the admission digest that tells a changed record.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <limits>
#include <string>

#include "evidence/admission_digest.h"
#include "evidence/evidence.h"
#include "evidence/evidence_binding.h"
#include "evidence/version_tuples.h"
#include "evidence_testutil.h"
#include "platform/sha256.h"

namespace kavrin::evidence {
namespace {

using storage::JournalError;
using testing::ref;
using testing::sample_evidence;

std::string sample_bytes() { return *sample_evidence().canonical_bytes(); }

// The hex form of `bytes` with the digest set to match, so that a case
// fails on the check it is about and not on the digest.
void set_bytes(EvidenceBinding& b, std::string_view bytes) {
  b.canonical_hex = encode_hex(bytes);
  b.sha256 = platform::sha256_hex(bytes);
}

// A sound binding of the sample evidence, its rows written out by hand.
EvidenceBinding sound_binding() {
  // The starting point of the cases below: each breaks one thing in a fresh copy, so everything
  // here must agree with sample_evidence().
  EvidenceBinding b;
  b.schema = "stage2-evidence-v1";
  b.extractor = "evidence-extract-v1";
  b.versions = cloud_review();
  set_bytes(b, sample_bytes());
  using P = EvidenceRowPool;
  // Each index counts within its own pool, and the sample has one row per pool, hence the zeros.
  // verify() compares this map with the rows in the evidence, so a row added to the sample needs
  // an entry here too.
  b.rows = {{ref(1), {P::Diagnosis, 0}},      {ref(2), {P::Procedure, 0}}, {ref(3), {P::Drug, 0}},
            {ref(4), {P::Charge, 0}},         {ref(5), {P::ClaimProcedure, 0}},
            {ref(6), {P::ClaimDrug, 0}},      {ref(7), {P::ClaimService, 0}}};
  return b;
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(DecodeHex, AcceptsEitherCaseUpToTheCapAndNothingElse) {
  // Empty input is valid and decodes to an empty string, which is not the same as a refusal.
  EXPECT_EQ(decode_hex(""), std::string());
  // The length 3 is given because the first byte is zero and would otherwise end the string at
  // once.
  EXPECT_EQ(decode_hex("00ff7B"), std::string("\x00\xff\x7b", 3));
  EXPECT_EQ(decode_hex("ABcd"), decode_hex("abCD"));
  for (const char* bad : {"a", "abc", "g0", " 0", "0 ", "0x"}) EXPECT_FALSE(decode_hex(bad)) << bad;

  const std::string at_cap(kMaxEvidenceHexChars, 'a');
  auto decoded = decode_hex(at_cap);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 245'760u);
  EXPECT_EQ(static_cast<unsigned char>(decoded->back()), 0xaa);
  // Two more digits keep the length even and the characters valid, so only the cap can refuse this
  // input. At the cap itself, two digits per byte give 245,760 bytes.
  EXPECT_FALSE(decode_hex(std::string(kMaxEvidenceHexChars + 2, 'a')));
}

TEST(EvidenceBindingVerify, EachCheckFailingAloneRefusesTheBinding) {
  // Without this check a fault in the sound binding would make every case below pass for the wrong
  // reason.
  ASSERT_TRUE(sound_binding().verify());
  const std::string bytes = sample_bytes();
  // Moves the first member to the end: the same evidence, keys reordered.
  const std::string first_member = "\"schema\":\"stage2-evidence-v1\",";
  // The member must start right after the opening brace, because the cut below counts from there.
  ASSERT_EQ(bytes.find(first_member), 1u);
  // The length leaves out the two braces and the first member with its comma. What remains is put
  // between new braces, and the schema member follows at the end.
  const std::string reordered =
      "{" + bytes.substr(1 + first_member.size(), bytes.size() - 2 - first_member.size()) + ",\"schema\":\"stage2-evidence-v1\"}";

  using P = EvidenceRowPool;
  // Cases that change the bytes go through set_bytes, so the digest fits and cannot be what
  // refuses them. Added spaces and reordered keys still carry the same evidence; they fail because
  // the bytes must be exactly the canonical form. The row cases leave the bytes alone and change
  // only the map, so they test its agreement with the evidence.
  const struct {
    const char* name;
    std::function<void(EvidenceBinding&)> change;
  } cases[] = {
      {"schema tag", [](EvidenceBinding& b) { b.schema = "stage1-v1"; }},
      {"extractor tag", [](EvidenceBinding& b) { b.extractor = "evidence-extract-v2"; }},
      {"versions of another schema", [](EvidenceBinding& b) { b.versions.schema = "stage1-v1"; }},
      {"versions not well formed", [](EvidenceBinding& b) { b.versions.policy = "meter v1"; }},
      {"upper-case sha256", [](EvidenceBinding& b) { b.sha256 = upper(b.sha256); }},
      {"sha256 of other bytes", [](EvidenceBinding& b) { b.sha256 = platform::sha256_hex("x"); }},
      {"odd-length hex", [](EvidenceBinding& b) { b.canonical_hex += "a"; }},
      {"over-long hex", [](EvidenceBinding& b) { set_bytes(b, std::string(kMaxEvidenceBytes + 1, ' ')); }},
      {"not hex", [](EvidenceBinding& b) { b.canonical_hex[0] = 'g'; }},
      {"trailing space", [&](EvidenceBinding& b) { set_bytes(b, bytes + " "); }},
      {"space after a colon",
       [&](EvidenceBinding& b) { set_bytes(b, "{\"schema\": " + bytes.substr(std::string("{\"schema\":").size())); }},
      {"keys reordered", [&](EvidenceBinding& b) { set_bytes(b, reordered); }},
      {"not evidence", [](EvidenceBinding& b) { set_bytes(b, "{}"); }},
      {"row added", [](EvidenceBinding& b) { b.rows[ref(8)] = {P::Diagnosis, 1}; }},
      {"row removed", [](EvidenceBinding& b) { b.rows.erase(ref(4)); }},
      {"index off by one", [](EvidenceBinding& b) { b.rows[ref(3)].index = 1; }},
      {"wrong pool", [](EvidenceBinding& b) { b.rows[ref(6)].pool = P::Drug; }},
      {"row under another reference",
       [](EvidenceBinding& b) {
         // Taking one row out and putting one in keeps the count at seven, so a comparison of
         // sizes alone would miss it.
         b.rows.erase(ref(7));
         b.rows[ref(9)] = {P::ClaimService, 0};
       }},
  };
  for (const auto& c : cases) {
    // A new binding for each case keeps the changes from adding up.
    EvidenceBinding b = sound_binding();
    c.change(b);
    EXPECT_FALSE(b.verify()) << c.name;
    // load_evidence() must refuse whatever verify() refuses, so a caller that goes straight to it
    // gets no bytes from a bad binding.
    EXPECT_FALSE(b.load_evidence()) << c.name;
  }
}

TEST(EvidenceBindingVerify, UpperCaseCanonicalHexCountsOnlyByItsBytes) {
  EvidenceBinding b = sound_binding();
  // The digest is taken over the decoded bytes, so the case of these digits does not matter. The
  // sha256 field is itself compared as text, and there upper case is refused.
  b.canonical_hex = upper(b.canonical_hex);
  EXPECT_TRUE(b.verify());
  EXPECT_EQ(b.load_evidence(), sample_bytes());
}

TEST(EvidenceBindingVerify, EvidenceWithoutRowsHasAnEmptyRowMap) {
  Evidence e = sample_evidence();
  e.diagnoses.clear();
  e.procedures.clear();
  e.drugs.clear();
  e.charges.clear();
  e.claim.reset();
  EvidenceBinding b = sound_binding();
  // The bytes are made after the rows are cleared; the map must then be emptied as well, since the
  // seven old references no longer name anything.
  set_bytes(b, *e.canonical_bytes());
  b.rows.clear();
  EXPECT_TRUE(b.verify());
  b.rows[ref(1)] = {EvidenceRowPool::Diagnosis, 0};
  EXPECT_FALSE(b.verify());
}

// Holds at least one row of each kind that the cases below change by index, so removing one here
// would make them reach past the end.
records::Record digest_base() {
  records::Record r;
  r.an = "6700012345";
  r.hn = "HN0099887";
  r.los = 3;
  r.adm_w = 3.2;
  r.diagnoses = {{"J189", 1, std::nullopt}, {"E119", 2, std::nullopt}};
  r.drugs = {{"D1", "Ceftriaxone", 120.0}};
  r.charges = {{"C1", 1500.0, std::nullopt}};
  r.services = {{"2", "1001", 1.0, 300.0, std::nullopt}};
  records::ClaimEvidence& c = r.claim_evidence.emplace();
  c.procedures = {{"96.71", "20260101", "0800", "20260101", "0900", true, "Dr. A"}};
  records::ClaimDrug drug;
  drug.code = "D1";
  drug.name = "Ceftriaxone";
  drug.amount = 120.0;
  c.drugs = {drug};
  return r;
}

TEST(AdmissionDigest, IgnoresTreatmentChecksAndPhysiciansOnly) {
  const std::string base = *admission_digest(digest_base());
  // A SHA-256 digest written in hexadecimal has 64 characters.
  EXPECT_EQ(base.size(), 64u);

  // The physician is both renamed and cleared, which shows that neither the name nor its presence
  // counts. Swapping two diagnoses keeps the same rows but must change the digest, so order
  // counts. A missing weight must differ from a weight of 3.2.
  const struct {
    const char* name;
    std::function<void(records::Record&)> change;
    bool same;
  } cases[] = {
      {"treatment checks", [](records::Record& r) { r.treatment_checks.push_back({1, "sig", {}}); }, true},
      {"physician renamed", [](records::Record& r) { r.claim_evidence->procedures[0].physician = "Dr. B"; }, true},
      {"physician cleared", [](records::Record& r) { r.claim_evidence->procedures[0].physician.clear(); }, true},
      {"diagnosis code", [](records::Record& r) { r.diagnoses[1].code = "E118"; }, false},
      {"diagnosis order", [](records::Record& r) { std::swap(r.diagnoses[0], r.diagnoses[1]); }, false},
      {"discharge date", [](records::Record& r) { r.discharge = "20260105"; }, false},
      {"drug name", [](records::Record& r) { r.drugs[0].name = "Cefazolin"; }, false},
      {"weight absent", [](records::Record& r) { r.adm_w.reset(); }, false},
  };
  for (const auto& c : cases) {
    records::Record r = digest_base();
    c.change(r);
    auto d = admission_digest(r);
    // A refused digest must stop the test here, since the next line dereferences it.
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(*d == base, c.same) << c.name;
  }
}

TEST(AdmissionDigest, RefusesNumbersThatAreNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each case puts NaN or an infinity into a different field, so a number left unchecked is
  // reported by name. Both signs of infinity appear. The record must be refused as Invalid and
  // must not get a digest.
  const struct {
    const char* name;
    std::function<void(records::Record&)> change;
  } cases[] = {
      {"NaN weight", [&](records::Record& r) { r.adm_w = nan; }},
      {"infinite drug amount", [&](records::Record& r) { r.drugs[0].amount = inf; }},
      {"infinite charge amount", [&](records::Record& r) { r.charges[0].amount = -inf; }},
      {"NaN service quantity", [&](records::Record& r) { r.services[0].qty = nan; }},
      {"infinite service rate", [&](records::Record& r) { r.services[0].rate = inf; }},
      {"infinite claimed amount", [&](records::Record& r) { r.claim_evidence->drugs[0].amount = inf; }},
  };
  for (const auto& c : cases) {
    records::Record r = digest_base();
    c.change(r);
    auto d = admission_digest(r);
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error(), JournalError::Invalid) << c.name;
  }
}

}  // namespace
}  // namespace kavrin::evidence
