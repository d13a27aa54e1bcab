/*
 * Builds small grouper tables and cases in memory for rule tests. ICD-10 rows, procedure rows and
 * level digits go straight into the tables, while surgical and weight rows wait in lists until
 * finish() turns their texts into pool indexes and packs those into numeric keys. finish()
 * rebuilds the surgical and weight tables from the lists, so it has to run after the last surg()
 * or weight() call.
 */
#include "grouper/rules_testutil.h"

#include <algorithm>
#include <map>
#include <set>

namespace kavrin::grouper::testing {

namespace {

void add_pool(StringPool& pool, const std::string& text) {
  // The first occurrence fixes a text's index and repeats are skipped, so one dc used by both
  // surgical and weight rows shares a single index.
  if (pool.index.contains(text)) return;
  pool.index[text] = static_cast<std::uint32_t>(pool.entries.size());
  pool.entries.push_back(text);
}

}  // namespace

SynthTables& SynthTables::icd(std::string code, std::string mdc, std::string pdc,
                              std::string dclmain, std::string trauma) {
  Icd10Row row;
  row.code = code;
  row.mdc = std::move(mdc);
  row.pdc = std::move(pdc);
  row.dclmain = std::move(dclmain);
  row.trauma = std::move(trauma);
  row.accpdx = "Y";
  row.agemax = 124;
  t_.icd10_rows[code] = row;
  t_.icd10_rows_female[code] = row;
  return *this;
}

SynthTables& SynthTables::proc(ProcRow row) {
  // The key is copied out first because the next line moves the row away.
  std::string code = row.code.str();
  t_.proc_rows[code] = std::move(row);
  return *this;
}

SynthTables& SynthTables::surg(SurgRow row) {
  surg_.push_back(std::move(row));
  return *this;
}

SynthTables& SynthTables::weight(std::string dc, std::string code, std::int64_t w) {
  weights_.push_back({std::move(dc), std::move(code), w});
  return *this;
}

SynthTables& SynthTables::levels(std::string dc, std::vector<std::int64_t> digits) {
  t_.dc_levels[std::move(dc)] = std::move(digits);
  return *this;
}

const GrouperTables& SynthTables::finish() {
  // Pools must be complete before any key is computed, since their counts are multipliers in it.
  for (const auto& s : surg_) {
    add_pool(t_.pool_mdc, s.mdc);
    add_pool(t_.pool_pdc, s.pdc);
    add_pool(t_.pool_proc, s.proc);
    add_pool(t_.pool_dc, s.dc);
  }
  for (const auto& w : weights_) {
    add_pool(t_.pool_dc, w.dc);
    add_pool(t_.pool_code, w.code);
  }
  for (bool female : {false, true}) {
    std::map<std::uint64_t, std::int32_t> cells;
    for (const auto& s : surg_) {
      if (s.female != female) continue;
      // With 2 pdc and 3 proc texts, indexes mdc 1, pdc 0, proc 2 give (1 * 2 + 0) * 3 + 2 = 8,
      // which no other triple yields.
      std::uint64_t key = (*t_.pool_mdc.find(s.mdc) * t_.pool_pdc.count() + *t_.pool_pdc.find(s.pdc)) *
                              t_.pool_proc.count() +
                          *t_.pool_proc.find(s.proc);
      // Index 4 with digit 2 is stored as 42, so digit must stay within 0 to 9. The map sorts the
      // keys, and the last row wins for a repeated one.
      cells[key] = static_cast<std::int32_t>(*t_.pool_dc.find(s.dc) * 10 + s.digit);
    }
    CompactKeyedTable& table = female ? t_.dc_surg_f : t_.dc_surg;
    table = {};
    for (auto [k, v] : cells) {
      table.keys.push_back(k);
      table.vals.push_back(v);
    }
  }
  std::map<std::uint64_t, std::int32_t> cells;
  for (const auto& w : weights_) {
    cells[*t_.pool_dc.find(w.dc) * t_.pool_code.count() + *t_.pool_code.find(w.code)] =
        static_cast<std::int32_t>(w.w);
  }
  t_.dcl_f1 = {};
  for (auto [k, v] : cells) {
    t_.dcl_f1.keys.push_back(k);
    t_.dcl_f1.vals.push_back(v);
  }
  return t_;
}

ProcRow proc_row(std::string code, std::int64_t procgr, std::string mmdc, std::int64_t drguse) {
  ProcRow row;
  row.code = std::move(code);
  row.procgr = procgr;
  row.mmdc = std::move(mmdc);
  row.drguse = drguse;
  return row;
}

BuiltCase build_case(const CaseSpec& spec) {
  BuiltCase b;
  b.gcase = std::make_unique<GroupCase>();
  GroupCase& c = *b.gcase;
  c.age = spec.age_years;
  c.age_days = spec.age_days;
  c.sex = spec.female ? "F" : "M";
  c.disch_type = spec.disch_type;
  c.los = spec.los;
  if (!spec.principal.empty()) c.diagnoses.push_back({spec.principal, 1});
  for (const auto& s : spec.sdx) c.diagnoses.push_back({s, 2});
  c.procedures = spec.procedures;
  b.ctx = std::unique_ptr<GroupContext>(new GroupContext{
      spec.age_years, spec.sdx, spec.procedures, spec.procedures, c, spec.los, spec.female});
  return b;
}

}  // namespace kavrin::grouper::testing
