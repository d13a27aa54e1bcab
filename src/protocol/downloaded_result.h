// The reply of GET /v1/jobs/{job_id}/result, and the copy of it that the
// journal keeps so that a job's result is downloaded once: the job's
// identity, the version block, two flags, the time until which the service
// keeps the result and the result itself (`content`, any JSON value, kept
// as a value tree). Reading checks types only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "journal/saved_request.h"
#include "json/codec.h"
#include "json/value.h"
#include "protocol/slot.h"
#include "protocol/stage2_reading.h"
#include "records/versions.h"

namespace kavrin::protocol {

// The largest reply body and the largest stored copy of a result.
inline constexpr std::size_t kMaxDownloadedResultBytes = 2'097'152;

// A member held as a value tree that, read from text, is read by the strict
// rules (a repeated member name or a non-finite number refuses it).
struct StrictValueCodec {
  static Read<void> read_text(json::TextReader& r, json::Value& out);
  static Read<void> read_value(const json::Value& v, json::Value& out) { return json::Codec<json::Value>::read_value(v, out); }
  static void write(json::Writer& w, const json::Value& v) { w.value(v); }
  static json::Value to_value(const json::Value& v) { return v; }
};

// Every member is required and none may be null, except that `content` may
// be any value, null included.
struct DownloadedResult {
  std::string job_id;
  std::string analysis_id;
  Slot slot;
  std::uint32_t generation = 0;
  records::Versions versions;
  bool usable = false;
  bool partial = false;
  std::string cache_until;
  json::Value content;

  friend bool operator==(const DownloadedResult&, const DownloadedResult&) = default;

  static constexpr std::string_view kJsonName = "DownloadedResult";
  static constexpr auto json_fields() {
    return std::tuple{json::field("job_id", &DownloadedResult::job_id),
                      json::field("analysis_id", &DownloadedResult::analysis_id),
                      json::field("slot", &DownloadedResult::slot),
                      json::field("generation", &DownloadedResult::generation),
                      json::field("versions", &DownloadedResult::versions),
                      json::field("usable", &DownloadedResult::usable),
                      json::field("partial", &DownloadedResult::partial),
                      json::field("cache_until", &DownloadedResult::cache_until),
                      json::field<StrictValueCodec>("content", &DownloadedResult::content)};
  }

  // From the parsed reply.
  static Read<DownloadedResult> from_value(const json::Value& v);
  // From a stored copy: one document, only white space after it, nesting at
  // most 127 deep, a repeated member refused at every level.
  static Read<DownloadedResult> deserialize(std::string_view bytes);
  // The stored copy: compact JSON, the nine members in declaration order,
  // `content` with its members in ascending byte order. The same result
  // always gives the same bytes.
  std::string serialize() const;

  // True when the result may be decoded for `operation`, in this order: the
  // job's identity (job_identity_matches); the request's version block,
  // member by member; `usable`; `content` an object; an RFC 3339
  // `cache_until`. `partial` is not consulted. What `content` holds is read
  // afterwards by the kind of the version block.
  [[nodiscard]] bool accept(const journal::SavedOperation& operation) const;
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::DownloadedResult>;
