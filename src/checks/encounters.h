// Encounter checks across the claim tables of one export: out-patient visits
// that must be claimed with a stay, overlapping stays, two admissions on one
// day, and an AN on more than one IPD row. Reads the tables only; approved
// fixes are applied by apply_stay_timing_fixes (stay_fixes.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/claim_fields.h"
#include "ingest/file_set.h"
#include "platform/result.h"

namespace kavrin::checks {

enum class EncounterKind : std::uint8_t { MergeOutpatient = 0, OverlapStay = 1, RepeatedAn = 2, SameDayAdmit = 3 };

inline constexpr std::array<std::string_view, 4> kEncounterKindNames = {"MergeOutpatient", "OverlapStay",
                                                                         "RepeatedAn", "SameDayAdmit"};
constexpr std::span<const std::string_view> json_variant_names(EncounterKind) { return kEncounterKindNames; }
std::string_view encounter_kind_name(EncounterKind kind);

// The payer's rule behind a finding of `kind`, as every finding text, sheet
// and list of the system states it.
std::string_view encounter_rule_text(EncounterKind kind);

// The fix text of a finding that has no automatic fix.
inline constexpr std::string_view kNoFix = "ไม่พบวิธีแก้ไขที่ผ่านเงื่อนไข";

struct EncounterFinding {
  std::string an;
  std::string hn;
  // Visit SEQ (MergeOutpatient), earlier stay's AN (OverlapStay,
  // SameDayAdmit), empty (RepeatedAn).
  std::string related;
  std::string fix;
  std::string detail;
  std::string date_adm;
  std::string date_dsc;
  std::string period;
  std::string visit;
  bool fixable = false;
  EncounterKind kind = EncounterKind::MergeOutpatient;

  friend bool operator==(const EncounterFinding&, const EncounterFinding&) = default;
};

// "<kind name>|<an>|<related>": the key under which approved fixes are kept.
std::string fix_key(const EncounterFinding& finding);

// One admission as the checks see it (the first IPD row of its AN).
struct Stay {
  std::optional<std::int64_t> adm_minute;
  std::optional<std::int64_t> dsc_minute;
  std::string an;
  std::string hn;
  std::string adm_text;
  std::string dsc_text;
  std::string date_adm;
  std::string date_dsc;
  std::int64_t adm_day = 0;
  std::int64_t dsc_day = 0;
  bool claims_right = true;
};

// Every finding: RepeatedAn, then OverlapStay and SameDayAdmit, then
// MergeOutpatient. Never fails; a missing table contributes no rows.
std::vector<EncounterFinding> check_encounters(const ingest::FileSet& files);

// The pairs of one patient's claimed stays that give an OverlapStay or a
// SameDayAdmit finding (their number grows with the square of the stays of
// one HN), counted without building them, and the patient with the most
// claimed stays (the first in byte order of the HN on a tie; empty and 0
// when no stay has an HN).
struct StayPairCensus {
  std::uint64_t findings = 0;
  std::string busiest_hn;
  std::uint64_t busiest_stays = 0;
  friend bool operator==(const StayPairCensus&, const StayPairCensus&) = default;
};
StayPairCensus count_stay_pairs(std::span<const Stay> stays);

// check_encounters that would give more than the cap: the stays' census and
// the findings counted when the cap was passed (RepeatedAn and the pairs,
// or every finding when the out-patient visits passed it).
struct EncounterOverflow {
  StayPairCensus stays;
  std::uint64_t findings = 0;
};
// check_encounters when it gives at most `cap` findings. The pair findings
// are counted before any is built, so passing the cap through them costs no
// memory beyond the stays themselves.
Result<std::vector<EncounterFinding>, EncounterOverflow> check_encounters_within(const ingest::FileSet& files,
                                                                                 std::uint64_t cap);

// "DD/MM/YYYY HH:MM" when both cells parse; the date part alone, or the
// trimmed date cell as written when it does not parse.
std::string format_claim_datetime(std::string_view date, std::string_view time);

// Minutes after midnight of 0830, 830, 08:30 or 8.30; none otherwise.
std::optional<std::int64_t> parse_hhmm(std::string_view cell);

using SchemeById = std::map<std::string, std::string, std::less<>>;

bool insurance_is_ucs_or_wel(const SchemeById& scheme_by_id, std::string_view id);

// Trimmed non-empty OPER cells of the OOP rows of the visit, in row order.
std::vector<std::string> visit_procedure_codes(std::span<const ingest::TableRow> oop_rows, std::string_view seq,
                                               std::string_view hn);

std::vector<Stay> stay_fields(std::span<const ingest::TableRow> ipd_rows);

// The RepeatedAn findings of the IPD rows.
std::vector<EncounterFinding> duplicate_ipd_rows(std::span<const ingest::TableRow> ipd_rows);

}  // namespace kavrin::checks
