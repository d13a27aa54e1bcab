#include "evidence/evidence_codes.h"

#include <span>

namespace kavrin::evidence {
namespace {

std::optional<std::uint8_t> find_label(std::span<const std::string_view> labels, std::string_view text) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == text) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

}  // namespace

AgeBand AgeBand::of_years(std::int64_t years) {
  if (years >= 90) return {18};
  return {static_cast<std::uint8_t>(years / 5)};
}

AgeDaysBand AgeDaysBand::of_days(std::int64_t days) {
  static constexpr std::int64_t kUpper[] = {7, 28, 90, 180, 365};
  std::uint8_t i = 0;
  while (i < 5 && days >= kUpper[i]) ++i;
  return {i};
}

WeightBand WeightBand::of_grams(double grams) {
  if (grams < 1000) return {0};
  if (grams < 1500) return {1};
  if (grams < 2500) return {2};
  return {3};
}

std::optional<AgeBand> parse_age_band(std::string_view text) {
  auto i = find_label(kAgeBandLabels, text);
  if (!i) return std::nullopt;
  return AgeBand{*i};
}

std::optional<AgeDaysBand> parse_age_days_band(std::string_view text) {
  auto i = find_label(kAgeDaysBandLabels, text);
  if (!i) return std::nullopt;
  return AgeDaysBand{*i};
}

std::optional<WeightBand> parse_weight_band(std::string_view text) {
  auto i = find_label(kWeightBandLabels, text);
  if (!i) return std::nullopt;
  return WeightBand{*i};
}

std::optional<EvidenceSex> parse_evidence_sex(std::string_view text) {
  auto i = find_label(kEvidenceSexLabels, text);
  if (!i) return std::nullopt;
  return static_cast<EvidenceSex>(*i);
}

}  // namespace kavrin::evidence
