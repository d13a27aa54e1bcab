// The status vocabularies of the analysis service and of the request
// journal's close requests. Each enumeration is read from a JSON string
// holding one of its spellings, or from an object whose single member is
// named by one with a null value; spellings match whole and byte for byte,
// and any other text refuses the record that carries it. The enumerators are
// the spellings themselves, in index order.
//
// `JobFailureCode` and `ServiceErrorCode` (service_error_code.h) instead read
// every unknown text as `Unrecognized`; their members name
// CatchAllCodec<E> (below) as their field codec.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "json/codec.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

// The states after closing (completed, cancelled, expired) mean a run ended.
enum class RunState { active, suspended, closing, completed, cancelled, expired };
inline constexpr std::array<std::string_view, 6> kRunStateNames = {"active",    "suspended", "closing",
                                                                   "completed", "cancelled", "expired"};
constexpr std::span<const std::string_view> json_variant_names(RunState) { return kRunStateNames; }

// The credit state of one analysis.
enum class CreditState { reserved, debited, released };
inline constexpr std::array<std::string_view, 3> kCreditStateNames = {"reserved", "debited", "released"};
constexpr std::span<const std::string_view> json_variant_names(CreditState) { return kCreditStateNames; }

enum class BillingMode { billable, measurement };
inline constexpr std::array<std::string_view, 2> kBillingModeNames = {"billable", "measurement"};
constexpr std::span<const std::string_view> json_variant_names(BillingMode) { return kBillingModeNames; }

enum class JobState { queued, running, succeeded, failed, abandoned };
inline constexpr std::array<std::string_view, 5> kJobStateNames = {"queued", "running", "succeeded", "failed",
                                                                   "abandoned"};
constexpr std::span<const std::string_view> json_variant_names(JobState) { return kJobStateNames; }

enum class ResultState { pending, available, result_unavailable, refused, failed };
inline constexpr std::array<std::string_view, 5> kResultStateNames = {"pending", "available", "result_unavailable",
                                                                      "refused", "failed"};
constexpr std::span<const std::string_view> json_variant_names(ResultState) { return kResultStateNames; }

// The sequence of passes a slot belongs to; its position also fixes how many
// slots of the kind an analysis has (slot_index_limit).
enum class SlotKind { base, correction, auxiliary };
inline constexpr std::array<std::string_view, 3> kSlotKindNames = {"base", "correction", "auxiliary"};
constexpr std::span<const std::string_view> json_variant_names(SlotKind) { return kSlotKindNames; }

// Five states; "none" is a refund state only.
enum class SlotState { queued, running, succeeded, failed, recovery_required };
inline constexpr std::array<std::string_view, 5> kSlotStateNames = {"queued", "running", "succeeded", "failed",
                                                                    "recovery_required"};
constexpr std::span<const std::string_view> json_variant_names(SlotState) { return kSlotStateNames; }

enum class RefundState { none, refund_pending, refunded };
inline constexpr std::array<std::string_view, 3> kRefundStateNames = {"none", "refund_pending", "refunded"};
constexpr std::span<const std::string_view> json_variant_names(RefundState) { return kRefundStateNames; }

// The mode of a close request.
enum class CloseMode { complete, cancel };
inline constexpr std::array<std::string_view, 2> kCloseModeNames = {"complete", "cancel"};
constexpr std::span<const std::string_view> json_variant_names(CloseMode) { return kCloseModeNames; }

// Why a job failed. Any other text is `Unrecognized`, never an error.
enum class JobFailureCode { pass_failed, recovery_required, result_discarded, upstream_unknown, Unrecognized };
inline constexpr std::array<std::string_view, 4> kJobFailureCodeNames = {"pass_failed", "recovery_required",
                                                                         "result_discarded", "upstream_unknown"};
constexpr std::span<const std::string_view> catch_all_names(JobFailureCode) { return kJobFailureCodeNames; }

// How many slots of a kind an analysis has: 5 base, 3 correction and 1
// auxiliary slot; a slot's index is below this.
constexpr std::uint32_t slot_index_limit(SlotKind kind) { return 5 - 2 * static_cast<std::uint32_t>(kind); }

constexpr std::string_view spelling(SlotKind k) { return kSlotKindNames[static_cast<std::size_t>(k)]; }

// An enumeration whose unknown texts read as its last enumerator,
// `Unrecognized` (which has no spelling of its own).
template <class E>
concept CatchAllEnum = std::is_enum_v<E> && requires(E e) {
  { catch_all_names(e) } -> std::convertible_to<std::span<const std::string_view>>;
  E::Unrecognized;
};

namespace internal {
// The variant index of a catch-all enumeration read from a value tree or
// from JSON text: the shape rule and the unit check of every enumeration,
// with `names.size()` (the catch-all) for an unknown text.
Read<std::size_t> read_catch_all_value(const json::Value& v, std::span<const std::string_view> names);
Read<std::size_t> read_catch_all_text(json::TextReader& r, std::span<const std::string_view> names);
}  // namespace internal

// The field codec of a catch-all enumeration. `Unrecognized` is written as
// "unrecognized", which no vocabulary spells, so it reads back as itself.
template <CatchAllEnum E>
struct CatchAllCodec {
  static constexpr std::string_view kUnrecognizedText = "unrecognized";
  static std::span<const std::string_view> names() { return catch_all_names(E{}); }
  static Read<void> read_value(const json::Value& v, E& out) {
    out = static_cast<E>(KAVRIN_TRY(internal::read_catch_all_value(v, names())));
    return {};
  }
  static Read<void> read_text(json::TextReader& r, E& out) {
    out = static_cast<E>(KAVRIN_TRY(internal::read_catch_all_text(r, names())));
    return {};
  }
  static std::string_view text(E v) {
    auto i = static_cast<std::size_t>(v);
    return i < names().size() ? names()[i] : kUnrecognizedText;
  }
  static void write(json::Writer& w, E v) { w.string(text(v)); }
  static json::Value to_value(E v) { return json::Value(text(v)); }
};

// Reads any enumeration of the service protocol from a member's value: the
// catch-all rule for JobFailureCode and ServiceErrorCode, the refusing rule
// for the others.
template <class E>
Read<E> enum_from_value(const json::Value& v) {
  E out{};
  if constexpr (CatchAllEnum<E>) {
    KAVRIN_TRY(CatchAllCodec<E>::read_value(v, out));
  } else {
    KAVRIN_TRY(json::Codec<E>::read_value(v, out));
  }
  return out;
}

// The same from JSON text at the reader's position (the journal's close
// mode and slot kind); the reader stands after the value.
template <class E>
Read<E> enum_deserialize(json::TextReader& r) {
  E out{};
  if constexpr (CatchAllEnum<E>) {
    KAVRIN_TRY(CatchAllCodec<E>::read_text(r, out));
  } else {
    KAVRIN_TRY(json::Codec<E>::read_text(r, out));
  }
  return out;
}

}  // namespace kavrin::protocol
