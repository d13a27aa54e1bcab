/*
 * Sorts ages and weights into bands and turns label texts back into bands or a sex. Values are
 * positions in the label tables, so the numeric limits here must stay in step with the order of
 * the labels. The JSON readers rest on the same label parsers.
 */
#include "evidence/evidence_codes.h"

#include <span>

namespace kavrin::evidence {
namespace {

// Exact comparison: "M" is found, "m" is not. The position fits in eight bits because the longest
// table has 19 labels.
std::optional<std::uint8_t> find_label(std::span<const std::string_view> labels, std::string_view text) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == text) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

}  // namespace

AgeBand AgeBand::of_years(std::int64_t years) {
  // Without this case 95 / 5 = 19 would point past the last label, index 18. Age 89 gives 17,
  // "85-89".
  if (years >= 90) return {18};
  return {static_cast<std::uint8_t>(years / 5)};
}

AgeDaysBand AgeDaysBand::of_days(std::int64_t days) {
  // Each limit is the first day of the next band: day 6 stays at 0, day 7 moves to 1, and day 365
  // passes all five to reach 5.
  static constexpr std::int64_t kUpper[] = {7, 28, 90, 180, 365};
  std::uint8_t i = 0;
  while (i < 5 && days >= kUpper[i]) ++i;
  return {i};
}

WeightBand WeightBand::of_grams(double grams) {
  // Limits belong to the band above: exactly 1000 gives index 1, and 1499.5 still falls in
  // "1000-1499".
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
  // Valid only while the enumerators keep the order of kEvidenceSexLabels.
  return static_cast<EvidenceSex>(*i);
}

Result<void, json::Error> EvidenceSexCodec::read_text(json::TextReader& r, EvidenceSex& out) {
  std::string text;
  KAVRIN_TRY(json::Codec<std::string>::read_text(r, text));
  auto sex = parse_evidence_sex(text);
  if (!sex) return Err{r.fix_position(json::custom_error(std::string(kNotPermittedCode)))};
  // Assigned only once the label is recognised, so a refused text leaves the caller's value
  // untouched.
  out = *sex;
  return {};
}

Result<void, json::Error> EvidenceSexCodec::read_value(const json::Value& v, EvidenceSex& out) {
  std::string text;
  KAVRIN_TRY(json::Codec<std::string>::read_value(v, text));
  auto sex = parse_evidence_sex(text);
  if (!sex) return Err{json::custom_error(std::string(kNotPermittedCode))};
  out = *sex;
  return {};
}

namespace {

// A JSON null is a success holding an empty optional, which callers must tell apart from an error.
template <class Codec>
auto read_band(json::TextReader& r) -> Result<typename Codec::Member, json::Error> {
  typename Codec::Member out;
  KAVRIN_TRY(Codec::read_text(r, out));
  return out;
}

}  // namespace

Result<std::optional<AgeBand>, json::Error> read_age_band(json::TextReader& r) { return read_band<AgeBandCodec>(r); }

Result<std::optional<AgeDaysBand>, json::Error> read_age_days_band(json::TextReader& r) {
  return read_band<AgeDaysBandCodec>(r);
}

Result<std::optional<WeightBand>, json::Error> read_weight_band(json::TextReader& r) {
  return read_band<WeightBandCodec>(r);
}

}  // namespace kavrin::evidence
