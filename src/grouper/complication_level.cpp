#include "grouper/complication_level.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "grouper/compact_tables.h"
#include "grouper/internal/case_tests.h"
#include "grouper/internal/decimal.h"

namespace kavrin::grouper {
namespace {

constexpr double kDecay = 0.82;
constexpr std::int64_t kBandScoreCap = 9;
constexpr std::int64_t kLevelCap = 4;
constexpr double kShortStayDivisor = 3.0;

// A secondary code that may count as a complication.
struct Entry {
  std::string_view code;
  std::int64_t weight = 0;
  std::int64_t credit = 0;
};

const Icd10Row* row_of(const GrouperTables& t, std::string_view code) { return find_icd10_row(t, code); }

// The sex and age tests a secondary code must pass to count.
bool fits_patient(const GroupContext& ctx, const Icd10Row& row) {
  if (!row.sex.empty() && row.sex != "B" && (!ctx.group_case.sex || *ctx.group_case.sex != row.sex))
    return false;
  // Callers group only cases with an age; without one nothing is excluded.
  if (!ctx.age_years) return true;
  std::int64_t y = *ctx.age_years;
  if (y < row.agemin || y > row.agemax) return false;
  if (row.agedmin > 0 && age_in_days_or_years(ctx.group_case, y) < row.agedmin) return false;
  return true;
}

// Weight highest first, then code greatest first; then an entry excluded by
// one accepted before it is dropped. Filters `entries` in place: the
// accepted ones stay, in that order.
void rank_and_filter(const GrouperTables& t, std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.code > b.code;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool excluded = false;
    for (std::size_t a = 0; a < kept; ++a)
      if (cc_excluded(t, entries[i].code, entries[a].code)) {
        excluded = true;
        break;
      }
    if (!excluded) entries[kept++] = entries[i];
  }
  entries.resize(kept);
}

// The entry lists of one thread, refilled by every call: grouping one case
// after another then allocates nothing for them.
std::vector<Entry>& entry_buffer() {
  thread_local std::vector<Entry> buffer;
  buffer.clear();
  return buffer;
}

std::int64_t floor_div2(std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// The level a complication sum gives: none below 0, half of it (plus 1 from
// 5 on), at most the general cap.
std::int64_t sum_level(std::int64_t s) {
  if (s < 0) return 0;
  return std::min(floor_div2(s) + (s >= 5 ? 1 : 0), kLevelCap);
}

}  // namespace

const Icd10Row* icd_row_for_sex(const GrouperTables& t, bool female, std::string_view code) {
  if (female) return icd_row_for_sex(t, female, code, row_of(t, code));
  return row_of(t, code);
}

const Icd10Row* icd_row_for_sex(const GrouperTables& t, bool female, std::string_view code,
                                const Icd10Row* row) {
  if (female) {
    if (row && row->female_row == kFemaleRowSame) return row;
    auto it = t.icd10_rows_female.find(code);
    if (it != t.icd10_rows_female.end()) return &it->second;
  }
  return row;
}

std::string_view dcl_alias(const GrouperTables& t, std::string_view code) {
  const Icd10Row* row = row_of(t, code);
  return row && !row->dclmain.empty() ? std::string_view(row->dclmain) : code;
}

bool cc_excluded(const GrouperTables& t, std::string_view first, std::string_view second) {
  const Icd10Row* a = row_of(t, first);
  const Icd10Row* b = row_of(t, second);
  if (!a || !b || a->cc == 0 || b->cc == 0) return false;
  std::string_view m1 = a->maincc.empty() ? first : std::string_view(a->maincc);
  std::string_view m2 = b->maincc.empty() ? second : std::string_view(b->maincc);
  return is_excluded_pair(t, first, second) || is_excluded_pair(t, first, m2) ||
         is_excluded_pair(t, m1, second) || is_excluded_pair(t, m1, m2);
}

std::int64_t drg_level(const GrouperTables& t, std::string_view dc, std::int64_t level) {
  if (const DcRow* row = dc_row_of(t, dc)) {
    if (row->levels == 0) return 0;
    // The highest digit not above `level`, else the lowest.
    const unsigned below = level < 0 ? 0u : level >= 9 ? 0x3FFu : (2u << level) - 1u;
    const unsigned fit = row->levels & below;
    return fit != 0 ? 31 - __builtin_clz(fit) : __builtin_ctz(row->levels);
  }
  auto it = t.dc_levels.find(dc);
  if (it == t.dc_levels.end() || it->second.empty()) return 0;
  const std::vector<std::int64_t>& levels = it->second;
  for (auto l = levels.rbegin(); l != levels.rend(); ++l)
    if (*l <= level) return *l;
  return levels.front();
}

std::int64_t complication_level(const GrouperTables& t, const GroupContext& ctx,
                                std::string_view dc, std::int64_t base,
                                std::string_view principal) {
  // Without any complication weight every weight is 0: skip the lookups.
  const bool no_weights = t.dcl_f1.keys.empty();
  // dcl_alias of a code whose row is `row` (null when none), without
  // looking the row up again.
  auto alias_of = [](std::string_view code, const Icd10Row* row) {
    return row && !row->dclmain.empty() ? std::string_view(row->dclmain) : code;
  };
  auto weight_of = [&](std::string_view code, const Icd10Row* row) -> std::int64_t {
    return no_weights ? 0 : dcl_weight(t, dc, alias_of(code, row));
  };
  const Icd10Row* p_row = principal_row_of(t, ctx, principal);
  const std::int64_t w_principal = weight_of(principal, p_row);
  std::string_view p_alias = alias_of(principal, p_row);

  // Band rule first: it needs only the band values.
  const DcRow* dc_row = dc_row_of(t, dc);
  auto band = dc_row ? t.pcl_band.end() : t.pcl_band.find(dc);
  if (dc_row ? dc_row->has_band : band != t.pcl_band.end() && !band->second.empty()) {
    std::vector<Entry>& values = entry_buffer();
    auto consider = [&](std::string_view code, const Icd10Row* row, bool secondary) {
      for (const Entry& e : values)
        if (e.code == code) return;
      if (!row) return;
      if (secondary && !fits_patient(ctx, *row)) return;
      std::int64_t w = weight_of(code, row);
      if (w < 1) return;
      values.push_back(Entry{code, w, 0});
    };
    consider(principal, p_row, false);
    for (std::size_t i = 0; i < ctx.sdx.size(); ++i) consider(ctx.sdx[i], sdx_row_at(t, ctx, i), true);
    rank_and_filter(t, values);
    const std::vector<Entry>& accepted = values;
    double sum = 0, factor = 1;
    for (const Entry& e : accepted) {
      sum += static_cast<double>(e.weight) * factor;
      factor *= kDecay;
    }
    double floored = std::floor(sum + 0.5);
    std::int64_t score = accepted.empty() ? 0
                         : floored >= static_cast<double>(kBandScoreCap)
                             ? kBandScoreCap
                             : static_cast<std::int64_t>(floored);
    for (std::int64_t s = score; s >= 0; --s) {
      if (dc_row) {
        if (dc_row->band_scores & (1u << s)) return dc_row->band[static_cast<std::size_t>(s)];
        continue;
      }
      auto digit = band->second.find(s);
      if (digit != band->second.end()) return digit->second;
    }
  }

  // Complication entries.
  std::vector<Entry>& entries = entry_buffer();
  for (std::size_t i = 0; i < ctx.sdx.size(); ++i) {
    const std::string& s = ctx.sdx[i];
    const Icd10Row* row = sdx_row_at(t, ctx, i);
    if (!row || row->cc == 0) continue;
    if (!fits_patient(ctx, *row)) continue;
    if (s == principal || is_excluded_pair(t, s, principal) || is_excluded_pair(t, principal, s))
      continue;
    std::int64_t weight = weight_of(s, row);
    if (!row->maincc.empty() && p_row && row->maincc == p_row->maincc && weight < w_principal)
      continue;
    std::int64_t credit = dcl_cell_credit(t, dc, p_alias, row->maincc);
    if (weight > 0 || credit > 0) entries.push_back(Entry{s, weight, credit});
  }
  rank_and_filter(t, entries);
  const std::vector<Entry>& accepted = entries;
  const std::int64_t n = static_cast<std::int64_t>(accepted.size());
  std::int64_t sum = 0;
  for (const Entry& e : accepted) sum += e.weight;

  if (dc.size() >= 2 && dc.substr(0, 2) == "15") {
    std::int64_t pcl = base + sum - n / 2;
    return pcl > 0 ? pcl : 0;
  }

  std::int64_t offset = 1;
  if (dc_row) {
    offset = dc_row->offset;
  } else if (auto offset_it = t.dc_offset.find(dc); offset_it != t.dc_offset.end()) {
    offset = offset_it->second;
  }
  auto f = [&](std::int64_t w) {
    std::int64_t level = sum_level(w + w_principal - offset);
    if (std::min(w, w_principal) == 3 && std::max(w, w_principal) < 5) --level;
    return level;
  };
  if (n == 0) return base;
  if (n == 1) return accepted[0].credit > 0 ? base + accepted[0].credit : f(accepted[0].weight);
  std::int64_t d = w_principal + sum - offset - n / 2;
  std::int64_t g = sum_level(d);
  std::int64_t m = 0;
  for (const Entry& e : accepted) m = std::max(m, e.credit > 0 ? base + e.credit : f(e.weight));
  return std::max(g, m);
}

double adjusted_rw(const DrgRow& row, std::string_view drg, std::int64_t los) {
  double lt_real = std::ceil(row.wtlos / kShortStayDivisor);
  std::int64_t lt;
  if (std::isnan(lt_real))
    lt = 0;
  else if (lt_real >= 9.2233720368547758e18)
    lt = std::numeric_limits<std::int64_t>::max();
  else if (lt_real <= -9.2233720368547758e18)
    lt = std::numeric_limits<std::int64_t>::min();
  else
    lt = static_cast<std::int64_t>(lt_real);
  if (lt < 1) lt = 1;

  const __int128 stay = los, ot = row.ot;

  // Each branch converts only the weights it reads.
  if (los < 2) return round4(row.rw0d);
  if (stay <= static_cast<__int128>(lt) + 1) {
    // rw0d + (rw - rw0d) * (los - 1) / lt, divided last so nothing is lost.
    // Weights of four decimals give the numerator in whole units of 1e-4;
    // in 128 bits it is exact, as the decimal sum below is.
    if (auto w = ten_thousandths(row.rw), w0 = ten_thousandths(row.rw0d); w && w0) {
      const __int128 units = static_cast<__int128>(*w0) * lt + (static_cast<__int128>(*w) - *w0) * (los - 1);
      return round4_div(Decimal{units, 4}, lt);
    }
    const Decimal rw = decimal_from_f64(row.rw);
    const Decimal rw0d = decimal_from_f64(row.rw0d);
    Decimal num = rw0d * decimal_from_int(lt) + (rw - rw0d) * decimal_from_int(los - 1);
    return round4_div(num, lt);
  }
  if (stay <= ot + 1) return round4(row.rw);

  // Long stay: two tiers of outlier days.
  bool surgical = false;
  if (drg.size() >= 4) {
    std::string_view two = drg.substr(2, 2);
    std::size_t i = 0;
    bool negative = false;
    if (two[0] == '+' || two[0] == '-') {
      negative = two[0] == '-';
      i = 1;
    }
    if (i < two.size() && std::all_of(two.begin() + static_cast<std::ptrdiff_t>(i), two.end(),
                                      [](char c) { return c >= '0' && c <= '9'; })) {
      int v = 0;
      for (; i < two.size(); ++i) v = v * 10 + (two[i] - '0');
      if (negative) v = -v;
      surgical = v >= 1 && v <= 49;
    }
  }
  struct Coefficients {
    double c1, c2;
  };
  Coefficients c = surgical ? (row.rw >= 2.0 ? Coefficients{0.158, 0.1268} : Coefficients{0.0904, 0.0584})
                            : (row.rw >= 0.7 ? Coefficients{0.1212, 0.0743} : Coefficients{0.077, 0.048});
  __int128 t1 = std::min(ot, stay - ot - 1);
  __int128 t2 = std::min(ot, std::max(stay - 2 * ot - 1, static_cast<__int128>(0)));
  auto clamp64 = [](__int128 v) {
    if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
  };
  // Weights of four decimals and a stay of ordinary length give the sum in
  // whole units of 1e-8, exact in 128 bits as the decimal sum below is.
  constexpr __int128 kOrdinaryDays = 1000000;
  if (t1 >= 0 && t2 >= 0 && t1 <= kOrdinaryDays && t2 <= kOrdinaryDays) {
    const auto w = ten_thousandths(row.rw), m = ten_thousandths(row.mdf);
    const auto k1 = ten_thousandths(c.c1), k2 = ten_thousandths(c.c2);
    if (w && m && k1 && k2) {
      const __int128 units = static_cast<__int128>(*w) * 10000 + static_cast<__int128>(*k1) * *m * t1 +
                             static_cast<__int128>(*k2) * *m * t2;
      return round4_div(Decimal{units, 8}, 1);
    }
  }
  const Decimal rw = decimal_from_f64(row.rw);
  const Decimal mdf = decimal_from_f64(row.mdf);
  Decimal a = rw + (decimal_from_f64(c.c1) * mdf) * decimal_from_int(clamp64(t1)) +
              (decimal_from_f64(c.c2) * mdf) * decimal_from_int(clamp64(t2));
  return round4_div(a, 1);
}

}  // namespace kavrin::grouper
