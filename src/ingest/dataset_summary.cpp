/*
 * Reduces the loaded claim tables to one set of totals by joining on trimmed cell text. PAT rows
 * are first indexed by HN and INS payer texts by AN and HN, because the single pass over IPD looks
 * admissions up in both. That pass gathers sex, age, stay, dates and payer. The diagnosis,
 * procedure, drug, charge and leave figures come from separate scans that do not check whether a
 * row belongs to a counted admission.
 */
#include "ingest/dataset_summary.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "ingest/claim_fields.h"
#include "ingest/internal/table_columns.h"
#include "ingest/unicode_text.h"

namespace kavrin::ingest {
namespace {

using internal::TableColumns;

// Keys are views, not copies, so the text they point at must outlive the map.
template <class V>
using ViewMap = std::unordered_map<std::string_view, V, TextHash, std::equal_to<>>;

// The text "20240305" becomes "05/03/2024". The caller passes only texts that have already parsed,
// so none means no usable date was found.
std::optional<std::string> day_month_year(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  auto date = parse_yyyymmdd(*text);
  if (!date) return std::nullopt;
  return fmt::format("{:02}/{:02}/{}", date->day, date->month, date->year);
}

// Counts the rows of `kind` whose trimmed `column` is non-empty.
std::uint64_t rows_with(const FileSet& set, std::string_view kind, std::initializer_list<const char*> columns) {
  TableColumns table(set, kind);
  std::vector<int> indexes;
  for (const char* c : columns) indexes.push_back(table.index(c));
  std::uint64_t n = 0;
  for (std::size_t r = 0; r < table.row_count(); ++r)
    for (int c : indexes)
      if (!trim_white_space(table.cell(r, c)).empty()) {
        ++n;
        // One filled column is enough: a DRU row with both DID and DIDNAME counts once.
        break;
      }
  return n;
}

}  // namespace

DatasetSummary build_records_for_drop(const FileSet& set) {
  DatasetSummary s;
  const TableColumns pat(set, "PAT");
  ViewMap<std::uint32_t> patients;
  {
    const int hn = pat.index("HN");
    for (std::size_t r = 0; r < pat.row_count(); ++r) {
      std::string_view key = trim_white_space(pat.cell(r, hn));
      // The first PAT row of an HN wins; later duplicates are ignored.
      if (!key.empty()) patients.try_emplace(key, static_cast<std::uint32_t>(r));
    }
  }
  ViewMap<std::string_view> inscl_of;
  {
    const TableColumns ins(set, "INS");
    const int an = ins.index("AN"), hn = ins.index("HN"), inscl = ins.index("INSCL");
    for (std::size_t r = 0; r < ins.row_count(); ++r) {
      std::string_view value = trim_white_space(ins.cell(r, inscl));
      // Skipped before filing, so that a blank INSCL cannot take the key from a later row that has
      // one.
      if (value.empty()) continue;
      // AN and HN share one map, and the first value filed under a key stays.
      for (int column : {an, hn}) {
        std::string_view key = trim_white_space(ins.cell(r, column));
        if (!key.empty()) inscl_of.try_emplace(key, value);
      }
    }
  }

  const TableColumns ipd(set, "IPD");
  const int ipd_an = ipd.index("AN"), ipd_hn = ipd.index("HN"), ipd_adm = ipd.index("DATEADM"),
            ipd_dsc = ipd.index("DATEDSC");
  const int pat_sex = pat.index("SEX"), pat_dob = pat.index("DOB");
  std::unordered_set<std::string_view, TextHash, std::equal_to<>> seen, hns;
  std::map<std::string_view, std::uint64_t> payers;
  std::vector<std::int32_t> ages;
  std::optional<std::string_view> earliest, latest;
  for (std::size_t r = 0; r < ipd.row_count(); ++r) {
    std::string_view an = trim_white_space(ipd.cell(r, ipd_an));
    if (an.empty()) continue;
    // Only the first row of an AN is an admission; a repeat adds to duplicate_rows and to nothing
    // else.
    if (!seen.insert(an).second) {
      ++s.duplicate_rows;
      continue;
    }
    std::string_view hn = trim_white_space(ipd.cell(r, ipd_hn));
    if (!hn.empty()) hns.insert(hn);
    // A blank HN is never a key here, so such an admission counts as without a patient row.
    auto p = patients.find(hn);
    if (p == patients.end()) {
      ++s.without_patient_row;
    } else {
      auto sex = normalize_sex(pat.cell(p->second, pat_sex));
      if (!sex) ++s.sex_unspecified;
      else if (*sex == "M") ++s.male;
      else ++s.female;
    }
    std::string_view adm_text = trim_white_space(ipd.cell(r, ipd_adm));
    std::string_view dsc_text = trim_white_space(ipd.cell(r, ipd_dsc));
    auto admit = parse_yyyymmdd(adm_text);
    auto discharge = parse_yyyymmdd(dsc_text);
    if (p != patients.end() && admit) {
      if (auto dob = parse_yyyymmdd(pat.cell(p->second, pat_dob))) {
        std::int64_t years = completed_years(*dob, *admit);
        // An age outside 0 to 124 is left out of the age figures, but the admission still counts.
        if (years >= 0 && years <= 124) ages.push_back(static_cast<std::int32_t>(years));
      }
    }
    // A missing or reversed date still gives 1 day, so the total is never below the number of
    // admissions.
    std::int32_t stay = stay_days(admit, discharge);
    s.longest_stay = std::max(s.longest_stay, stay);
    s.stay_days_total += stay;
    // Year-first digits of equal width sort by bytes as by date: "20231231" comes before
    // "20240101".
    if (admit && (!earliest || adm_text < *earliest)) earliest = adm_text;
    if (discharge && (!latest || dsc_text > *latest)) latest = dsc_text;
    ++s.admissions;
    auto payer = inscl_of.find(an);
    // The admission's own payer goes before the patient's. With neither, it enters no payer count,
    // so those counts can sum to less than admissions.
    if (payer == inscl_of.end()) payer = inscl_of.find(hn);
    if (payer != inscl_of.end()) ++payers[payer->second];
  }
  s.patients = hns.size();
  // Guards the division and the dereferences below, which need at least one age.
  if (!ages.empty()) {
    double sum = 0;
    for (std::int32_t a : ages) sum += static_cast<double>(a);
    s.mean_age = sum / static_cast<double>(ages.size());
    s.min_age = *std::min_element(ages.begin(), ages.end());
    s.max_age = *std::max_element(ages.begin(), ages.end());
  }
  s.first_admission = day_month_year(earliest);
  s.last_discharge = day_month_year(latest);

  s.diagnosis_rows = rows_with(set, "IDX", {"DIAG"});
  s.procedure_rows = rows_with(set, "IOP", {"OPER"});
  s.drug_rows = rows_with(set, "DRU", {"DID", "DIDNAME"});
  {
    const TableColumns cha(set, "CHA");
    const int item = cha.index("CHRGITEM"), amount = cha.index("AMOUNT");
    for (std::size_t r = 0; r < cha.row_count(); ++r) {
      if (trim_white_space(cha.cell(r, item)).empty()) continue;
      ++s.charge_rows;
      // An unreadable amount adds 0, though its row is already counted.
      s.charge_total += parse_amount(cha.cell(r, amount));
    }
  }
  {
    const TableColumns lvd(set, "LVD");
    const int qty = lvd.index("QTYDAY");
    // Counts are never negative, so subtracting from the maximum cannot overflow; the total stops
    // at that maximum instead of wrapping.
    for (std::size_t r = 0; r < lvd.row_count(); ++r)
      if (auto days = parse_day_count(lvd.cell(r, qty)))
        s.leave_days_total = *days > std::numeric_limits<std::int64_t>::max() - s.leave_days_total
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : s.leave_days_total + *days;
  }

  for (const auto& [text, count] : payers) s.payer_counts.emplace_back(std::string(text), count);
  // The map yields texts in byte order and the stable sort keeps it for ties: A 2, B 5, C 2
  // becomes B, A, C.
  std::stable_sort(s.payer_counts.begin(), s.payer_counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return s;
}

}  // namespace kavrin::ingest
