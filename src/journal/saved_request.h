// A journaled service request exactly as it goes on the wire, and the saved
// operation ("<operation key>.request") that holds it with what its reply
// settled: the job identifier, the downloaded result and the recovery links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "journal/operation_kind.h"
#include "journal/value_forms.h"
#include "json/codec.h"
#include "platform/result.h"
#include "records/versions.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

using storage::JournalError;

inline constexpr std::size_t kMaxRequestBody = 262'144;

namespace internal {
// The compact JSON of the largest valid bodies, member by member: 10,000
// client references, every member of the version block at its longest (64
// bytes, none needing an escape), the largest generation and a restart.
inline constexpr std::size_t kIdText = 2 + 30;  // "ref_..." or "idk_..." with its quotes
inline constexpr std::size_t kVersionMember = 64 + 2;
inline constexpr std::size_t kMaxRefs = 10'000;
inline constexpr std::size_t kRefList = 1 + kMaxRefs * kIdText + (kMaxRefs - 1) + 1;  // [..,..]
inline constexpr std::size_t kLargestGeneration = std::string_view(R"(,"recovery_generation":4294967295)").size();
inline constexpr std::size_t kLargestReservationBody =
    std::string_view(R"({"creation_key":)").size() + kIdText + std::string_view(R"(,"client_refs":)").size() +
    kRefList + std::string_view(R"(,"versions":{"api":)").size() + kVersionMember +
    std::string_view(R"(,"schema":)").size() + kVersionMember + std::string_view(R"(,"config":)").size() +
    kVersionMember + std::string_view(R"(,"rule":)").size() + kVersionMember +
    std::string_view(R"(,"safeguard":)").size() + kVersionMember + std::string_view(R"(,"policy":)").size() +
    kVersionMember + 1 + kLargestGeneration + std::string_view(R"(,"restart_from":)").size() + kIdText + 1;
// A resume of every admission of a run: {"operation_key":…,"client_refs":
// […],"recovery_generation":…}.
inline constexpr std::size_t kLargestResumeBody = std::string_view(R"({"operation_key":)").size() + kIdText +
                                                  std::string_view(R"(,"client_refs":)").size() + kRefList +
                                                  kLargestGeneration + 1;
}  // namespace internal

// A reservation and a resume list admissions of their run (up to 10,000 of
// 33 bytes each), so their bodies may be as large as the largest valid one
// of their kind; every other request (a pass, a recovery, a renewal, a
// close) has a body that does not grow with the run and keeps
// kMaxRequestBody.
inline constexpr std::size_t kMaxReservationBody = internal::kLargestReservationBody;
inline constexpr std::size_t kMaxResumeBody = internal::kLargestResumeBody;
static_assert(kMaxReservationBody > kMaxRequestBody && kMaxResumeBody > kMaxRequestBody);
// The body cap of a saved request of `kind`.
constexpr std::size_t max_request_body(OperationKind kind) {
  switch (kind) {
    case OperationKind::Reservation: return kMaxReservationBody;
    case OperationKind::Resume: return kMaxResumeBody;
    default: return kMaxRequestBody;
  }
}
inline constexpr std::size_t kMaxStoredResult = 2'097'152;

struct SavedRequest {
  std::string operation_key;  // idk_; also the name of its file
  OperationKind kind = OperationKind::Reservation;
  std::string path;  // the request path on the service
  std::string body;  // the exact body bytes sent
  std::optional<records::Versions> versions;
  std::optional<std::string> analysis_id;  // anl_, for a pass or recovery
  std::optional<std::string> slot_kind;    // kept as the text written
  std::optional<std::uint32_t> slot_index;
  std::optional<std::uint32_t> recovery_generation;  // the one the body carries

  // Every member compared: texts and body byte for byte, the version blocks
  // member by member, optionals equal when both absent or both equal. This
  // is the equality by which a repeated save is accepted.
  friend bool operator==(const SavedRequest&, const SavedRequest&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "SavedRequest";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("operation_key", &SavedRequest::operation_key),
                      field("kind", &SavedRequest::kind),
                      field("path", &SavedRequest::path),
                      field<ByteArrayCodec>("body", &SavedRequest::body),
                      field("versions", &SavedRequest::versions),
                      field("analysis_id", &SavedRequest::analysis_id),
                      field("slot_kind", &SavedRequest::slot_kind),
                      field("slot_index", &SavedRequest::slot_index),
                      field("recovery_generation", &SavedRequest::recovery_generation)};
  }
};

struct SavedOperation {
  std::uint32_t format = 4;
  SavedRequest request;
  std::optional<std::string> job_id;  // job_, once the service accepted the job
  std::optional<std::string> result;  // the downloaded job result
  std::optional<std::string> recovery_of;    // on a recovery: the key it repeats
  std::optional<std::string> next_recovery;  // the recovery that repeats this one

  friend bool operator==(const SavedOperation&, const SavedOperation&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "SavedOperation";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("format", &SavedOperation::format),
                      field("request", &SavedOperation::request),
                      field("job_id", &SavedOperation::job_id),
                      field<OptionalByteArrayCodec>("result", &SavedOperation::result),
                      field("recovery_of", &SavedOperation::recovery_of),
                      field("next_recovery", &SavedOperation::next_recovery)};
  }
};

// The form rules of a saved request (key, body size (max_request_body of
// its kind), path and its match
// with the kind and analysis); versions, slot fields, generation and the
// body's content are not looked at. Any failure: Invalid.
Result<void, JournalError> validate_saved_request(const SavedRequest& request);

// The "recovery_generation" member of a body: absent when the body is not
// an object or has none; a value that is not an unsigned 32-bit integer
// (null, negative, fraction, text, too large) RecoveryMismatch; a body that
// is not strict JSON Damaged.
Result<std::optional<std::uint32_t>, JournalError> recovery_generation_of(std::string_view body);

// True when both address the same thing: equal analysis_id, slot_kind,
// slot_index and versions. Key, kind, path, body and generation are not
// compared.
bool same_request_target(const SavedRequest& a, const SavedRequest& b);

}  // namespace kavrin::journal

// Each record's codec is compiled once, in journal/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::journal::SavedRequest>;
extern template struct kavrin::json::Codec<kavrin::journal::SavedOperation>;
