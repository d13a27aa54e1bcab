#include "records/versions.h"

namespace kavrin::records {

Versions unsupported_saved_format_marker() {
  Versions v;
  v.api = std::string(kUnsupportedSavedFormat);
  return v;
}

bool is_unsupported_saved_format(const Versions& v) { return v.api == kUnsupportedSavedFormat; }

Result<void, json::Error> UnsupportedSavedFormat::read_text(json::TextReader& r, Member& out) {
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
