/*
 * Builds the client's version tuples, recognises those it can work with and ranks confidence
 * words. The builders and the predicates share the constants below, so changing one changes what
 * is both produced and accepted.
 */
#include "evidence/version_tuples.h"

#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "evidence/evidence.h"
#include "records/unicode_text.h"

namespace kavrin::evidence {
namespace {

constexpr std::string_view kApi = "v1";
constexpr std::string_view kCloudSafeguard = "cloud-review-v1";
constexpr std::string_view kLocalRule = "analysis-v1";
constexpr std::string_view kLocalSafeguard = "local-v1";

std::string lower_case_full(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

// Not a tuple `is_supported` accepts: its rule, client-v1, is neither analysis-v1 nor paired with
// the cloud safeguard.
records::Versions stage_one() {
  return {"v1", "stage1-v1", "config-v1", "client-v1", "local-v1", "meter-v1"};
}

records::Versions local_review() {
  return {std::string(kApi),        std::string(kEvidenceSchema),  "analysis-config-v1",
          std::string(kLocalRule), std::string(kLocalSafeguard), "meter-v1"};
}

records::Versions cloud_review() {
  // Starting from the local tuple keeps `api`, `schema`, `config` and `policy` the same in both.
  records::Versions v = local_review();
  v.rule = "analysis-cloud-v1";
  v.safeguard = std::string(kCloudSafeguard);
  return v;
}

bool is_cloud_review(const records::Versions& v) {
  return v.api == kApi && v.schema == kEvidenceSchema && v.safeguard == kCloudSafeguard &&
         records::is_version_token(v.rule) && records::is_version_token(v.config) &&
         records::is_version_token(v.policy);
}

bool is_supported(const records::Versions& v) {
  if (is_cloud_review(v)) return true;
  return v.schema == kEvidenceSchema && v.api == kApi && v.rule == kLocalRule && v.safeguard == kLocalSafeguard;
}

std::uint8_t parse_confidence_level(std::string_view text) {
  const std::string word = lower_case_full(records::trim_white_space(text));
  if (word == "low") return 1;
  if (word == "medium") return 2;
  if (word == "high") return 3;
  return 0;
}

}  // namespace kavrin::evidence
