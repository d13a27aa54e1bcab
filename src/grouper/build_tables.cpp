#include "grouper/build_tables.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <thread>

#include "grouper/internal/text.h"
#include "grouper/pack_format.h"
#include "grouper/pack_section.h"
#include "platform/cpu_count.h"

namespace kavrin::grouper {

CodeDescriptions::CodeDescriptions(std::initializer_list<value_type> rows) {
  codes_.reserve(rows.size());
  descriptions_.reserve(rows.size());
  for (const auto& [code, description] : rows) push_back(code, description);
}

CodeDescriptions::CodeDescriptions(TextCells codes, TextCells descriptions)
    : codes_(std::move(codes)), descriptions_(std::move(descriptions)) {}

namespace {

using Columns = std::vector<const PackColumn*>;

PackError missing_column(std::string_view name) {
  return PackError{"pack table is missing column " + std::string(name)};
}

PackError inconsistent(std::string_view what) {
  return PackError{"pack data is inconsistent: " + std::string(what)};
}

// The table section `name`, moved out of the map; an empty table when it is
// absent or of another kind.
PackTable take_table(SectionMap& sections, std::string_view name) {
  auto section = take_section(sections, name);
  if (section) {
    if (auto* table = std::get_if<PackTable>(&*section)) return std::move(*table);
  }
  return {};
}

// The columns `names` of `table`, in order. A table without rows needs no
// columns (the result is then empty and no row is read); otherwise the
// first missing name fails the build.
Result<Columns, PackError> resolve(const PackTable& table,
                                   std::initializer_list<std::string_view> names) {
  Columns out;
  if (table.rows == 0) return out;
  for (auto name : names) {
    const PackColumn* c = find_column(table, name);
    if (!c) return err(missing_column(name));
    out.push_back(c);
  }
  return out;
}

std::string text(const PackColumn* c, std::size_t row) { return std::string(cell_text(*c, row)); }
std::string_view view(const PackColumn* c, std::size_t row) { return cell_text(*c, row); }

StringPool build_pool(SectionMap& sections, std::string_view name) {
  StringPool pool;
  auto section = take_section(sections, name);
  if (!section) return pool;
  const auto* bytes = std::get_if<PackBytes>(&*section);
  if (!bytes || bytes->empty()) return pool;
  std::string_view decoded(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Valid text, the usual case, is split where it lies.
  std::string repaired;
  if (!internal::is_valid_utf8(decoded)) {
    repaired = internal::utf8_lossy(decoded);
    decoded = repaired;
  }
  // Sized once: growing the list step by step would copy it and touch
  // fresh memory at every step.
  pool.entries.reserve(static_cast<std::size_t>(std::count(decoded.begin(), decoded.end(), '\0')) + 1);
  std::size_t start = 0;
  while (true) {
    std::size_t nul = decoded.find('\0', start);
    if (nul == std::string_view::npos) {
      pool.entries.emplace_back(decoded.substr(start));
      break;
    }
    pool.entries.emplace_back(decoded.substr(start, nul - start));
    start = nul + 1;
  }
  pool.index.reserve(pool.entries.size());
  for (std::size_t i = 0; i < pool.entries.size(); ++i) {
    pool.index.insert_or_assign(pool.entries[i], static_cast<std::uint32_t>(i));
  }
  return pool;
}

TableArray<std::uint64_t> take_u64(SectionMap& sections, std::string_view name) {
  auto section = take_section(sections, name);
  if (section) {
    if (auto* v = std::get_if<TableArray<std::uint64_t>>(&*section)) return std::move(*v);
  }
  return {};
}

TableArray<std::int32_t> take_i32(SectionMap& sections, std::string_view name) {
  TableArray<std::int32_t> out;
  auto section = take_section(sections, name);
  if (section) {
    if (auto* v = std::get_if<TableArray<std::uint32_t>>(&*section)) {
      out.reserve(v->size());
      for (std::uint32_t x : *v) out.push_back(static_cast<std::int32_t>(x));
    }
  }
  return out;
}

template <class Array>
bool ascending(const Array& v) {
  return std::is_sorted(v.begin(), v.end());
}

// a * b without overflow of 64 bits.
bool product_fits(std::uint64_t a, std::uint64_t b) {
  return a == 0 || b <= std::numeric_limits<std::uint64_t>::max() / a;
}

// The conditions the lookups rely on. A pack that breaks one would make a
// lookup bisect unsorted keys, index past an array or overflow a composite
// key, so it is refused here instead.
Result<void, PackError> check_compact(const GrouperTables& t) {
  struct Keyed {
    const char* name;
    const CompactKeyedTable* table;
    bool dc_values;
  };
  for (const Keyed& k : {Keyed{"dcl_f1", &t.dcl_f1, false}, Keyed{"dc_age", &t.dc_age, true},
                         Keyed{"dc_surg", &t.dc_surg, true},
                         Keyed{"dc_surg_f", &t.dc_surg_f, true}}) {
    if (!ascending(k.table->keys)) return err(inconsistent(std::string(k.name) + " keys are not ascending"));
    if (k.table->vals.size() < k.table->keys.size()) {
      return err(inconsistent(std::string(k.name) + " has fewer values than keys"));
    }
    if (!k.dc_values) continue;
    for (std::size_t i = 0; i < k.table->keys.size(); ++i) {
      std::int32_t v = k.table->vals[i];
      if (v < 0 || static_cast<std::uint64_t>(v / 10) >= t.pool_dc.count()) {
        return err(inconsistent(std::string(k.name) + " names a DC outside pool:dc"));
      }
    }
  }
  if (!ascending(t.excl_keys)) return err(inconsistent("excl keys are not ascending"));
  if (t.dcl_credits.size() < t.dcl_ids.size()) {
    return err(inconsistent("dcl credits are fewer than dcl ids"));
  }
  for (const auto& [key, range] : t.dcl_cells) {
    if (range.start > range.end || range.end > t.dcl_ids.size()) {
      return err(inconsistent("a dcl cell range lies outside dcl ids"));
    }
    if (!std::is_sorted(t.dcl_ids.begin() + range.start, t.dcl_ids.begin() + range.end)) {
      return err(inconsistent("a dcl cell range is not ascending"));
    }
  }
  // Composite keys are computed from the pool sizes at lookup time.
  std::uint64_t ncode = t.pool_code.count();
  bool fits = product_fits(t.pool_dc.count(), ncode) && product_fits(ncode, ncode) &&
              product_fits(t.pool_mdc.count(), t.pool_pdc.count()) &&
              product_fits(t.pool_mdc.count() * t.pool_pdc.count(), t.pool_proc.count()) &&
              product_fits(ncode, t.age_radix) &&
              product_fits(ncode * t.age_radix, t.pool_sex.count());
  if (!fits) return err(inconsistent("composite keys do not fit in 64 bits"));
  return {};
}

Result<void, PackError> build_compact(SectionMap& s, GrouperTables& t) {
  t.pool_code = build_pool(s, "pool:code");
  t.pool_dc = build_pool(s, "pool:dc");
  t.pool_mdc = build_pool(s, "pool:mdc");
  t.pool_pdc = build_pool(s, "pool:pdc");
  t.pool_proc = build_pool(s, "pool:proc");
  t.pool_sex = build_pool(s, "pool:sex");

  auto meta = take_u64(s, "meta");
  t.age_radix = meta.empty() ? 0 : meta[0];

  t.dcl_f1.keys = take_u64(s, "dcl_f1.keys");
  t.dcl_f1.vals = take_i32(s, "dcl_f1.vals");
  t.dc_age.keys = take_u64(s, "dc_age.keys");
  t.dc_age.vals = take_i32(s, "dc_age.vals");
  t.dc_surg.keys = take_u64(s, "dc_surg.keys");
  t.dc_surg.vals = take_i32(s, "dc_surg.vals");
  t.dc_surg_f.keys = take_u64(s, "dc_surg_f.keys");
  t.dc_surg_f.vals = take_i32(s, "dc_surg_f.vals");
  t.excl_keys = take_u64(s, "excl.keys");
  t.dcl_ids = take_i32(s, "dcl.ids");
  t.dcl_credits = take_i32(s, "dcl.credits");

  PackTable cells = take_table(s, "dcl.cells");
  auto c = KAVRIN_TRY(resolve(cells, {"dc", "dclmain", "start", "end"}));
  for (std::size_t r = 0; r < cells.rows; ++r) {
    DclRange range{static_cast<std::uint32_t>(cell_i64(*c[2], r)),
                   static_cast<std::uint32_t>(cell_i64(*c[3], r))};
    t.dcl_cells.insert_or_assign(TextPair{text(c[0], r), text(c[1], r)}, range);
  }
  KAVRIN_TRY(check_compact(t));
  for (CompactKeyedTable* k : {&t.dcl_f1, &t.dc_age, &t.dc_surg, &t.dc_surg_f})
    k->directory.build(k->keys);
  t.excl_directory.build(t.excl_keys);
  return {};
}

// The level digit of a DRG text: its fifth byte when that is an ASCII digit.
std::optional<std::int64_t> fifth_digit(std::string_view drg) {
  if (drg.size() < 5 || drg[4] < '0' || drg[4] > '9') return std::nullopt;
  return drg[4] - '0';
}

Result<void, PackError> build_drg(SectionMap& s, GrouperTables& t) {
  PackTable table = take_table(s, "c63drg");
  auto c = KAVRIN_TRY(
      resolve(table, {"DRG", "MDC", "DC", "RW0D", "RW", "WTLOS", "OT", "MDF", "DRGNAME"}));
  TextMap<std::int64_t> lowest;  // lowest level seen per DC
  t.drg_rows.reserve(table.rows);
  for (std::size_t r = 0; r < table.rows; ++r) {
    DrgRow row{text(c[0], r), text(c[1], r), text(c[2], r), text(c[8], r),
               cell_f64(*c[3], r), cell_f64(*c[4], r), cell_f64(*c[5], r),
               cell_i64(*c[6], r), cell_f64(*c[7], r)};
    if (auto level = fifth_digit(row.drg)) {
      std::string dc = row.drg.substr(0, 4);
      auto low = lowest.find(dc);
      if (low == lowest.end() || *level < low->second) {
        lowest.insert_or_assign(dc, *level);
        t.dc_rw0d.insert_or_assign(dc, row.rw0d);
      }
      t.dc_levels[dc].push_back(*level);
    }
    std::string key = row.drg;
    t.drg_rows.insert_or_assign(std::move(key), std::move(row));
  }
  for (auto& [dc, levels] : t.dc_levels) std::sort(levels.begin(), levels.end());
  return {};
}

Result<void, PackError> build_icd10(const PackTable& table, GrouperTables& t) {
  auto c = KAVRIN_TRY(resolve(table, {"CODE", "MDC", "PDC", "CC", "MAINCC", "DCLMAIN", "SEX",
                                      "AGEMIN", "AGEMAX", "AGEDMIN", "TRAUMA", "ACCPDX",
                                      "HIV_AX", "MOSDX"}));
  t.icd10_rows.reserve(table.rows);
  t.icd10_rows_female.reserve(table.rows);
  for (std::size_t r = 0; r < table.rows; ++r) {
    // The texts go from the cells into the row's fields without a string
    // in between.
    Icd10Row row{.agemin = cell_i64(*c[7], r),
                 .agemax = cell_i64(*c[8], r),
                 .agedmin = cell_i64(*c[9], r),
                 .cc = cell_i64(*c[3], r),
                 .sex = view(c[6], r),
                 .maincc = view(c[4], r),
                 .dclmain = view(c[5], r),
                 .mosdx = cell_i64(*c[13], r),
                 .mdc = view(c[1], r),
                 .pdc = view(c[2], r),
                 .accpdx = view(c[11], r),
                 .trauma = view(c[10], r),
                 .code = view(c[0], r),
                 .hiv_ax = view(c[12], r)};
    auto known = t.icd10_rows.find(row.code);
    if (known == t.icd10_rows.end()) {
      t.icd10_rows_female.insert_or_assign(row.code, row);
      std::string key = row.code.str();
      t.icd10_rows.emplace(std::move(key), std::move(row));
    } else if (row.mdc == "13") {
      t.icd10_rows_female.insert_or_assign(row.code, std::move(row));
    } else {
      known->second = std::move(row);
    }
  }
  return {};
}

Result<void, PackError> build_proc(SectionMap& s, GrouperTables& t) {
  PackTable table = take_table(s, "c63proc");
  auto c = KAVRIN_TRY(resolve(table, {"CODE", "ORP", "ORPTYPE", "SEX", "SITE", "PROCGR",
                                      "PROCLEV", "MMDC", "OMDCS", "DRGUSE", "MOSPROC", "MOSDC",
                                      "MOSHIERAR", "DESC"}));
  std::unordered_map<TextPair, std::size_t, PairHash, PairEq> pair_index;
  t.proc_rows.reserve(table.rows);
  for (std::size_t r = 0; r < table.rows; ++r) {
    // MOSHIERAR is read from text cells only; a numeric column gives 0.
    ProcRow row{.procgr = cell_i64(*c[5], r),
                .proclev = cell_i64(*c[6], r),
                .drguse = cell_i64(*c[9], r),
                .sex = view(c[3], r),
                .mmdc = view(c[7], r),
                .orptype = view(c[2], r),
                .site = view(c[4], r),
                .mosproc = cell_i64(*c[10], r),
                .moshierar = parse_i64_or_zero(cell_text(*c[12], r)),
                .code = view(c[0], r),
                .orp = view(c[1], r),
                .omdcs = view(c[8], r),
                .mosdc = view(c[11], r),
                .desc = view(c[13], r)};
    if (row.orp == "C" && internal::trim_white_space(row.orptype) != "P") {
      std::vector<std::string_view> pieces;
      if (row.code == "CK006") {
        pieces = {"3511", "3528"};
      } else {
        std::string_view desc = row.desc;
        while (true) {
          std::size_t amp = desc.find('&');
          pieces.push_back(internal::trim_white_space(desc.substr(0, amp)));
          if (amp == std::string_view::npos) break;
          desc.remove_prefix(amp + 1);
        }
      }
      if (pieces.size() == 2 && !pieces[0].empty() && !pieces[1].empty() &&
          pieces[0] != pieces[1]) {
        TextPair key{std::string(std::min(pieces[0], pieces[1])),
                     std::string(std::max(pieces[0], pieces[1]))};
        auto it = pair_index.find(key);
        if (it != pair_index.end()) {
          t.proc_pairs[it->second].code = row.code.str();
        } else {
          pair_index.emplace(key, t.proc_pairs.size());
          t.proc_pairs.push_back(ProcPair{key.first, key.second, row.code.str()});
        }
      }
    }
    std::string key = row.code.str();
    t.proc_rows.insert_or_assign(std::move(key), std::move(row));
  }
  for (std::size_t i = 0; i < t.proc_pairs.size(); ++i)
    t.proc_pairs_by_first[t.proc_pairs[i].first].push_back(static_cast<std::uint32_t>(i));
  t.indexed_pairs = t.proc_pairs.size();
  return {};
}

// The two columns are taken as they were read, without copying a text. A
// column of numbers gives one empty text per row (as column_texts does);
// columns of unequal length keep the rows both have.
void build_descriptions(PackTable& table, GrouperTables& t) {
  PackColumn* codes = nullptr;
  PackColumn* descs = nullptr;
  for (PackColumn& c : table.columns) {
    if (!codes && c.name == "CODE") codes = &c;
    if (!descs && c.name == "DESC") descs = &c;
  }
  if (!codes || !descs) return;
  auto length = [&](const PackColumn* c) -> std::size_t {
    const auto* texts = std::get_if<TextCells>(&c->data);
    return texts ? texts->size() : table.rows;
  };
  const std::size_t n = std::min(length(codes), length(descs));
  auto take = [&](PackColumn* c) {
    auto* texts = std::get_if<TextCells>(&c->data);
    if (texts && texts->size() == n) return std::move(*texts);
    TextCells out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(cell_text(*c, i));
    return out;
  };
  TextCells code_cells = take(codes);
  t.icd10_descriptions = CodeDescriptions(std::move(code_cells), take(descs));
}

// A table of (key, value) texts into a map, last row wins.
Result<void, PackError> build_text_map(SectionMap& s, std::string_view name,
                                       std::string_view key_column,
                                       std::string_view value_column, TextMap<std::string>& out) {
  PackTable table = take_table(s, name);
  auto c = KAVRIN_TRY(resolve(table, {key_column, value_column}));
  for (std::size_t r = 0; r < table.rows; ++r) {
    out.insert_or_assign(text(c[0], r), text(c[1], r));
  }
  return {};
}

Result<void, PackError> build_rules(SectionMap& s, GrouperTables& t) {
  {
    PackTable table = take_table(s, "a1_swap");
    auto c = KAVRIN_TRY(resolve(table, {"dagger", "asterisk"}));
    for (std::size_t r = 0; r < table.rows; ++r) {
      t.a1_swap[text(c[0], r)].insert(text(c[1], r));
    }
  }
  {
    PackTable table = take_table(s, "dc_offset");
    auto c = KAVRIN_TRY(resolve(table, {"dc", "o"}));
    for (std::size_t r = 0; r < table.rows; ++r) {
      t.dc_offset.insert_or_assign(text(c[0], r), cell_i64(*c[1], r));
    }
  }
  {
    PackTable table = take_table(s, "crosswalk_dc");
    auto c = KAVRIN_TRY(resolve(table, {"pdx", "sdx", "dc", "pcl"}));
    for (std::size_t r = 0; r < table.rows; ++r) {
      t.crosswalk_dc[text(c[0], r)].insert_or_assign(
          text(c[1], r), CrosswalkEntry{text(c[2], r), cell_i64(*c[3], r)});
    }
  }
  {
    PackTable table = take_table(s, "pccl_cut");
    auto c = KAVRIN_TRY(resolve(table, {"dc", "dp", "thresh", "pcl"}));
    for (std::size_t r = 0; r < table.rows; ++r) {
      t.pccl_cut[DcDpKey{text(c[0], r), cell_i64(*c[1], r)}].push_back(
          PcclCut{cell_f64(*c[2], r), cell_i64(*c[3], r)});
    }
  }
  {
    PackTable table = take_table(s, "pcl_band");
    auto c = KAVRIN_TRY(resolve(table, {"dc", "pcl", "digit"}));
    for (std::size_t r = 0; r < table.rows; ++r) {
      t.pcl_band[text(c[0], r)].insert_or_assign(cell_i64(*c[1], r), cell_i64(*c[2], r));
    }
  }
  KAVRIN_TRY(build_text_map(s, "mst_proc", "proc", "dc", t.mst_proc));
  KAVRIN_TRY(build_text_map(s, "mst_proc_f", "proc", "dc", t.mst_proc_f));
  KAVRIN_TRY(build_text_map(s, "main_mdc_dc", "proc", "dc", t.main_mdc_dc));
  {
    PackTable table = take_table(s, "dc_medical");
    auto c = KAVRIN_TRY(resolve(table, {"pdx", "dc", "drg"}));
    for (std::size_t r = 0; r < table.rows; ++r) {
      // The digit nine is not a medical level: it reads as 0.
      std::string_view drg = cell_text(*c[2], r);
      std::int64_t digit = (drg.size() >= 5 && drg[4] >= '0' && drg[4] <= '8') ? drg[4] - '0' : 0;
      t.dc_medical.insert_or_assign(text(c[0], r), MedicalDc{text(c[1], r), digit});
    }
  }
  {
    PackTable table = take_table(s, "omdc_dc");
    auto c = KAVRIN_TRY(resolve(table, {"proc", "mdc", "dc"}));
    for (std::size_t r = 0; r < table.rows; ++r) {
      t.omdc_dc[text(c[0], r)].insert_or_assign(text(c[1], r), text(c[2], r));
    }
  }
  {
    PackTable table = take_table(s, "rep");
    auto c = KAVRIN_TRY(resolve(table, {"mdc", "pdc", "dc", "code", "dc_f"}));
    for (std::size_t r = 0; r < table.rows; ++r) {
      TextPair key{text(c[0], r), text(c[1], r)};
      t.rep_dc.insert_or_assign(key, text(c[2], r));
      t.rep_code.insert_or_assign(key, text(c[3], r));
      t.rep_dc_f.insert_or_assign(std::move(key), text(c[4], r));
    }
  }
  {
    PackTable table = take_table(s, "age_points");
    auto c = KAVRIN_TRY(resolve(table, {"age"}));
    for (std::size_t r = 0; r < table.rows; ++r) t.age_points.push_back(cell_i64(*c[0], r));
    std::sort(t.age_points.begin(), t.age_points.end());
  }
  for (const auto& [code, row] : t.icd10_rows) {
    if (row.mosdx == 1) t.mosdx_codes.insert(code);
  }
  return {};
}

bool same_row(const Icd10Row& a, const Icd10Row& b) {
  return a.code == b.code && a.mdc == b.mdc && a.pdc == b.pdc && a.maincc == b.maincc &&
         a.dclmain == b.dclmain && a.sex == b.sex && a.trauma == b.trauma && a.accpdx == b.accpdx &&
         a.hiv_ax == b.hiv_ax && a.cc == b.cc && a.agemin == b.agemin && a.agemax == b.agemax &&
         a.agedmin == b.agedmin && a.mosdx == b.mosdx && a.pool_number == b.pool_number;
}

// Marks each diagnosis row with whether its female row is the same row.
// Requires: number_rows has run (the numbers are part of the row).
void mark_female_rows(GrouperTables& t) {
  for (auto& [code, row] : t.icd10_rows) {
    auto female = t.icd10_rows_female.find(code);
    row.female_row = female != t.icd10_rows_female.end() && same_row(female->second, row)
                         ? kFemaleRowSame
                         : kFemaleRowDiffers;
  }
  t.female_rows_marked = true;
}

// Records in each diagnosis and procedure row the number of its code in
// pool_code or pool_proc (kPoolNumberAbsent when the pool lacks it).
void number_rows(GrouperTables& t) {
  // A pool too large for the row's field leaves the rows to ask the pool.
  if (t.pool_code.count() < kPoolNumberAbsent) {
    auto number = [&](std::string_view code) {
      auto n = t.pool_code.find(code);
      return n ? static_cast<std::uint32_t>(*n) : kPoolNumberAbsent;
    };
    for (auto& [code, row] : t.icd10_rows) row.pool_number = number(code);
    for (auto& [code, row] : t.icd10_rows_female) row.pool_number = number(code);
  }
  if (t.pool_proc.count() < kPoolNumberAbsent) {
    for (auto& [code, row] : t.proc_rows) {
      auto n = t.pool_proc.find(code);
      row.pool_number = n ? static_cast<std::uint32_t>(*n) : kPoolNumberAbsent;
    }
  }
}

}  // namespace

void index_dc_rows(GrouperTables& t) {
  t.dc_rows = TextMap<DcRow>();
  t.dc_rows_indexed = false;
  TextMap<DcRow> rows;
  for (const auto& [dc, levels] : t.dc_levels) {
    DcRow& row = rows[dc];
    row.has_levels = true;
    for (std::int64_t d : levels) {
      if (d < 0 || d > 9) return;
      row.levels = static_cast<std::uint16_t>(row.levels | (1u << d));
    }
  }
  for (const auto& [dc, rw0d] : t.dc_rw0d) {
    DcRow& row = rows[dc];
    row.has_rw0d = true;
    row.rw0d = rw0d;
  }
  for (const auto& [dc, offset] : t.dc_offset) rows[dc].offset = offset;
  for (const auto& [dc, band] : t.pcl_band) {
    DcRow& row = rows[dc];
    row.has_band = !band.empty();
    // Scores run from 0 to 9: other pcl values are never asked for.
    for (const auto& [pcl, digit] : band) {
      if (pcl < 0 || pcl > 9) continue;
      if (digit < std::numeric_limits<std::int8_t>::min() || digit > std::numeric_limits<std::int8_t>::max())
        return;
      row.band[static_cast<std::size_t>(pcl)] = static_cast<std::int8_t>(digit);
      row.band_scores = static_cast<std::uint16_t>(row.band_scores | (1u << pcl));
    }
  }
  t.dc_rows = std::move(rows);
  t.dc_rows_indexed = true;
}

Result<GrouperTables, PackError> build_tables(SectionMap sections) {
  // The tables are made once and read for the rest of the process.
  BulkAllocationScope bulk;
  GrouperTables t;
  // The diagnosis rows and descriptions, the largest part of the build, are
  // made on a second thread meanwhile. It writes only icd10_rows,
  // icd10_rows_female and icd10_descriptions, which nothing else reads until
  // it is joined; the errors are still reported in the build order below.
  PackTable icd10 = take_table(sections, "c63i10");
  PackTable descriptions = take_table(sections, "c63i10vx");
  Result<void, PackError> icd10_built;
  auto build_codes = [&] {
    BulkAllocationScope codes_bulk;  // the blocks of this thread
    icd10_built = build_icd10(icd10, t);
    if (icd10_built.ok()) build_descriptions(descriptions, t);
  };
  // Joined on every way out, so the thread never outlives what it writes.
  struct Helper {
    std::thread thread;
    ~Helper() {
      if (thread.joinable()) thread.join();
    }
  } helper;
  // On a single processor a second thread would only take turns with this
  // one, and starting it costs more than it could save.
  if (platform::usable_cpus() > 1) {
    try {
      helper.thread = std::thread(build_codes);
    } catch (...) {
      // No thread to be had: built below on this one.
    }
  }
  Result<void, PackError> built = build_compact(sections, t);
  if (built.ok()) built = build_drg(sections, t);
  if (helper.thread.joinable())
    helper.thread.join();
  else
    build_codes();
  KAVRIN_TRY(std::move(built));
  KAVRIN_TRY(std::move(icd10_built));
  KAVRIN_TRY(build_proc(sections, t));
  KAVRIN_TRY(build_rules(sections, t));
  number_rows(t);
  mark_female_rows(t);
  index_dc_rows(t);
  std::span<const std::uint8_t> label = get_bytes(sections, kPackTablesSection);
  t.tables_label = internal::utf8_lossy(std::string_view(reinterpret_cast<const char*>(label.data()), label.size()));
  return t;
}

}  // namespace kavrin::grouper
