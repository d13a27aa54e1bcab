#include "ui/fonts.h"

#include <imgui_freetype.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "exports/builtin_fonts.h"

namespace kavrin::ui {
namespace {

std::array<ImFont*, 5> g_fonts{};

// ImGui keeps a pointer to the ranges: they live as long as the process.
const ImWchar* glyph_ranges() {
  static const std::vector<ImWchar> ranges = [] {
    std::vector<ImWchar> out;
    for (const app::GlyphRange& r : app::window_glyph_ranges()) {
      out.push_back(static_cast<ImWchar>(r.first));
      out.push_back(static_cast<ImWchar>(r.last));
    }
    out.push_back(0);
    return out;
  }();
  return ranges.data();
}

std::size_t face_index(app::FontFamily family) {
  const std::string_view name = family == app::FontFamily::Bold ? "sarabun-bold" : "sarabun";
  for (const app::FontEntry& f : app::window_fonts()) {
    if (f.name == name) return f.builtin_index;
  }
  return 0;
}

// A family whose built-in face is appended to the toolkit's own fonts
// rather than placed ahead of them.
bool toolkit_font_first(app::FontFamily family) {
  for (const app::FamilyEntry& f : app::window_font_families()) {
    if (f.family == family) return !f.first;
  }
  return false;
}

ImVec4 colour(app::Rgba c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

app::Rgba rgba(const ImVec4& v) {
  auto ch = [](float f) { return static_cast<std::uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return app::Rgba{ch(v.x), ch(v.y), ch(v.z), ch(v.w)};
}

}  // namespace

bool load_window_fonts(ImGuiIO& io) {
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  io.Fonts->FontBuilderFlags = 0;
  for (const app::TextStyleSpec& spec : app::window_text_styles()) {
    const std::span<const std::uint8_t> bytes = exports::builtin_font_bytes(face_index(spec.family));
    if (bytes.empty()) return false;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes are the program's own
    config.OversampleH = 1;
    config.OversampleV = 1;
    ImFont* font = nullptr;
    if (toolkit_font_first(spec.family)) {
      // The toolkit's own face (ImGui's monospaced one) draws what it has;
      // the Thai face, merged behind it, adds Thai, its shaping forms and
      // the symbols. Glyphs the first face holds are never replaced.
      ImFontConfig own;
      own.SizePixels = spec.size;
      own.OversampleH = 1;
      own.OversampleV = 1;
      font = io.Fonts->AddFontDefault(&own);
      config.MergeMode = true;
    }
    ImFont* added = io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()),
                                                   static_cast<int>(bytes.size()), spec.size, &config, glyph_ranges());
    if (!font) font = added;
    if (!font || !added) return false;
    g_fonts[static_cast<std::size_t>(spec.style)] = font;
  }
  io.FontDefault = g_fonts[static_cast<std::size_t>(app::TextStyle::Body)];
  return true;
}

ImFont* style_font(app::TextStyle style) {
  ImFont* f = g_fonts[static_cast<std::size_t>(style)];
  return f ? f : ImGui::GetFont();
}

void apply_window_style(ImGuiStyle& style) {
  ImGui::StyleColorsLight(&style);
  const app::Spacing& s = app::kWindowSpacing;
  style.ItemSpacing = ImVec2(s.item_x, s.item_y);
  style.FramePadding = ImVec2(s.button_x, s.button_y);
  style.ScrollbarSize = s.scroll_bar;
  style.WindowRounding = 0.0f;
  for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_FrameBg}) style.Colors[c] = colour(app::darken_fill(rgba(style.Colors[c])));
  style.Colors[ImGuiCol_TableRowBgAlt] = colour(app::kFaintBackground);
}

}  // namespace kavrin::ui
