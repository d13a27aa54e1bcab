/*
 * Finds stays and visits that clash in the claim tables of one export. check_encounters_within
 * drives the work: IPD rows give the repeated-AN findings and the list of Stay, the stays are
 * grouped by patient for the pair findings, and the out-patient rows are matched against the same
 * stays. Times are compared as minutes on one running scale, and as whole days where a time is
 * absent. The groups hold pointers and views into the stay list, which must not change while they
 * are used.
 */
#include "checks/encounters.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ingest/unicode_text.h"

namespace kavrin::checks {
namespace {

using ingest::row_field;
using ingest::TableRow;

// These texts go into the findings' details and out through encounter_rule_text. The 4 hours
// stated in kRuleMerge are kMergeWindowMinutes in words, so the two must change together.
constexpr std::string_view kRuleMerge =
    "ผู้ป่วยนอกสิทธิบัตรทองที่อยู่ในช่วงนอนโรงพยาบาลหรือห่างไม่ถึง 4 ชั่วโมง ต้องรวมเบิกกับผู้ป่วยใน";
constexpr std::string_view kRuleOverlap = "ผู้ป่วยนอนโรงพยาบาล 2 ครั้งพร้อมกันไม่ได้ สปสช. จะไม่จ่าย";
constexpr std::string_view kRuleRepeated = "สปสช. ถือว่า AN ที่อยู่ในแฟ้มมากกว่า 1 แถวเป็นการส่งซ้ำ";
constexpr std::string_view kRuleSameDay = "สปสช. ไม่จ่ายเมื่อ admit มากกว่า 1 ครั้งในวันเดียวกัน";

// A visit this close to a stay (in minutes) belongs to it.
constexpr std::int64_t kMergeWindowMinutes = 240;

std::string trimmed(const TableRow& row, std::string_view column) {
  return std::string(ingest::trim_white_space(row_field(row, column)));
}

std::optional<std::int64_t> day_number(std::string_view date) {
  std::optional<ingest::CalendarDate> d = ingest::parse_yyyymmdd(date);
  if (!d) return std::nullopt;
  return ingest::days_from_civil(*d);
}

std::string period_of(const TableRow& row) {
  return fmt::format("{} ถึง {}", format_claim_datetime(row_field(row, "DATEADM"), row_field(row, "TIMEADM")),
                     format_claim_datetime(row_field(row, "DATEDSC"), row_field(row, "TIMEDSC")));
}

// Cells are compared trimmed, so padding alone does not make rows differ. The size test comes
// first because the loop looks up only the columns of `row`; without it an extra column in `first`
// would go unnoticed.
bool rows_identical(const TableRow& first, const TableRow& row) {
  if (row.size() != first.size()) return false;
  for (const auto& [column, value] : row) {
    auto it = first.find(column);
    if (it == first.end() || ingest::trim_white_space(it->second) != ingest::trim_white_space(value)) return false;
  }
  return true;
}

// The claimed stays of each patient (non-empty HN), in ascending byte order
// of the HN, each group in admission order (stable: equal keys keep the
// stays' own order). Points into `stays`.
std::map<std::string_view, std::vector<const Stay*>> stays_by_patient(std::span<const Stay> stays) {
  std::map<std::string_view, std::vector<const Stay*>> by_hn;
  // Stays without an HN are left out, since grouping them under one empty key would pair unrelated
  // patients.
  for (const Stay& s : stays)
    if (!s.hn.empty() && s.claims_right) by_hn[s.hn].push_back(&s);
  for (auto& [hn, group] : by_hn) {
    std::stable_sort(group.begin(), group.end(), [](const Stay* a, const Stay* b) {
      if (a->adm_day != b->adm_day) return a->adm_day < b->adm_day;
      // On one day the stays without a readable time come first. After this test both have a
      // minute or neither has, so value_or(0) never ranks a missing time against a real one.
      if (a->adm_minute.has_value() != b->adm_minute.has_value()) return !a->adm_minute.has_value();
      return a->adm_minute.value_or(0) < b->adm_minute.value_or(0);
    });
  }
  return by_hn;
}

// Calls `found(a, b, kind)` for every pair of one patient's stays that gives
// a finding, a admitted before b: SameDayAdmit for two admissions on one
// day (no overlap test for that pair), else OverlapStay when they overlap.
template <class Found>
void for_each_stay_pair(const std::map<std::string_view, std::vector<const Stay*>>& by_hn, Found&& found) {
  for (const auto& [hn, group] : by_hn) {
    for (std::size_t i = 0; i < group.size(); ++i) {
      for (std::size_t j = i + 1; j < group.size(); ++j) {
        const Stay& a = *group[i];
        const Stay& b = *group[j];
        if (b.adm_day == a.adm_day) {
          found(a, b, EncounterKind::SameDayAdmit);
          continue;
        }
        // Minutes decide when the earlier discharge and the later admission both have one:
        // discharge at 10:00 and admission at 09:00 on that day overlap, admission at exactly
        // 10:00 does not. Otherwise whole days decide, and an admission on the discharge day is no
        // overlap, because the order within the day is unknown.
        const bool overlap = (a.dsc_minute && b.adm_minute) ? *b.adm_minute < *a.dsc_minute : b.adm_day < a.dsc_day;
        if (overlap) found(a, b, EncounterKind::OverlapStay);
      }
    }
  }
}

// Appends the pair findings to `out`.
void append_overlapping_stays(const std::map<std::string_view, std::vector<const Stay*>>& by_hn,
                              std::vector<EncounterFinding>& out) {
  for_each_stay_pair(by_hn, [&](const Stay& a, const Stay& b, EncounterKind kind) {
    EncounterFinding f;
    f.kind = kind;
    f.an = b.an;
    f.hn = b.hn;
    f.related = a.an;
    f.fix = kNoFix;
    f.date_adm = b.date_adm;
    f.date_dsc = b.date_dsc;
    f.period = fmt::format("{} ถึง {}", b.adm_text, b.dsc_text);
    if (kind == EncounterKind::SameDayAdmit) {
      f.detail = fmt::format(
          "HN {} admit วันเดียวกัน 2 ครั้ง (AN {} และ AN {}) {} ถ้าเป็นข้อมูลซ้ำ ให้ส่งรายการเดียว "
          "ถ้านอนจริง 2 ครั้ง ตรวจสอบวันเวลาจากเวชระเบียน",
          a.hn, a.an, b.an, kRuleSameDay);
    } else {
      f.detail = fmt::format(
          "ช่วงนอนโรงพยาบาลทับซ้อนกับ AN {} ({} ถึง {}) {} ตรวจสอบวันเวลา admit และ discharge จากเวชระเบียน", a.an,
          a.adm_text, a.dsc_text, kRuleOverlap);
    }
    out.push_back(std::move(f));
  });
}

StayPairCensus census_of(const std::map<std::string_view, std::vector<const Stay*>>& by_hn) {
  StayPairCensus census;
  for (const auto& [hn, group] : by_hn) {
    if (group.size() > census.busiest_stays) {
      census.busiest_stays = group.size();
      census.busiest_hn = std::string(hn);
    }
  }
  // Counting runs the same pair walk that append_overlapping_stays uses, so the count equals the
  // number of findings built later; the cap and the reserve depend on that.
  for_each_stay_pair(by_hn, [&](const Stay&, const Stay&, EncounterKind) { ++census.findings; });
  return census;
}

SchemeById scheme_map(std::span<const TableRow> ins_rows) {
  SchemeById map;
  for (const TableRow& row : ins_rows) {
    std::string inscl = ingest::upper_case_full(ingest::trim_white_space(row_field(row, "INSCL")));
    // A row without a scheme must not take its ids, or it would block a later row that has one.
    if (inscl.empty()) continue;
    for (std::string_view column : {"AN", "SEQ", "HN"}) {
      std::string id = trimmed(row, column);
      if (!id.empty()) map.emplace(std::move(id), inscl);  // the first INS row wins
    }
  }
  return map;
}

std::vector<EncounterFinding> outpatient_visits(std::span<const TableRow> opd_rows, std::span<const TableRow> oop_rows,
                                                const std::vector<Stay>& stays, const SchemeById& schemes) {
  std::vector<EncounterFinding> out;
  // The stays of each HN in the stays' own order, so that a visit is
  // matched against its patient's stays only (the first that contains it
  // wins, as a scan of every stay would find).
  std::unordered_map<std::string_view, std::vector<const Stay*>> stays_by_hn;
  for (const Stay& s : stays)
    if (s.claims_right) stays_by_hn[s.hn].push_back(&s);
  // The OOP rows of each (SEQ, HN), in table order; built on the first
  // finding only.
  std::optional<std::map<std::pair<std::string, std::string>, std::vector<const TableRow*>, std::less<>>> oop_by_visit;
  std::set<std::string, std::less<>> seen_seq;
  for (const TableRow& row : opd_rows) {
    std::string hn = trimmed(row, "HN");
    std::string seq = trimmed(row, "SEQ");
    if (hn.empty() || seq.empty() || trimmed(row, "UUC") == "2") continue;
    // A row skipped above does not use up its SEQ, but one that fails the date test below does: a
    // later row of that SEQ is then not tried.
    if (!seen_seq.insert(seq).second) continue;  // only the first row of a SEQ counts
    std::optional<std::int64_t> day = day_number(row_field(row, "DATEOPD"));
    if (!day) continue;
    std::optional<std::int64_t> minutes = parse_hhmm(row_field(row, "TIMEOPD"));
    std::optional<std::int64_t> minute;
    if (minutes) minute = *day * 1440 + *minutes;
    // The window is open at both ends: for an admission at 08:30 (minute 510 of the day) a visit
    // at 04:30 (270) is outside, since 510 - 240 is not below 270, and one at 04:31 is inside. If
    // any of the three times is missing, only days strictly between admission and discharge count:
    // a stay from day 10 to day 14 takes visits of days 11 to 13.
    auto contains = [&](const Stay& s) {
      if (minute && s.adm_minute && s.dsc_minute)
        return *s.adm_minute - kMergeWindowMinutes < *minute && *minute < *s.dsc_minute + kMergeWindowMinutes;
      return s.adm_day < *day && *day < s.dsc_day;
    };
    const auto patient = stays_by_hn.find(hn);
    if (patient == stays_by_hn.end()) continue;
    const auto found =
        std::find_if(patient->second.begin(), patient->second.end(), [&](const Stay* s) { return contains(*s); });
    if (found == patient->second.end()) continue;
    const Stay* stay = *found;
    // The scheme of the AN decides. The HN is asked only when the AN has no entry at all, so an AN
    // under another scheme gives no finding even if its HN is listed as UCS.
    bool finding = insurance_is_ucs_or_wel(schemes, stay->an) ||
                   (!schemes.contains(stay->an) && insurance_is_ucs_or_wel(schemes, stay->hn));
    if (!finding) continue;
    EncounterFinding f;
    f.kind = EncounterKind::MergeOutpatient;
    f.an = stay->an;
    f.hn = hn;
    f.related = seq;
    f.fix = fmt::format("รวมค่าใช้จ่ายผู้ป่วยนอก SEQ {} เข้าผู้ป่วยใน", seq);
    f.date_adm = stay->date_adm;
    f.date_dsc = stay->date_dsc;
    f.period = fmt::format("{} ถึง {}", stay->adm_text, stay->dsc_text);
    f.visit = format_claim_datetime(row_field(row, "DATEOPD"), row_field(row, "TIMEOPD"));
    f.fixable = true;
    f.detail = fmt::format("SEQ {}: {}", seq, kRuleMerge);
    if (!oop_by_visit) {
      oop_by_visit.emplace();
      for (const TableRow& r : oop_rows)
        (*oop_by_visit)[{trimmed(r, "SEQ"), trimmed(r, "HN")}].push_back(&r);
    }
    // Gives the codes visit_procedure_codes would return, in the same order; the map saves a scan
    // of the whole OOP table for each finding. Both sides of the key are trimmed, or the lookup
    // would miss.
    std::vector<std::string> codes;
    if (const auto visit = oop_by_visit->find(std::pair<std::string, std::string>(seq, hn));
        visit != oop_by_visit->end()) {
      for (const TableRow* r : visit->second)
        if (std::string oper = trimmed(*r, "OPER"); !oper.empty()) codes.push_back(std::move(oper));
    }
    if (!codes.empty()) f.detail += fmt::format(" ย้ายหัตถการ {} เข้า IOP", fmt::join(codes, ", "));
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::string_view encounter_rule_text(EncounterKind kind) {
  switch (kind) {
    case EncounterKind::MergeOutpatient: return kRuleMerge;
    case EncounterKind::OverlapStay: return kRuleOverlap;
    case EncounterKind::RepeatedAn: return kRuleRepeated;
    case EncounterKind::SameDayAdmit: return kRuleSameDay;
  }
  return {};
}

std::string_view encounter_kind_name(EncounterKind kind) {
  // The enumerator's number is the array index, so the names must stay in enumerator order.
  return kEncounterKindNames[static_cast<std::size_t>(kind)];
}

std::string fix_key(const EncounterFinding& finding) {
  return fmt::format("{}|{}|{}", encounter_kind_name(finding.kind), finding.an, finding.related);
}

std::optional<std::int64_t> parse_hhmm(std::string_view cell) {
  std::string digits;
  for (char c : ingest::trim_white_space(cell))
    if (c != '.' && c != ':') digits.push_back(c);
  // At most four digits remain, which also keeps v small. "08:30" becomes 0830, then 830, then 8 *
  // 60 + 30 = 510.
  if (digits.size() < 3 || digits.size() > 4) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // 2400 is refused, so midnight must be written 0000; 1260 passes the first test and fails on its
  // minutes.
  if (v >= 2400 || v % 100 >= 60) return std::nullopt;
  return (v / 100) * 60 + v % 100;
}

std::string format_claim_datetime(std::string_view date, std::string_view time) {
  std::string out;
  if (std::optional<ingest::CalendarDate> d = ingest::parse_yyyymmdd(date))
    out = fmt::format("{:02}/{:02}/{}", d->day, d->month, d->year);
  else
    out = std::string(ingest::trim_white_space(date));
  if (std::optional<std::int64_t> m = parse_hhmm(time)) out += fmt::format(" {:02}:{:02}", *m / 60, *m % 60);
  return out;
}

bool insurance_is_ucs_or_wel(const SchemeById& scheme_by_id, std::string_view id) {
  auto it = scheme_by_id.find(id);
  // Compares exactly: scheme_map stores the schemes trimmed and in upper case, and a map filled
  // elsewhere must do the same.
  return it != scheme_by_id.end() && (it->second == "UCS" || it->second == "WEL");
}

std::vector<std::string> visit_procedure_codes(std::span<const TableRow> oop_rows, std::string_view seq,
                                               std::string_view hn) {
  std::vector<std::string> codes;
  for (const TableRow& row : oop_rows) {
    // Only the cells are trimmed here, so seq and hn must arrive trimmed to match.
    if (ingest::trim_white_space(row_field(row, "SEQ")) != seq || ingest::trim_white_space(row_field(row, "HN")) != hn)
      continue;
    std::string oper = trimmed(row, "OPER");
    if (!oper.empty()) codes.push_back(std::move(oper));
  }
  return codes;
}

std::vector<Stay> stay_fields(std::span<const TableRow> ipd_rows) {
  std::vector<Stay> stays;
  std::set<std::string, std::less<>> seen;
  for (const TableRow& row : ipd_rows) {
    std::string an = trimmed(row, "AN");
    // The AN is marked as seen before its dates are read, so a first row with a bad date is not
    // replaced by a later row of the same AN.
    if (an.empty() || !seen.insert(an).second) continue;
    std::optional<std::int64_t> adm_day = day_number(row_field(row, "DATEADM"));
    std::optional<std::int64_t> dsc_day = day_number(row_field(row, "DATEDSC"));
    if (!adm_day || !dsc_day) continue;  // this AN gives no stay at all
    Stay s;
    s.adm_day = *adm_day;
    s.dsc_day = *dsc_day;
    // Minutes run on across days: day 10 at 08:30 is 10 * 1440 + 510 = 14910. A time that does not
    // parse leaves the minute absent, and the checks fall back to days.
    if (auto m = parse_hhmm(row_field(row, "TIMEADM"))) s.adm_minute = *adm_day * 1440 + *m;
    if (auto m = parse_hhmm(row_field(row, "TIMEDSC"))) s.dsc_minute = *dsc_day * 1440 + *m;
    s.an = std::move(an);
    s.hn = trimmed(row, "HN");
    s.adm_text = format_claim_datetime(row_field(row, "DATEADM"), row_field(row, "TIMEADM"));
    s.dsc_text = format_claim_datetime(row_field(row, "DATEDSC"), row_field(row, "TIMEDSC"));
    s.date_adm = trimmed(row, "DATEADM");
    s.date_dsc = trimmed(row, "DATEDSC");
    // A stay without the claim right remains in the list; stays_by_patient and outpatient_visits
    // leave it out.
    s.claims_right = trimmed(row, "UUC") != "2";
    stays.push_back(std::move(s));
  }
  return stays;
}

std::vector<EncounterFinding> duplicate_ipd_rows(std::span<const TableRow> ipd_rows) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<const TableRow*>, std::less<>> groups;
  for (const TableRow& row : ipd_rows) {
    std::string an = trimmed(row, "AN");
    if (an.empty()) continue;
    auto [it, inserted] = groups.try_emplace(an);
    // The map sorts by AN, so this list keeps the order in which the ANs first appear in the
    // table.
    if (inserted) order.push_back(an);
    it->second.push_back(&row);
  }
  std::vector<EncounterFinding> out;
  for (const std::string& an : order) {
    const std::vector<const TableRow*>& rows = groups[an];
    if (rows.size() < 2) continue;
    const TableRow& first = *rows.front();
    bool identical = std::all_of(rows.begin(), rows.end(), [&](const TableRow* r) { return rows_identical(first, *r); });
    EncounterFinding f;
    f.kind = EncounterKind::RepeatedAn;
    f.an = an;
    f.hn = trimmed(first, "HN");
    f.date_adm = trimmed(first, "DATEADM");
    f.date_dsc = trimmed(first, "DATEDSC");
    f.period = period_of(first);
    // Only identical rows can be removed without choosing between different data, so only they are
    // fixable. Of three equal rows the fix text names two to remove.
    f.fixable = identical;
    if (identical) {
      f.fix = fmt::format("ลบแถว IPD ที่ซ้ำ {} แถว", rows.size() - 1);
      f.detail = fmt::format("AN นี้อยู่ในแฟ้ม IPD {} แถว ข้อมูลเหมือนกันทุกช่อง {}", rows.size(), kRuleRepeated);
    } else {
      f.fix = kNoFix;
      f.detail = fmt::format("AN นี้อยู่ในแฟ้ม IPD {} แถว ข้อมูลไม่เหมือนกัน {} ตรวจสอบว่าแถวไหนถูกต้องแล้วลบแถวที่เหลือ",
                             rows.size(), kRuleRepeated);
    }
    out.push_back(std::move(f));
  }
  return out;
}

StayPairCensus count_stay_pairs(std::span<const Stay> stays) { return census_of(stays_by_patient(stays)); }

Result<std::vector<EncounterFinding>, EncounterOverflow> check_encounters_within(const ingest::FileSet& files,
                                                                                 std::uint64_t cap) {
  std::vector<TableRow> ipd = files.table_rows("IPD");
  std::vector<EncounterFinding> out = duplicate_ipd_rows(ipd);
  std::vector<Stay> stays = stay_fields(ipd);
  // The stays and findings own copies of their text, so the rows can be freed before the other
  // tables are loaded.
  ipd = {};
  const std::map<std::string_view, std::vector<const Stay*>> by_hn = stays_by_patient(stays);
  // Pairs grow with the square of one patient's stays: they are counted
  // before a single one is built, so an impossible list costs no memory.
  const StayPairCensus census = census_of(by_hn);
  // Reaching the cap is allowed: with a cap of 5, 2 repeated ANs and 3 pairs go on, and one visit
  // then overflows at the second test. Leaving here also saves reading the other tables.
  if (out.size() + census.findings > cap) return Err{EncounterOverflow{census, out.size() + census.findings}};
  std::vector<EncounterFinding> visits;
  {
    // The block frees these tables before the pair findings are built; the visits hold their own
    // strings.
    const SchemeById schemes = scheme_map(files.table_rows("INS"));
    const std::vector<TableRow> opd = files.table_rows("OPD");
    const std::vector<TableRow> oop = files.table_rows("OOP");
    visits = outpatient_visits(opd, oop, stays, schemes);
  }
  if (out.size() + census.findings + visits.size() > cap)
    return Err{EncounterOverflow{census, out.size() + census.findings + visits.size()}};
  // Sized once: the pair findings can be most of the memory of a large
  // export, and a growing list would briefly hold them twice.
  out.reserve(out.size() + census.findings + visits.size());
  append_overlapping_stays(by_hn, out);
  for (EncounterFinding& f : visits) out.push_back(std::move(f));
  return out;
}

std::vector<EncounterFinding> check_encounters(const ingest::FileSet& files) {
  // No count exceeds UINT64_MAX, so the result always holds a value and value() cannot meet the
  // error.
  return std::move(check_encounters_within(files, UINT64_MAX)).value();
}

}  // namespace kavrin::checks
