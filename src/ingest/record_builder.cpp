#include "ingest/record_builder.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <span>
#include <unordered_map>

#include "ingest/claim_fields.h"
#include "ingest/internal/table_columns.h"
#include "ingest/unicode_text.h"
#include "platform/memory_advice.h"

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

constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

// Trimmed AN of each admission (the first IPD row that names it) to its
// slot, numbered in row order. Child tables usually list an admission's rows
// together, so the last key looked up is remembered.
class SlotIndex {
 public:
  std::uint32_t add(std::string_view an) {
    auto [it, fresh] = slots_.try_emplace(an, static_cast<std::uint32_t>(slots_.size()));
    return fresh ? it->second : kNoSlot;
  }
  std::size_t size() const { return slots_.size(); }
  std::uint32_t find(std::string_view an) const {
    if (an == last_key_) return last_slot_;
    auto it = slots_.find(an);
    last_key_ = an;
    last_slot_ = it == slots_.end() ? kNoSlot : it->second;
    return last_slot_;
  }

 private:
  ViewMap<std::uint32_t> slots_;
  mutable std::string_view last_key_;  // empty: matches no key looked up
  mutable std::uint32_t last_slot_ = kNoSlot;
};

// The rows of one table grouped by admission slot, each group in ascending
// row order: two flat arrays instead of a list per admission.
class RowsBySlot {
 public:
  RowsBySlot(const TableColumns& table, const SlotIndex& slots) : start_(slots.size() + 1, 0) {
    const int an = table.index("AN");
    std::vector<std::uint32_t> slot_of(table.row_count(), kNoSlot);
    for (std::size_t r = 0; r < table.row_count(); ++r) {
      std::string_view key = trim_white_space(table.cell(r, an));
      if (key.empty()) continue;
      const std::uint32_t s = slots.find(key);
      slot_of[r] = s;
      if (s != kNoSlot) ++start_[s + 1];
    }
    for (std::size_t s = 1; s < start_.size(); ++s) start_[s] += start_[s - 1];
    rows_.resize(start_.back());
    std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
    for (std::size_t r = 0; r < slot_of.size(); ++r)
      if (slot_of[r] != kNoSlot) rows_[next[slot_of[r]]++] = static_cast<std::uint32_t>(r);
  }
  std::span<const std::uint32_t> of(std::uint32_t slot) const {
    return std::span<const std::uint32_t>(rows_).subspan(start_[slot], start_[slot + 1] - start_[slot]);
  }

 private:
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> rows_;
};

std::optional<std::string> non_empty(std::string_view trimmed) {
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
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

  // Admissions: the first IPD row of each AN; later rows are duplicates.
  const int ipd_an = t.ipd.index("AN"), ipd_hn = t.ipd.index("HN");
  struct Admission {
    std::string_view an;
    std::uint32_t ipd_row;
    std::uint32_t slot;
  };
  SlotIndex slots;
  std::vector<Admission> admissions;
  for (std::size_t r = 0; r < t.ipd.row_count(); ++r) {
    const std::string_view an = trim_white_space(t.ipd.cell(r, ipd_an));
    if (an.empty()) continue;
    const std::uint32_t slot = slots.add(an);
    if (slot == kNoSlot) {
      out.duplicate_ans.emplace_back(an);
      continue;
    }
    admissions.push_back({an, static_cast<std::uint32_t>(r), slot});
  }

  // Leave days per admission (rows whose QTYDAY is not a plain count are
  // ignored); saturating: a sum beyond 64 bits stays at the largest value.
  std::vector<std::int64_t> leave(slots.size(), 0);
  {
    const int an = t.lvd.index("AN"), qty = t.lvd.index("QTYDAY");
    for (std::size_t r = 0; r < t.lvd.row_count(); ++r) {
      std::string_view key = trim_white_space(t.lvd.cell(r, an));
      if (key.empty()) continue;
      const std::uint32_t slot = slots.find(key);
      if (slot == kNoSlot) continue;
      auto days = parse_day_count(t.lvd.cell(r, qty));
      if (!days) continue;
      std::int64_t& sum = leave[slot];
      sum = *days > std::numeric_limits<std::int64_t>::max() - sum ? std::numeric_limits<std::int64_t>::max()
                                                                   : sum + *days;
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
  const RowsBySlot idx_rows(t.idx, slots), iop_rows(t.iop, slots), dru_rows(t.dru, slots),
      cha_rows(t.cha, slots), adp_rows(t.adp, slots);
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

  // The caps, in IPD row order (which decides the admissions the set cap
  // leaves out), before any copy.
  struct Accepted {
    Admission admission;
    std::string_view hn;
    std::optional<std::uint32_t> pat;
    std::optional<std::string_view> inscl;
  };
  std::vector<Accepted> accepted;
  accepted.reserve(admissions.size());
  {
    std::uint64_t running = 0;
    const std::uint64_t patient_cap = set.limits.max_patient_bytes;
    const std::uint64_t set_cap = set.limits.max_records_bytes;
    for (const Admission& a : admissions) {
      const std::string_view hn = trim_white_space(t.ipd.cell(a.ipd_row, ipd_hn));
      std::optional<std::uint32_t> pat;
      if (auto it = patients.find(hn); it != patients.end()) pat = it->second;
      std::optional<std::string_view> inscl;
      if (auto it = inscl_of.find(a.an); it != inscl_of.end()) inscl = it->second;
      else if (auto it2 = inscl_of.find(hn); it2 != inscl_of.end()) inscl = it2->second;

      std::uint64_t estimate = add_sat(add_sat(kPatientBaseBytes, a.an.size()), hn.size());
      if (inscl) estimate = add_sat(estimate, add_sat(inscl->size(), kPerCellBytes));
      estimate = add_sat(estimate, t.ipd.row_weight(a.ipd_row, kPerCellBytes));
      if (pat) estimate = add_sat(estimate, t.pat.row_weight(*pat, kPerCellBytes));
      for (const auto& [table, rows] : {std::pair{&t.idx, &idx_rows}, std::pair{&t.iop, &iop_rows},
                                        std::pair{&t.dru, &dru_rows}, std::pair{&t.cha, &cha_rows},
                                        std::pair{&t.adp, &adp_rows}})
        for (std::uint32_t row : rows->of(a.slot)) estimate = add_sat(estimate, table->row_weight(row, kPerCellBytes));
      const bool estimate_overflows = estimate > kU64Max / 4;
      estimate = estimate_overflows ? kU64Max : estimate * 4;
      if (estimate_overflows || estimate > patient_cap) {
        out.skipped.emplace(std::string(a.an), std::string(kMsgPatientTooLarge));
        continue;
      }
      if (add_sat(running, estimate) > set_cap) {
        out.skipped.emplace(std::string(a.an), std::string(kMsgRecordsTooLarge));
        continue;
      }
      running = add_sat(running, estimate);
      accepted.push_back({a, hn, pat, inscl});
    }
  }
  // Built straight in AN order: sorting finished records would move each
  // of them several times.
  std::sort(accepted.begin(), accepted.end(),
            [](const Accepted& a, const Accepted& b) { return a.admission.an < b.admission.an; });

  const bool iop_complete = set.has_columns("IOP", {{"AN"}, {"OPER"}}) && every_row_has_an(t.iop);
  const bool dru_complete =
      set.has_columns("DRU", {{"AN"}, {"DID", "DIDNAME", "DIDSTD"}, {"AMOUNT"}}) && every_row_has_an(t.dru);

  // Column indexes used per admission.
  const int ipd_adm = t.ipd.index("DATEADM"), ipd_dsc = t.ipd.index("DATEDSC"),
            ipd_tadm = t.ipd.index("TIMEADM"), ipd_tdsc = t.ipd.index("TIMEDSC"),
            ipd_dischs = t.ipd.index("DISCHS"), ipd_discht = t.ipd.index("DISCHT"),
            ipd_admw = t.ipd.index("ADM_W"), ipd_ward = t.ipd.index("WARDDSC"), ipd_svc = t.ipd.index("SVCTYPE");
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

  out.records.reserve(accepted.size());
  // Every record is written once, in order: a large set fills this buffer
  // front to back.
  platform::advise_large_pages(out.records.data(), out.records.capacity() * sizeof(Record));
  for (const Accepted& acc : accepted) {
    const std::size_t r = acc.admission.ipd_row;
    const std::uint32_t slot = acc.admission.slot;
    const auto pat = acc.pat;
    const auto idx_list = idx_rows.of(slot);
    const auto iop_list = iop_rows.of(slot);
    const auto dru_list = dru_rows.of(slot);
    const auto cha_list = cha_rows.of(slot);
    const auto adp_list = adp_rows.of(slot);

    Record& rec = out.records.emplace_back();
    rec.an = std::string(acc.admission.an);
    rec.hn = std::string(acc.hn);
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
    if (leave[slot] != 0) rec.leaveday = leave[slot];
    rec.hcode = non_empty(trim_white_space(pat_cell(pat_hcode)));
    rec.changwat = non_empty(trim_white_space(pat_cell(pat_changwat)));
    rec.amphur = non_empty(trim_white_space(pat_cell(pat_amphur)));
    if (acc.inscl) rec.inscl = std::string(*acc.inscl);
    rec.ward = ipd_text(ipd_ward);
    rec.svctype = ipd_text(ipd_svc);

    rec.diagnoses.reserve(idx_list.size());
    for (std::uint32_t row : idx_list) {
      std::string_view diag = trim_white_space(t.idx.cell(row, idx_diag));
      if (diag.empty()) continue;
      rec.diagnoses.push_back({std::string(diag), diagnosis_type(t.idx.cell(row, idx_type)),
                               non_empty(trim_white_space(t.idx.cell(row, idx_drdx)))});
    }

    records::ClaimEvidence& evidence = rec.claim_evidence.emplace();
    evidence.iop_complete = iop_complete;
    evidence.dru_complete = dru_complete;
    std::vector<std::string> unrecognized;
    evidence.procedures.reserve(iop_list.size());
    rec.procedures.reserve(iop_list.size());
    for (std::uint32_t row : iop_list) {
      auto cell = [&](int column) { return std::string(trim_white_space(t.iop.cell(row, column))); };
      records::ClaimProcedure& cp = evidence.procedures.emplace_back();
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
    }
    if (!unrecognized.empty()) {
      std::sort(unrecognized.begin(), unrecognized.end());
      unrecognized.erase(std::unique(unrecognized.begin(), unrecognized.end()), unrecognized.end());
      out.unrecognized_procedures.emplace(rec.an, std::move(unrecognized));
    }

    evidence.drugs.reserve(dru_list.size());
    rec.drugs.reserve(dru_list.size());
    for (std::uint32_t row : dru_list) {
      auto cell = [&](int column) { return std::string(trim_white_space(t.dru.cell(row, column))); };
      records::ClaimDrug& cd = evidence.drugs.emplace_back();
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
    }

    rec.charges.reserve(cha_list.size());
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
  }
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
