// PairMap: a read-mostly map keyed by a pair (text, text) or (text, integer)
// whose keys sit inline in one flat array of slots (open addressing, linear
// probing, at most half full).
//
// Grouping asks these maps a few times per admission. A node-based hash map
// costs a bucket, the node before the wanted one and the node itself: up to
// three cache misses per question. Here a question reads one slot, which
// holds the key texts in place (SmallText) beside the value, so a hit is
// usually a single cache line.
//
// Lookups take std::pair<std::string_view, ...>, so that callers need not
// build strings; a braced pair of literals or a pair of strings converts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "grouper/small_text.h"
#include "grouper/text_map.h"

namespace kavrin::grouper {

// B is SmallText (a text second part) or std::int64_t.
template <class B, class V>
class PairMap {
  static_assert(std::is_same_v<B, SmallText> || std::is_same_v<B, std::int64_t>);
  using BView = std::conditional_t<std::is_same_v<B, SmallText>, std::string_view, std::int64_t>;

 public:
  using key_type = std::pair<SmallText, B>;
  using mapped_type = V;
  using value_type = std::pair<key_type, V>;
  using size_type = std::size_t;
  using Probe = std::pair<std::string_view, BView>;

 private:
  struct Slot {
    value_type kv;
    bool used = false;
  };

  template <class SlotPtr, class Ref>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PairMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::remove_reference_t<Ref>*;
    using reference = Ref;

    Iter() = default;
    Iter(SlotPtr at, SlotPtr end) : at_(at), end_(end) { skip(); }
    // Converts an iterator to a const_iterator.
    template <class P2, class R2>
    Iter(const Iter<P2, R2>& other) : at_(other.at_), end_(other.end_) {}  // NOLINT

    reference operator*() const { return at_->kv; }
    pointer operator->() const { return &at_->kv; }
    Iter& operator++() {
      ++at_;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }

   private:
    template <class, class>
    friend class Iter;
    friend class PairMap;
    void skip() {
      while (at_ != end_ && !at_->used) ++at_;
    }
    SlotPtr at_ = nullptr;
    SlotPtr end_ = nullptr;
  };

 public:
  using iterator = Iter<Slot*, value_type&>;
  using const_iterator = Iter<const Slot*, const value_type&>;

  PairMap() = default;

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
  iterator end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
  const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  const_iterator end() const {
    return {slots_.data() + slots_.size(), slots_.data() + slots_.size()};
  }

  const_iterator find(const Probe& key) const {
    const Slot* s = lookup(key);
    return s == nullptr ? end() : const_iterator(s, slots_.data() + slots_.size());
  }
  iterator find(const Probe& key) {
    const Slot* s = lookup(key);
    Slot* end_slot = slots_.data() + slots_.size();
    return s == nullptr ? end() : iterator(slots_.data() + (s - slots_.data()), end_slot);
  }
  bool contains(const Probe& key) const { return lookup(key) != nullptr; }
  size_type count(const Probe& key) const { return contains(key) ? 1 : 0; }

  const V& at(const Probe& key) const {
    const Slot* s = lookup(key);
    if (s == nullptr) throw std::out_of_range("PairMap::at");
    return s->kv.second;
  }

  V& operator[](const Probe& key) { return slot_for(key).kv.second; }

  template <class T>
  std::pair<iterator, bool> insert_or_assign(const Probe& key, T&& value) {
    size_type before = size_;
    Slot& s = slot_for(key);
    s.kv.second = std::forward<T>(value);
    Slot* end_slot = slots_.data() + slots_.size();
    return {iterator(&s, end_slot), size_ != before};
  }

  void clear() {
    slots_.clear();
    size_ = 0;
  }

 private:
  static std::uint64_t hash_of(const Probe& key) {
    std::uint64_t h1 = text_hash(key.first);
    std::uint64_t h2;
    if constexpr (std::is_same_v<B, SmallText>) {
      h2 = text_hash(key.second);
    } else {
      h2 = static_cast<std::uint64_t>(key.second) * 0x9E3779B97F4A7C15ull;
    }
    std::uint64_t h = h1 ^ (h2 + 0x9E3779B97F4A7C15ull + (h1 << 6) + (h1 >> 2));
    // Linear probing takes the low bits: fold the high ones in.
    return h ^ (h >> 29) ^ (h >> 47);
  }

  static bool same(const key_type& k, const Probe& p) {
    if constexpr (std::is_same_v<B, SmallText>) {
      return same_text(k.second.view(), p.second) && same_text(k.first.view(), p.first);
    } else {
      return k.second == p.second && same_text(k.first.view(), p.first);
    }
  }

  const Slot* lookup(const Probe& key) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash_of(key) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (same(s.kv.first, key)) return &s;
    }
  }

  // The slot of `key`, added with a default value when absent.
  Slot& slot_for(const Probe& key) {
    if (Slot* s = const_cast<Slot*>(lookup(key))) return *s;
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash_of(key) & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    Slot& s = slots_[i];
    s.kv.first = key_type(SmallText(key.first), B(key.second));
    s.kv.second = V();
    s.used = true;
    ++size_;
    return s;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(old.empty() ? 16 : old.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    for (Slot& o : old) {
      if (!o.used) continue;
      Probe key{o.kv.first.first.view(), view_of(o.kv.first.second)};
      std::size_t i = hash_of(key) & mask;
      while (slots_[i].used) i = (i + 1) & mask;
      slots_[i].kv = std::move(o.kv);
      slots_[i].used = true;
    }
  }

  static BView view_of(const B& b) {
    if constexpr (std::is_same_v<B, SmallText>) {
      return b.view();
    } else {
      return b;
    }
  }

  std::vector<Slot> slots_;
  size_type size_ = 0;
};

// The (text, text)-keyed tables.
template <class V>
using TextPairMap = PairMap<SmallText, V>;

}  // namespace kavrin::grouper
