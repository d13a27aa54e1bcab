#include "ingest/record_builder.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <span>

#include "ingest/claim_fields.h"
#include "ingest/internal/checked_sum.h"
#include "ingest/internal/parallel.h"
#include "ingest/internal/table_columns.h"
#include "ingest/internal/text_index.h"
#include "ingest/unicode_text.h"
#include "platform/heap_steps.h"
#include "platform/memory_advice.h"

namespace kavrin::ingest {
namespace {

using internal::Ranges;
using internal::TableColumns;
using internal::TextIndex;
using records::Record;

using internal::kU64Max;
constexpr std::int64_t kMaxAgeYears = 124;
constexpr std::int64_t kMaxAgeDays = 45'384;
constexpr std::uint32_t kNoSlot = TextIndex::kAbsent;
// The records buffer is mapped in ahead in steps of one huge page, from this
// size on (below it one thread's faults cost less than starting threads).
constexpr std::size_t kPopulateStep = std::size_t{2} << 20;
constexpr std::size_t kPopulateMinBytes = std::size_t{8} << 20;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return b > kU64Max - a ? kU64Max : a + b; }

// About one and a half times what a record's blocks take on the heap (its
// estimate for the caps is four times 1 KiB, its text and 48 bytes a cell):
// the heap readied ahead of building it.
std::uint64_t heap_bytes_hint(std::uint64_t estimate) { return estimate / 8; }

// `v`, empty and without storage, sized to `n` copies of `value` on huge
// pages where large. Every first touch of a fresh page is a page fault; on a
// virtual machine those cost more than the work on the page and do not
// spread over threads, so the large scratch arrays of one build take them
// 2 MiB at a time.
template <class T>
void assign_large(std::vector<T>& v, std::size_t n, const T& value) {
  v.reserve(n);
  platform::advise_large_pages(v.data(), v.capacity() * sizeof(T));
  v.assign(n, value);
}

// Looks up admission slots by trimmed AN. Child tables usually list an
// admission's rows together, so the last key looked up is remembered: one
// finder per thread.
class SlotFinder {
 public:
  explicit SlotFinder(const TextIndex& slots) : slots_(slots) {}
  std::uint32_t find(std::string_view an) {
    if (an == last_key_) return last_slot_;
    last_key_ = an;
    last_slot_ = slots_.find(an);
    return last_slot_;
  }

 private:
  const TextIndex& slots_;
  std::string_view last_key_;  // empty: matches no key looked up
  std::uint32_t last_slot_ = kNoSlot;
};

// The rows of one table grouped by admission slot, each group in ascending
// row order: two flat arrays instead of a list per admission.
class RowsBySlot {
 public:
  // `slot_of` gives each row's slot (kNoSlot for none); all below `slots`.
  RowsBySlot(const std::vector<std::uint32_t>& slot_of, std::size_t slots) {
    assign_large(start_, slots + 1, std::uint32_t{0});
    for (std::uint32_t s : slot_of)
      if (s != kNoSlot) ++start_[s + 1];
    for (std::size_t s = 1; s < start_.size(); ++s) start_[s] += start_[s - 1];
    assign_large(rows_, start_.back(), std::uint32_t{0});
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

// The tables of one set, each with its column indexes resolved once.
struct Tables {
  explicit Tables(const FileSet& set)
      : ipd(set, "IPD"), idx(set, "IDX"), iop(set, "IOP"), dru(set, "DRU"), cha(set, "CHA"),
        pat(set, "PAT"), lvd(set, "LVD"), adp(set, "ADP"), ins(set, "INS") {}
  TableColumns ipd, idx, iop, dru, cha, pat, lvd, adp, ins;
};

// One admission: the first IPD row of its AN, and what its record is
// joined from.
struct Admission {
  std::string_view an;
  std::uint32_t ipd_row;
  std::uint32_t slot;
  std::string_view hn;
  std::uint32_t pat = kNoSlot;    // PAT row, or none
  std::uint32_t inscl = kNoSlot;  // INS row whose INSCL applies, or none
  std::uint64_t estimate = 0;     // what the caps compare
};

// Sorts `items` by `less` in ranges on several threads, then merges the
// sorted ranges pairwise (the merges of one round also at once).
template <class T, class Less>
void sort_on_threads(std::vector<T>& items, unsigned threads, std::size_t min_size, Less less) {
  const Ranges ranges(items.size(), threads, min_size);
  internal::run_indexed_rethrowing(ranges.parts, threads, [&](std::size_t p) {
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(ranges.begin(p)),
              items.begin() + static_cast<std::ptrdiff_t>(ranges.end(p)), less);
  });
  for (std::size_t width = 1; width < ranges.parts; width *= 2) {
    const std::size_t merges = (ranges.parts + 2 * width - 1) / (2 * width);
    internal::run_indexed_rethrowing(merges, threads, [&](std::size_t m) {
      const std::size_t first = 2 * width * m;
      if (first + width >= ranges.parts) return;
      const auto at = [&](std::size_t part) {
        return items.begin() + static_cast<std::ptrdiff_t>(part < ranges.parts ? ranges.begin(part) : items.size());
      };
      std::inplace_merge(at(first), at(first + width), at(first + 2 * width), less);
    });
  }
}

}  // namespace

bool has_admissions(const FileSet& set) {
  const internal::TableColumns ipd(set, "IPD");
  const int an = ipd.index("AN");
  if (an < 0) return false;
  for (std::size_t r = 0; r < ipd.row_count(); ++r) {
    if (!trim_white_space(ipd.cell(r, an)).empty()) return true;
  }
  return false;
}

RecordSet build_records(const FileSet& set, const grouper::CodeTable& codes) {
  return build_records(set, codes, BuildOptions{.threads = set.read_options.threads});
}

// Every step that reads many rows runs in ranges on the build's threads;
// what decides an outcome that depends on row order (which IPD row of an AN
// counts, which PAT and INS row of a key wins, which admissions the set cap
// leaves out) runs in row order on one thread, over values the ranges
// worked out. The result is the same for any thread count.
RecordSet build_records(const FileSet& set, const grouper::CodeTable& codes, const BuildOptions& options) {
  const unsigned threads = internal::thread_count(options.threads);
  const std::size_t min_rows = options.min_part_rows;
  auto for_ranges = [&](std::size_t count, auto&& work) {
    const Ranges ranges(count, threads, min_rows);
    internal::run_indexed_rethrowing(ranges.parts, threads,
                                     [&](std::size_t p) { work(ranges.begin(p), ranges.end(p)); });
  };

  RecordSet out;
  const Tables t(set);

  // Admissions: the first IPD row of each AN, its slot numbered in row
  // order; later rows are duplicates. The keys and their hashes are worked
  // out in ranges, the slots given in row order.
  const int ipd_an = t.ipd.index("AN"), ipd_hn = t.ipd.index("HN");
  TextIndex slots(t.ipd.row_count());
  std::vector<Admission> admissions;
  {
    std::vector<std::uint64_t> hashes;
    assign_large(hashes, t.ipd.row_count(), std::uint64_t{0});
    for_ranges(hashes.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) hashes[r] = TextIndex::hash(trim_white_space(t.ipd.cell(r, ipd_an)));
    });
    admissions.reserve(hashes.size());
    platform::advise_large_pages(admissions.data(), admissions.capacity() * sizeof(Admission));
    for (std::size_t r = 0; r < hashes.size(); ++r) {
      const std::string_view an = trim_white_space(t.ipd.cell(r, ipd_an));
      if (an.empty()) continue;
      const auto next = static_cast<std::uint32_t>(slots.size());
      if (slots.try_emplace_hashed(an, hashes[r], next) != next) {
        out.duplicate_ans.emplace_back(an);
        continue;
      }
      admissions.push_back({.an = an, .ipd_row = static_cast<std::uint32_t>(r), .slot = next, .hn = {}});
    }
  }

  // Each child row's admission slot, in ranges over every child table at
  // once (each range also telling whether one of its rows has no AN, which
  // decides whether the IOP and DRU lists are complete); beside them the PAT
  // and INS key indexes (first row of a key wins, so each is built in row
  // order by one thread).
  const TableColumns* const children[] = {&t.idx, &t.iop, &t.dru, &t.cha, &t.adp, &t.lvd};
  constexpr std::size_t kChildren = std::size(children);
  constexpr std::size_t kIop = 1, kDru = 2;
  std::vector<std::uint32_t> slot_of[kChildren];
  struct Piece {
    std::size_t table, begin, end;
    bool row_without_an = false;
  };
  std::vector<Piece> pieces;
  for (std::size_t c = 0; c < kChildren; ++c) {
    assign_large(slot_of[c], children[c]->row_count(), kNoSlot);
    const Ranges ranges(children[c]->row_count(), threads, min_rows);
    for (std::size_t p = 0; p < ranges.parts; ++p) pieces.push_back({c, ranges.begin(p), ranges.end(p)});
  }
  // Patients: the first PAT row of each HN.
  TextIndex patients(t.pat.row_count());
  // Insurance: ANs and HNs share one map from key to the first INS row with
  // a non-empty INSCL that names it.
  TextIndex insurance(2 * t.ins.row_count());
  const int ins_inscl = t.ins.index("INSCL");
  auto ins_value = [&](std::uint32_t row) { return trim_white_space(t.ins.cell(row, ins_inscl)); };
  // Small sets are indexed on the calling thread: starting threads would
  // cost more than the work.
  std::size_t child_rows = t.pat.row_count() + t.ins.row_count();
  for (const TableColumns* child : children) child_rows += child->row_count();
  const unsigned index_threads = child_rows >= min_rows ? threads : 1;
  internal::run_indexed_rethrowing(pieces.size() + 2, index_threads, [&](std::size_t i) {
    if (i == 0) {
      const int hn = t.pat.index("HN");
      for (std::size_t r = 0; r < t.pat.row_count(); ++r) {
        std::string_view key = trim_white_space(t.pat.cell(r, hn));
        if (!key.empty()) patients.try_emplace(key, static_cast<std::uint32_t>(r));
      }
      return;
    }
    if (i == 1) {
      const int an = t.ins.index("AN"), hn = t.ins.index("HN");
      for (std::size_t r = 0; r < t.ins.row_count(); ++r) {
        if (ins_value(static_cast<std::uint32_t>(r)).empty()) continue;
        for (int column : {an, hn}) {
          std::string_view key = trim_white_space(t.ins.cell(r, column));
          if (!key.empty()) insurance.try_emplace(key, static_cast<std::uint32_t>(r));
        }
      }
      return;
    }
    Piece& piece = pieces[i - 2];
    const TableColumns& table = *children[piece.table];
    const int an = table.index("AN");
    SlotFinder finder(slots);
    bool without_an = false;
    for (std::size_t r = piece.begin; r < piece.end; ++r) {
      std::string_view key = trim_white_space(table.cell(r, an));
      if (!key.empty())
        slot_of[piece.table][r] = finder.find(key);
      else
        without_an = true;
    }
    piece.row_without_an = without_an;
  });
  auto every_row_has_an = [&](std::size_t table) {
    return std::none_of(pieces.begin(), pieces.end(),
                        [&](const Piece& p) { return p.table == table && p.row_without_an; });
  };
  const bool iop_complete = set.has_columns("IOP", {{"AN"}, {"OPER"}}) && every_row_has_an(kIop);
  const bool dru_complete =
      set.has_columns("DRU", {{"AN"}, {"DID", "DIDNAME", "DIDSTD"}, {"AMOUNT"}}) && every_row_has_an(kDru);

  // The child rows grouped per admission; leave days per admission (rows
  // whose QTYDAY is not a plain count are ignored), saturating: a sum beyond
  // 64 bits stays at the largest value.
  std::optional<RowsBySlot> by_slot[kChildren - 1];
  std::vector<std::int64_t> leave;
  assign_large(leave, slots.size(), std::int64_t{0});
  internal::run_indexed_rethrowing(kChildren, index_threads, [&](std::size_t c) {
    if (c + 1 < kChildren) {
      by_slot[c].emplace(slot_of[c], slots.size());
      return;
    }
    const int qty = t.lvd.index("QTYDAY");
    for (std::size_t r = 0; r < t.lvd.row_count(); ++r) {
      const std::uint32_t slot = slot_of[c][r];
      if (slot == kNoSlot) continue;
      auto days = parse_day_count(t.lvd.cell(r, qty));
      if (!days) continue;
      std::int64_t& sum = leave[slot];
      sum = *days > std::numeric_limits<std::int64_t>::max() - sum ? std::numeric_limits<std::int64_t>::max()
                                                                   : sum + *days;
    }
  });
  for (auto& s : slot_of) std::vector<std::uint32_t>().swap(s);
  const RowsBySlot &idx_rows = *by_slot[0], &iop_rows = *by_slot[1], &dru_rows = *by_slot[2],
                   &cha_rows = *by_slot[3], &adp_rows = *by_slot[4];

  // The caps, in IPD row order (which decides the admissions the set cap
  // leaves out), before any copy; each admission's estimate is worked out
  // in ranges first.
  for_ranges(admissions.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Admission& a = admissions[i];
      a.hn = trim_white_space(t.ipd.cell(a.ipd_row, ipd_hn));
      if (!a.hn.empty()) a.pat = patients.find(a.hn);
      a.inscl = insurance.find(a.an);
      if (a.inscl == kNoSlot && !a.hn.empty()) a.inscl = insurance.find(a.hn);

      std::uint64_t estimate = add_sat(add_sat(kPatientBaseBytes, a.an.size()), a.hn.size());
      if (a.inscl != kNoSlot) estimate = add_sat(estimate, add_sat(ins_value(a.inscl).size(), kPerCellBytes));
      estimate = add_sat(estimate, t.ipd.row_weight(a.ipd_row, kPerCellBytes));
      if (a.pat != kNoSlot) estimate = add_sat(estimate, t.pat.row_weight(a.pat, kPerCellBytes));
      for (const auto& [table, rows] : {std::pair{&t.idx, &idx_rows}, std::pair{&t.iop, &iop_rows},
                                        std::pair{&t.dru, &dru_rows}, std::pair{&t.cha, &cha_rows},
                                        std::pair{&t.adp, &adp_rows}})
        for (std::uint32_t row : rows->of(a.slot)) estimate = add_sat(estimate, table->row_weight(row, kPerCellBytes));
      // The largest value stands for a product beyond 64 bits (a product
      // of 4 never is the largest value): over every cap.
      a.estimate = estimate > kU64Max / 4 ? kU64Max : estimate * 4;
    }
  });
  // Positions in `admissions` of the admissions the caps let through.
  std::vector<std::uint32_t> accepted;
  accepted.reserve(admissions.size());
  std::uint64_t records_heap_bytes = 0;
  {
    std::uint64_t running = 0;
    const std::uint64_t patient_cap = set.limits.max_patient_bytes;
    const std::uint64_t set_cap = set.limits.max_records_bytes;
    for (std::size_t i = 0; i < admissions.size(); ++i) {
      const Admission& a = admissions[i];
      if (a.estimate == kU64Max || a.estimate > patient_cap) {
        out.skipped.emplace(std::string(a.an), std::string(kMsgPatientTooLarge));
        continue;
      }
      if (add_sat(running, a.estimate) > set_cap) {
        out.skipped.emplace(std::string(a.an), std::string(kMsgRecordsTooLarge));
        continue;
      }
      running = add_sat(running, a.estimate);
      accepted.push_back(static_cast<std::uint32_t>(i));
    }
    records_heap_bytes = heap_bytes_hint(running);
  }
  // Built straight in AN order: sorting finished records would move each
  // of them several times.
  sort_on_threads(accepted, threads, min_rows,
                  [&](std::uint32_t a, std::uint32_t b) { return admissions[a].an < admissions[b].an; });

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

  // Every record is written once, by the thread of its range. The buffer's
  // pages are mapped in ranges on the build's threads first, so that making
  // the empty records on this thread takes no page fault.
  out.records.reserve(accepted.size());
  {
    auto* const bytes = reinterpret_cast<unsigned char*>(out.records.data());
    const std::size_t size = out.records.capacity() * sizeof(Record);
    platform::advise_large_pages(bytes, size);
    if (threads > 1 && size >= kPopulateMinBytes)
      internal::run_indexed(size / kPopulateStep + 1, threads, [&](std::size_t step) {
        const std::size_t from = step * kPopulateStep, to = std::min(size, from + kPopulateStep);
        if (to > from) platform::populate_pages(bytes + from, to - from);
      });
  }
  out.records.resize(accepted.size());
  // Each range's admissions with unrecognised procedure codes, in AN order.
  using Unrecognized = std::vector<std::pair<std::string, std::vector<std::string>>>;
  const Ranges record_ranges(accepted.size(), threads, min_rows);
  std::vector<Unrecognized> unrecognized_of(record_ranges.parts);
  // The records' texts and lists are many small blocks an admission, most of
  // them on fresh memory. For a large set each thread readies its heap for
  // its next admissions' blocks in large steps on huge pages: the threads
  // then take in their memory at once (not one heap growth at a time) and
  // with one fault per 2 MiB instead of one per 4 KiB.
  std::optional<platform::HeapSteps> heap_steps;
  if (records_heap_bytes >= options.heap_steps_min_bytes) heap_steps.emplace();
  internal::run_indexed_rethrowing(record_ranges.parts, threads, [&](std::size_t part) {
    const std::size_t end = record_ranges.end(part);
    std::size_t readied_to = record_ranges.begin(part);
    for (std::size_t i = record_ranges.begin(part); i < end; ++i) {
      if (heap_steps && i == readied_to) {
        std::uint64_t bytes = 0;
        while (readied_to < end && bytes < platform::HeapSteps::kHeapStepMax)
          bytes = add_sat(bytes, heap_bytes_hint(admissions[accepted[readied_to++]].estimate));
        heap_steps->ready_this_thread(
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes, platform::HeapSteps::kHeapStepMax)));
      }
      const Admission& a = admissions[accepted[i]];
      const std::size_t r = a.ipd_row;
      const std::uint32_t slot = a.slot;
      const std::uint32_t pat = a.pat;
      const auto idx_list = idx_rows.of(slot);
      const auto iop_list = iop_rows.of(slot);
      const auto dru_list = dru_rows.of(slot);
      const auto cha_list = cha_rows.of(slot);
      const auto adp_list = adp_rows.of(slot);

      Record& rec = out.records[i];
      rec.an = std::string(a.an);
      rec.hn = std::string(a.hn);
      auto pat_cell = [&](int column) { return pat != kNoSlot ? t.pat.cell(pat, column) : std::string_view(); };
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
      if (a.inscl != kNoSlot) rec.inscl = std::string(ins_value(a.inscl));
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
        unrecognized_of[part].emplace_back(rec.an, std::move(unrecognized));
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
  });
  heap_steps.reset();
  // The ranges are in AN order, and so is each range's list.
  for (Unrecognized& part : unrecognized_of)
    for (auto& [an, list] : part)
      out.unrecognized_procedures.emplace_hint(out.unrecognized_procedures.end(), std::move(an), std::move(list));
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
