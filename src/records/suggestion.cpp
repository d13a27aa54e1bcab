/*
 * Reads and writes the nested proposal by borrowing the codecs of Suggestion and its optional, and
 * formats the note of a removal repair. Both readers decode into a local optional and then move
 * the result into the box.
 */
#include "records/suggestion.h"

#include <fmt/format.h>

namespace kavrin::records {

Result<void, json::Error> ManualOriginalCodec::read_text(json::TextReader& r, Boxed<Suggestion>& out) {
  std::optional<Suggestion> inner;
  KAVRIN_TRY(json::Codec<std::optional<Suggestion>>::read_text(r, inner));
  if (inner) {
    // `out` changes only after a successful read, so a failed one leaves its old content.
    out.emplace(std::move(*inner));
  } else {
    out.reset();
  }
  return {};
}

Result<void, json::Error> ManualOriginalCodec::read_value(const json::Value& v, Boxed<Suggestion>& out) {
  std::optional<Suggestion> inner;
  KAVRIN_TRY(json::Codec<std::optional<Suggestion>>::read_value(v, inner));
  if (inner) {
    out.emplace(std::move(*inner));
  } else {
    out.reset();
  }
  return {};
}

void ManualOriginalCodec::write(json::Writer& w, const Boxed<Suggestion>& v) {
  if (v.has_value()) {
    json::Codec<Suggestion>::write(w, *v);
  } else {
    w.null();
  }
}

json::Value ManualOriginalCodec::to_value(const Boxed<Suggestion>& v) {
  return v.has_value() ? json::Codec<Suggestion>::to_value(*v) : json::Value();
}

std::string removal_note(std::string_view note, double delta_adjrw) {
  // The sign is printed for gains too: note "ok" with 0.25 gives "ok Δ AdjRW +0.2500", and zero
  // gives "+0.0000".
  return fmt::format("{} Δ AdjRW {:+.4f}", note, delta_adjrw);
}

}  // namespace kavrin::records
