// The permitted codes of the evidence record: the three bands (age in years,
// age in days, birth weight) and the sex. Each value is an index into its
// label list; the label is its only external form, compared byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "platform/result.h"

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

// The readers' refusal of a text that is none of a field's labels.
inline constexpr std::string_view kNotPermittedCode = "value is not a permitted code";

// JSON form of a band field: its label as a string, or null when absent. A
// string that is no label is refused with kNotPermittedCode, any other JSON
// kind with the type error for "a string".
template <class Band, std::optional<Band> (*Parse)(std::string_view)>
struct OptionalBandCodec {
  using Member = std::optional<Band>;

  static Result<void, json::Error> read_text(json::TextReader& r, Member& out) {
    if (r.parse_whitespace() == 'n') {
      r.eat();
      KAVRIN_TRY(r.parse_ident("ull"));
      out.reset();
      return {};
    }
    std::string label;
    KAVRIN_TRY(json::Codec<std::string>::read_text(r, label));
    out = Parse(label);
    if (!out) return Err{r.fix_position(json::custom_error(std::string(kNotPermittedCode)))};
    return {};
  }
  static Result<void, json::Error> read_value(const json::Value& v, Member& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!v.is_string()) return Err{json::invalid_type(json::describe_value(v), "a string")};
    out = Parse(v.as_string());
    if (!out) return Err{json::custom_error(std::string(kNotPermittedCode))};
    return {};
  }
  static void write(json::Writer& w, const Member& v) {
    if (v) {
      w.string(v->label());
    } else {
      w.null();
    }
  }
  static json::Value to_value(const Member& v) { return v ? json::Value(v->label()) : json::Value(); }
};

using AgeBandCodec = OptionalBandCodec<AgeBand, parse_age_band>;
using AgeDaysBandCodec = OptionalBandCodec<AgeDaysBand, parse_age_days_band>;
using WeightBandCodec = OptionalBandCodec<WeightBand, parse_weight_band>;

// JSON form of the sex: "M", "F" or "unknown"; never null.
struct EvidenceSexCodec {
  static Result<void, json::Error> read_text(json::TextReader& r, EvidenceSex& out);
  static Result<void, json::Error> read_value(const json::Value& v, EvidenceSex& out);
  static void write(json::Writer& w, EvidenceSex v) { w.string(label(v)); }
  static json::Value to_value(EvidenceSex v) { return json::Value(label(v)); }
};

// The band readers over JSON text: none for null, else the band.
Result<std::optional<AgeBand>, json::Error> read_age_band(json::TextReader& r);
Result<std::optional<AgeDaysBand>, json::Error> read_age_days_band(json::TextReader& r);
Result<std::optional<WeightBand>, json::Error> read_weight_band(json::TextReader& r);

}  // namespace kavrin::evidence
