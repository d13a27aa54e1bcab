// Small helpers for the case-record tests: read a record and report either
// its compact text or the exact error text (with position when read from
// text), so that a table row states input and expected output only.
#pragma once

#include <string>
#include <string_view>

#include "json/codec.h"
#include "json/parse.h"

namespace kavrin::records::testing {

// The compact text of `text` read as T, or "error: <message>".
template <class T>
std::string rewrite(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r.ok()) return "error: " + r.error().to_string();
  return json::to_compact(*r);
}

template <class T>
std::string rewrite_pretty(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r.ok()) return "error: " + r.error().to_string();
  return json::to_pretty(*r);
}

// The same through a parsed value tree (errors carry no position).
template <class T>
std::string rewrite_from_value(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v.ok()) return "error: unparsable test input";
  auto r = json::from_value<T>(*v);
  if (!r.ok()) return "error: " + r.error().to_string();
  return json::to_compact(*r);
}

// The value-tree form of `text` read as T, written compact (keys sorted).
template <class T>
std::string value_form(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r.ok()) return "error: " + r.error().to_string();
  return json::write_compact(json::to_value(*r));
}

struct ErrorCase {
  const char* input;
  const char* expected;  // the whole error text, or the compact output when it reads
};

}  // namespace kavrin::records::testing
