#include "json/parse.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "json/internal/decimal.h"
#include "json/internal/scan.h"
#include "json/internal/tree_arena.h"

namespace kavrin::json {

// The reader's working types live in a named namespace: TreeBuilder, a
// friend of Value and so not file-local, holds them as members.
namespace parse_detail {

using detail::Rep;

// A member while its object is read: the key as an offset into the tree's
// texts.
struct RawMember {
  std::uint32_t key_offset;
  std::uint32_t key_size;
  Rep rep;
};
static_assert(sizeof(RawMember) == sizeof(Object::Member));

// A stack of plain records in one block sized for the most records the text
// can hold, so that it never moves, and the block of the largest array can be
// handed to the arena instead of copied.
template <class T>
class PodStack {
 public:
  explicit PodStack(std::size_t max_records) : capacity_(max_records) {}
  PodStack(const PodStack&) = delete;
  PodStack& operator=(const PodStack&) = delete;
  ~PodStack() { detail::give_back_block(data_, capacity_ * sizeof(T)); }

  std::size_t size() const { return size_; }
  T* at(std::size_t i) { return data_ + i; }
  // A new record on top, left for the caller to fill in place: a value is
  // read straight into its slot, never assembled elsewhere and copied.
  T* grow() {
    if (data_ == nullptr) {
      data_ = static_cast<T*>(detail::take_block(capacity_ * sizeof(T)));
      if (data_ == nullptr) throw std::bad_alloc();
    }
    if (size_ == capacity_) std::abort();  // the text cannot hold more values
    return data_ + size_++;
  }
  void truncate(std::size_t n) { size_ = n; }
  // Hands the whole block to `arena`; the stack starts again empty.
  T* release_to(detail::TreeArena& arena) {
    T* out = data_;
    arena.adopt(out, capacity_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
    return out;
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_;
};

}  // namespace parse_detail

namespace {

using detail::Rep;
using detail::Store;
using parse_detail::PodStack;
using parse_detail::RawMember;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How far the value at `i` reaches, by a scan that only follows strings and
// brackets: every byte the parser can read as part of that value lies before
// the returned index (the whole rest when the text ends first).
std::size_t value_extent(std::string_view t, std::size_t i) {
  const std::size_t n = t.size();
  while (i < n && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
  if (i >= n) return n;
  std::size_t depth = 0;
  for (; i < n; ++i) {
    char c = t[i];
    if (c == '"') {
      for (++i; i < n && t[i] != '"'; ++i) {
        if (t[i] == '\\') ++i;
      }
      if (i >= n) return n;
      if (depth == 0) return i + 1;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth <= 1) return i + 1;
      --depth;
    } else if (depth == 0) {
      // A scalar: it holds no text the tree refers to.
      return i;
    }
  }
  return n;
}

constexpr std::size_t kNodeBytes = sizeof(Value);
constexpr std::size_t kKeyBytes = sizeof(Object::Member) - sizeof(Value);
// Arrays at least this long that sit at the bottom of the element stack
// keep the stack's block instead of a copy of it.
constexpr std::size_t kAdoptElements = 4096;
// Objects up to this many members are put in key order by insertion.
constexpr std::size_t kInsertionSortMembers = 24;

}  // namespace

// Reads one value into the arena of a tree. Strings and keys are views into
// `texts`, where their decoded bytes are written one after the other.
class TreeBuilder {
 public:
  // The value's text runs from the cursor to `end`. Complete values are at
  // least two bytes apart and members five, and a value takes its slot when
  // it starts, so the stacks hold at most those plus one slot for each level
  // of nesting and the value being read; `texts` needs the text's length and
  // eight spare bytes.
  TreeBuilder(TextReader& r, detail::TreeArena& arena, char* texts, std::size_t end, std::size_t budget)
      : r_(r), arena_(arena), texts_(texts), budget_(budget),
        items_((end - r.index()) / 2 + kNestingBudget + 2), members_((end - r.index()) / 4 + kNestingBudget + 2) {}

  // A node is charged once its value is complete: values still open are
  // not, so that a text within the cap, whole or cut short, never reaches
  // the budget and fails (or reads) exactly as it would without one.
  template <bool kStrict>
  bool read(Rep& out) {
    return read_node<kStrict>(out) && charge(kNodeBytes);
  }

  Error take_error() { return std::move(error_); }

  // The finished value: scalars and texts stand alone, containers keep the
  // arena alive through the root.
  static Value finish(std::unique_ptr<detail::TreeRoot> root, const Rep& rep) {
    if (rep.store == Store::kInline) return Value(Value::RawTag{}, rep);
    if (static_cast<Value::Kind>(rep.kind) == Value::Kind::kString) return Value(std::string_view(rep.str, rep.size));
    root->inner.rep_ = rep;
    Rep outer = Value::null_rep();
    outer.kind = rep.kind;
    outer.store = Store::kRoot;
    outer.ptr = root.release();
    return Value(Value::RawTag{}, outer);
  }

 private:
  template <bool kStrict>
  bool read_node(Rep& out) {
    int c = r_.parse_whitespace();
    switch (c) {
      case -1: return fail(r_.peek_error(SyntaxCode::kEofWhileParsingValue));
      case 'n':
        r_.eat();
        if (!literal("ull")) return false;
        out = Value::null_rep();
        return true;
      case 't':
      case 'f': {
        r_.eat();
        if (!literal(c == 't' ? "rue" : "alse")) return false;
        out = Value::null_rep();
        out.kind = static_cast<std::uint8_t>(Value::Kind::kBool);
        out.b = c == 't';
        return true;
      }
      case '"': r_.eat(); return read_string(out);
      case '[': return read_array<kStrict>(out);
      case '{': return read_object<kStrict>(out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return read_number<kStrict>(c, out);
        return fail(r_.peek_error(SyntaxCode::kExpectedSomeValue));
    }
  }

  bool fail(Error e) {
    error_ = std::move(e);
    return false;
  }
  template <class R>
  bool ok(R&& res) {
    if (res.ok()) return true;
    error_ = std::move(res).error();
    return false;
  }
  bool charge(std::size_t bytes) {
    used_ += bytes;
    if (used_ > budget_) return fail(r_.error(SyntaxCode::kTreeTooLarge));
    return true;
  }

  bool literal(std::string_view rest) {
    std::string_view t = r_.text();
    if (t.size() - r_.index() >= rest.size() && t.compare(r_.index(), rest.size(), rest) == 0) {
      r_.skip(rest.size());
      return true;
    }
    return ok(r_.parse_ident(rest));
  }

  // Reads the string at the cursor (its opening quotation mark eaten) into
  // the texts; `at` is where it starts there and `size` its decoded size.
  // The texts never fill up: each string takes at most the bytes of its
  // text, and words written past its end are rewritten by the next string.
  bool take_string(std::size_t& at, std::size_t& size) {
    char* dst = texts_ + texts_used_;
    // Most strings are ASCII without escapes and end a word or two later:
    // found and copied here a word at a time, without a call.
    const std::string_view t = r_.text();
    const char* p = t.data();
    const std::size_t n = t.size();
    const std::size_t from = r_.index();
    std::size_t i = from;
    std::uint64_t seen = 0;
    for (;;) {
      if (n - i < 8) {
        size = r_.take_plain_string();
        if (size != TextReader::kNotPlain) {
          std::memcpy(dst, p + from, size);
          break;
        }
        auto decoded = r_.parse_string_to(dst);
        if (!ok(decoded)) return false;
        size = *decoded;
        break;
      }
      const std::uint64_t w = detail::load_word(p + i);
      std::memcpy(dst + (i - from), p + i, 8);
      const std::uint64_t stops = detail::string_stops(w);
      if (stops == 0) {
        seen |= w;
        i += 8;
        continue;
      }
      const unsigned k = detail::first_flagged(stops);
      seen |= w & ((std::uint64_t{1} << (8 * k)) - 1);
      i += k;
      if (p[i] == '"' && (seen & detail::kHighBits) == 0) {
        size = i - from;
        r_.skip(size + 1);
        break;
      }
      // Escapes, other characters or a fault: the reader's full path.
      auto decoded = r_.parse_string_to(dst);
      if (!ok(decoded)) return false;
      size = *decoded;
      break;
    }
    at = texts_used_;
    texts_used_ += size;
    return true;
  }

  bool read_string(Rep& out) {
    std::size_t at;
    std::size_t size;
    if (!take_string(at, size)) return false;
    out = Value::null_rep();
    out.kind = static_cast<std::uint8_t>(Value::Kind::kString);
    out.str = texts_ + at;
    out.size = static_cast<std::uint32_t>(size);
    out.store = Store::kView;
    return true;
  }

  template <bool kStrict>
  bool read_number(int c, Rep& out) {
    std::string_view t = r_.text();
    const std::size_t n = t.size();
    const std::size_t i = r_.index();
    const bool negative = c == '-';
    std::size_t j = i + (negative ? 1 : 0);
    // The common case: a plain integer of at most 19 digits.
    if (j < n && is_digit(t[j])) {
      std::uint64_t v = static_cast<std::uint64_t>(t[j] - '0');
      std::size_t k = j + 1;
      if (t[j] != '0') {
        while (k < n && is_digit(t[k]) && k - j < 19) v = v * 10 + static_cast<std::uint64_t>(t[k++] - '0');
      }
      bool plain = k == n || (!is_digit(t[k]) && t[k] != '.' && t[k] != 'e' && t[k] != 'E');
      if (plain && (!negative || (v != 0 && v <= static_cast<std::uint64_t>(INT64_MAX)))) {
        r_.skip(k - i);
        out = Value::null_rep();
        out.kind = static_cast<std::uint8_t>(Value::Kind::kNumber);
        if (negative) {
          out.form = static_cast<std::uint8_t>(Number::Form::kSigned);
          out.i = -static_cast<std::int64_t>(v);
        } else {
          out.form = static_cast<std::uint8_t>(Number::Form::kUnsigned);
          out.u = v;
        }
        return true;
      }
      // The common float: a point and at most 19 digits in all, without an
      // exponent, converted exactly as the reader converts it.
      if (k < n && t[k] == '.') {
        std::size_t m = k + 1;
        while (m < n && is_digit(t[m]) && m - j < 20) v = v * 10 + static_cast<std::uint64_t>(t[m++] - '0');
        double x;
        if (m > k + 1 && (m == n || (!is_digit(t[m]) && t[m] != 'e' && t[m] != 'E')) &&
            detail::exact_decimal(v, -static_cast<std::int64_t>(m - k - 1), x)) {
          r_.skip(m - i);
          out = Value::null_rep();
          out.kind = static_cast<std::uint8_t>(Value::Kind::kNumber);
          out.form = static_cast<std::uint8_t>(Number::Form::kFloat);
          out.f = negative ? -x : x;
          return true;
        }
      }
    }
    if (negative) r_.eat();
    auto num = r_.parse_number(!negative);
    if (!ok(num)) return false;
    if constexpr (kStrict) {
      if (num->is_f64() && !std::isfinite(num->f64())) {
        return fail(r_.fix_position(custom_error("non-finite number")));
      }
    }
    Value v(*num);
    out = v.rep_;
    return true;
  }

  template <bool kStrict>
  bool read_array(Rep& out) {
    if (!ok(r_.enter())) return false;
    r_.eat();
    const std::size_t mark = items_.size();
    bool first = true;
    for (;;) {
      int c = r_.parse_whitespace();
      if (c == ']') break;
      if (first && c != -1) {
        first = false;
      } else if (!first && c == ',' && next_after_comma_is_not(']')) {
        // the comma and the whitespace after it are consumed
      } else {
        auto more = r_.has_next_element(first);
        if (!more.ok()) {
          r_.leave();
          return fail(std::move(more).error());
        }
        if (!*more) break;
      }
      // The slot stays put while the item is read: the stack never moves,
      // and only an array at its bottom hands the block over.
      if (!read<kStrict>(*items_.grow())) {
        r_.leave();
        return false;
      }
    }
    r_.leave();
    if (!ok(r_.end_seq())) return false;
    const std::size_t count = items_.size() - mark;
    out = Value::null_rep();
    out.kind = static_cast<std::uint8_t>(Value::Kind::kArray);
    if (count == 0) return true;
    void* block;
    if (mark == 0 && count >= kAdoptElements) {
      block = items_.release_to(arena_);
    } else {
      block = arena_.allocate(count * sizeof(Rep));
      std::memcpy(block, items_.at(mark), count * sizeof(Rep));
      items_.truncate(mark);
    }
    out.ptr = block;
    out.size = static_cast<std::uint32_t>(count);
    out.store = Store::kBorrowed;
    return true;
  }

  // With the cursor on a comma: when the next byte after it and any
  // whitespace is `want` (or is not `unwanted`, and not the end), moves the
  // cursor to that byte and says so; otherwise leaves the cursor alone so
  // that the reader's own step reports the error where it always does.
  bool next_after_comma_is(char want) {
    std::size_t j = next_after_comma();
    if (j >= r_.text().size() || r_.text()[j] != want) return false;
    r_.skip(j - r_.index());
    return true;
  }
  bool next_after_comma_is_not(char unwanted) {
    std::size_t j = next_after_comma();
    if (j >= r_.text().size() || r_.text()[j] == unwanted) return false;
    r_.skip(j - r_.index());
    return true;
  }
  std::size_t next_after_comma() const {
    std::string_view t = r_.text();
    return detail::skip_whitespace(t.data(), r_.index() + 1, t.size());
  }

  std::string_view key_of(const RawMember& m) const { return {texts_ + m.key_offset, m.key_size}; }

  // Keys are short: most pairs differ in their first eight bytes, read as
  // one big-endian number zeroed past the key's end (the texts have eight
  // spare bytes, so the read stays inside them).
  std::uint64_t key_prefix(const RawMember& m) const {
    std::uint64_t w = __builtin_bswap64(detail::load_word(texts_ + m.key_offset));
    if (m.key_size < 8) w &= ~(~std::uint64_t{0} >> (8 * m.key_size));
    return w;
  }
  bool key_less(const RawMember& a, const RawMember& b) const {
    const std::uint64_t pa = key_prefix(a);
    const std::uint64_t pb = key_prefix(b);
    if (pa != pb) return pa < pb;
    return key_of(a) < key_of(b);
  }
  bool key_equal(const RawMember& a, const RawMember& b) const {
    return a.key_size == b.key_size && key_prefix(a) == key_prefix(b) && key_of(a) == key_of(b);
  }

  template <bool kStrict>
  bool read_object(Rep& out) {
    if (!ok(r_.enter())) return false;
    r_.eat();
    const std::size_t mark = members_.size();
    bool first = true;
    bool sorted = true;  // keys strictly ascending so far: no repeat possible
    std::uint64_t last_prefix = 0;
    std::unique_ptr<std::unordered_set<std::string_view>> seen;
    for (;;) {
      int c = r_.parse_whitespace();
      if (c == '}') break;
      if (first && c == '"') {
        first = false;
      } else if (!first && c == ',' && next_after_comma_is('"')) {
        // the comma and the whitespace after it are consumed
      } else {
        auto more = r_.has_next_key(first);
        if (!more.ok()) {
          r_.leave();
          return fail(std::move(more).error());
        }
        if (!*more) break;
      }
      r_.eat();  // the key's opening quotation mark
      std::size_t key_at;
      std::size_t key_size;
      if (!take_string(key_at, key_size)) {
        r_.leave();
        return false;
      }
      if (r_.parse_whitespace() == ':') {
        r_.eat();
      } else {
        auto colon = r_.parse_object_colon();
        if (!colon.ok()) {
          r_.leave();
          return fail(std::move(colon).error());
        }
      }
      RawMember& m = *members_.grow();
      m.key_offset = static_cast<std::uint32_t>(key_at);
      m.key_size = static_cast<std::uint32_t>(key_size);
      if (!read<kStrict>(m.rep) || !charge(kKeyBytes)) {
        r_.leave();
        return false;
      }
      const std::size_t count = members_.size() - 1 - mark;  // members before this one
      const std::uint64_t prefix = key_prefix(m);
      if (sorted && count > 0 &&
          (prefix < last_prefix ||
           (prefix == last_prefix && !(key_of(*members_.at(members_.size() - 2)) < key_of(m))))) {
        sorted = false;
      }
      last_prefix = prefix;
      if constexpr (kStrict) {
        if (!sorted && repeats(m, mark, seen)) {
          r_.leave();
          return fail(r_.fix_position(custom_error("duplicate object key")));
        }
      }
    }
    r_.leave();
    if (!ok(r_.end_map())) return false;
    std::size_t count = members_.size() - mark;
    out = Value::null_rep();
    out.kind = static_cast<std::uint8_t>(Value::Kind::kObject);
    if (count == 0) return true;
    RawMember* ms = members_.at(mark);
    if (!sorted) {
      if (count <= kInsertionSortMembers) {
        // Records have a handful of members: a stable insertion sort in
        // place, on key prefixes taken once, costs less than the merge
        // sort's buffer.
        std::uint64_t prefix[kInsertionSortMembers];
        for (std::size_t i = 0; i < count; ++i) prefix[i] = key_prefix(ms[i]);
        for (std::size_t i = 1; i < count; ++i) {
          const RawMember m = ms[i];
          const std::uint64_t pm = prefix[i];
          std::size_t j = i;
          for (; j > 0 && (pm < prefix[j - 1] || (pm == prefix[j - 1] && key_of(m) < key_of(ms[j - 1]))); --j) {
            ms[j] = ms[j - 1];
            prefix[j] = prefix[j - 1];
          }
          ms[j] = m;
          prefix[j] = pm;
        }
        count = keep_last_of_repeats(ms, count, [&](std::size_t a, std::size_t b) {
          return prefix[a] == prefix[b] && key_of(ms[a]) == key_of(ms[b]);
        });
      } else {
        std::stable_sort(ms, ms + count, [this](const RawMember& a, const RawMember& b) { return key_less(a, b); });
        count = keep_last_of_repeats(ms, count, [&](std::size_t a, std::size_t b) { return key_equal(ms[a], ms[b]); });
      }
    }
    if (!charge(sizeof(char*))) return false;
    // The key base sits just before the members.
    char* block = static_cast<char*>(arena_.allocate(sizeof(char*) + count * sizeof(RawMember)));
    const char* base = texts_;
    std::memcpy(block, &base, sizeof base);
    std::memcpy(block + sizeof(char*), ms, count * sizeof(RawMember));
    members_.truncate(mark);
    out.ptr = block + sizeof(char*);
    out.size = static_cast<std::uint32_t>(count);
    out.store = Store::kBorrowed;
    return true;
  }

  // Drops all but the last of each run of members under one key, in members
  // sorted by key (stably, so the last is the one read last); `same(i, j)`
  // tells whether the members at positions i and j as sorted have one key.
  // Returns the count kept. Each member is compared before any is moved.
  template <class Same>
  static std::size_t keep_last_of_repeats(RawMember* ms, std::size_t count, Same same) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (i + 1 < count && same(i, i + 1)) continue;
      ms[kept++] = ms[i];
    }
    return kept;
  }

  // Whether `m`, the top of the member stack, repeats the key of a member
  // read before it into the object that starts at `mark`; large objects out
  // of key order use a set of their keys.
  bool repeats(const RawMember& m, std::size_t mark,
               std::unique_ptr<std::unordered_set<std::string_view>>& seen) {
    const std::size_t before = members_.size() - 1;
    const std::size_t count = before - mark;
    if (!seen && count <= 16) {
      for (std::size_t i = mark; i < before; ++i) {
        if (key_equal(*members_.at(i), m)) return true;
      }
      return false;
    }
    const std::string_view key = key_of(m);
    if (!seen) {
      seen = std::make_unique<std::unordered_set<std::string_view>>();
      for (std::size_t i = mark; i < before; ++i) seen->insert(key_of(*members_.at(i)));
    }
    return !seen->insert(key).second;
  }

  TextReader& r_;
  detail::TreeArena& arena_;
  char* texts_;
  std::size_t texts_used_ = 0;
  std::size_t budget_;
  std::size_t used_ = 0;
  PodStack<Rep> items_;
  PodStack<RawMember> members_;
  Error error_;
};

namespace {

// Reads the value at the reader's cursor, whose text ends by `end`, into a
// tree of its own.
template <bool kStrict>
Result<Value, Error> build(TextReader& r, std::size_t end, std::size_t budget) {
  const std::size_t from = r.index();
  if (end - from > UINT32_MAX) return Err{r.error(SyntaxCode::kTreeTooLarge)};
  auto root = std::make_unique<detail::TreeRoot>();
  // Room for every string of the text, and eight spare bytes: strings are
  // copied and keys compared a word at a time. Only the pages the strings
  // fill are ever touched.
  char* texts = static_cast<char*>(root->arena.allocate(end - from + 8));
  TreeBuilder b(r, root->arena, texts, end, budget);
  Rep rep;
  if (!b.read<kStrict>(rep)) return Err{b.take_error()};
  return TreeBuilder::finish(std::move(root), rep);
}

template <bool kStrict>
Result<Value, Error> parse_document(std::string_view text, std::size_t budget) {
  TextReader r(text);
  Value v = KAVRIN_TRY(build<kStrict>(r, text.size(), budget));
  KAVRIN_TRY(r.end());
  return v;
}

}  // namespace

Result<Value, Error> parse_value_at(TextReader& reader) {
  return build<false>(reader, value_extent(reader.text(), reader.index()), SIZE_MAX);
}

Result<Value, Error> parse_value(std::string_view text) { return parse_document<false>(text, SIZE_MAX); }

Result<Value, Error> parse_value(std::string_view text, std::size_t size_cap) {
  return parse_document<false>(text, tree_budget(size_cap));
}

Result<Value, Error> parse_strict_json(TextReader& reader) {
  return build<true>(reader, value_extent(reader.text(), reader.index()), SIZE_MAX);
}

Result<Value, Error> parse_json_strict(std::string_view bytes) { return parse_document<true>(bytes, SIZE_MAX); }

Result<Value, Error> parse_json_strict(std::string_view bytes, std::size_t size_cap) {
  return parse_document<true>(bytes, tree_budget(size_cap));
}

}  // namespace kavrin::json
