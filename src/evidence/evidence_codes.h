// The permitted codes of the evidence record: the three bands (age in years,
// age in days, birth weight) and the sex. Each value is an index into its
// label list; the label is its only external form, compared byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavrin::evidence {

inline constexpr std::array<std::string_view, 19> kAgeBandLabels = {
    "0-4",   "5-9",   "10-14", "15-19", "20-24", "25-29", "30-34", "35-39", "40-44", "45-49",
    "50-54", "55-59", "60-64", "65-69", "70-74", "75-79", "80-84", "85-89", "90+"};
inline constexpr std::array<std::string_view, 6> kAgeDaysBandLabels = {"0-6",    "7-27",    "28-89",
                                                                        "90-179", "180-364", "365+"};
inline constexpr std::array<std::string_view, 4> kWeightBandLabels = {"under 1000", "1000-1499", "1500-2499",
                                                                       "2500 or more"};
inline constexpr std::array<std::string_view, 3> kEvidenceSexLabels = {"M", "F", "unknown"};

// Five-year band of the age in years ("0-4" ... "85-89", "90+").
struct AgeBand {
  std::uint8_t index = 0;  // < kAgeBandLabels.size()
  std::string_view label() const { return kAgeBandLabels[index]; }
  // Requires: years >= 0.
  static AgeBand of_years(std::int64_t years);
  friend bool operator==(const AgeBand&, const AgeBand&) = default;
};

// Band of the age in days ("0-6", "7-27", "28-89", "90-179", "180-364", "365+").
struct AgeDaysBand {
  std::uint8_t index = 0;  // < kAgeDaysBandLabels.size()
  std::string_view label() const { return kAgeDaysBandLabels[index]; }
  // Requires: days >= 0.
  static AgeDaysBand of_days(std::int64_t days);
  friend bool operator==(const AgeDaysBand&, const AgeDaysBand&) = default;
};

// Band of the birth weight in grams.
struct WeightBand {
  std::uint8_t index = 0;  // < kWeightBandLabels.size()
  std::string_view label() const { return kWeightBandLabels[index]; }
  // Requires: grams is finite and above 0.
  static WeightBand of_grams(double grams);
  friend bool operator==(const WeightBand&, const WeightBand&) = default;
};

enum class EvidenceSex : std::uint8_t { Male = 0, Female = 1, Unknown = 2 };

inline std::string_view label(EvidenceSex sex) { return kEvidenceSexLabels[static_cast<std::size_t>(sex)]; }

// Label readers: the index of the label equal to `text`, or none.
std::optional<AgeBand> parse_age_band(std::string_view text);
std::optional<AgeDaysBand> parse_age_days_band(std::string_view text);
std::optional<WeightBand> parse_weight_band(std::string_view text);
std::optional<EvidenceSex> parse_evidence_sex(std::string_view text);

}  // namespace kavrin::evidence
