/*
 * Reads a job's result from the parsed reply or a stored copy, writes that copy, and checks the
 * result against the operation it belongs to. Reading proves only the types, so accept must pass
 * before `content` is decoded.
 */
#include "protocol/downloaded_result.h"

#include "json/parse.h"
#include "protocol/internal/wire_reading.h"
#include "protocol/job_replies.h"
#include "protocol/reply_envelope.h"

namespace kavrin::protocol {

Read<void> StrictValueCodec::read_text(json::TextReader& r, json::Value& out) {
  out = KAVRIN_TRY(json::parse_strict_json(r));
  return {};
}

Read<DownloadedResult> DownloadedResult::from_value(const json::Value& v) {
  return internal::read_value<DownloadedResult>(v);
}

Read<DownloadedResult> DownloadedResult::deserialize(std::string_view bytes) {
  return json::from_text<DownloadedResult>(bytes);
}

std::string DownloadedResult::serialize() const { return json::to_compact(*this); }

bool DownloadedResult::accept(const journal::SavedOperation& operation) const {
  if (!job_identity_matches(operation, job_id, analysis_id, slot, generation)) return false;
  if (operation.request.versions != versions) return false;
  // A null or array `content` reads without error and is refused only here.
  return usable && content.is_object() && reply_seconds(cache_until).has_value();
}

}  // namespace kavrin::protocol
