#include "ui/text.h"

#include <imgui_internal.h>

#include <algorithm>

#include "exports/thai_shaping.h"

namespace kavrin::ui {
namespace {

WidgetRecorder g_recorder = nullptr;

void record_last(std::string_view text) {
  if (g_recorder) g_recorder(text, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

}  // namespace

void set_widget_recorder(WidgetRecorder recorder) { g_recorder = recorder; }

void record_widget(std::string_view name) { record_last(name); }

void record_wrapped(std::string_view lines) {
  if (!g_recorder || lines.find('\n') == std::string_view::npos) return;
  std::string joined = "wrapped: ";
  for (char c : lines) {
    if (c == '\n') {
      joined += "\xE2\x8F\x8E";  // ⏎
    } else {
      joined.push_back(c);
    }
  }
  record_last(joined);
}

std::string shaped(std::string_view text) { return std::string(exports::shape_thai_text(text).view()); }

ImU32 to_imgui(app::Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

void label(std::string_view text, std::optional<app::Rgba> colour) {
  const std::string s = shaped(text);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(*colour));
  wrapped_text(s);
  if (colour) ImGui::PopStyleColor();
  record_last(text);
}

void wrapped_label(std::string_view text, std::optional<app::Rgba> colour) {
  ImGui::PushTextWrapPos(0.0f);
  label(text, colour);
  ImGui::PopTextWrapPos();
}

namespace {

struct WrapCodePoint {
  unsigned int c = 0;
  const char* next = nullptr;
};

WrapCodePoint next_code_point(const char* p, const char* end) {
  unsigned int c = static_cast<unsigned char>(*p);
  if (c < 0x80) return {c, p + 1};
  const int n = ImTextCharFromUtf8(&c, p, end);
  return {c, p + std::max(n, 1)};
}

// The start of the code point that ends just before `p` (p > text).
const char* previous_code_point(const char* text, const char* p) {
  do {
    --p;
  } while (p > text && (static_cast<unsigned char>(*p) & 0xC0) == 0x80);
  return p;
}

bool is_digit(unsigned int c) { return c >= '0' && c <= '9'; }
bool is_blank(unsigned int c) { return c == ' ' || c == '\t' || c == 0x3000; }
bool is_separator(unsigned int c) { return c == '.' || c == ','; }

// A line may end after `c` (a mark of punctuation) unless it is the point
// or comma inside a number.
bool breaks_after(unsigned int c, unsigned int before, unsigned int after) {
  if (c != '.' && c != ',' && c != ';' && c != '!' && c != '?' && c != '"') return false;
  return !(is_separator(c) && is_digit(before) && is_digit(after));
}

// A cut between `before` and `at` (whose next code point is `after`)
// splits a number: digits, the point or comma between digits, a sign
// before a digit.
bool splits_number(unsigned int before, unsigned int at, unsigned int after) {
  if (is_digit(at)) return is_digit(before) || is_separator(before) || before == '+' || before == '-';
  if (is_separator(at)) return is_digit(before) && is_digit(after);
  return false;
}

}  // namespace

const char* wrap_position(const ImFont& font, float size, const char* text, const char* end, float width) {
  const float scale = size / font.FontSize;
  const float room = std::max(width, 1.0f) / scale;  // in the font's own units
  auto advance = [&](unsigned int c) {
    return c < static_cast<unsigned int>(font.IndexAdvanceX.Size) ? font.IndexAdvanceX[static_cast<int>(c)]
                                                                   : font.FallbackAdvanceX;
  };
  auto code_at = [&](const char* p) { return p < end ? next_code_point(p, end).c : 0u; };

  float x = 0.0f;
  const char* last_break = nullptr;  // the line may end here
  unsigned int before = 0;
  for (const char* p = text; p < end;) {
    const WrapCodePoint cp = next_code_point(p, end);
    if (cp.c == '\n' || cp.c == 0) return p;
    if (cp.c == '\r') {
      p = cp.next;
      continue;
    }
    if (is_blank(cp.c)) {
      if (!is_blank(before) && p > text) last_break = p;
      x += advance(cp.c);  // counts only when a word follows on this line
      before = cp.c;
      p = cp.next;
      continue;
    }
    x += advance(cp.c);
    if (x > room && p > text) {
      if (last_break) return last_break;
      // One word wider than the line: cut it where it fits, but not inside
      // a number nor before a mark that sits on the character before it.
      const char* cut = p;
      while (cut > text) {
        const char* prev = previous_code_point(text, cut);
        const unsigned int at = code_at(cut);
        const unsigned int prev_c = code_at(prev);
        const unsigned int after = code_at(next_code_point(cut, end).next);
        if (advance(at) > 0.0f && !splits_number(prev_c, at, after)) break;
        cut = prev;
      }
      if (cut > text) return cut;
      // The unit alone is wider than the line: its first character and
      // the marks on it go on the line all the same.
      cut = next_code_point(text, end).next;
      while (cut < end && advance(code_at(cut)) <= 0.0f && !is_blank(code_at(cut)) && code_at(cut) != '\n') {
        cut = next_code_point(cut, end).next;
      }
      return cut;
    }
    if (breaks_after(cp.c, before, code_at(cp.next)) && cp.next < end && !is_blank(code_at(cp.next))) {
      last_break = cp.next;
    }
    before = cp.c;
    p = cp.next;
  }
  return end;
}

std::vector<std::pair<std::size_t, std::size_t>> wrap_lines(std::string_view text, float width) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  const ImFont& font = *ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const char* base = text.data();
  const char* end = base + text.size();
  const char* p = base;
  for (;;) {
    const char* eol = wrap_position(font, size, p, end, width);
    lines.emplace_back(static_cast<std::size_t>(p - base), static_cast<std::size_t>(eol - base));
    if (eol >= end) break;
    p = eol;
    if (*p == '\n') {
      ++p;
    } else {
      while (p < end && (*p == ' ' || *p == '\t')) ++p;  // a wrapped line starts at its next word
      if (p >= end) break;
    }
  }
  return lines;
}

std::string wrapped(std::string_view text, float width) {
  std::string out;
  out.reserve(text.size() + 8);
  bool first = true;
  for (const auto& [b, e] : wrap_lines(text, width)) {
    if (!first) out.push_back('\n');
    first = false;
    out.append(text.substr(b, e - b));
  }
  return out;
}

void wrapped_text(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float wrap_pos = window->DC.TextWrapPos;
  if (wrap_pos < 0.0f) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    return;
  }
  const float width = ImGui::CalcWrapWidthForPos(window->DC.CursorPos, wrap_pos);
  const std::string lines = wrapped(text, width);
  // Drawn as broken here: ImGui's own wrapping would break after the
  // point inside a number.
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
  ImGui::PopTextWrapPos();
  record_wrapped(lines);
}

std::string fit_with_ellipsis(const std::string& s, float max_width) {
  if (ImGui::CalcTextSize(s.c_str()).x <= max_width) return s;
  static constexpr const char* kEllipsis = "\xE2\x80\xA6";
  const float room = max_width - ImGui::CalcTextSize(kEllipsis).x;
  // Cut at a code point boundary, longest prefix that fits.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t next = i + 1;
    while (next < s.size() && (static_cast<unsigned char>(s[next]) & 0xC0) == 0x80) ++next;
    if (ImGui::CalcTextSize(s.c_str(), s.c_str() + next).x > room) break;
    keep = next;
    i = next;
  }
  return s.substr(0, keep) + kEllipsis;
}

void ellipsis_label(std::string_view text, float max_width) {
  const std::string s = fit_with_ellipsis(shaped(text), max_width);
  ImGui::TextUnformatted(s.c_str(), s.c_str() + s.size());
  if (ImGui::IsItemHovered() && s != shaped(text)) ImGui::SetTooltip("%s", shaped(text).c_str());
  record_last(text);
}

void multi_colour_label(std::initializer_list<LabelPiece> pieces) {
  bool first = true;
  for (const LabelPiece& piece : pieces) {
    if (!first) ImGui::SameLine(0.0f, 0.0f);
    first = false;
    const std::string s = shaped(piece.text);
    if (piece.colour) ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(*piece.colour));
    ImGui::TextUnformatted(s.c_str(), s.c_str() + s.size());
    if (piece.colour) ImGui::PopStyleColor();
  }
}

bool button(std::string_view text, bool enabled) {
  const std::string s = shaped(text);
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(s.c_str());
  ImGui::EndDisabled();
  record_last(text);
  return clicked && enabled;
}

}  // namespace kavrin::ui
