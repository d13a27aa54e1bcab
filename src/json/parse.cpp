#include "json/parse.h"

#include <cmath>

namespace kavrin::json {

namespace {

template <bool kStrict>
Result<Value, Error> read_value(TextReader& r) {
  int c = r.parse_whitespace();
  switch (c) {
    case -1: return Err{r.peek_error(SyntaxCode::kEofWhileParsingValue)};
    case 'n': r.eat(); KAVRIN_TRY(r.parse_ident("ull")); return Value();
    case 't': r.eat(); KAVRIN_TRY(r.parse_ident("rue")); return Value(true);
    case 'f': r.eat(); KAVRIN_TRY(r.parse_ident("alse")); return Value(false);
    case '"': {
      r.eat();
      std::string s;
      KAVRIN_TRY(r.parse_string(s));
      return Value(std::move(s));
    }
    case '[': {
      KAVRIN_TRY(r.enter());
      r.eat();
      Value::Array items;
      bool first = true;
      for (;;) {
        auto more = r.has_next_element(first);
        if (!more.ok()) {
          r.leave();
          return Err{std::move(more).error()};
        }
        if (!*more) break;
        auto item = read_value<kStrict>(r);
        if (!item.ok()) {
          r.leave();
          return Err{std::move(item).error()};
        }
        items.push_back(std::move(item).value());
      }
      r.leave();
      KAVRIN_TRY(r.end_seq());
      return Value(std::move(items));
    }
    case '{': {
      KAVRIN_TRY(r.enter());
      r.eat();
      Value::Object members;
      bool first = true;
      std::string key;
      for (;;) {
        auto more = r.has_next_key(first);
        if (!more.ok()) {
          r.leave();
          return Err{std::move(more).error()};
        }
        if (!*more) break;
        r.eat();  // the key's opening quotation mark
        auto k = r.parse_string(key);
        if (!k.ok()) {
          r.leave();
          return Err{std::move(k).error()};
        }
        auto colon = r.parse_object_colon();
        if (!colon.ok()) {
          r.leave();
          return Err{std::move(colon).error()};
        }
        auto item = read_value<kStrict>(r);
        if (!item.ok()) {
          r.leave();
          return Err{std::move(item).error()};
        }
        if constexpr (kStrict) {
          auto [it, inserted] = members.try_emplace(key, std::move(item).value());
          if (!inserted) {
            r.leave();
            return Err{r.fix_position(custom_error("duplicate object key"))};
          }
        } else {
          members.insert_or_assign(key, std::move(item).value());
        }
      }
      r.leave();
      KAVRIN_TRY(r.end_map());
      return Value(std::move(members));
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        bool positive = c != '-';
        if (!positive) r.eat();
        Number n = KAVRIN_TRY(r.parse_number(positive));
        if constexpr (kStrict) {
          if (n.is_f64() && !std::isfinite(n.f64())) {
            return Err{r.fix_position(custom_error("non-finite number"))};
          }
        }
        return Value(n);
      }
      return Err{r.peek_error(SyntaxCode::kExpectedSomeValue)};
  }
}

}  // namespace

Result<Value, Error> parse_value_at(TextReader& reader) { return read_value<false>(reader); }

Result<Value, Error> parse_value(std::string_view text) {
  TextReader r(text);
  Value v = KAVRIN_TRY(read_value<false>(r));
  KAVRIN_TRY(r.end());
  return v;
}

Result<Value, Error> parse_strict_json(TextReader& reader) { return read_value<true>(reader); }

Result<Value, Error> parse_json_strict(std::string_view bytes) {
  TextReader r(bytes);
  Value v = KAVRIN_TRY(read_value<true>(r));
  KAVRIN_TRY(r.end());
  return v;
}

}  // namespace kavrin::json
