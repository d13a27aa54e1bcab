// Random admission records for the grouping property test and the grouping
// benchmark: codes drawn from the pack and from outside it, and random
// dates, times, ages, sexes, weights and stays, edge values included; and a
// realistic mix of admissions that all group to a DRG.
// Header-only so that the benchmark program and kavrin-dev can share it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "grouper/group.h"
#include "grouper/grouper_tables.h"
#include "records/claim_codes.h"
#include "records/record.h"

namespace kavrin::grouper::testing {

class RandomAdmissions {
 public:
  // `realistic`: mostly well-formed admissions (for throughput figures);
  // otherwise a large share of every field is malformed or extreme.
  RandomAdmissions(const GrouperTables& t, std::uint64_t seed, bool realistic)
      : state_(seed * 0x9E3779B97F4A7C15ull + 1), realistic_(realistic) {
    for (const auto& [code, row] : t.icd10_rows) icd_.push_back(code);
    for (const auto& [code, row] : t.proc_rows) proc_.push_back(code);
    // Sorted, so that the draws do not depend on the maps' order.
    std::sort(icd_.begin(), icd_.end());
    std::sort(proc_.begin(), proc_.end());
    if (icd_.empty()) icd_.push_back("A000");
    if (proc_.empty()) proc_.push_back("9904");
  }

  records::Record next() {
    records::Record r;
    r.an = "AN";
    const int ndx = static_cast<int>(below(realistic_ ? 5 : 16));
    for (int i = 0; i < ndx; ++i) {
      std::int32_t dtype = i == 0 ? (chance(realistic_ ? 98 : 80) ? 1 : 2)
                                  : static_cast<std::int32_t>(below(4));
      r.diagnoses.push_back({diagnosis_code(), dtype, std::nullopt});
    }
    const int nproc = static_cast<int>(below(realistic_ ? 4 : 24));
    for (int i = 0; i < nproc; ++i) r.procedures.push_back({procedure_code(), std::nullopt});
    static const char* const kSex[] = {"M", "F", "M", "F", "", "X", "1", "MF"};
    if (!chance(realistic_ ? 1 : 10)) r.sex = kSex[below(realistic_ ? 4 : 8)];
    if (chance(realistic_ ? 97 : 60)) r.age = static_cast<std::int32_t>(below(100));
    else if (chance(50)) r.age = static_cast<std::int32_t>(below(300)) - 100;
    if (chance(realistic_ ? 5 : 40)) r.age_days = age_days();
    if (chance(realistic_ ? 5 : 50)) r.adm_w = weight();
    r.los = realistic_ ? static_cast<std::int32_t>(below(30)) + 1 : los();
    if (chance(realistic_ ? 5 : 30)) r.leaveday = realistic_ ? static_cast<std::int64_t>(below(3)) : wide();
    r.admit = date();
    r.discharge = date();
    if (chance(50)) r.time_adm = time();
    if (chance(50)) r.time_dsc = time();
    static const char* const kDisch[] = {"1", "2", "3", "4", "5", "8", "9", " 2 ", "6", "", "x", "11"};
    if (!chance(realistic_ ? 1 : 10)) r.disch_type = kDisch[below(realistic_ ? 7 : 12)];
    return r;
  }

 private:
  std::uint64_t bits() {
    // xorshift64*: cheap enough to make a million records quickly.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  std::uint64_t below(std::uint64_t n) { return bits() % n; }
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

  std::string garbage() {
    static const char* const kPieces[] = {"a", "Z", "0", "9", ".", " ", "\t", "\xC3\x9F", "-",
                                          "\xE0\xB8\x81", "\xFF", "+", "V", "O8", "S72", "\xC2\xA0"};
    std::string s;
    const int n = static_cast<int>(below(8));
    for (int i = 0; i < n; ++i) s += kPieces[below(16)];
    return s;
  }
  std::string diagnosis_code() {
    if (chance(realistic_ ? 97 : 70)) {
      std::string c = icd_[below(icd_.size())];
      if (!realistic_ && chance(20)) c = " " + c.substr(0, 3) + "." + c.substr(c.size() > 3 ? 3 : c.size());
      return c;
    }
    return garbage();
  }
  std::string procedure_code() {
    if (chance(realistic_ ? 97 : 70)) return proc_[below(proc_.size())];
    return garbage();
  }
  std::int64_t age_days() {
    switch (below(realistic_ ? 1 : 5)) {
      case 0: return static_cast<std::int64_t>(below(60));
      case 1: return static_cast<std::int64_t>(below(50000)) - 1000;
      case 2: return std::numeric_limits<std::int64_t>::min();
      case 3: return std::numeric_limits<std::int64_t>::max();
      default: return 2147483647LL + static_cast<std::int64_t>(below(3)) - 1;
    }
  }
  double weight() {
    static const double kOdd[] = {0, -1, 0.3, 0.2995, 30, 30.0001, 1e308,
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    if (realistic_ || chance(60)) return 500 + static_cast<double>(below(4000));
    return kOdd[below(9)];
  }
  std::int32_t los() {
    if (chance(80)) return static_cast<std::int32_t>(below(400)) - 3;
    return chance(50) ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();
  }
  std::int64_t wide() {
    if (chance(70)) return static_cast<std::int64_t>(below(20)) - 5;
    return chance(50) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  std::string date() {
    if (realistic_ || chance(70)) {
      return std::to_string(2025 + below(2)) + (below(2) ? "0" : "1") + std::to_string(below(3)) +
             std::to_string(10 + below(19));
    }
    static const char* const kOdd[] = {"", "20260230", "2026-07-01", "99991231", "00000101",
                                       "+99999 1 1", "-9999 1 1", "2026071", "garbage", " 20260701"};
    return kOdd[below(10)];
  }
  std::string time() {
    static const char* const kTimes[] = {"0800", "930", "8", "", "2359", "2400", "1260", "9:30", "00000", "abcd"};
    return kTimes[below(realistic_ ? 5 : 10)];
  }

  std::uint64_t state_;
  bool realistic_;
  std::vector<std::string> icd_, proc_;
};

// Realistic admissions that all group to a DRG: a principal diagnosis that
// is acceptable and fits the patient's age and sex, 0 to 4 secondary
// diagnoses and 0 to 3 procedures drawn from the pack, a stay of 1 to 30
// days with consistent dates, a listed discharge type, and a birth weight
// for newborns. Candidates that still do not group (no DC or no DRG row)
// are drawn again. Only fields that `kavrin-dev group-csv` reads are set.
class ValidAdmissions {
 public:
  ValidAdmissions(const GrouperTables& t, std::uint64_t seed)
      : tables_(t), state_(seed * 0x9E3779B97F4A7C15ull + 1) {
    for (const auto& [code, row] : t.icd10_rows) {
      icd_.push_back(code);
      if (row.accpdx == "Y") principal_.push_back(code);
    }
    for (const auto& [code, row] : t.proc_rows) proc_.push_back(code);
    std::sort(icd_.begin(), icd_.end());
    std::sort(principal_.begin(), principal_.end());
    std::sort(proc_.begin(), proc_.end());
  }

  // Requires: the pack has a principal code that groups (every real or
  // demo pack has many).
  records::Record next() {
    while (true) {
      records::Record r = candidate();
      if (group_record(tables_, r)->valid) return r;
    }
  }

 private:
  std::uint64_t bits() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  std::uint64_t below(std::uint64_t n) { return bits() % n; }

  bool fits(const Icd10Row& row, std::int64_t years, std::int64_t days, const std::string& sex) {
    if (row.sex.size() == 1 && (row.sex == "M" || row.sex == "F") && row.sex != sex) return false;
    if (years < row.agemin || years > row.agemax) return false;
    return row.agedmin <= 0 || days >= row.agedmin;
  }

  records::Record candidate() {
    records::Record r;
    r.an = fmt::format("V{:07}", ++serial_);
    r.sex = below(2) ? "M" : "F";
    // One admission in 20 is a newborn, given in days with a birth weight.
    std::int64_t years, days;
    if (below(20) == 0) {
      days = static_cast<std::int64_t>(below(28));
      years = 0;
      r.age = 0;
      r.age_days = days;
      r.adm_w = 1500 + static_cast<double>(below(3000));
    } else {
      years = 1 + static_cast<std::int64_t>(below(90));
      days = years * 365;
      r.age = static_cast<std::int32_t>(years);
    }
    std::string pdx;
    for (int tries = 0; tries < 1000 && pdx.empty() && !principal_.empty(); ++tries) {
      const std::string& code = principal_[below(principal_.size())];
      if (fits(tables_.icd10_rows.find(code)->second, years, days, *r.sex)) pdx = code;
    }
    r.diagnoses.push_back({pdx, records::kPrincipalDiagnosis, std::nullopt});
    const int nsdx = static_cast<int>(below(5));
    for (int i = 0; i < nsdx && !icd_.empty(); ++i)
      r.diagnoses.push_back({icd_[below(icd_.size())], 2, std::nullopt});
    const int nproc = static_cast<int>(below(4));
    for (int i = 0; i < nproc && !proc_.empty(); ++i)
      r.procedures.push_back({proc_[below(proc_.size())], std::nullopt});
    r.los = 1 + static_cast<std::int32_t>(below(30));
    const std::int64_t admit =
        records::days_from_civil({2025, 1, 1}) + static_cast<std::int64_t>(below(700));
    auto text = [](const records::CalendarDate& d) {
      return fmt::format("{:04}{:02}{:02}", d.year, d.month, d.day);
    };
    r.admit = text(records::civil_from_days(admit));
    r.discharge = text(records::civil_from_days(admit + r.los - 1));
    static const char* const kDisch[] = {"1", "1", "1", "1", "2", "2", "3", "4", "5", "8", "9"};
    r.disch_type = kDisch[below(11)];
    return r;
  }

  const GrouperTables& tables_;
  std::uint64_t state_;
  std::uint64_t serial_ = 0;
  std::vector<std::string> icd_, principal_, proc_;
};

}  // namespace kavrin::grouper::testing
