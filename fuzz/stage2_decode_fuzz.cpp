// fuzz-libraries: service
// decode_stage2_result over arbitrary bytes read strictly as the content of
// a downloaded result of base slot 0, generation 0, under the cloud-review
// versions. The expected digest is the answer's own when it names one, so
// that the checks after the digest are reached. An accepted answer must be
// the record its content reads as, and within every count cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "evidence/version_tuples.h"
#include "json/parse.h"
#include "protocol/downloaded_result.h"
#include "service/result_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size > protocol::kMaxDownloadedResultBytes) return 0;
  auto tree = json::parse_json_strict(text);
  if (!tree.ok()) return 0;

  protocol::DownloadedResult result;
  result.job_id = "job_" + std::string(26, '0');
  result.analysis_id = "anl_" + std::string(26, '0');
  result.versions = evidence::cloud_review();
  result.usable = true;
  result.cache_until = "2026-12-17T00:00:00Z";
  result.content = std::move(tree).value();
  std::string digest(64, '0');
  if (const json::Value* d = result.content.find("evidence_digest"); d != nullptr && d->is_string()) {
    digest = std::string(d->as_string());
  }

  auto decoded = service::decode_stage2_result(result, digest);
  if (decoded.ok()) {
    auto read = protocol::Stage2Result::from_value(result.content);
    if (!read.ok() || !(*read == *decoded)) std::abort();
    if (decoded->candidates.size() > service::kMaxResultCandidates ||
        decoded->drops.size() > service::kMaxResultDrops ||
        decoded->treatment.size() > service::kMaxResultTreatment ||
        decoded->exclusions.size() > service::kMaxResultExclusions || decoded->evidence_digest != digest) {
      std::abort();
    }
  } else if (decoded.error().kind != service::ServiceError::Kind::Malformed) {
    std::abort();
  }
  return 0;
}
