// SmallText: a text of a table row in 16 bytes, held in place when it has
// at most 15 bytes (every code, MDC, flag and class of the tables) and on
// the heap otherwise.
//
// The rows that grouping reads for each of a case's codes are fetched from
// memory for nearly every case; with a 32-byte std::string per field an
// ICD-10 row and its key took 360 bytes (six cache lines), with SmallText
// 216 (four). It offers the few std::string operations the tables'
// readers use, and compares with anything that converts to
// std::string_view.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace kavrin::grouper {

class SmallText {
 public:
  static constexpr std::size_t kInlineBytes = 15;

  SmallText() noexcept { clear_inline(); }
  SmallText(std::string_view s) { assign(s); }  // NOLINT: converts like std::string
  SmallText(const std::string& s) : SmallText(std::string_view(s)) {}  // NOLINT
  SmallText(const char* s) : SmallText(std::string_view(s)) {}  // NOLINT
  SmallText(const SmallText& other) { assign(other.view()); }
  SmallText(SmallText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.clear_inline();
  }
  SmallText& operator=(const SmallText& other) {
    if (this != &other) {
      SmallText copy(other);
      swap(copy);
    }
    return *this;
  }
  SmallText& operator=(SmallText&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.clear_inline();
    }
    return *this;
  }
  SmallText& operator=(std::string_view s) {
    SmallText copy(s);
    swap(copy);
    return *this;
  }
  SmallText& operator=(const std::string& s) { return *this = std::string_view(s); }
  SmallText& operator=(const char* s) { return *this = std::string_view(s); }
  ~SmallText() { release(); }

  void swap(SmallText& other) noexcept {
    unsigned char tmp[sizeof bytes_];
    std::memcpy(tmp, bytes_, sizeof bytes_);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memcpy(other.bytes_, tmp, sizeof bytes_);
  }

  std::string_view view() const noexcept {
    if (!on_heap()) return {reinterpret_cast<const char*>(bytes_), bytes_[kTag]};
    return {heap_data(), heap_size()};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  explicit operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }

  std::size_t size() const noexcept { return on_heap() ? heap_size() : bytes_[kTag]; }
  bool empty() const noexcept { return size() == 0; }
  const char* data() const noexcept { return view().data(); }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }

  friend bool operator==(const SmallText& a, const SmallText& b) noexcept {
    return same_text(a.view(), b.view());
  }
  friend bool operator==(const SmallText& a, std::string_view b) noexcept { return same_text(a.view(), b); }
  friend bool operator==(const SmallText& a, const std::string& b) noexcept { return same_text(a.view(), b); }
  friend bool operator==(const SmallText& a, const char* b) noexcept { return same_text(a.view(), b); }
  friend std::strong_ordering operator<=>(const SmallText& a, const SmallText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SmallText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const SmallText& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const SmallText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::string operator+(const SmallText& a, std::string_view b) {
    std::string s(a.view());
    s += b;
    return s;
  }
  friend std::ostream& operator<<(std::ostream& out, const SmallText& text);

 private:
  // Texts held in place are compared byte by byte: grouping compares row
  // fields with codes and flags of a few bytes many times per case, and a
  // call to memcmp costs more than the loop. (Inlined, a literal's length
  // is known where it is compared.)
  static bool same_text(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.size() > kInlineBytes) return std::memcmp(a.data(), b.data(), a.size()) == 0;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  // bytes_[kTag] is the size of a text held in place (0 to 15), or kHeap;
  // a text on the heap keeps its pointer and size in the first 16 bytes
  // before the tag.
  static constexpr std::size_t kTag = kInlineBytes;
  static constexpr unsigned char kHeap = 0xFF;

  bool on_heap() const noexcept { return bytes_[kTag] == kHeap; }
  const char* heap_data() const noexcept {
    const char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  std::size_t heap_size() const noexcept {
    std::uint32_t n;
    std::memcpy(&n, bytes_ + sizeof(char*), sizeof n);
    std::uint16_t high;
    std::memcpy(&high, bytes_ + sizeof(char*) + sizeof n, sizeof high);
    return (std::size_t{high} << 32) | n;
  }
  void clear_inline() noexcept {
    std::memset(bytes_, 0, sizeof bytes_);
  }
  void assign(std::string_view s);
  void release() noexcept;

  alignas(8) unsigned char bytes_[16];
};

static_assert(sizeof(SmallText) == 16);

}  // namespace kavrin::grouper
