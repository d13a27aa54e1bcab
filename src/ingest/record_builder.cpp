#include "ingest/record_builder.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "ingest/claim_fields.h"
#include "ingest/internal/table_columns.h"
#include "ingest/unicode_text.h"

namespace kavrin::ingest {
namespace {

using internal::TableColumns;
using records::Record;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kMaxAgeYears = 124;
constexpr std::int64_t kMaxAgeDays = 45'384;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return b > kU64Max - a ? kU64Max : a + b; }

template <class V>
using ViewMap = std::unordered_map<std::string_view, V, TextHash, std::equal_to<>>;
using RowIndex = ViewMap<std::vector<std::uint32_t>>;

std::optional<std::string> non_empty(std::string_view trimmed) {
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Trimmed AN of every row to the ascending list of its row positions.
RowIndex index_by_an(const TableColumns& table) {
  RowIndex index;
  const int an = table.index("AN");
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    std::string_view key = trim_white_space(table.cell(r, an));
    if (!key.empty()) index[key].push_back(static_cast<std::uint32_t>(r));
  }
  return index;
}

const std::vector<std::uint32_t>& rows_of(const RowIndex& index, std::string_view an) {
  static const std::vector<std::uint32_t> kNone;
  auto it = index.find(an);
  return it == index.end() ? kNone : it->second;
}

// DXTYPE as stored: ASCII digits only, fitting 32 bits; else 9.
std::int32_t diagnosis_type(std::string_view cell) {
  if (cell.empty()) return records::kUnreadableDiagnosisType;
  for (char c : cell)
    if (c < '0' || c > '9') return records::kUnreadableDiagnosisType;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
  if (ec != std::errc() || end != cell.data() + cell.size()) return records::kUnreadableDiagnosisType;
  return v;
}

bool every_row_has_an(const TableColumns& table) {
  const int an = table.index("AN");
  for (std::size_t r = 0; r < table.row_count(); ++r)
    if (trim_white_space(table.cell(r, an)).empty()) return false;
  return true;
}

// The tables of one set, each with its column indexes resolved once.
struct Tables {
  explicit Tables(const FileSet& set)
      : ipd(set, "IPD"), idx(set, "IDX"), iop(set, "IOP"), dru(set, "DRU"), cha(set, "CHA"),
        pat(set, "PAT"), lvd(set, "LVD"), adp(set, "ADP"), ins(set, "INS") {}
  TableColumns ipd, idx, iop, dru, cha, pat, lvd, adp, ins;
};

}  // namespace

RecordSet build_records(const FileSet& set, const grouper::CodeTable& codes) {
  RecordSet out;
  const Tables t(set);

  // Leave days per AN (rows whose QTYDAY is not a plain count are ignored).
  ViewMap<std::int64_t> leave;
  {
    const int an = t.lvd.index("AN"), qty = t.lvd.index("QTYDAY");
    for (std::size_t r = 0; r < t.lvd.row_count(); ++r) {
      std::string_view key = trim_white_space(t.lvd.cell(r, an));
      if (key.empty()) continue;
      auto days = parse_day_count(t.lvd.cell(r, qty));
      if (!days) continue;
      auto [it, fresh] = leave.try_emplace(key, 0);
      // Saturating: a sum beyond 64 bits stays at the largest value.
      it->second = *days > std::numeric_limits<std::int64_t>::max() - it->second
                       ? std::numeric_limits<std::int64_t>::max()
                       : it->second + *days;
    }
  }
  // Patients: the first PAT row of each HN.
  ViewMap<std::uint32_t> patients;
  {
    const int hn = t.pat.index("HN");
    for (std::size_t r = 0; r < t.pat.row_count(); ++r) {
      std::string_view key = trim_white_space(t.pat.cell(r, hn));
      if (!key.empty()) patients.try_emplace(key, static_cast<std::uint32_t>(r));
    }
  }
  const RowIndex idx_rows = index_by_an(t.idx), iop_rows = index_by_an(t.iop),
                 dru_rows = index_by_an(t.dru), cha_rows = index_by_an(t.cha),
                 adp_rows = index_by_an(t.adp);
  // Insurance: ANs and HNs share one map; the first row of a key wins.
  ViewMap<std::string_view> inscl_of;
  {
    const int an = t.ins.index("AN"), hn = t.ins.index("HN"), inscl = t.ins.index("INSCL");
    for (std::size_t r = 0; r < t.ins.row_count(); ++r) {
      std::string_view value = trim_white_space(t.ins.cell(r, inscl));
      if (value.empty()) continue;
      for (int column : {an, hn}) {
        std::string_view key = trim_white_space(t.ins.cell(r, column));
        if (!key.empty()) inscl_of.try_emplace(key, value);
      }
    }
  }

  const bool iop_complete = set.has_columns("IOP", {{"AN"}, {"OPER"}}) && every_row_has_an(t.iop);
  const bool dru_complete =
      set.has_columns("DRU", {{"AN"}, {"DID", "DIDNAME", "DIDSTD"}, {"AMOUNT"}}) && every_row_has_an(t.dru);

  // Column indexes used per admission.
  const int ipd_an = t.ipd.index("AN"), ipd_hn = t.ipd.index("HN"), ipd_adm = t.ipd.index("DATEADM"),
            ipd_dsc = t.ipd.index("DATEDSC"), ipd_tadm = t.ipd.index("TIMEADM"),
            ipd_tdsc = t.ipd.index("TIMEDSC"), ipd_dischs = t.ipd.index("DISCHS"),
            ipd_discht = t.ipd.index("DISCHT"), ipd_admw = t.ipd.index("ADM_W"),
            ipd_ward = t.ipd.index("WARDDSC"), ipd_svc = t.ipd.index("SVCTYPE");
  const int pat_dob = t.pat.index("DOB"), pat_sex = t.pat.index("SEX"), pat_hcode = t.pat.index("HCODE"),
            pat_changwat = t.pat.index("CHANGWAT"), pat_amphur = t.pat.index("AMPHUR");
  const int idx_diag = t.idx.index("DIAG"), idx_type = t.idx.index("DXTYPE"), idx_drdx = t.idx.index("DRDX");
  const int iop_oper = t.iop.index("OPER"), iop_din = t.iop.index("DATEIN"), iop_tin = t.iop.index("TIMEIN"),
            iop_dout = t.iop.index("DATEOUT"), iop_tout = t.iop.index("TIMEOUT"),
            iop_drop = t.iop.index("DROPID");
  const int dru_did = t.dru.index("DID"), dru_name = t.dru.index("DIDNAME"), dru_std = t.dru.index("DIDSTD"),
            dru_date = t.dru.index("DATE_SERV"), dru_unit = t.dru.index("UNIT"),
            dru_pack = t.dru.index("UNIT_PACK"), dru_sigc = t.dru.index("SIGCODE"),
            dru_sigt = t.dru.index("SIGTEXT"), dru_use = t.dru.index("USE_STATUS"),
            dru_amount = t.dru.index("AMOUNT");
  const int cha_item = t.cha.index("CHRGITEM"), cha_amount = t.cha.index("AMOUNT"), cha_date = t.cha.index("DATE");
  const int adp_type = t.adp.index("TYPE"), adp_code = t.adp.index("CODE"), adp_qty = t.adp.index("QTY"),
            adp_rate = t.adp.index("RATE"), adp_date = t.adp.index("DATEOPD");

  std::unordered_set<std::string_view, TextHash, std::equal_to<>> seen;
  std::uint64_t running = 0;
  const std::uint64_t patient_cap = set.limits.max_patient_bytes;
  const std::uint64_t set_cap = set.limits.max_records_bytes;

  for (std::size_t r = 0; r < t.ipd.row_count(); ++r) {
    const std::string_view an = trim_white_space(t.ipd.cell(r, ipd_an));
    if (an.empty()) continue;
    if (!seen.insert(an).second) {
      out.duplicate_ans.emplace_back(an);
      continue;
    }
    const std::string_view hn = trim_white_space(t.ipd.cell(r, ipd_hn));
    std::optional<std::size_t> pat;
    if (auto it = patients.find(hn); it != patients.end()) pat = it->second;
    std::optional<std::string_view> inscl;
    if (auto it = inscl_of.find(an); it != inscl_of.end()) inscl = it->second;
    else if (auto it2 = inscl_of.find(hn); it2 != inscl_of.end()) inscl = it2->second;
    const auto& idx_list = rows_of(idx_rows, an);
    const auto& iop_list = rows_of(iop_rows, an);
    const auto& dru_list = rows_of(dru_rows, an);
    const auto& cha_list = rows_of(cha_rows, an);
    const auto& adp_list = rows_of(adp_rows, an);

    // The size estimate and both caps come before any copy.
    std::uint64_t estimate = add_sat(add_sat(kPatientBaseBytes, an.size()), hn.size());
    if (inscl) estimate = add_sat(estimate, add_sat(inscl->size(), kPerCellBytes));
    estimate = add_sat(estimate, t.ipd.row_weight(r, kPerCellBytes));
    if (pat) estimate = add_sat(estimate, t.pat.row_weight(*pat, kPerCellBytes));
    for (const auto& [table, list] : {std::pair{&t.idx, &idx_list}, std::pair{&t.iop, &iop_list},
                                      std::pair{&t.dru, &dru_list}, std::pair{&t.cha, &cha_list},
                                      std::pair{&t.adp, &adp_list}})
      for (std::uint32_t row : *list) estimate = add_sat(estimate, table->row_weight(row, kPerCellBytes));
    const bool estimate_overflows = estimate > kU64Max / 4;
    estimate = estimate_overflows ? kU64Max : estimate * 4;
    if (estimate_overflows || estimate > patient_cap) {
      out.skipped.emplace(std::string(an), std::string(kMsgPatientTooLarge));
      continue;
    }
    if (add_sat(running, estimate) > set_cap) {
      out.skipped.emplace(std::string(an), std::string(kMsgRecordsTooLarge));
      continue;
    }

    Record rec;
    rec.an = std::string(an);
    rec.hn = std::string(hn);
    auto pat_cell = [&](int column) { return pat ? t.pat.cell(*pat, column) : std::string_view(); };
    auto ipd_text = [&](int column) { return non_empty(trim_white_space(t.ipd.cell(r, column))); };
    const auto admit_date = parse_yyyymmdd(t.ipd.cell(r, ipd_adm));
    const auto discharge_date = parse_yyyymmdd(t.ipd.cell(r, ipd_dsc));
    if (const auto dob = parse_yyyymmdd(pat_cell(pat_dob)); dob && admit_date) {
      std::int64_t years = completed_years(*dob, *admit_date);
      if (years >= 0 && years <= kMaxAgeYears) rec.age = static_cast<std::int32_t>(years);
      std::int64_t days = days_from_civil(*admit_date) - days_from_civil(*dob);
      if (days >= 0 && days <= kMaxAgeDays) rec.age_days = days;
    }
    rec.sex = normalize_sex(pat_cell(pat_sex));
    rec.los = stay_days(admit_date, discharge_date);
    rec.admit = ipd_text(ipd_adm);
    rec.discharge = ipd_text(ipd_dsc);
    rec.time_adm = ipd_text(ipd_tadm);
    rec.time_dsc = ipd_text(ipd_tdsc);
    rec.disch_status = ipd_text(ipd_dischs);
    rec.disch_type = ipd_text(ipd_discht);
    rec.adm_w = parse_amount(t.ipd.cell(r, ipd_admw));
    if (auto it = leave.find(an); it != leave.end() && it->second != 0) rec.leaveday = it->second;
    rec.hcode = non_empty(trim_white_space(pat_cell(pat_hcode)));
    rec.changwat = non_empty(trim_white_space(pat_cell(pat_changwat)));
    rec.amphur = non_empty(trim_white_space(pat_cell(pat_amphur)));
    if (inscl) rec.inscl = std::string(*inscl);
    rec.ward = ipd_text(ipd_ward);
    rec.svctype = ipd_text(ipd_svc);

    rec.diagnoses.reserve(idx_list.size());
    for (std::uint32_t row : idx_list) {
      std::string_view diag = trim_white_space(t.idx.cell(row, idx_diag));
      if (diag.empty()) continue;
      rec.diagnoses.push_back({std::string(diag), diagnosis_type(t.idx.cell(row, idx_type)),
                               non_empty(trim_white_space(t.idx.cell(row, idx_drdx)))});
    }

    records::ClaimEvidence evidence;
    evidence.iop_complete = iop_complete;
    evidence.dru_complete = dru_complete;
    std::vector<std::string> unrecognized;
    evidence.procedures.reserve(iop_list.size());
    for (std::uint32_t row : iop_list) {
      auto cell = [&](int column) { return std::string(trim_white_space(t.iop.cell(row, column))); };
      records::ClaimProcedure cp;
      cp.code = cell(iop_oper);
      cp.date_in = cell(iop_din);
      cp.time_in = cell(iop_tin);
      cp.date_out = cell(iop_dout);
      cp.time_out = cell(iop_tout);
      cp.physician = cell(iop_drop);
      cp.recognized = codes.proc_desc.empty() || codes.proc_desc.contains(normalize_code(cp.code));
      if (!cp.code.empty()) {
        if (cp.recognized)
          rec.procedures.push_back({cp.code, non_empty(cp.date_in)});
        else
          unrecognized.push_back(cp.code);
      }
      evidence.procedures.push_back(std::move(cp));
    }
    if (!unrecognized.empty()) {
      std::sort(unrecognized.begin(), unrecognized.end());
      unrecognized.erase(std::unique(unrecognized.begin(), unrecognized.end()), unrecognized.end());
      out.unrecognized_procedures.emplace(rec.an, std::move(unrecognized));
    }

    evidence.drugs.reserve(dru_list.size());
    for (std::uint32_t row : dru_list) {
      auto cell = [&](int column) { return std::string(trim_white_space(t.dru.cell(row, column))); };
      records::ClaimDrug cd;
      cd.code = cell(dru_did);
      cd.standard_code = cell(dru_std);
      cd.name = cell(dru_name);
      cd.amount = parse_amount(t.dru.cell(row, dru_amount));
      cd.date = cell(dru_date);
      cd.unit = cell(dru_unit);
      cd.unit_pack = cell(dru_pack);
      cd.sig_code = cell(dru_sigc);
      cd.sig_text = cell(dru_sigt);
      cd.use_status = cell(dru_use);
      if (!cd.code.empty() || !cd.name.empty()) rec.drugs.push_back({cd.code, cd.name, cd.amount});
      evidence.drugs.push_back(std::move(cd));
    }
    rec.claim_evidence = std::move(evidence);

    for (std::uint32_t row : cha_list) {
      std::string_view item = trim_white_space(t.cha.cell(row, cha_item));
      if (item.empty()) continue;
      rec.charges.push_back({std::string(item), parse_amount(t.cha.cell(row, cha_amount)),
                             non_empty(trim_white_space(t.cha.cell(row, cha_date)))});
    }
    rec.services.reserve(adp_list.size());
    for (std::uint32_t row : adp_list) {
      rec.services.push_back({std::string(trim_white_space(t.adp.cell(row, adp_type))),
                              std::string(trim_white_space(t.adp.cell(row, adp_code))),
                              parse_amount(t.adp.cell(row, adp_qty)), parse_amount(t.adp.cell(row, adp_rate)),
                              non_empty(trim_white_space(t.adp.cell(row, adp_date)))});
    }

    out.records.push_back(std::move(rec));
    running = add_sat(running, estimate);
  }

  std::sort(out.records.begin(), out.records.end(),
            [](const Record& a, const Record& b) { return a.an < b.an; });
  return out;
}

std::optional<Record> record_with_edits(const Record& record, const std::vector<StayFix>& fixes) {
  for (const auto& fix : fixes) {
    if (fix.an != record.an || (!fix.procedures && !fix.claim_evidence)) continue;
    Record copy = record.clone();
    if (fix.procedures) copy.procedures = *fix.procedures;
    if (fix.claim_evidence) copy.claim_evidence = *fix.claim_evidence;
    return copy;
  }
  return std::nullopt;
}

}  // namespace kavrin::ingest
