/*
 * Shaping turns UTF-8 text into code points in which each mark after a Thai consonant is replaced
 * by a placed form. Text without a trigger is handed back as it came; otherwise a cluster follows
 * the latest consonant, and every further mark rewrites the output from that consonant on. Forms
 * come from sorted tables built at compile time and searched by binary search, so row order, key
 * order and form numbers must agree. The glyph map is filled from the same tables and leads from a
 * form back to its character.
 */
#include "exports/thai_shaping.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "platform/utf8.h"

namespace kavrin::exports {

// Indexed by code point minus U+0E01: U+0E19 is entry 24, class 11.
const std::array<std::uint8_t, 46> consonant_class = {
    0,  1,  1,  0,  0,  2,  3,  4,  5,  1,  6,  2,  7,  8,  8,  9,   // U+0E01 .. U+0E10
    3,  10, 11, 3,  0,  0,  0,  12, 11, 6,  13, 10, 14, 2,  15, 0,   // U+0E11 .. U+0E20
    2,  6,  16, 17, 0,  18, 19, 20, 21, 10, 10, 22, 4,  23};         // U+0E21 .. U+0E2E

namespace {

constexpr std::size_t kClasses = 24;
constexpr std::size_t kMarkRows = 2136;
constexpr std::size_t kNikhahitRows = 192;
constexpr char32_t kFirstNikhahitForm = 0xE858;

// The rows of one class follow one fixed pattern; generating them keeps the
// table equal to its rule by construction.
constexpr std::array<MarkForm, kMarkRows> make_mark_forms() {
  std::array<MarkForm, kMarkRows> rows{};
  std::size_t n = 0;
  auto add = [&](std::uint8_t cls, bool lower, char32_t previous, char32_t mark) {
    // The form number is the row number plus U+E000, so adding or moving a row renumbers the forms
    // after it.
    rows[n] = MarkForm{cls, lower, previous, mark, static_cast<char32_t>(kFirstThaiForm + n)};
    ++n;
  };
  constexpr char32_t upper_vowels[] = {0x0E31, 0x0E34, 0x0E35, 0x0E36, 0x0E37};
  constexpr char32_t contexts[] = {0x0E31, 0x0E34, 0x0E35, 0x0E36, 0x0E37, 0x0E47};
  // Each class gives 46 rows without a lower vowel (5 + 3 + 7 + 30 + 1) and 43 with one, so 24
  // classes give 2,136. The loops run in ascending key order, which the binary search in
  // find_mark_form relies on.
  for (std::size_t c = 0; c < kClasses; ++c) {
    const auto cls = static_cast<std::uint8_t>(c);
    for (bool lower : {false, true}) {
      for (char32_t m : upper_vowels) add(cls, lower, 0, m);
      // A second lower vowel gets no row, so the lookup fails and the plain mark is kept.
      if (!lower)
        for (char32_t m = 0x0E38; m <= 0x0E3A; ++m) add(cls, lower, 0, m);
      for (char32_t m = 0x0E47; m <= 0x0E4D; ++m) add(cls, lower, 0, m);
      for (char32_t p : contexts)
        for (char32_t t = 0x0E48; t <= 0x0E4C; ++t) add(cls, lower, p, t);
      // After NIKHAHIT only THANTHAKHAT has a row here; the other four tone marks merge with it in
      // the table below.
      add(cls, lower, kNikhahit, 0x0E4C);
    }
  }
  return rows;
}

// Eight forms per class, four without and four with a lower vowel: class 2, lower, U+0E49 gives
// U+E858 + 16 + 4 + 1 = U+E86D.
constexpr std::array<NikhahitToneForm, kNikhahitRows> make_nikhahit_tone_forms() {
  std::array<NikhahitToneForm, kNikhahitRows> rows{};
  std::size_t n = 0;
  for (std::size_t c = 0; c < kClasses; ++c)
    for (bool lower : {false, true})
      for (char32_t t = 0x0E48; t <= 0x0E4B; ++t)
        rows[n++] = NikhahitToneForm{static_cast<std::uint8_t>(c), lower, t,
                                     static_cast<char32_t>(kFirstNikhahitForm + 8 * c + (lower ? 4 : 0) +
                                                           (t - 0x0E48))};
  return rows;
}

constexpr std::array<MarkForm, kMarkRows> kMarkForms = make_mark_forms();
constexpr std::array<NikhahitToneForm, kNikhahitRows> kNikhahitToneForms = make_nikhahit_tone_forms();
// Fails to compile when the loops yield fewer rows than the array holds, since the last row would
// then keep form 0.
static_assert(kMarkForms.back().form == 0xE857);
static_assert(kNikhahitToneForms.back().form == 0xE917);

// Flags are matched exactly: 3 means upper and lower marks, 2 lower only, 1 upper only. U+0E0D
// with only upper marks matches no row and stays as it is.
constexpr std::array<BaseForm, 14> kBaseForms = {{
    {0x0E0D, 3, 0xE918}, {0x0E0D, 2, 0xE919},  // YO YING
    {0x0E0E, 3, 0xE91A}, {0x0E0E, 2, 0xE91B},  // DO CHADA
    {0x0E0F, 3, 0xE91C}, {0x0E0F, 2, 0xE91D},  // TO PATAK
    {0x0E10, 3, 0xE91E}, {0x0E10, 2, 0xE91F},  // THO THAN
    {0x0E24, 3, 0xE920}, {0x0E24, 2, 0xE921},  // RU
    {0x0E26, 3, 0xE922}, {0x0E26, 2, 0xE923},  // LU
    {0x0E2C, 1, 0xE924}, {0x0E2C, 3, 0xE925},  // LO CHULA
}};

std::optional<char32_t> find_mark_form(std::uint8_t cls, bool lower, char32_t previous, char32_t mark) {
  auto key = std::make_tuple(cls, lower, previous, mark);
  auto row_key = [](const MarkForm& r) { return std::make_tuple(r.cls, r.lower, r.previous, r.mark); };
  auto it = std::lower_bound(kMarkForms.begin(), kMarkForms.end(), key,
                             [&](const MarkForm& r, const auto& k) { return row_key(r) < k; });
  // lower_bound gives the first row not below the key, which may belong to another key, so
  // equality is tested too.
  if (it == kMarkForms.end() || row_key(*it) != key) return std::nullopt;
  return it->form;
}

std::optional<char32_t> find_nikhahit_tone_form(std::uint8_t cls, bool lower, char32_t tone) {
  auto key = std::make_tuple(cls, lower, tone);
  auto row_key = [](const NikhahitToneForm& r) { return std::make_tuple(r.cls, r.lower, r.tone); };
  auto it = std::lower_bound(kNikhahitToneForms.begin(), kNikhahitToneForms.end(), key,
                             [&](const NikhahitToneForm& r, const auto& k) { return row_key(r) < k; });
  if (it == kNikhahitToneForms.end() || row_key(*it) != key) return std::nullopt;
  return it->form;
}

// U+E000 becomes the three bytes EE 80 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::span<const MarkForm> mark_forms() { return kMarkForms; }
std::span<const NikhahitToneForm> nikhahit_tone_forms() { return kNikhahitToneForms; }
std::span<const BaseForm> base_forms() { return kBaseForms; }

// Starts again from the unshaped marks on each call, so forms written for a shorter list of marks
// are dropped by the resize and cannot pile up.
void substitute_thai_marks(const ThaiCluster& cluster, std::vector<char32_t>& out) {
  out.resize(cluster.base_pos + 1);
  bool lower = false;
  char32_t previous = 0;
  std::uint32_t flags = 0;
  // Where the form of the cluster's NIKHAHIT stands, until a tone mark has
  // been combined with it. The combined glyph replaces exactly that entry: a
  // lower vowel written between the two must not be lost, and a second tone
  // mark must not swallow the first one's combined glyph.
  std::optional<std::size_t> nikhahit_entry;
  for (char32_t m : cluster.marks) {
    // THANTHAKHAT also enters here but finds no combined form, and falls through to the ordinary
    // lookup.
    if (is_tone_mark(m) && previous == kNikhahit && nikhahit_entry) {
      if (auto form = find_nikhahit_tone_form(cluster.cls, lower, m)) {
        // Only appends follow the NIKHAHIT entry, so its index is still valid. With marks U+0E4D,
        // U+0E38, U+0E48 the first entry goes, U+0E38 stays and the combined form lands last.
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(*nikhahit_entry));
        out.push_back(*form);
        nikhahit_entry.reset();
        flags |= kUpperMarks;
        continue;
      }
    }
    // Looked up before the state below changes, so a mark is placed by the marks before it, not by
    // itself. A combination without a row keeps the plain mark.
    out.push_back(find_mark_form(cluster.cls, lower, previous, m).value_or(m));
    if (is_lower_vowel(m)) {
      lower = true;
      flags |= kLowerVowels;
    } else {
      flags |= kUpperMarks;
      // Tone marks do not replace the context: after U+0E34, two tone marks in a row are both
      // looked up with U+0E34.
      if (is_context_mark(m)) previous = m;
      if (m == kNikhahit) nikhahit_entry = out.size() - 1;
    }
  }
  char32_t base = cluster.base;
  // Compares with the cluster's own consonant, not with the output, which may already hold a
  // shortened form from an earlier call.
  for (const BaseForm& row : kBaseForms)
    if (row.base == cluster.base && row.flags == flags) base = row.form;
  out[cluster.base_pos] = base;
}

bool needs_thai_shaping(std::string_view text) {
  // Every trigger is E0 B8 B1, E0 B8 B3..BA or E0 B9 87..8D. E0 is never a
  // continuation byte, so a byte match is exactly a decoded trigger.
  const char* p = text.data();
  const char* end = p + text.size();
  while (end - p >= 3) {
    // The last two bytes are left out of the search so that p[1] and p[2] stay inside the text.
    const void* hit = std::memchr(p, 0xE0, static_cast<std::size_t>(end - p - 2));
    if (!hit) return false;
    p = static_cast<const char*>(hit);
    const auto b1 = static_cast<unsigned char>(p[1]);
    const auto b2 = static_cast<unsigned char>(p[2]);
    if (b1 == 0xB8 && (b2 == 0xB1 || (b2 >= 0xB3 && b2 <= 0xBA))) return true;
    if (b1 == 0xB9 && b2 >= 0x87 && b2 <= 0x8D) return true;
    ++p;
  }
  return false;
}

// Marks and SARA AM with no open cluster, such as at the start of the text, pass through
// unchanged.
void shape_thai_code_points(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  // Enough for valid text: a character takes at least one byte, and SARA AM, the one that yields
  // two code points, takes three.
  out.reserve(text.size());
  std::optional<ThaiCluster> cluster;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t ch = platform::next_utf8(text, i);
    if (ch == platform::kInvalidUtf8) ch = 0xFFFD;
    if (is_thai_consonant(ch)) {
      out.push_back(ch);
      if (!cluster) cluster.emplace();
      cluster->base_pos = out.size() - 1;
      cluster->base = ch;
      cluster->cls = consonant_class[ch - kFirstConsonant];
      cluster->marks.clear();
    } else if (cluster && is_cluster_mark(ch)) {
      cluster->marks.push_back(ch);
      substitute_thai_marks(*cluster, out);
    } else if (cluster && ch == kSaraAm) {
      // A tone typed before SARA AM belongs above the NIKHAHIT, so it is moved behind it. U+0E19
      // U+0E49 U+0E33 gives marks U+0E4D, U+0E49 and the output U+0E19, U+E8B1, U+0E32.
      std::optional<char32_t> tone;
      if (!cluster->marks.empty() && is_tone_mark(cluster->marks.back())) {
        tone = cluster->marks.back();
        cluster->marks.pop_back();
      }
      cluster->marks.push_back(kNikhahit);
      if (tone) cluster->marks.push_back(*tone);
      substitute_thai_marks(*cluster, out);
      out.push_back(kSaraAa);
      // SARA AA ends the cluster, so a mark after it is not attached to the consonant.
      cluster.reset();
    } else {
      out.push_back(ch);
      cluster.reset();
    }
  }
}

ShapedText shape_thai_text(std::string_view text) {
  if (!needs_thai_shaping(text)) return ShapedText::borrowed(text);
  std::vector<char32_t> out;
  shape_thai_code_points(text, out);
  std::string shaped;
  // An estimate only: SARA AM can grow from three bytes to six, and the string then reallocates.
  shaped.reserve(text.size() + text.size() / 2);
  for (char32_t c : out) append_utf8(shaped, c);
  return ShapedText::owned(std::move(shaped));
}

ThaiGlyphMap::ThaiGlyphMap() {
  // 2,136 + 192 + 14 = 2,342 slots, and the three loops fill each one once.
  entries_.resize(kLastThaiForm - kFirstThaiForm + 1);
  for (const MarkForm& r : kMarkForms) entries_[r.form - kFirstThaiForm] = {r.mark, std::nullopt};
  for (const NikhahitToneForm& r : kNikhahitToneForms) entries_[r.form - kFirstThaiForm] = {r.tone, kNikhahit};
  for (const BaseForm& r : kBaseForms) entries_[r.form - kFirstThaiForm] = {r.base, std::nullopt};
}

const ThaiGlyphMap& thai_glyph_map() {
  static const ThaiGlyphMap map;
  return map;
}

}  // namespace kavrin::exports
