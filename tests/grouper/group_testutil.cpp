/*
 * Collects table rows in plain text form and has finish() turn them into the integer-keyed, sorted
 * tables of GrouperTables. Rows for dc_surg, dc_age, weights and exclusions wait in side lists,
 * because their keys depend on the final pool sizes. All rows must therefore be added before
 * finish(), which appends to the tables it fills and so is meant to run once per builder.
 * adult_case() separately makes the patient case to group.
 */
#include "group_testutil.h"

#include <algorithm>
#include <numeric>

namespace kavrin::grouper::testing {
namespace {

// Returns the position of `text` in the pool, appending it when new. Interning "A", "B", "A" gives
// 0, 1, 0, so indexes stay dense and can serve as digits of a key.
std::uint32_t intern(StringPool& pool, const std::string& text) {
  if (auto it = pool.index.find(text); it != pool.index.end()) return it->second;
  auto n = static_cast<std::uint32_t>(pool.entries.size());
  pool.entries.push_back(text);
  pool.index.emplace(text, n);
  return n;
}

}  // namespace

Icd10Row& TablesBuilder::icd(const std::string& code, const std::string& mdc, const std::string& pdc) {
  Icd10Row row;
  row.code = code;
  row.mdc = mdc;
  row.pdc = pdc;
  row.accpdx = "Y";
  row.agemin = 0;
  row.agemax = 124;
  // The assignment yields the stored row, not the local one, so a test can still adjust it before
  // finish(). A repeated code replaces the earlier row.
  return t_.icd10_rows[code] = row;
}

ProcRow& TablesBuilder::proc(const std::string& code, std::int64_t procgr, std::int64_t drguse) {
  ProcRow row;
  row.code = code;
  row.procgr = procgr;
  row.drguse = drguse;
  return t_.proc_rows[code] = row;
}

DrgRow& TablesBuilder::drg(const std::string& drg, double rw0d, double rw, double wtlos,
                           std::int64_t ot, double mdf) {
  DrgRow row;
  row.drg = drg;
  // The DRG text carries its own grouping: "01502" gives mdc "01" and dc "0150".
  row.mdc = drg.substr(0, 2);
  row.dc = drg.substr(0, 4);
  row.drgname = "DRG " + drg;
  row.rw0d = rw0d;
  row.rw = rw;
  row.wtlos = wtlos;
  row.ot = ot;
  row.mdf = mdf;
  return t_.drg_rows[drg] = row;
}

void TablesBuilder::medical(const std::string& pdx, const std::string& dc, std::int64_t digit) {
  t_.dc_medical[pdx] = MedicalDc{dc, digit};
}

void TablesBuilder::weight(const std::string& dc, const std::string& code, std::int32_t w) {
  weights_.emplace_back(dc, code, w);
}

void TablesBuilder::exclude(const std::string& first, const std::string& second) {
  excluded_.emplace_back(first, second);
}

Icd10Row& TablesBuilder::female_icd(const std::string& code, const std::string& mdc,
                                    const std::string& pdc) {
  // Starts from the icd() row as it stands now, so icd() must come first, and later changes to
  // that row do not reach this copy.
  Icd10Row row = t_.icd10_rows.at(code);
  row.mdc = mdc;
  row.pdc = pdc;
  return female_[code] = row;
}

void TablesBuilder::surg(const std::string& mdc, const std::string& pdc, const std::string& proc,
                         const std::string& dc, std::int32_t digit, bool female) {
  surg_.push_back({mdc, pdc, proc, dc, digit, female});
}

void TablesBuilder::age_dc(const std::string& code, std::int64_t age, const std::string& sex,
                           const std::string& dc, std::int32_t digit) {
  age_dc_.push_back({code, age, sex, dc, digit});
}

GrouperTables TablesBuilder::finish() {
  // The female view is the whole main view with the female rows laid over it, so codes without one
  // read the same in both.
  t_.icd10_rows_female = t_.icd10_rows;
  for (const auto& [code, row] : female_) t_.icd10_rows_female[code] = row;
  // Level lists from the DRG texts, as the table build makes them.
  for (const auto& [drg, row] : t_.drg_rows) {
    // Only a digit in fifth place counts as a level: "01502" adds 2 to "0150", while a
    // four-character DRG adds nothing.
    if (drg.size() >= 5 && drg[4] >= '0' && drg[4] <= '9')
      t_.dc_levels[drg.substr(0, 4)].push_back(drg[4] - '0');
  }
  for (auto& [dc, levels] : t_.dc_levels) std::sort(levels.begin(), levels.end());

  // Every code the tests name is pooled before any key is made.
  for (const auto& [dc, code, w] : weights_) {
    // Pool sizes are the multipliers in the keys below, so a pool that grew after a key was made
    // would change what that key means.
    intern(t_.pool_dc, dc);
    intern(t_.pool_code, code);
  }
  for (const auto& [a, b] : excluded_) {
    intern(t_.pool_code, a);
    intern(t_.pool_code, b);
  }
  for (const Surg& s : surg_) {
    intern(t_.pool_mdc, s.mdc);
    intern(t_.pool_pdc, s.pdc);
    intern(t_.pool_proc, s.proc);
    intern(t_.pool_dc, s.dc);
  }
  for (const AgeDc& a : age_dc_) {
    intern(t_.pool_code, a.code);
    intern(t_.pool_sex, a.sex);
    intern(t_.pool_dc, a.dc);
    // One above the largest age keeps each age below the radix: a largest age of 28 gives 29.
    t_.age_radix = std::max<std::uint64_t>(t_.age_radix, static_cast<std::uint64_t>(a.age) + 1);
  }
  // Sorts by key, then splits the pairs into parallel arrays where keys[i] belongs to vals[i].
  auto fill = [](CompactKeyedTable& table, std::vector<std::pair<std::uint64_t, std::int32_t>> rows) {
    std::sort(rows.begin(), rows.end());
    for (const auto& [k, v] : rows) {
      table.keys.push_back(k);
      table.vals.push_back(v);
    }
  };
  std::vector<std::pair<std::uint64_t, std::int32_t>> surg_rows, surg_f_rows, age_rows;
  for (const Surg& s : surg_) {
    // Mixed-radix key. With 2 PDCs and 3 procedures, indexes 1, 0 and 2 give (1 * 2 + 0) * 3 + 2 =
    // 8.
    std::uint64_t key = (t_.pool_mdc.index.at(s.mdc) * t_.pool_pdc.count() + t_.pool_pdc.index.at(s.pdc)) *
                            t_.pool_proc.count() +
                        t_.pool_proc.index.at(s.proc);
    // The last decimal digit holds the level, so `digit` must be 0 to 9: DC index 3 with digit 9
    // gives 39.
    auto val = static_cast<std::int32_t>(t_.pool_dc.index.at(s.dc) * 10 + static_cast<std::uint32_t>(s.digit));
    (s.female ? surg_f_rows : surg_rows).emplace_back(key, val);
  }
  for (const AgeDc& a : age_dc_) {
    std::uint64_t key = (t_.pool_code.index.at(a.code) * t_.age_radix + static_cast<std::uint64_t>(a.age)) *
                            t_.pool_sex.count() +
                        t_.pool_sex.index.at(a.sex);
    age_rows.emplace_back(key, static_cast<std::int32_t>(t_.pool_dc.index.at(a.dc) * 10 +
                                                         static_cast<std::uint32_t>(a.digit)));
  }
  fill(t_.dc_surg, std::move(surg_rows));
  fill(t_.dc_surg_f, std::move(surg_f_rows));
  fill(t_.dc_age, std::move(age_rows));
  const std::uint64_t ncode = t_.pool_code.count();
  std::vector<std::pair<std::uint64_t, std::int32_t>> keyed;
  for (const auto& [dc, code, w] : weights_)
    keyed.emplace_back(t_.pool_dc.index.at(dc) * ncode + t_.pool_code.index.at(code), w);
  std::sort(keyed.begin(), keyed.end());
  for (const auto& [k, v] : keyed) {
    t_.dcl_f1.keys.push_back(k);
    t_.dcl_f1.vals.push_back(v);
  }
  // The order within a pair counts: with 5 codes, (1, 3) becomes 8 but (3, 1) becomes 16.
  for (const auto& [a, b] : excluded_)
    t_.excl_keys.push_back(t_.pool_code.index.at(a) * ncode + t_.pool_code.index.at(b));
  std::sort(t_.excl_keys.begin(), t_.excl_keys.end());
  return t_;
}

GroupCase adult_case(const std::string& pdx, std::vector<std::string> sdx,
                     std::vector<std::string> procedures) {
  GroupCase c;
  c.an = "AN1";
  c.age = 40;
  c.sex = "M";
  c.admit = "20260701";
  c.discharge = "20260703";
  c.disch_type = "1";
  c.los = 3;
  c.diagnoses.push_back({pdx, 1});
  // The principal diagnosis went in first with type 1; the others follow in the given order with
  // type 2.
  for (std::string& s : sdx) c.diagnoses.push_back({std::move(s), 2});
  c.procedures = std::move(procedures);
  return c;
}

}  // namespace kavrin::grouper::testing
