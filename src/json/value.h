// The value tree: the parsed form of any JSON text. Objects hold each key
// once with their members in ascending byte order of the keys, so a tree
// written back as text shows sorted keys.
//
// Layout: every value is one 16-byte node. A tree read from text lives in
// one arena owned by its root (the nodes, the members and a copy of the text
// that every string and key points into), so reading allocates a handful of
// large blocks instead of one per value. A tree built in code owns one heap
// block per string and per container.
//
// Values copy and move as whole values: a copy, or a value moved out of a
// parsed tree, owns everything it holds. A reference into a tree (an element,
// a member) is valid while the tree is alive and unchanged in shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrin::json {

// A JSON number in one of its three forms. A literal with a fraction or an
// exponent is always a float, as is an integer too large for 64 bits.
class Number {
 public:
  enum class Form : std::uint8_t { kUnsigned, kSigned, kFloat };

  static Number from_u64(std::uint64_t v) {
    Number n(Form::kUnsigned);
    n.u_ = v;
    return n;
  }
  // Requires: v < 0 (non-negative integers are unsigned numbers).
  static Number from_i64(std::int64_t v) {
    Number n(Form::kSigned);
    n.i_ = v;
    return n;
  }
  static Number from_f64(double v) {
    Number n(Form::kFloat);
    n.f_ = v;
    return n;
  }

  Form form() const { return form_; }
  bool is_u64() const { return form_ == Form::kUnsigned; }
  bool is_i64() const { return form_ == Form::kSigned; }
  bool is_f64() const { return form_ == Form::kFloat; }
  std::uint64_t u64() const { return form_ == Form::kUnsigned ? u_ : 0; }
  std::int64_t i64() const { return form_ == Form::kSigned ? i_ : 0; }
  double f64() const { return form_ == Form::kFloat ? f_ : 0.0; }
  // The number as a float, whatever its form.
  double as_f64() const;

  friend bool operator==(const Number& a, const Number& b);

 private:
  friend class Value;
  explicit Number(Form form) : u_(0), form_(form) {}
  union {
    std::uint64_t u_;
    std::int64_t i_;
    double f_;
  };
  Form form_;
};

namespace detail {

enum class Store : std::uint8_t {
  kInline,    // scalars and empty containers: nothing to own
  kView,      // a text in the arena of the tree's root
  kBorrowed,  // a container whose block lives in the arena of the tree's root
  kHeap,      // owns its heap block
  kRoot,      // a parsed tree's root: owns the arena and the real node
};

// Whether the node's block belongs to a tree's arena (a move copies it).
inline bool in_arena(Store s) { return s == Store::kView || s == Store::kBorrowed; }

// The 16 bytes of every node.
struct Rep {
  union {
    std::uint64_t u;
    std::int64_t i;
    double f;
    bool b;
    const char* str;
    void* ptr;
  };
  std::uint32_t size;  // text bytes, elements or members
  std::uint8_t kind;
  std::uint8_t form;
  Store store;
  std::uint8_t spare;
};

struct TreeRoot;
struct HeapObject;

}  // namespace detail

class Value;

// One member of an object, as iteration shows it.
template <class V>
struct MemberRef {
  std::string_view first;
  V& second;
};

// The elements of a JSON array. Reading never copies; the first change to
// the elements of a parsed array copies them into a heap block of its own.
class Array {
 public:
  using value_type = Value;
  using iterator = Value*;
  using const_iterator = const Value*;

  Array();
  Array(std::initializer_list<Value> items);
  Array(const Array& other);
  Array(Array&& other) noexcept;
  Array& operator=(const Array& other);
  Array& operator=(Array&& other) noexcept;
  ~Array();

  std::size_t size() const { return rep_.size; }
  bool empty() const { return rep_.size == 0; }
  const Value* data() const;
  Value* data();
  const Value* begin() const;
  const Value* end() const;
  Value* begin();
  Value* end();
  const Value& operator[](std::size_t i) const;
  Value& operator[](std::size_t i);
  // Aborts through std::out_of_range when i >= size().
  const Value& at(std::size_t i) const;
  const Value& front() const;
  const Value& back() const;

  void reserve(std::size_t n);
  void push_back(Value v);
  template <class... A>
  Value& emplace_back(A&&... args);
  void clear();

  friend bool operator==(const Array& a, const Array& b);

 private:
  friend class Value;
  std::vector<Value>& heap();
  detail::Rep rep_;
};

// The members of a JSON object, in ascending byte order of their keys, each
// key once. Lookup is a binary search.
class Object {
 public:
  template <class V, class M>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = MemberRef<V>;
    using difference_type = std::ptrdiff_t;
    using reference = MemberRef<V>;
    struct Arrow {
      MemberRef<V> ref;
      const MemberRef<V>* operator->() const { return &ref; }
    };
    using pointer = Arrow;

    Iter() = default;
    Iter(const char* base, M* m) : base_(base), m_(m) {}
    template <class V2, class M2>
    Iter(const Iter<V2, M2>& o) : base_(o.base_), m_(o.m_) {}  // NOLINT: mutable to const
    MemberRef<V> operator*() const;
    Arrow operator->() const { return Arrow{**this}; }
    Iter& operator++() {
      ++m_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++m_;
      return t;
    }
    Iter& operator--() {
      --m_;
      return *this;
    }
    Iter operator+(difference_type n) const { return Iter(base_, m_ + n); }
    difference_type operator-(const Iter& o) const { return m_ - o.m_; }
    friend bool operator==(const Iter& a, const Iter& b) { return a.m_ == b.m_; }

   private:
    template <class, class>
    friend class Iter;
    friend class Object;
    const char* base_ = nullptr;
    M* m_ = nullptr;
  };

  struct Member;
  using iterator = Iter<Value, Member>;
  using const_iterator = Iter<const Value, const Member>;

  Object();
  Object(std::initializer_list<std::pair<std::string_view, Value>> members);
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  std::size_t size() const { return rep_.size; }
  bool empty() const { return rep_.size == 0; }
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  const_iterator find(std::string_view key) const;
  iterator find(std::string_view key);
  std::size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
  bool contains(std::string_view key) const { return find(key) != end(); }
  // Aborts through std::out_of_range when the key is absent.
  const Value& at(std::string_view key) const;
  Value& at(std::string_view key);
  Value& operator[](std::string_view key);

  // Adds the member unless the key is present; the iterator names the
  // member under the key either way.
  std::pair<iterator, bool> try_emplace(std::string_view key, Value v);
  std::pair<iterator, bool> emplace(std::string_view key, Value v);
  // Adds the member or replaces the value under the key.
  std::pair<iterator, bool> insert_or_assign(std::string_view key, Value v);
  iterator erase(const_iterator it);
  std::size_t erase(std::string_view key);

  friend bool operator==(const Object& a, const Object& b);

 private:
  friend class Value;
  friend struct detail::HeapObject;
  const char* base() const;
  const Member* members() const;
  Member* members_mut();
  detail::HeapObject& heap();
  std::size_t lower_bound(std::string_view key) const;
  detail::Rep rep_;
};

class Value {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = json::Array;
  using Object = json::Object;

  Value() : rep_(null_rep()) {}
  Value(std::nullptr_t) : rep_(null_rep()) {}
  Value(bool b) : rep_(null_rep()) {
    rep_.kind = static_cast<std::uint8_t>(Kind::kBool);
    rep_.b = b;
  }
  Value(Number n) : rep_(null_rep()) {
    rep_.kind = static_cast<std::uint8_t>(Kind::kNumber);
    rep_.form = static_cast<std::uint8_t>(n.form_);
    rep_.u = n.u_;
  }
  Value(std::string_view s);
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a);
  Value(Object o);
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { destroy(rep_); }

  static Value u64(std::uint64_t v) { return Value(Number::from_u64(v)); }
  // Integers: a non-negative one is an unsigned number, a negative one signed.
  static Value integer(std::int64_t v) {
    return v < 0 ? Value(Number::from_i64(v)) : Value(Number::from_u64(static_cast<std::uint64_t>(v)));
  }
  // A float; NaN and infinities become null, as the writers would write them.
  static Value f64(double v);

  Kind kind() const { return static_cast<Kind>(self().rep_.kind); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Requires: the matching kind.
  bool as_bool() const { return self().rep_.b; }
  Number as_number() const {
    const detail::Rep& r = self().rep_;
    Number n(static_cast<Number::Form>(r.form));
    n.u_ = r.u;
    return n;
  }
  std::string_view as_string() const {
    const detail::Rep& r = self().rep_;
    return {r.str, r.size};
  }
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Member lookup on an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class json::Array;
  friend class json::Object;
  friend struct detail::TreeRoot;
  friend class TreeBuilder;

  static detail::Rep null_rep() {
    detail::Rep r;
    r.u = 0;
    r.size = 0;
    r.kind = static_cast<std::uint8_t>(Kind::kNull);
    r.form = 0;
    r.store = detail::Store::kInline;
    r.spare = 0;
    return r;
  }
  struct RawTag {};
  Value(RawTag, const detail::Rep& r) : rep_(r) {}

  const Value& self() const;
  Value& self();
  // Copies `r` with everything it holds into heap blocks of its own.
  static detail::Rep deep_copy(const detail::Rep& r);
  static void destroy(detail::Rep& r);

  detail::Rep rep_;
};

static_assert(sizeof(Value) == 16, "a node is 16 bytes");

struct Object::Member {
  std::uint32_t key_offset;  // from the object's key base
  std::uint32_t key_size;
  Value value;
};

static_assert(sizeof(Object::Member) == 24, "a member is a key reference and a node");

template <class V, class M>
MemberRef<V> Object::Iter<V, M>::operator*() const {
  return MemberRef<V>{std::string_view(base_ + m_->key_offset, m_->key_size), m_->value};
}

inline const Value* Array::begin() const { return data(); }
inline const Value* Array::end() const { return data() + size(); }
inline Value* Array::begin() { return data(); }
inline Value* Array::end() { return data() + size(); }
inline const Value& Array::operator[](std::size_t i) const { return data()[i]; }
inline Value& Array::operator[](std::size_t i) { return data()[i]; }
inline const Value& Array::front() const { return data()[0]; }
inline const Value& Array::back() const { return data()[size() - 1]; }

inline Object::const_iterator Object::begin() const { return const_iterator(base(), members()); }
inline Object::const_iterator Object::end() const { return const_iterator(base(), members() + size()); }

template <class... A>
Value& Array::emplace_back(A&&... args) {
  push_back(Value(std::forward<A>(args)...));
  return data()[size() - 1];
}

}  // namespace kavrin::json
