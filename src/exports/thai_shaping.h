// Thai text shaping for drawing one glyph per character: every mark that
// follows a consonant becomes a private-use character (U+E000 to U+E925)
// whose glyph in the built-in fonts is that mark already placed for the
// consonant and the marks before it; SARA AM is split into NIKHAHIT and
// SARA AA; a consonant with a tail below the line takes its shortened form
// under a lower vowel.
//
// Everything here is pure and table driven; the tables are constant data,
// so any thread may shape at any time. Only drawn text is shaped: texts
// written to files never are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::exports {

// The mark-position class (0 to 23) of each consonant U+0E01 to U+0E2E, in
// code point order; consonants of one class take the same mark positions.
extern const std::array<std::uint8_t, 46> consonant_class;

inline constexpr char32_t kFirstConsonant = 0x0E01;
inline constexpr char32_t kLastConsonant = 0x0E2E;
inline constexpr char32_t kNikhahit = 0x0E4D;
inline constexpr char32_t kSaraAm = 0x0E33;
inline constexpr char32_t kSaraAa = 0x0E32;
// The private-use forms that shaping produces.
inline constexpr char32_t kFirstThaiForm = 0xE000;
inline constexpr char32_t kLastThaiForm = 0xE925;

constexpr bool is_thai_consonant(char32_t c) { return c >= kFirstConsonant && c <= kLastConsonant; }
// U+0E31, U+0E34 to U+0E3A, U+0E47 to U+0E4D.
constexpr bool is_cluster_mark(char32_t c) {
  return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4D);
}
constexpr bool is_lower_vowel(char32_t c) { return c >= 0x0E38 && c <= 0x0E3A; }
// MAI EK to THANTHAKHAT.
constexpr bool is_tone_mark(char32_t c) { return c >= 0x0E48 && c <= 0x0E4C; }
// The marks that later tone marks are placed over.
constexpr bool is_context_mark(char32_t c) {
  return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E37) || c == 0x0E47 || c == kNikhahit;
}
// The cluster marks and SARA AM: a text without any of these is never changed.
constexpr bool is_shaping_trigger(char32_t c) { return is_cluster_mark(c) || c == kSaraAm; }

// `class` of the tables is written `cls` (`class` is a keyword).
struct MarkForm {
  std::uint8_t cls = 0;
  bool lower = false;      // a lower vowel came earlier in the cluster
  char32_t previous = 0;   // the last context mark before this mark; 0 when none
  char32_t mark = 0;
  char32_t form = 0;
};

// A NIKHAHIT with a tone mark above it, as one glyph (`previous` is always
// NIKHAHIT; THANTHAKHAT has no combined form).
struct NikhahitToneForm {
  std::uint8_t cls = 0;
  bool lower = false;
  char32_t tone = 0;
  char32_t form = 0;
};

// Bits of BaseForm::flags: the kinds of marks present in the cluster.
inline constexpr std::uint32_t kUpperMarks = 1;
inline constexpr std::uint32_t kLowerVowels = 2;

struct BaseForm {
  char32_t base = 0;
  std::uint32_t flags = 0;
  char32_t form = 0;
};

// 2,136 rows sorted by (cls, lower, previous, mark); forms U+E000 to U+E857
// in row order.
std::span<const MarkForm> mark_forms();
// 192 rows sorted by (cls, lower, tone); forms U+E858 to U+E917.
std::span<const NikhahitToneForm> nikhahit_tone_forms();
// 14 rows; forms U+E918 to U+E925.
std::span<const BaseForm> base_forms();

// The consonant being shaped.
struct ThaiCluster {
  std::size_t base_pos = 0;  // index of the consonant in the output
  char32_t base = 0;
  std::uint8_t cls = 0;      // consonant_class of `base`
  std::vector<char32_t> marks;  // the cluster marks so far, in text order
};

// Rewrites `out` from the cluster's consonant on: drops the forms written
// earlier for its marks and writes the forms of all its marks again, then
// sets the consonant's own (possibly shortened) form.
// Requires: cluster.base_pos < out.size().
void substitute_thai_marks(const ThaiCluster& cluster, std::vector<char32_t>& out);

// The result of shaping: the input itself when it had nothing to shape,
// otherwise a new text. Borrows the input: it must outlive this value.
class ShapedText {
 public:
  static ShapedText borrowed(std::string_view text) { return ShapedText(text); }
  static ShapedText owned(std::string text) { return ShapedText(std::move(text)); }

  std::string_view view() const { return owned_ ? std::string_view(*owned_) : borrowed_; }
  // True when the text is the input itself, not a copy.
  bool is_input() const { return !owned_.has_value(); }
  // An owned copy (moves the shaped text out when there is one).
  std::string str() && { return owned_ ? std::move(*owned_) : std::string(borrowed_); }

 private:
  explicit ShapedText(std::string_view text) : borrowed_(text) {}
  explicit ShapedText(std::string text) : owned_(std::move(text)) {}

  std::string_view borrowed_;
  std::optional<std::string> owned_;
};

// True when `text` holds a shaping trigger; one scan, no allocation.
bool needs_thai_shaping(std::string_view text);

// The shaped text. An invalid UTF-8 sequence of a text that is shaped comes
// out as U+FFFD. Never fails.
ShapedText shape_thai_text(std::string_view text);

// The code points of the shaped text, written into `out` (cleared first);
// for callers that map characters to glyphs and need no UTF-8.
void shape_thai_code_points(std::string_view text, std::vector<char32_t>& out);

// What one private-use form stands for in the unshaped text.
struct ThaiGlyph {
  char32_t ch = 0;
  std::optional<char32_t> companion;
  friend bool operator==(const ThaiGlyph&, const ThaiGlyph&) = default;
};

// The 2,342 forms U+E000 to U+E925, each with the character it stands for
// (mark forms: the mark; NIKHAHIT-tone forms: the tone with NIKHAHIT as
// companion; consonant forms: the consonant). Built once on first use and
// read-only afterwards; safe to share between threads.
class ThaiGlyphMap {
 public:
  std::size_t size() const { return entries_.size(); }
  std::optional<ThaiGlyph> find(char32_t form) const {
    if (form < kFirstThaiForm || form > kLastThaiForm) return std::nullopt;
    return entries_[form - kFirstThaiForm];
  }

 private:
  friend const ThaiGlyphMap& thai_glyph_map();
  ThaiGlyphMap();
  std::vector<ThaiGlyph> entries_;
};

const ThaiGlyphMap& thai_glyph_map();

}  // namespace kavrin::exports
