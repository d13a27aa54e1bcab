/*
 * Turns a JSON string, or an object whose one member has a null value, into an index into a list
 * of spellings. One reader walks a parsed tree and the other consumes text, but both end in the
 * same search, so a name gets the same index from either. A wrong shape is an error, while an
 * unknown name is a successful read.
 */
#include "protocol/service_enums.h"

#include <string>

namespace kavrin::protocol::internal {

namespace {

// A miss returns the size: with the four job failure names, "pass_failed" gives 0 and "other"
// gives 4, which casts to `Unrecognized` only because that enumerator directly follows the last
// spelling.
std::size_t find_spelling(std::string_view text, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return names.size();
}

}  // namespace

Read<std::size_t> read_catch_all_value(const json::Value& v, std::span<const std::string_view> names) {
  if (v.is_string()) return find_spelling(v.as_string(), names);
  if (!v.is_object()) return Err{json::invalid_type(json::describe_value(v), "string or map")};
  const auto& members = v.as_object();
  if (members.size() != 1) return Err{json::invalid_value("map", "map with a single key")};
  const auto& [name, inner] = *members.begin();
  // The unit check holds for the catch-all too.
  if (!inner.is_null()) return Err{json::invalid_type(json::describe_value(inner), "unit")};
  return find_spelling(name, names);
}

Read<std::size_t> read_catch_all_text(json::TextReader& r, std::span<const std::string_view> names) {
  int c = r.parse_whitespace();
  if (c == -1) return Err{r.peek_error(json::SyntaxCode::kEofWhileParsingValue)};
  std::string name;
  if (c == '"') {
    r.eat();
    KAVRIN_TRY(r.parse_string(name));
    return find_spelling(name, names);
  }
  if (c != '{') return Err{r.peek_error(json::SyntaxCode::kExpectedSomeValue)};
  KAVRIN_TRY(r.enter());
  r.eat();
  auto body = [&]() -> Read<void> {
    int k = r.parse_whitespace();
    if (k == -1) return Err{r.peek_error(json::SyntaxCode::kEofWhileParsingValue)};
    if (k != '"') return Err{r.peek_invalid_type("variant identifier")};
    r.eat();
    KAVRIN_TRY(r.parse_string(name));
    KAVRIN_TRY(r.parse_object_colon());
    int v = r.parse_whitespace();
    if (v == -1) return Err{r.peek_error(json::SyntaxCode::kEofWhileParsingValue)};
    if (v != 'n') return Err{r.peek_invalid_type("unit")};
    r.eat();
    return r.parse_ident("ull");
  }();
  // Runs even when the body failed, since the lambda's early returns end only the lambda; this
  // keeps the enter above paired.
  r.leave();
  KAVRIN_TRY(std::move(body));
  int e = r.parse_whitespace();
  // Only a closing brace is accepted, so a comma before a second member is refused.
  if (e == '}') {
    r.eat();
    return find_spelling(name, names);
  }
  if (e == -1) return Err{r.error(json::SyntaxCode::kEofWhileParsingObject)};
  return Err{r.error(json::SyntaxCode::kExpectedSomeValue)};
}

}  // namespace kavrin::protocol::internal
