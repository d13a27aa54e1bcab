// Hash maps and sets keyed by texts or pairs of texts, looked up by
// std::string_view without building a key string.
//
// TextMap and TextSet are the maps of the grouper tables: a few large ones
// built once and read millions of times, and many small ones built per
// grouping. They keep the interface of std::unordered_map/unordered_set that
// the program uses, with a layout made for that use:
//   - entries live in a few large blocks that never move (references and
//     pointers to entries stay valid while entries are added), so building a
//     table costs a handful of allocations instead of one per entry;
//   - the index is an open-addressing array of (hash, entry) pairs with a
//     power-of-two size, so a lookup is one hash of a short text, usually a
//     single probe and one key comparison, without division or chains;
//   - iteration follows insertion order.
// Entries cannot be erased (the program never erases).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavrin::grouper {

// A hash for short texts (codes, DCs, MDCs: a few bytes each): the bytes
// are read as at most a few machine words and mixed, far cheaper than a
// general byte-stream hash for texts this short. The length is mixed in
// first, and the words read for the last 1 to 8 bytes cover every byte, so
// texts differ in what is mixed whenever they differ.
inline std::uint64_t text_hash(std::string_view s) {
  constexpr std::uint64_t kMul1 = 0xbf58476d1ce4e5b9ull, kMul2 = 0x94d049bb133111ebull;
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  while (n > 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul1;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  std::uint64_t w = 0;
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = (std::uint64_t{a} << 32) | b;
  } else if (n > 0) {
    w = static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
        (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
  }
  h = (h ^ w) * kMul1;
  h ^= h >> 31;
  h *= kMul2;
  return h ^ (h >> 29);
}

namespace detail {
template <class W>
W text_word(const char* p) {
  W w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
}  // namespace detail

// Byte equality of two texts, made for the short keys of the tables: a key
// of up to 16 bytes is compared as two words that together cover every
// byte (overlapping when it is shorter), the way text_hash reads it,
// instead of a call to memcmp or a loop with a branch per byte.
inline bool same_text(std::string_view a, std::string_view b) {
  using detail::text_word;
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n > 16) return std::memcmp(p, q, n) == 0;
  if (n >= 8)
    return ((text_word<std::uint64_t>(p) ^ text_word<std::uint64_t>(q)) |
            (text_word<std::uint64_t>(p + n - 8) ^ text_word<std::uint64_t>(q + n - 8))) == 0;
  if (n >= 4)
    return ((text_word<std::uint32_t>(p) ^ text_word<std::uint32_t>(q)) |
            (text_word<std::uint32_t>(p + n - 4) ^ text_word<std::uint32_t>(q + n - 4))) == 0;
  // One to three bytes: the first, middle and last are all of them.
  return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}

namespace detail {

// Asks for the cache line at `p` without waiting for it. An asm statement,
// not __builtin_prefetch: the compiler drops a loop whose body holds only
// that builtin, and such loops are the point of prefetching.
inline void prefetch_line(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// The blocks of the tables. Outside a BulkAllocationScope they come from
// the heap.
void* allocate_block(std::size_t bytes);
// A block of zero bytes. Blocks cut inside a scope are fresh mapped memory,
// zero already: clearing them again would touch every page for nothing.
void* allocate_zeroed_block(std::size_t bytes);
// Any thread may free a block, inside a scope or not.
void free_block(void* block, std::size_t bytes) noexcept;
// Grows a block of `old_bytes` to `new_bytes` where it lies, which a scope
// can do for the block it cut last; false when the block must move.
bool extend_block(void* block, std::size_t old_bytes, std::size_t new_bytes);

// A standard allocator over these blocks, for the arrays of the tables.
// Stateless: any instance frees what any other allocated.
template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}  // NOLINT: rebinding
  T* allocate(std::size_t n) {
    // Room for the block's own header must remain below the size limit.
    if (n > (static_cast<std::size_t>(-1) - 64) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_block(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { free_block(p, n * sizeof(T)); }
  friend bool operator==(const BlockAllocator&, const BlockAllocator&) { return true; }
};

}  // namespace detail

// An array of the tables: a std::vector whose storage is one of the blocks
// above, so that a pack's arrays are filled on huge pages while it loads
// (a fault per 2 MiB instead of one per 4 KiB).
template <class T>
using TableArray = std::vector<T, detail::BlockAllocator<T>>;

// While one is alive, the blocks that TextMap, TextSet and TextCells take on
// this thread are cut from regions of huge pages filled at once (see
// platform/large_block.h). Loading a pack fills tens of megabytes of fresh
// memory; touched page by page that costs a page fault per 4 KiB, which on a
// virtual machine costs more than the loading itself. A region is given back
// when its last block is freed, so blocks freed early (growing indexes)
// hold memory until then: the scope is for building long-lived tables.
class BulkAllocationScope {
 public:
  BulkAllocationScope();
  ~BulkAllocationScope();
  BulkAllocationScope(const BulkAllocationScope&) = delete;
  BulkAllocationScope& operator=(const BulkAllocationScope&) = delete;

 private:
  void* outer_;
};

namespace detail {

// The table behind TextMap and TextSet. `Entry` is the stored value;
// KeyOf(entry) gives its key text.
template <class Entry, class KeyOf>
class FlatTable {
  struct Slot {
    std::uint64_t hash;
    Entry* entry;  // null: empty
  };
  struct Block {
    Entry* data;
    std::size_t capacity;
    std::size_t used;
    void* raw;  // what allocate_block gave: data lies at or after it
  };
  // Entries of whole cache lines start on a line, so that an entry laid out
  // to read its key and its most-read fields from its first lines (the
  // ICD-10 and procedure rows) does. Blocks come 16-byte aligned.
  static constexpr std::size_t kLine = 64;
  static constexpr bool kLineAligned = sizeof(Entry) % kLine == 0;
  static constexpr std::size_t kAlignSlack = kLineAligned ? kLine - 16 : 0;
  static constexpr std::size_t kUnknownBlock = static_cast<std::size_t>(-1);

 public:
  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const Entry*, Entry*>;
    using reference = std::conditional_t<Const, const Entry&, Entry&>;

    Iter() = default;
    // iterator -> const_iterator.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& other) : table_(other.table_), block_(other.block_), at_(other.at_) {}

    reference operator*() const { return *at_; }
    pointer operator->() const { return at_; }
    Iter& operator++() {
      // An iterator made by a lookup learns its block only when it moves.
      if (block_ == kUnknownBlock) block_ = table_->block_of(at_);
      ++at_;
      const Block& b = table_->blocks_[block_];
      if (at_ == b.data + b.used) advance_block(block_ + 1);
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }

   private:
    friend class FlatTable;
    template <bool>
    friend class Iter;
    Iter(const FlatTable* table, std::size_t block, pointer at) : table_(table), block_(block), at_(at) {}
    // Moves to the first entry of block `b` or a later one; end when none.
    void advance_block(std::size_t b) {
      for (; b < table_->blocks_.size(); ++b) {
        if (table_->blocks_[b].used > 0) {
          block_ = b;
          at_ = table_->blocks_[b].data;
          return;
        }
      }
      at_ = nullptr;
    }

    const FlatTable* table_ = nullptr;
    std::size_t block_ = 0;
    pointer at_ = nullptr;  // null: end
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  FlatTable() = default;
  FlatTable(const FlatTable& other) { copy_from(other); }
  FlatTable(FlatTable&& other) noexcept { steal(other); }
  FlatTable& operator=(const FlatTable& other) {
    if (this != &other) {
      FlatTable copy(other);
      release();
      steal(copy);
    }
    return *this;
  }
  FlatTable& operator=(FlatTable&& other) noexcept {
    if (this != &other) {
      release();
      steal(other);
    }
    return *this;
  }
  ~FlatTable() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator begin() { return make_begin<iterator>(); }
  const_iterator begin() const { return make_begin<const_iterator>(); }
  iterator end() { return iterator(); }
  const_iterator end() const { return const_iterator(); }

  // The entry of `key`; null when absent.
  Entry* lookup(std::string_view key) const { return lookup(key, text_hash(key)); }
  // The same with the key's hash already known. Requires: h == text_hash(key).
  Entry* lookup(std::string_view key, std::uint64_t h) const {
    if (size_ == 0) return nullptr;
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.entry == nullptr) return nullptr;
      if (s.hash == h && same_text(KeyOf{}(*s.entry), key)) return s.entry;
    }
  }

  // Starts fetching, without waiting, the index slot where a lookup of a
  // key with hash `h` begins. Changes nothing a lookup finds.
  void prefetch_slot(std::uint64_t h) const {
    if (slots_ != nullptr) prefetch_line(&slots_[h & mask_]);
  }
  // Starts fetching the first lines of the entry that slot points at when
  // its hash is `h` (reads the slot: call it once prefetch_slot had time).
  void prefetch_entry(std::uint64_t h) const {
    if (slots_ == nullptr) return;
    const Slot& s = slots_[h & mask_];
    if (s.entry == nullptr || s.hash != h) return;
    const char* at = reinterpret_cast<const char*>(s.entry);
    constexpr std::size_t kLines = std::min<std::size_t>((sizeof(Entry) + 63) / 64, 6);
    for (std::size_t i = 0; i < kLines; ++i) prefetch_line(at + 64 * i);
  }

  iterator iterator_at(Entry* e) { return e ? iterator(this, kUnknownBlock, e) : iterator(); }
  const_iterator iterator_at(const Entry* e) const {
    return e ? const_iterator(this, kUnknownBlock, e) : const_iterator();
  }

  // Adds the entry made from `args` when no entry has `key`. The key of the
  // made entry must equal `key`.
  template <class... Args>
  std::pair<Entry*, bool> try_add(std::string_view key, Args&&... args) {
    const std::uint64_t h = text_hash(key);
    if (size_ > 0) {
      for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (s.entry == nullptr) break;
        if (s.hash == h && same_text(KeyOf{}(*s.entry), key)) return {s.entry, false};
      }
    }
    Entry* e = new (next_place()) Entry(std::forward<Args>(args)...);
    ++blocks_.back().used;
    ++size_;
    if ((size_ + 1) * 2 > mask_ + 1 || slots_ == nullptr) grow_slots(size_);
    place(h, e);
    return {e, true};
  }

  // Room for `n` entries in all without further allocation.
  void reserve(std::size_t n) {
    if (n <= size_) return;
    if ((n + 1) * 2 > mask_ + 1 || slots_ == nullptr) grow_slots(n);
    std::size_t room = 0;
    if (!blocks_.empty()) room = blocks_.back().capacity - blocks_.back().used;
    if (room < n - size_) add_block(n - size_);
  }

  void clear() {
    release();
  }

  friend bool equal_entries(const FlatTable& a, const FlatTable& b, auto&& same_value) {
    if (a.size_ != b.size_) return false;
    for (const Entry& e : a) {
      const Entry* other = b.lookup(KeyOf{}(e));
      if (other == nullptr || !same_value(e, *other)) return false;
    }
    return true;
  }

 private:
  template <class It>
  It make_begin() const {
    It it(this, 0, nullptr);
    it.advance_block(0);
    return it;
  }

  std::size_t block_of(const Entry* e) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b)
      if (e >= blocks_[b].data && e < blocks_[b].data + blocks_[b].capacity) return b;
    return 0;
  }

  void* next_place() {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity)
      add_block(blocks_.empty() ? kFirstBlock : blocks_.back().capacity * 2);
    return blocks_.back().data + blocks_.back().used;
  }

  void add_block(std::size_t capacity) {
    blocks_.reserve(blocks_.size() + 1);
    void* raw = allocate_block(capacity * sizeof(Entry) + kAlignSlack);
    void* data = raw;
    if constexpr (kLineAligned) {
      std::size_t room = capacity * sizeof(Entry) + kAlignSlack;
      data = std::align(kLine, capacity * sizeof(Entry), data, room);
    }
    blocks_.push_back(Block{static_cast<Entry*>(data), capacity, 0, raw});
  }

  // An index for `n` entries at most half full.
  void grow_slots(std::size_t n) {
    std::size_t capacity = kFirstSlots;
    while (capacity < (n + 1) * 2) capacity *= 2;
    if (slots_ != nullptr && capacity <= mask_ + 1) return;
    Slot* old = slots_;
    const std::size_t old_capacity = slots_ ? mask_ + 1 : 0;
    slots_ = static_cast<Slot*>(allocate_zeroed_block(capacity * sizeof(Slot)));
    mask_ = capacity - 1;
    for (std::size_t i = 0; i < old_capacity; ++i)
      if (old[i].entry != nullptr) place(old[i].hash, old[i].entry);
    if (old != nullptr) free_block(old, old_capacity * sizeof(Slot));
  }

  void place(std::uint64_t h, Entry* e) {
    std::size_t i = h & mask_;
    while (slots_[i].entry != nullptr) i = (i + 1) & mask_;
    slots_[i] = Slot{h, e};
  }

  void copy_from(const FlatTable& other) {
    reserve(other.size_);
    for (const Entry& e : other) try_add(KeyOf{}(e), e);
  }

  void steal(FlatTable& other) noexcept {
    slots_ = std::exchange(other.slots_, nullptr);
    mask_ = std::exchange(other.mask_, 0);
    size_ = std::exchange(other.size_, 0);
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
  }

  void release() noexcept {
    for (Block& b : blocks_) {
      for (std::size_t i = 0; i < b.used; ++i) b.data[i].~Entry();
      free_block(b.raw, b.capacity * sizeof(Entry) + kAlignSlack);
    }
    blocks_.clear();
    if (slots_ != nullptr) free_block(slots_, (mask_ + 1) * sizeof(Slot));
    slots_ = nullptr;
    mask_ = 0;
    size_ = 0;
  }

  static constexpr std::size_t kFirstBlock = 4;
  static constexpr std::size_t kFirstSlots = 8;

  Slot* slots_ = nullptr;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  std::vector<Block> blocks_;
};

template <class V>
struct MapKey {
  std::string_view operator()(const std::pair<const std::string, V>& e) const { return e.first; }
};
struct SetKey {
  std::string_view operator()(const std::string& e) const { return e; }
};

}  // namespace detail

// A map from texts to V with the std::unordered_map interface the program
// uses (see the top of this file for what differs).
template <class V>
class TextMap {
  using Table = detail::FlatTable<std::pair<const std::string, V>, detail::MapKey<V>>;

 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<const std::string, V>;
  using size_type = std::size_t;
  using iterator = typename Table::iterator;
  using const_iterator = typename Table::const_iterator;

  TextMap() = default;
  TextMap(std::initializer_list<value_type> entries) {
    reserve(entries.size());
    for (const value_type& e : entries) insert(e);
  }
  template <class It>
  TextMap(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  size_type size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }
  iterator begin() { return table_.begin(); }
  const_iterator begin() const { return table_.begin(); }
  const_iterator cbegin() const { return table_.begin(); }
  iterator end() { return table_.end(); }
  const_iterator end() const { return table_.end(); }
  const_iterator cend() const { return table_.end(); }

  iterator find(std::string_view key) { return table_.iterator_at(table_.lookup(key)); }
  const_iterator find(std::string_view key) const {
    return table_.iterator_at(static_cast<const value_type*>(table_.lookup(key)));
  }
  bool contains(std::string_view key) const { return table_.lookup(key) != nullptr; }
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }

  // find() for a caller that hashed the key already (to prefetch its row,
  // say), so that it is not hashed again. Requires: h == text_hash(key).
  iterator find(std::string_view key, std::uint64_t h) { return table_.iterator_at(table_.lookup(key, h)); }
  const_iterator find(std::string_view key, std::uint64_t h) const {
    return table_.iterator_at(static_cast<const value_type*>(table_.lookup(key, h)));
  }

  // Memory hints for a lookup soon of a key whose text_hash is `h`: the
  // slot first, then (once it had time to arrive) the entry.
  void prefetch_slot(std::uint64_t h) const { table_.prefetch_slot(h); }
  void prefetch_entry(std::uint64_t h) const { table_.prefetch_entry(h); }

  V& at(std::string_view key) {
    value_type* e = table_.lookup(key);
    if (e == nullptr) throw std::out_of_range("TextMap::at: no such key");
    return e->second;
  }
  const V& at(std::string_view key) const {
    const value_type* e = table_.lookup(key);
    if (e == nullptr) throw std::out_of_range("TextMap::at: no such key");
    return e->second;
  }
  template <class K>
  V& operator[](K&& key) {
    return try_emplace(std::forward<K>(key)).first->second;
  }

  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    const std::string_view k(key);
    auto [e, added] = table_.try_add(k, std::piecewise_construct,
                                     std::forward_as_tuple(std::forward<K>(key)),
                                     std::forward_as_tuple(std::forward<Args>(args)...));
    return {table_.iterator_at(e), added};
  }
  template <class K, class... Args>
  std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
    return try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(const value_type& entry) {
    return try_emplace(entry.first, entry.second);
  }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return try_emplace(entry.first, std::move(entry.second));
  }
  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
    auto result = try_emplace(std::forward<K>(key), std::forward<M>(value));
    if (!result.second) result.first->second = std::forward<M>(value);
    return result;
  }

  void reserve(size_type n) { table_.reserve(n); }
  void clear() { table_.clear(); }

  friend bool operator==(const TextMap& a, const TextMap& b) {
    return equal_entries(a.table_, b.table_,
                         [](const value_type& x, const value_type& y) { return x.second == y.second; });
  }

 private:
  Table table_;
};

// A set of texts with the std::unordered_set interface the program uses.
class TextSet {
  using Table = detail::FlatTable<std::string, detail::SetKey>;

 public:
  using key_type = std::string;
  using value_type = std::string;
  using size_type = std::size_t;
  using iterator = Table::const_iterator;
  using const_iterator = Table::const_iterator;

  TextSet() = default;
  TextSet(std::initializer_list<std::string> texts) {
    reserve(texts.size());
    for (const std::string& t : texts) insert(t);
  }
  template <class It>
  TextSet(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  size_type size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }
  const_iterator begin() const { return table_.begin(); }
  const_iterator cbegin() const { return table_.begin(); }
  const_iterator end() const { return table_.end(); }
  const_iterator cend() const { return table_.end(); }

  const_iterator find(std::string_view text) const {
    return table_.iterator_at(static_cast<const std::string*>(table_.lookup(text)));
  }
  bool contains(std::string_view text) const { return table_.lookup(text) != nullptr; }
  size_type count(std::string_view text) const { return contains(text) ? 1 : 0; }
  void prefetch_slot(std::uint64_t h) const { table_.prefetch_slot(h); }
  void prefetch_entry(std::uint64_t h) const { table_.prefetch_entry(h); }

  template <class T>
  std::pair<const_iterator, bool> insert(T&& text) {
    const std::string_view k(text);
    auto [e, added] = table_.try_add(k, std::forward<T>(text));
    return {table_.iterator_at(static_cast<const std::string*>(e)), added};
  }
  template <class T>
  std::pair<const_iterator, bool> emplace(T&& text) {
    return insert(std::forward<T>(text));
  }

  void reserve(size_type n) { table_.reserve(n); }
  void clear() { table_.clear(); }

  friend bool operator==(const TextSet& a, const TextSet& b) {
    return equal_entries(a.table_, b.table_, [](const std::string&, const std::string&) { return true; });
  }

 private:
  Table table_;
};

// The hasher of the pair-keyed maps below. Deliberately not noexcept:
// libstdc++ then keeps each node's hash code beside it, so that a lookup
// compares stored codes instead of hashing every key of its bucket again.
// Pair keys: (text, text) or (text, integer). Lookups may pass
// std::pair<std::string_view, ...>.
struct PairHash {
  using is_transparent = void;
  template <class A, class B>
  std::size_t operator()(const std::pair<A, B>& p) const {
    std::size_t h1 = hash_one(p.first), h2 = hash_one(p.second);
    return h1 ^ (h2 + 0x9E3779B97F4A7C15ull + (h1 << 6) + (h1 >> 2));
  }

 private:
  static std::size_t hash_one(std::string_view s) { return text_hash(s); }
  static std::size_t hash_one(std::int64_t v) { return std::hash<std::int64_t>{}(v); }
};

struct PairEq {
  using is_transparent = void;
  template <class A1, class B1, class A2, class B2>
  bool operator()(const std::pair<A1, B1>& a, const std::pair<A2, B2>& b) const noexcept {
    return same(a.first, b.first) && same(a.second, b.second);
  }

 private:
  static bool same(std::string_view a, std::string_view b) { return a == b; }
  static bool same(std::int64_t a, std::int64_t b) { return a == b; }
};

using TextPair = std::pair<std::string, std::string>;

}  // namespace kavrin::grouper
