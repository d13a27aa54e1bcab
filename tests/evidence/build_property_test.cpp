// Over generated admissions (the grouper tests' random admissions, with
// rows added and the admission's identifiers planted in names and codes):
// a build either gives bytes that hold none of the admission's identifiers,
// dates, times, ward, payer or place texts, or sends nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evidence/build_evidence.h"
#include "evidence/outbound_guard.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "grouper/random_admissions.h"

namespace kavrin::evidence {
namespace {

class Planter {
 public:
  explicit Planter(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 7) {}

  std::uint64_t below(std::uint64_t n) {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return (state_ * 0x2545F4914F6CDD1Dull) % n;
  }
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
  std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
    return s;
  }

 private:
  std::uint64_t state_;
};

// The texts of the record that must never leave the machine.
std::vector<std::string> private_texts(const records::Record& r) {
  std::vector<std::string> out;
  if (r.an.size() >= 3) out.push_back(r.an);
  if (r.hn && r.hn->size() >= 3) out.push_back(*r.hn);
  for (const auto* t : {&r.admit, &r.discharge, &r.time_adm, &r.time_dsc, &r.ward, &r.inscl, &r.hcode,
                        &r.changwat, &r.amphur}) {
    if (*t && !(*t)->empty()) out.push_back(**t);
  }
  return out;
}

TEST(BuildProperty, BuiltBytesNeverHoldTheAdmissionsPrivateTexts) {
  auto tables = grouper::load_grouper_pack_from(nullptr);
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  const grouper::CodeTable codes = grouper::collect_pack_codes(*tables);
  grouper::testing::RandomAdmissions gen(*tables, 20260714, true);
  Planter rng(20260714);
  static const char* const kAmounts[] = {"1500", "0.5", "12.25", "0.000001", "-0", "99.9"};
  static const char* const kWards[] = {"หอผู้ป่วยชาย 7", "ICU-B", "Ward 3 North"};
  int built = 0, refused_identifying = 0, planted = 0;
  for (int i = 0; i < 800; ++i) {
    records::Record r = gen.next();
    r.an = rng.digits(2 + rng.below(11));
    if (rng.chance(80)) r.hn = rng.chance(50) ? "HN" + rng.digits(1 + rng.below(7)) : rng.digits(2 + rng.below(8));
    // Real dates: an admission whose dates cannot be real is not grouped.
    r.admit = "2025-07-1" + rng.digits(1);
    r.discharge = "2025-08-1" + rng.digits(1);
    r.time_adm = rng.digits(2) + ":" + rng.digits(2);
    r.time_dsc = rng.digits(2) + ":" + rng.digits(2);
    r.ward = kWards[rng.below(3)];
    r.inscl = "UCS";
    r.hcode = "H" + rng.digits(5);
    r.changwat = "กรุงเทพมหานคร";
    r.amphur = "เขตดุสิต";
    for (int d = 0, n = static_cast<int>(rng.below(4)); d < n; ++d) {
      r.drugs.push_back({"D" + rng.digits(3), "Drug " + rng.digits(2) + (rng.chance(50) ? " IV" : " tab PO"),
                         std::stod(kAmounts[rng.below(6)])});
    }
    for (int c = 0, n = static_cast<int>(rng.below(4)); c < n; ++c) {
      r.charges.push_back({"C" + rng.digits(2), std::stod(kAmounts[rng.below(6)]), r.admit});
    }
    if (rng.chance(60)) {
      records::ClaimEvidence& ce = r.claim_evidence.emplace();
      ce.iop_complete = rng.chance(50);
      ce.procedures.push_back({"96.71", *r.admit, *r.time_adm, *r.discharge, *r.time_dsc, true, "Dr. X"});
      records::ClaimDrug drug;
      drug.code = "D" + rng.digits(3);
      drug.name = "Claimed " + rng.digits(2);
      drug.sig_text = "1 tab oral";
      drug.date = *r.admit;
      ce.drugs.push_back(drug);
      r.services.push_back({"2", "S" + rng.digits(3), 1.0, 250.0, r.admit});
    }
    // Plant an identifier where the evidence copies texts.
    const records::Record unplanted = r.clone();
    bool plants = false;
    if (rng.chance(35)) {
      std::string id;
      switch (rng.below(5)) {
        case 0: id = r.an; break;
        case 1: id = r.hn.value_or(r.an); break;
        case 2: id = rng.digits(13); break;
        case 3: id = "HN: " + rng.digits(5); break;
        default: id = "๑๒๓๔๕๖๗๘๙๐๑๒๓"; break;
      }
      plants = id.size() >= 3;
      // A labelled number or Thai digits are no code: in a code they would
      // fail the code's own bound, so they go into a name.
      const bool code_shaped = id.find_first_not_of("0123456789HN") == std::string::npos;
      switch (code_shaped ? rng.below(4) : 0) {
        case 0: r.drugs.push_back({"D9", "Tab " + id + " x", 1.0}); break;
        case 1: r.charges.push_back({id, 1.0, std::nullopt}); break;
        case 2: r.diagnoses.push_back({id, 2, std::nullopt}); break;
        default: r.procedures.push_back({id, std::nullopt}); break;
      }
    }
    planted += plants;
    auto grouped = grouper::group_record(*tables, r);
    ASSERT_TRUE(grouped.ok());
    if (!grouped->valid) continue;  // the callers never build for an ungroupable admission
    RowRefTable table;
    auto b = build_case_evidence(r, *grouped, codes, table);
    if (!b.ok()) {
      // The generator's own odd codes are out of contract whatever was
      // planted; any other refusal must be for identifying data.
      if (b.error().kind == EvidenceBuildError::Kind::OutOfContract) {
        RowRefTable again;
        auto before = build_case_evidence(unplanted, *grouped, codes, again);
        ASSERT_FALSE(before.ok()) << json::to_compact(r);
        ASSERT_EQ(before.error().diagnostic(), "OutOfContract") << json::to_compact(r);
        continue;
      }
      ASSERT_EQ(b.error().diagnostic(), "IdentifyingData") << json::to_compact(r);
      ++refused_identifying;
      continue;
    }
    ++built;
    ASSERT_FALSE(plants) << "a planted identifier was sent: " << b->canonical_bytes;
    for (const auto& text : private_texts(r)) {
      ASSERT_EQ(b->canonical_bytes.find(text), std::string::npos) << text << " in " << b->canonical_bytes;
    }
    ASSERT_FALSE(guard_outbound_text(r, b->canonical_bytes).has_value()) << b->canonical_bytes;
  }
  // The generator must reach both outcomes.
  EXPECT_GT(built, 200);
  EXPECT_GT(refused_identifying, 60);
  EXPECT_GT(planted, 150);
}

}  // namespace
}  // namespace kavrin::evidence
