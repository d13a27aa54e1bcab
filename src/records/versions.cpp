#include "records/versions.h"

namespace kavrin::records {

Result<Versions, json::Error> Versions::from_value(const json::Value& v) { return json::from_value<Versions>(v); }

bool is_version_token(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char ch : text) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == '-' || ch == '.' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

bool Versions::is_well_formed() const {
  return is_version_token(api) && is_version_token(schema) && is_version_token(config) &&
         is_version_token(rule) && is_version_token(safeguard) && is_version_token(policy);
}

Versions unsupported_saved_format_marker() {
  Versions v;
  v.api = std::string(kUnsupportedSavedFormat);
  return v;
}

bool is_unsupported_saved_format(const Versions& v) { return v.api == kUnsupportedSavedFormat; }

Result<void, json::Error> UnsupportedSavedFormat::read_text(json::TextReader& r, Member& out) {
  // Nearly every stored block is a plain one (or null): it is read as such,
  // without a value tree per result, by a reader of its own over the rest of
  // the text (whose errors, never shown, cost no scan of the text before it).
  // Whatever that refuses is read again from the same place as a value and
  // judged as one; a block the plain reading accepts reads the same either
  // way. A block nested as deep as the reader allows goes the value way
  // only, where its error is the reader's.
  if (r.enter().ok()) {
    r.leave();
    json::TextReader probe(r.text().substr(r.index()));
    Member direct;
    if (json::Codec<Member>::read_text(probe, direct).ok()) {
      r.skip(probe.index());
      out = std::move(direct);
      return {};
    }
  }
  json::Value raw = KAVRIN_TRY(json::parse_value_at(r));
  return read_value(raw, out);
}

Result<void, json::Error> UnsupportedSavedFormat::read_value(const json::Value& v, Member& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto block = Versions::from_value(v);
  out = block.ok() ? std::move(block).value() : unsupported_saved_format_marker();
  return {};
}

}  // namespace kavrin::records
