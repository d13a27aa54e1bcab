// The proposal record: one proposed code change of one admission, with its
// effect on the grouping. Saved sessions hold the compact text, the headless
// run prints the pretty text; both read back through the same reader.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "records/diagnosis_rewrite.h"
#include "records/finite_float.h"

namespace kavrin::records {

// Proposal kinds, confidence words and origins the system acts on; any other
// text is read and written unchanged.
inline constexpr std::string_view kAddSdx = "add_sdx";
inline constexpr std::string_view kRemoveSdx = "remove_sdx";
inline constexpr std::string_view kRefineSdx = "refine_sdx";
inline constexpr std::string_view kRefinePdx = "refine_pdx";
inline constexpr std::string_view kChangePdx = "change_pdx";
inline constexpr std::string_view kOriginOriginalRepair = "original_repair";

// An owned, separately allocated value that may be absent; copies are deep.
// Used for the nested proposal a proposal may carry, which std::optional
// cannot hold (the type is incomplete at that point).
template <class T>
class Boxed {
 public:
  Boxed() = default;
  explicit Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  bool has_value() const { return p_ != nullptr; }
  // For the writers' "left out when empty" rule.
  bool empty() const { return p_ == nullptr; }
  void reset() { p_.reset(); }
  T& emplace(T v) {
    p_ = std::make_unique<T>(std::move(v));
    return *p_;
  }
  // Requires: has_value().
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

struct Suggestion;

// `manual_original`: null gives none, anything else a nested proposal read by
// the same reader (no depth limit of its own beyond the reader's).
struct ManualOriginalCodec {
  static Result<void, json::Error> read_text(json::TextReader& r, Boxed<Suggestion>& out);
  static Result<void, json::Error> read_value(const json::Value& v, Boxed<Suggestion>& out);
  static void write(json::Writer& w, const Boxed<Suggestion>& v);
  static json::Value to_value(const Boxed<Suggestion>& v);
};

struct Suggestion {
  std::string record_an;
  std::string kind;
  std::optional<std::string> current_code;
  std::string proposed_code;
  std::string evidence;
  std::vector<std::string> evidence_refs;
  std::string rationale;
  std::string confidence;
  std::optional<std::string> drg_before;
  std::optional<std::string> drg_after;
  double rw_before = 0.0;
  double rw_after = 0.0;
  double adjrw_before = 0.0;
  double adjrw_after = 0.0;
  double delta_rw = 0.0;
  double delta_adjrw = 0.0;
  bool valid = false;
  std::string note;
  std::string drop_reason;
  std::string audit_note;
  std::optional<std::string> analysis_review_note;
  std::optional<DiagnosisRewrite> cloud_rewrite;
  std::string origin;
  // After a manual edit: the proposal as first delivered.
  Boxed<Suggestion> manual_original;

  friend bool operator==(const Suggestion&, const Suggestion&) = default;
  // A deep copy, the nested `manual_original` included.
  Suggestion clone() const { return *this; }

  static constexpr std::string_view kJsonName = "Suggestion";
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("record_an", &Suggestion::record_an),
                      field("kind", &Suggestion::kind),
                      field("current_code", &Suggestion::current_code),
                      field("proposed_code", &Suggestion::proposed_code),
                      field("evidence", &Suggestion::evidence),
                      field("evidence_refs", &Suggestion::evidence_refs),
                      field("rationale", &Suggestion::rationale),
                      field("confidence", &Suggestion::confidence),
                      field("drg_before", &Suggestion::drg_before),
                      field("drg_after", &Suggestion::drg_after),
                      field<FiniteF64>("rw_before", &Suggestion::rw_before),
                      field<FiniteF64>("rw_after", &Suggestion::rw_after),
                      field<FiniteF64>("adjrw_before", &Suggestion::adjrw_before),
                      field<FiniteF64>("adjrw_after", &Suggestion::adjrw_after),
                      field<FiniteF64>("delta_rw", &Suggestion::delta_rw),
                      field<FiniteF64>("delta_adjrw", &Suggestion::delta_adjrw),
                      field("valid", &Suggestion::valid),
                      field("note", &Suggestion::note),
                      field("drop_reason", &Suggestion::drop_reason),
                      field("audit_note", &Suggestion::audit_note, kDefault),
                      field("analysis_review_note", &Suggestion::analysis_review_note, kDefault | json::kSkipIfNone),
                      field("cloud_rewrite", &Suggestion::cloud_rewrite, kDefault | json::kSkipIfNone),
                      field("origin", &Suggestion::origin, kDefault),
                      field<ManualOriginalCodec>("manual_original", &Suggestion::manual_original,
                                                 kDefault | json::kSkipIfEmpty)};
  }
};

// The audit note of a removal repair that regrouped cleanly, also appended to
// its finding's note: "<note> Δ AdjRW <delta with sign and four decimals>".
std::string removal_note(std::string_view note, double delta_adjrw);

}  // namespace kavrin::records

// Each record's codec is compiled once, in records/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::records::Suggestion>;
