// GrouperTables: the typed, read-only Thai DRG tables built once from a
// grouper pack (build_tables.h). After the build the value never changes;
// any number of threads read it at once without locking.
//
// Texts are UTF-8 compared byte for byte. Where a table gives the same key on
// several rows the later row wins unless a field's comment says otherwise. A
// section that is absent from the pack (or of another kind) leaves its field
// empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grouper/compact_tables.h"
#include "grouper/pack_section.h"
#include "grouper/pair_map.h"
#include "grouper/small_text.h"
#include "grouper/text_map.h"

namespace kavrin::grouper {

// A row's pool number when the row does not record it (rows made by hand):
// readers then ask the pool itself. kPoolNumberAbsent: the pool lacks the
// code.
inline constexpr std::uint32_t kPoolNumberUnknown = 0xFFFFFFFFu;
inline constexpr std::uint32_t kPoolNumberAbsent = 0xFFFFFFFEu;

// Icd10Row::female_row.
inline constexpr std::uint8_t kFemaleRowUnknown = 0;
inline constexpr std::uint8_t kFemaleRowSame = 1;
inline constexpr std::uint8_t kFemaleRowDiffers = 2;

// The bytes at the start of an ICD-10 or procedure row that grouping reads
// for each of a case's codes. A row's entry in its TextMap (the 32-byte key,
// then the row) is 256 bytes and starts on a cache line, so the key and the
// first 32 bytes of the row share one line and these bytes end on the
// next: a lookup reads two lines of the row instead of four. The fields
// after them are read for the principal code or by rarer rules only.
inline constexpr std::size_t kRowHotBytes = 96;

// One row of "c63i10" (ICD-10 diagnoses). Grouping reads these rows for
// every code of every case, so their texts are SmallText, and the fields
// read for every secondary code (age and sex limits, complication class,
// the keys of the complication tables) come first.
struct Icd10Row {
  std::int64_t agemin = 0, agemax = 0, agedmin = 0, cc = 0;
  SmallText sex, maincc, dclmain;
  // The code's number in pool_code (see kPoolNumberUnknown), filled by
  // build_tables: the case has already fetched its own rows, so reading the
  // number here spares a lookup in the large, mostly cold pool index.
  std::uint32_t pool_number = kPoolNumberUnknown;
  // Whether the code's row in icd10_rows_female is this very row (filled
  // by build_tables): a woman's code is then read from this row alone,
  // sparing a second large table. kFemaleRowUnknown: ask that table.
  std::uint8_t female_row = kFemaleRowUnknown;
  // Read for the principal code (the first four fill the entry's third
  // line), or by rarer rules (the fourth line).
  std::int64_t mosdx = 0;
  SmallText mdc, pdc, accpdx, trauma, code, hiv_ax;
  // Makes the row 224 bytes, its entry 256: four whole cache lines.
  unsigned char padding_[32] = {};
};

// One row of "c63proc" (procedures). Read for every procedure of a case, so
// its texts are SmallText like the ICD-10 rows', and the fields the
// choice of a DC reads for every procedure come first.
struct ProcRow {
  std::int64_t procgr = 0, proclev = 0, drguse = 0;
  SmallText sex, mmdc, orptype, site;
  // The code's number in pool_proc, as Icd10Row::pool_number.
  std::uint32_t pool_number = kPoolNumberUnknown;
  // Read by the ranking of procedures (the entry's third line), by rarer
  // rules or when the tables are built (the fourth).
  std::int64_t mosproc = 0, moshierar = 0;
  SmallText code, orp, omdcs, mosdc, desc;
  // As Icd10Row::padding_.
  unsigned char padding_[32] = {};
};

static_assert(offsetof(Icd10Row, female_row) < kRowHotBytes &&
              offsetof(ProcRow, pool_number) + sizeof(std::uint32_t) <= kRowHotBytes);
static_assert(sizeof(std::pair<const std::string, Icd10Row>) == 256 &&
              sizeof(std::pair<const std::string, ProcRow>) == 256);

// One row of "c63drg".
struct DrgRow {
  std::string drg, mdc, dc, drgname;
  double rw0d = 0, rw = 0, wtlos = 0;
  std::int64_t ot = 0;
  double mdf = 0;
};

// Two procedure codes (first < second in byte order) that together add the
// combined procedure `code`.
struct ProcPair {
  std::string first, second, code;
  friend bool operator==(const ProcPair&, const ProcPair&) = default;
};

struct CrosswalkEntry {
  std::string dc;
  std::int64_t pcl = 0;
  friend bool operator==(const CrosswalkEntry&, const CrosswalkEntry&) = default;
};

struct PcclCut {
  double thresh = 0;
  std::int64_t pcl = 0;
  friend bool operator==(const PcclCut&, const PcclCut&) = default;
};

struct MedicalDc {
  std::string dc;
  std::int64_t digit = 0;  // 0 to 8
  friend bool operator==(const MedicalDc&, const MedicalDc&) = default;
};

using DcDpKey = std::pair<std::string, std::int64_t>;

// What grouping reads about a DC once it has chosen it, in one row of a
// cache line or two instead of four maps (one of them a map per DC):
// derived by index_dc_rows (build_tables.h) from dc_levels, dc_rw0d,
// dc_offset and pcl_band, which stay the tables of record.
struct DcRow {
  // band[s]: the pcl_band digit of score s (0 to 9) when bit s of
  // band_scores is set.
  std::array<std::int8_t, 10> band{};
  std::uint16_t band_scores = 0;
  std::uint16_t levels = 0;  // bit d: dc_levels lists digit d
  bool has_levels = false;   // dc_levels names the DC
  bool has_band = false;     // the DC's pcl_band entry has rows
  bool has_rw0d = false;
  std::int64_t offset = 1;   // dc_offset; 1 when absent
  double rw0d = 0;
};

// (code, description) texts, in pack order. A loaded pack's descriptions
// stay in the two text columns they were read into: tens of thousands of
// texts, which copied one by one into strings of their own would cost as
// many allocations and fresh pages at every start.
class CodeDescriptions {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CodeDescriptions::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    value_type operator*() const { return (*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

   private:
    friend class CodeDescriptions;
    const_iterator(const CodeDescriptions* list, std::size_t at) : list_(list), at_(at) {}
    const CodeDescriptions* list_ = nullptr;
    std::size_t at_ = 0;
  };

  CodeDescriptions() = default;
  CodeDescriptions(std::initializer_list<value_type> rows);
  // Requires: both columns have the same number of cells.
  CodeDescriptions(TextCells codes, TextCells descriptions);

  std::size_t size() const { return codes_.size(); }
  bool empty() const { return codes_.size() == 0; }
  value_type operator[](std::size_t i) const { return {codes_[i], descriptions_[i]}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  void push_back(std::string_view code, std::string_view description) {
    codes_.push_back(code);
    descriptions_.push_back(description);
  }

  friend bool operator==(const CodeDescriptions&, const CodeDescriptions&) = default;

 private:
  TextCells codes_, descriptions_;
};

struct GrouperTables {
  // String pools ("pool:code", "pool:dc", ...). pool_code numbers diagnosis
  // codes and complication classes; pool_dc DCs; pool_mdc, pool_pdc and
  // pool_proc the key parts of dc_surg; pool_sex the sex part of dc_age.
  StringPool pool_code, pool_dc, pool_mdc, pool_pdc, pool_proc, pool_sex;

  // Keyed tables (see compact_tables.h for the lookups):
  //   dcl_f1:    dc * Ncode + code                      -> complication weight
  //   dc_age:    (code * age_radix + age) * Nsex + sex  -> dc * 10 + digit
  //   dc_surg:   (mdc * Npdc + pdc) * Nproc + proc      -> dc * 10 + digit
  //   dc_surg_f: as dc_surg, the female variant
  CompactKeyedTable dcl_f1, dc_age, dc_surg, dc_surg_f;

  // Complication matrix: dcl_cells maps (dc, dclmain) to a range of
  // dcl_ids (pool_code numbers, ascending within the range); dcl_credits
  // holds the credit of the code at the same position.
  TableArray<std::int32_t> dcl_ids, dcl_credits;
  TextPairMap<DclRange> dcl_cells;

  // Ordered pairs of codes that exclude each other: first * Ncode + second,
  // ascending; excl_directory is built over them by build_tables.
  TableArray<std::uint64_t> excl_keys;
  KeyDirectory excl_directory;

  // Procedure pairs of "c63proc" rows with ORP "C", in first-seen order.
  std::vector<ProcPair> proc_pairs;
  // (code, description) of "c63i10vx", in pack order.
  CodeDescriptions icd10_descriptions;
  // Ages in days of "age_points", ascending, repeats kept.
  std::vector<std::int64_t> age_points;

  TextMap<DrgRow> drg_rows;  // by DRG text
  // The rw0d of the first row with the DC's lowest level digit.
  TextMap<double> dc_rw0d;
  // The level digits of each DC's DRGs, ascending, repeats kept.
  TextMap<std::vector<std::int64_t>> dc_levels;

  // ICD-10 rows by code. A code with a second row of MDC "13" has that row
  // in icd10_rows_female; both maps always have the same keys.
  TextMap<Icd10Row> icd10_rows;
  TextMap<Icd10Row> icd10_rows_female;
  // Every row of icd10_rows has its female_row set.
  bool female_rows_marked = false;
  TextMap<ProcRow> proc_rows;

  TextMap<TextSet> a1_swap;                              // dagger -> asterisks
  TextMap<std::int64_t> dc_offset;                       // dc -> offset
  TextMap<TextMap<CrosswalkEntry>> crosswalk_dc;         // pdx -> sdx -> entry
  PairMap<std::int64_t, std::vector<PcclCut>> pccl_cut;  // (dc, dp), pack order
  TextMap<std::unordered_map<std::int64_t, std::int64_t>> pcl_band;  // dc -> pcl -> digit
  TextMap<std::string> mst_proc;                         // proc -> dc
  TextMap<std::string> mst_proc_f;                       // proc -> dc
  TextMap<MedicalDc> dc_medical;                         // pdx -> medical DC
  TextSet mosdx_codes;  // codes whose icd10_rows row has mosdx 1
  TextMap<std::string> main_mdc_dc;                      // proc -> dc
  TextMap<TextMap<std::string>> omdc_dc;                 // proc -> mdc -> dc
  TextPairMap<std::string> rep_dc, rep_code, rep_dc_f;   // (mdc, pdc) -> text

  // Radix of the age part of dc_age keys ("meta"[0]); 0 when absent.
  std::uint64_t age_radix = 0;

  // The tables the pack was built from, as its writer named them
  // ("pack:tables"); empty when the pack does not say.
  std::string tables_label;

  // Derived by build_tables from proc_pairs: for each code, the positions
  // (ascending) of the pairs whose first member it is, so that a case looks
  // only at the pairs its own procedures can start. `indexed_pairs` is the
  // number of pairs indexed; grouping trusts the index only while it equals
  // proc_pairs.size(), so tables assembled by hand need no index.
  TextMap<std::vector<std::uint32_t>> proc_pairs_by_first;
  std::size_t indexed_pairs = 0;

  // Derived by index_dc_rows: a row for every DC that dc_levels, dc_rw0d,
  // dc_offset or pcl_band names. Grouping reads it only while
  // dc_rows_indexed is set, so tables assembled by hand need no index; a
  // change to those four tables afterwards calls for index_dc_rows again.
  TextMap<DcRow> dc_rows;
  bool dc_rows_indexed = false;
};

// The derived row of `dc`: a row of defaults (the DC absent from all four
// tables) when the index has none; null when the tables have no index.
inline const DcRow* dc_row_of(const GrouperTables& t, std::string_view dc) {
  if (!t.dc_rows_indexed) return nullptr;
  static const DcRow kAbsent{};
  auto it = t.dc_rows.find(dc);
  return it == t.dc_rows.end() ? &kAbsent : &it->second;
}

}  // namespace kavrin::grouper
