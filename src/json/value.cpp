/*
 * Implements JSON values as small tagged Rep records whose store field says who owns the blocks
 * behind them: nobody, the heap, or the arena of a parsed tree. Reading works directly on either
 * kind of block, while growing or shrinking a container first passes through heap(), which turns
 * borrowed storage into an owned vector or HeapObject. Copies go through deep_copy and releases
 * through destroy, so these two and the store field must agree. A parsed tree sits behind a
 * TreeRoot, which self() unwraps before the content is looked at. Objects keep their members
 * sorted by key, and lookup, insertion and comparison all depend on that order.
 */
#include "json/value.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "json/internal/tree_arena.h"

namespace kavrin::json {

using detail::HeapObject;
using detail::Rep;
using detail::Store;
using detail::TreeRoot;

namespace {

// The inline store means no block is owned, so a rep made here can be overwritten without calling
// destroy.
Rep empty_rep(Value::Kind kind) {
  Rep r;
  r.u = 0;
  r.size = 0;
  r.kind = static_cast<std::uint8_t>(kind);
  r.form = 0;
  r.store = Store::kInline;
  r.spare = 0;
  return r;
}

// Gives empty strings a non-null text pointer. Their store stays inline, so destroy does not pass
// this array to delete[].
constexpr char kNoText[1] = {0};

// Sizes and key offsets are kept in 32 bits: 4294967295 passes, 4294967296 throws instead of
// wrapping to 0.
std::uint32_t checked_size(std::size_t n) {
  if (n > UINT32_MAX) throw std::length_error("JSON value too large");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// Integers beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
double Number::as_f64() const {
  switch (form_) {
    case Form::kUnsigned: return static_cast<double>(u_);
    case Form::kSigned: return static_cast<double>(i_);
    case Form::kFloat: return f_;
  }
  return f_;
}

// Numbers of different forms are unequal even when they denote the same quantity: an unsigned 1
// does not equal a float 1.0.
bool operator==(const Number& a, const Number& b) {
  if (a.form_ != b.form_) return false;
  switch (a.form_) {
    case Number::Form::kUnsigned: return a.u_ == b.u_;
    case Number::Form::kSigned: return a.i_ == b.i_;
    case Number::Form::kFloat: return a.f_ == b.f_;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Value

Value::Value(std::string_view s) : rep_(empty_rep(Kind::kString)) {
  // Checked before the allocation, so a throw leaves no block behind.
  rep_.size = checked_size(s.size());
  if (s.empty()) {
    rep_.str = kNoText;
    return;
  }
  // Exactly the string's bytes are stored, with no terminating zero; readers must go by rep_.size.
  char* p = new char[s.size()];
  std::memcpy(p, s.data(), s.size());
  rep_.str = p;
  rep_.store = Store::kHeap;
}

// Takes over the parameter's block and leaves the parameter empty, so its destructor does not free
// what this value now owns.
Value::Value(Array a) : rep_(a.rep_) { a.rep_ = empty_rep(Kind::kArray); }

Value::Value(Object o) : rep_(o.rep_) { o.rep_ = empty_rep(Kind::kObject); }

Value::Value(const Value& other) : rep_(deep_copy(other.self().rep_)) {}

Value::Value(Value&& other) noexcept : rep_(other.rep_) {
  // A borrowed node's blocks belong to its tree's arena: the moved-to value
  // gets a copy of its own.
  if (detail::in_arena(rep_.store)) {
    // The source keeps its content in this case; it is not reset to null.
    rep_ = deep_copy(other.rep_);
  } else {
    other.rep_ = null_rep();
  }
}

Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  // The copy is made before the old content goes, because other may sit inside this value, as in v
  // = v.as_array()[0]. A throw during copying also leaves this value as it was.
  Rep fresh = deep_copy(other.self().rep_);
  destroy(rep_);
  rep_ = fresh;
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  Rep fresh = other.rep_;
  if (detail::in_arena(fresh.store)) {
    fresh = deep_copy(other.rep_);
  } else {
    // Nulling the source before destroy matters when it is an element of this value: destroying
    // the old tree then finds null there and leaves the moved block alone.
    other.rep_ = null_rep();
  }
  destroy(rep_);
  rep_ = fresh;
  return *this;
}

// JSON has no notation for NaN or infinity, so these become null.
Value Value::f64(double v) {
  if (!std::isfinite(v)) return Value();
  return Value(Number::from_f64(v));
}

const Value& Value::self() const {
  return rep_.store == Store::kRoot ? static_cast<const TreeRoot*>(rep_.ptr)->inner : *this;
}

// Handing out a mutable reference counts as a change, whether or not the caller writes. destroy
// relies on this flag: without it, heap values put into the tree would not be found and freed.
Value& Value::self() {
  if (rep_.store != Store::kRoot) return *this;
  auto* root = static_cast<TreeRoot*>(rep_.ptr);
  root->may_have_changed = true;
  return root->inner;
}

// Reinterprets the value itself as an Array, which relies on both types having the same layout
// around Rep. The kind is not tested here, so the caller must have checked it.
const Array& Value::as_array() const { return *std::launder(reinterpret_cast<const Array*>(&self())); }
Array& Value::as_array() { return *std::launder(reinterpret_cast<Array*>(&self())); }
const Object& Value::as_object() const { return *std::launder(reinterpret_cast<const Object*>(&self())); }
Object& Value::as_object() { return *std::launder(reinterpret_cast<Object*>(&self())); }

// Gives null both for a non-object and for an absent key. The result points into the object's
// member block, so an insertion or erasure can invalidate it.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// Returns a rep whose blocks are newly allocated on the heap and belong to the caller. A root is
// replaced by its inner value, so the copy does not depend on the tree's arena.
Rep Value::deep_copy(const Rep& r) {
  if (r.store == Store::kRoot) return deep_copy(static_cast<const TreeRoot*>(r.ptr)->inner.rep_);
  switch (static_cast<Kind>(r.kind)) {
    case Kind::kNull:
    case Kind::kBool:
    case Kind::kNumber: return r;
    case Kind::kString: {
      Value v(std::string_view(r.str, r.size));
      Rep out = v.rep_;
      // The block now belongs to out; nulling v keeps its destructor from freeing it.
      v.rep_ = null_rep();
      return out;
    }
    case Kind::kArray: {
      const Array& a = *std::launder(reinterpret_cast<const Array*>(&r));
      if (a.empty()) return empty_rep(Kind::kArray);
      // Copying the elements runs Value's copy constructor, which comes back to deep_copy for
      // nested content.
      auto* items = new std::vector<Value>(a.begin(), a.end());
      Rep out = empty_rep(Kind::kArray);
      out.ptr = items;
      out.size = r.size;
      out.store = Store::kHeap;
      return out;
    }
    case Kind::kObject: {
      const Object& o = *std::launder(reinterpret_cast<const Object*>(&r));
      if (o.empty()) return empty_rep(Kind::kObject);
      HeapObject* h;
      if (r.store == Store::kHeap) {
        // Key offsets count from the start of the key buffer, so they stay right in the copied
        // buffer.
        h = new HeapObject(*static_cast<const HeapObject*>(r.ptr));
      } else {
        // Rebuilds the key buffer by joining the keys in member order: "id" and "name" give
        // "idname", with offsets 0 and 2 and sizes 2 and 4. Walking in the existing order keeps
        // the members sorted.
        h = new HeapObject;
        h->members.reserve(o.size());
        for (const auto& [k, v] : o) {
          auto offset = static_cast<std::uint32_t>(h->keys.size());
          h->keys.append(k);
          h->members.push_back(Object::Member{offset, static_cast<std::uint32_t>(k.size()), v});
        }
      }
      Rep out = empty_rep(Kind::kObject);
      out.ptr = h;
      out.size = r.size;
      out.store = Store::kHeap;
      return out;
    }
  }
  return r;
}

// Releases what r owns but does not reset r, so the caller must overwrite it or be at the end of
// its own life.
void Value::destroy(Rep& r) {
  switch (r.store) {
    case Store::kInline:
    case Store::kView: return;
    case Store::kRoot: {
      auto* root = static_cast<TreeRoot*>(r.ptr);
      // An unchanged tree lives wholly in the arena: no node to walk.
      if (!root->may_have_changed) root->inner.rep_ = null_rep();
      delete root;
      return;
    }
    case Store::kHeap:
      switch (static_cast<Kind>(r.kind)) {
        case Kind::kString: delete[] r.str; return;
        case Kind::kArray: delete static_cast<std::vector<Value>*>(r.ptr); return;
        case Kind::kObject: delete static_cast<HeapObject*>(r.ptr); return;
        default: return;
      }
    case Store::kBorrowed:
      // The blocks are the arena's; values put into the tree after it was
      // read may own heap blocks of their own.
      if (static_cast<Kind>(r.kind) == Kind::kArray) {
        auto* items = static_cast<Value*>(r.ptr);
        for (std::uint32_t i = 0; i < r.size; ++i) {
          // Relies on the order of the Store enumerators: a store that needs releasing must not
          // come before kBorrowed. Borrowed children are entered too, since a heap value may hang
          // deeper down.
          if (items[i].rep_.store >= Store::kBorrowed) destroy(items[i].rep_);
        }
      } else if (static_cast<Kind>(r.kind) == Kind::kObject) {
        auto* members = static_cast<Object::Member*>(r.ptr);
        for (std::uint32_t i = 0; i < r.size; ++i) {
          if (members[i].value.rep_.store >= Store::kBorrowed) destroy(members[i].value.rep_);
        }
      }
      return;
  }
}

// Roots are unwrapped first, so a parsed tree can equal one built by hand. The const self() is
// used, so comparing does not mark a tree as changed.
bool operator==(const Value& a, const Value& b) {
  const Value& x = a.self();
  const Value& y = b.self();
  if (x.rep_.kind != y.rep_.kind) return false;
  switch (x.kind()) {
    case Value::Kind::kNull: return true;
    case Value::Kind::kBool: return x.rep_.b == y.rep_.b;
    case Value::Kind::kNumber: return x.as_number() == y.as_number();
    case Value::Kind::kString: return x.as_string() == y.as_string();
    case Value::Kind::kArray: return x.as_array() == y.as_array();
    case Value::Kind::kObject: return x.as_object() == y.as_object();
  }
  return false;
}

// ---------------------------------------------------------------------------
// Array

Array::Array() : rep_(empty_rep(Value::Kind::kArray)) {}

Array::Array(std::initializer_list<Value> items) : Array() {
  reserve(items.size());
  for (const Value& v : items) push_back(v);
}

Array::Array(const Array& other) : rep_(Value::deep_copy(other.rep_)) {}

// An array inside a parsed tree does not own its block, so the new array gets a heap copy and the
// source stays as it is. Otherwise the block changes hands and the source becomes an empty array.
Array::Array(Array&& other) noexcept : rep_(other.rep_) {
  if (rep_.store == Store::kBorrowed) {
    rep_ = Value::deep_copy(other.rep_);
  } else {
    other.rep_ = empty_rep(Value::Kind::kArray);
  }
}

Array& Array::operator=(const Array& other) {
  if (this == &other) return *this;
  // Copy first, destroy second: other may be nested in this array.
  Rep fresh = Value::deep_copy(other.rep_);
  Value::destroy(rep_);
  rep_ = fresh;
  return *this;
}

Array& Array::operator=(Array&& other) noexcept {
  if (this == &other) return *this;
  Rep fresh = other.rep_;
  if (fresh.store == Store::kBorrowed) {
    fresh = Value::deep_copy(other.rep_);
  } else {
    other.rep_ = empty_rep(Value::Kind::kArray);
  }
  Value::destroy(rep_);
  rep_ = fresh;
  return *this;
}

Array::~Array() { Value::destroy(rep_); }

// The cast is harmless to constness because the other overload just reads rep_.
const Value* Array::data() const { return const_cast<Array*>(this)->data(); }

// Null for an inline array, whose size is 0, so loops over it do not run.
Value* Array::data() {
  switch (rep_.store) {
    case Store::kHeap: return static_cast<std::vector<Value>*>(rep_.ptr)->data();
    case Store::kBorrowed: return static_cast<Value*>(rep_.ptr);
    default: return nullptr;
  }
}

const Value& Array::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("JSON array index out of range");
  return data()[i];
}

// Makes the array own a vector, whatever its store was. Elements are moved out of a borrowed
// block, and Value's move constructor deep-copies those that still rest on the arena. References
// into the old block no longer refer to this array's elements afterwards.
std::vector<Value>& Array::heap() {
  if (rep_.store == Store::kHeap) return *static_cast<std::vector<Value>*>(rep_.ptr);
  auto* items = new std::vector<Value>();
  if (rep_.store == Store::kBorrowed) {
    items->reserve(size());
    for (Value& v : *this) items->push_back(std::move(v));
    // Slots that were deep-copied still hold their old content, so this walk frees heap values
    // nested in them; slots that were moved from are null.
    Value::destroy(rep_);
  }
  rep_.ptr = items;
  rep_.size = checked_size(items->size());
  rep_.store = Store::kHeap;
  return *items;
}

void Array::reserve(std::size_t n) { heap().reserve(n); }

// Taking v by value lets a.push_back(a[0]) work: the copy exists before heap() or a reallocation
// moves the elements.
void Array::push_back(Value v) {
  auto& items = heap();
  items.push_back(std::move(v));
  // rep_.size repeats the vector's size and must be refreshed after each change to it.
  rep_.size = checked_size(items.size());
}

// Drops the vector along with its reserved capacity, not just the elements.
void Array::clear() {
  Value::destroy(rep_);
  rep_ = empty_rep(Value::Kind::kArray);
}

bool operator==(const Array& a, const Array& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Object

Object::Object() : rep_(empty_rep(Value::Kind::kObject)) {}

// With duplicate keys the first one wins: {"a", 1}, {"a", 2} keeps 1.
Object::Object(std::initializer_list<std::pair<std::string_view, Value>> members) : Object() {
  for (const auto& [k, v] : members) try_emplace(k, v);
}

Object::Object(const Object& other) : rep_(Value::deep_copy(other.rep_)) {}

Object::Object(Object&& other) noexcept : rep_(other.rep_) {
  if (rep_.store == Store::kBorrowed) {
    rep_ = Value::deep_copy(other.rep_);
  } else {
    other.rep_ = empty_rep(Value::Kind::kObject);
  }
}

Object& Object::operator=(const Object& other) {
  if (this == &other) return *this;
  Rep fresh = Value::deep_copy(other.rep_);
  Value::destroy(rep_);
  rep_ = fresh;
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this == &other) return *this;
  Rep fresh = other.rep_;
  if (fresh.store == Store::kBorrowed) {
    fresh = Value::deep_copy(other.rep_);
  } else {
    other.rep_ = empty_rep(Value::Kind::kObject);
  }
  Value::destroy(rep_);
  rep_ = fresh;
  return *this;
}

Object::~Object() { Value::destroy(rep_); }

// A heap object's offsets count from its own key buffer. For a borrowed one, the pointer-sized
// slot just before the first member holds the start of the key text.
const char* Object::base() const {
  switch (rep_.store) {
    case Store::kHeap: return static_cast<const HeapObject*>(rep_.ptr)->keys.data();
    case Store::kBorrowed: return static_cast<const char* const*>(rep_.ptr)[-1];
    default: return nullptr;
  }
}

const Object::Member* Object::members() const { return const_cast<Object*>(this)->members_mut(); }

Object::Member* Object::members_mut() {
  switch (rep_.store) {
    case Store::kHeap: return static_cast<HeapObject*>(rep_.ptr)->members.data();
    case Store::kBorrowed: return static_cast<Member*>(rep_.ptr);
    default: return nullptr;
  }
}

// An iterator carries both the key base and the member pointer, so it goes stale when heap()
// converts the object or an insertion reallocates either buffer.
Object::iterator Object::begin() { return iterator(base(), members_mut()); }
Object::iterator Object::end() { return iterator(base(), members_mut() + size()); }

// Binary search for the first member whose key is not less than key, or size() if there is none.
// With keys a, c, e and the search key d, mid 1 moves lo to 2, mid 2 moves hi to 2, and 2 is
// returned. Keys compare by unsigned bytes, so "Z" sorts before "a".
std::size_t Object::lower_bound(std::string_view key) const {
  const char* b = base();
  const Member* m = members();
  std::size_t lo = 0;
  std::size_t hi = size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (std::string_view(b + m[mid].key_offset, m[mid].key_size) < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

Object::const_iterator Object::find(std::string_view key) const {
  std::size_t i = lower_bound(key);
  const Member* m = members();
  // The bound is tested first because lower_bound returns size() for a key beyond the last one.
  if (i < size() && std::string_view(base() + m[i].key_offset, m[i].key_size) == key) return begin() + i;
  return end();
}

Object::iterator Object::find(std::string_view key) {
  std::size_t i = lower_bound(key);
  const Member* m = members();
  if (i < size() && std::string_view(base() + m[i].key_offset, m[i].key_size) == key) return begin() + i;
  return end();
}

const Value& Object::at(std::string_view key) const {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("JSON object has no such key");
  return it->second;
}

Value& Object::at(std::string_view key) {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("JSON object has no such key");
  return it->second;
}

// A missing key is inserted with a null value; an existing value is left untouched.
Value& Object::operator[](std::string_view key) { return try_emplace(key, Value()).first->second; }

// Like Array::heap, but also gathers the keys into an owned buffer with new offsets. Member order
// is kept, so an index computed before the call still holds after it.
HeapObject& Object::heap() {
  if (rep_.store == Store::kHeap) return *static_cast<HeapObject*>(rep_.ptr);
  auto* h = new HeapObject;
  if (rep_.store == Store::kBorrowed) {
    h->members.reserve(size());
    for (auto&& [k, v] : *this) {
      auto offset = static_cast<std::uint32_t>(h->keys.size());
      h->keys.append(k);
      h->members.push_back(Member{offset, static_cast<std::uint32_t>(k.size()), std::move(v)});
    }
    Value::destroy(rep_);
  }
  rep_.ptr = h;
  rep_.size = checked_size(h->members.size());
  rep_.store = Store::kHeap;
  return *h;
}

// Leaves an existing member alone and drops v. A new key's text goes at the end of the key buffer
// while its member goes to its sorted place: adding "b" and then "a" gives the buffer "ba", with
// member a at offset 1 ahead of member b at offset 0.
std::pair<Object::iterator, bool> Object::try_emplace(std::string_view key, Value v) {
  std::size_t i = lower_bound(key);
  const Member* m = members();
  if (i < size() && std::string_view(base() + m[i].key_offset, m[i].key_size) == key) {
    return {begin() + static_cast<std::ptrdiff_t>(i), false};
  }
  HeapObject& h = heap();
  auto offset = checked_size(h.keys.size());
  h.keys.append(key);
  h.members.insert(h.members.begin() + static_cast<std::ptrdiff_t>(i),
                   Member{offset, checked_size(key.size()), std::move(v)});
  rep_.size = checked_size(h.members.size());
  // The iterator is built afresh, since the insertion may have moved both the keys and the
  // members.
  return {begin() + static_cast<std::ptrdiff_t>(i), true};
}

std::pair<Object::iterator, bool> Object::emplace(std::string_view key, Value v) {
  return try_emplace(key, std::move(v));
}

std::pair<Object::iterator, bool> Object::insert_or_assign(std::string_view key, Value v) {
  auto it = find(key);
  if (it != end()) {
    // Replaces the value in place; the key's text and the member order do not change.
    it->second = std::move(v);
    return {it, false};
  }
  return try_emplace(key, std::move(v));
}

Object::iterator Object::erase(const_iterator it) {
  // The index is taken before heap(), which may move the members to a new block and leave the
  // iterator pointing into the old one.
  std::ptrdiff_t i = it.m_ - members();
  HeapObject& h = heap();
  // Just the member goes; its key text stays in the buffer, so the offsets of the other members
  // remain right.
  h.members.erase(h.members.begin() + i);
  rep_.size = checked_size(h.members.size());
  return begin() + i;
}

std::size_t Object::erase(std::string_view key) {
  auto it = find(key);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

// Walking both in step is enough because members are sorted by key: objects filled in different
// orders still compare equal.
bool operator==(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  auto x = a.begin();
  auto y = b.begin();
  for (; x != a.end(); ++x, ++y) {
    if (x->first != y->first || !(x->second == y->second)) return false;
  }
  return true;
}

}  // namespace kavrin::json
