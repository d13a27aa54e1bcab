#include "grouper/compact_tables.h"

#include <algorithm>

#include "grouper/grouper_tables.h"

namespace kavrin::grouper {
namespace {

template <class T>
std::optional<std::size_t> bisect_any(std::span<const T> keys, T key) {
  if (keys.empty()) return std::nullopt;
  // Narrows [base, base + n) to the last key not greater than `key` (or to
  // the first key, when every key is greater) with a conditional move at
  // each step instead of a branch: the keys a grouping asks for follow no
  // pattern, so a branch here is mispredicted half the time, and the few
  // keys of a directory run lie on a line or two already fetched.
  const T* base = keys.data();
  std::size_t n = keys.size();
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half] <= key ? base + half : base;
    n -= half;
  }
  if (*base != key) return std::nullopt;
  return static_cast<std::size_t>(base - keys.data());
}

std::optional<DcEntry> dc_entry_of(const GrouperTables& t, std::int32_t value) {
  // build_tables refuses values whose DC number is outside pool_dc.
  auto dc = static_cast<std::size_t>(value / 10);
  if (value < 0 || dc >= t.pool_dc.entries.size()) return std::nullopt;
  return DcEntry{t.pool_dc.entries[dc], value % 10};
}

// The number of a code in `pool` (pool_code with icd10_rows, pool_proc with
// proc_rows): read from the code's row when it records one, else from the
// pool.
template <class Rows>
std::optional<std::uint64_t> row_pool_number(const StringPool& pool, const Rows& rows,
                                             std::string_view code) {
  if (auto it = rows.find(code); it != rows.end()) {
    std::uint32_t n = it->second.pool_number;
    if (n == kPoolNumberAbsent) return std::nullopt;
    if (n != kPoolNumberUnknown) return n;
  }
  return pool.find(code);
}

std::optional<std::uint64_t> code_number(const GrouperTables& t, std::string_view code) {
  return row_pool_number(t.pool_code, t.icd10_rows, code);
}

}  // namespace

std::optional<std::uint64_t> StringPool::find(std::string_view text) const {
  auto it = index.find(text);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// About this many keys per run: one cache line of keys.
constexpr std::size_t kKeysPerRun = 8;

void KeyDirectory::build(std::span<const std::uint64_t> keys) {
  starts_.clear();
  data_ = nullptr;
  size_ = 0;
  // Positions are kept in 32 bits; a larger array is only ever bisected.
  if (keys.empty() || keys.size() > 0xFFFFFFFFu) return;
  const std::uint64_t last = keys.back();
  const std::size_t runs = std::max<std::size_t>(1, keys.size() / kKeysPerRun);
  unsigned shift = 0;
  while (shift < 63 && (last >> shift) >= runs) ++shift;
  const std::size_t count = static_cast<std::size_t>(last >> shift) + 1;
  starts_.resize(count + 1);
  std::size_t at = 0;
  for (std::size_t b = 0; b < count; ++b) {
    while (at < keys.size() && (keys[at] >> shift) < b) ++at;
    starts_[b] = static_cast<std::uint32_t>(at);
  }
  starts_[count] = static_cast<std::uint32_t>(keys.size());
  shift_ = shift;
  data_ = keys.data();
  size_ = keys.size();
}

std::optional<std::size_t> KeyDirectory::find(std::span<const std::uint64_t> keys,
                                              std::uint64_t key) const {
  if (!built_for(keys)) return bisect(keys, key);
  const std::uint64_t b = key >> shift_;
  if (b >= starts_.size() - 1) return std::nullopt;  // above the last key
  const std::size_t begin = starts_[b], end = starts_[b + 1];
  // Every key equal to `key` lies in this run, so the last of them is the
  // one bisecting the whole array finds.
  auto at = bisect(keys.subspan(begin, end - begin), key);
  if (!at) return std::nullopt;
  return begin + *at;
}

std::optional<std::size_t> CompactKeyedTable::find(std::uint64_t key) const {
  return directory.find(std::span<const std::uint64_t>(keys), key);
}

std::optional<std::size_t> bisect(std::span<const std::uint64_t> keys, std::uint64_t key) {
  return bisect_any(keys, key);
}

std::optional<std::size_t> bisect(std::span<const std::int32_t> keys, std::int32_t key) {
  return bisect_any(keys, key);
}

std::int64_t dcl_weight(const GrouperTables& t, std::string_view dc, std::string_view code) {
  // A pack without complication weights: every weight is 0.
  if (t.dcl_f1.keys.empty()) return 0;
  auto d = t.pool_dc.find(dc);
  auto c = code_number(t, code);
  if (!d || !c) return 0;
  auto pos = t.dcl_f1.find(*d * t.pool_code.count() + *c);
  if (!pos) return 0;
  return t.dcl_f1.vals[*pos];
}

std::int64_t dcl_cell_credit(const GrouperTables& t, std::string_view dc,
                             std::string_view dclmain, std::string_view code) {
  auto cell = t.dcl_cells.find(std::pair<std::string_view, std::string_view>(dc, dclmain));
  if (cell == t.dcl_cells.end()) return 0;
  auto c = code_number(t, code);
  if (!c) return 0;
  const DclRange& r = cell->second;
  // build_tables guarantees start <= end <= dcl_ids.size() <= dcl_credits.size().
  std::span<const std::int32_t> ids(t.dcl_ids.data() + r.start, r.end - r.start);
  auto pos = bisect(ids, static_cast<std::int32_t>(*c));
  if (!pos) return 0;
  return t.dcl_credits[r.start + *pos];
}

std::optional<DcEntry> dc_surg_entry(const GrouperTables& t, std::string_view mdc,
                                     std::string_view pdc, std::string_view procedure,
                                     bool female) {
  auto key = dc_surg_key(t, mdc, pdc, procedure);
  if (!key) return std::nullopt;
  return dc_surg_entry_at(t, *key, female);
}

std::optional<std::uint64_t> dc_surg_key(const GrouperTables& t, std::string_view mdc,
                                         std::string_view pdc, std::string_view procedure) {
  auto m = t.pool_mdc.find(mdc);
  auto p = t.pool_pdc.find(pdc);
  auto r = row_pool_number(t.pool_proc, t.proc_rows, procedure);
  if (!m || !p || !r) return std::nullopt;
  return (*m * t.pool_pdc.count() + *p) * t.pool_proc.count() + *r;
}

std::optional<DcEntry> dc_surg_entry_at(const GrouperTables& t, std::uint64_t key, bool female) {
  const CompactKeyedTable& table = female ? t.dc_surg_f : t.dc_surg;
  auto pos = table.find(key);
  if (!pos) return std::nullopt;
  return dc_entry_of(t, table.vals[*pos]);
}

std::optional<DcEntry> dc_age_entry(const GrouperTables& t, std::string_view code,
                                    std::int64_t age, std::string_view sex) {
  auto c = code_number(t, code);
  auto s = t.pool_sex.find(sex);
  if (!c || !s) return std::nullopt;
  if (age < 0 || static_cast<std::uint64_t>(age) >= t.age_radix) return std::nullopt;
  std::uint64_t key =
      (*c * t.age_radix + static_cast<std::uint64_t>(age)) * t.pool_sex.count() + *s;
  auto pos = t.dc_age.find(key);
  if (!pos) return std::nullopt;
  return dc_entry_of(t, t.dc_age.vals[*pos]);
}

bool is_excluded_pair(const GrouperTables& t, std::string_view first, std::string_view second) {
  auto a = code_number(t, first);
  auto b = code_number(t, second);
  if (!a || !b) return false;
  return t.excl_directory.find(std::span<const std::uint64_t>(t.excl_keys), *a * t.pool_code.count() + *b)
      .has_value();
}

}  // namespace kavrin::grouper
