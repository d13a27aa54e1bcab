// The drop summary: what a dropped claim set holds (patients, admissions,
// dates, sex, ages, stays, leave, payers, row counts and the charge total),
// computed before any run without building records and without caps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ingest/file_set.h"

namespace kavrin::ingest {

struct DatasetSummary {
  // Mean of the collected ages; min_age, max_age and mean_age are present
  // together or absent together.
  std::optional<double> mean_age;
  // Per INSCL text, the admissions that have it; count descending, then
  // text in ascending byte order.
  std::vector<std::pair<std::string, std::uint64_t>> payer_counts;
  // Earliest admission and latest discharge as dd/mm/yyyy.
  std::optional<std::string> first_admission;
  std::optional<std::string> last_discharge;
  std::optional<std::int32_t> min_age;
  std::optional<std::int32_t> max_age;
  std::uint64_t patients = 0;
  std::uint64_t admissions = 0;
  std::uint64_t duplicate_rows = 0;
  // Every counted admission is in exactly one of these four.
  std::uint64_t without_patient_row = 0;
  std::uint64_t male = 0;
  std::uint64_t female = 0;
  std::uint64_t sex_unspecified = 0;
  std::int64_t stay_days_total = 0;
  std::uint64_t diagnosis_rows = 0;
  std::uint64_t procedure_rows = 0;
  std::uint64_t drug_rows = 0;
  std::int64_t leave_days_total = 0;
  double charge_total = 0;
  std::uint64_t charge_rows = 0;
  std::int32_t longest_stay = 0;

  friend bool operator==(const DatasetSummary&, const DatasetSummary&) = default;
};

// Summarises `set`; absent or unreadable tables count as empty. Never fails.
DatasetSummary build_records_for_drop(const FileSet& set);

}  // namespace kavrin::ingest
