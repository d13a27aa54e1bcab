#include "ui/text.h"

#include <imgui_internal.h>

#include "exports/thai_shaping.h"

namespace kavrin::ui {
namespace {

WidgetRecorder g_recorder = nullptr;

void record_last(std::string_view text) {
  if (g_recorder) g_recorder(text, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

}  // namespace

void set_widget_recorder(WidgetRecorder recorder) { g_recorder = recorder; }
void record_item(std::string_view label) { record_last(label); }

std::string shaped(std::string_view text) { return std::string(exports::shape_thai_text(text).view()); }

ImU32 to_imgui(app::Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

void label(std::string_view text, std::optional<app::Rgba> colour) {
  const std::string s = shaped(text);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(*colour));
  ImGui::TextUnformatted(s.c_str(), s.c_str() + s.size());
  if (colour) ImGui::PopStyleColor();
  record_last(text);
}

void wrapped_label(std::string_view text, std::optional<app::Rgba> colour) {
  const std::string s = shaped(text);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(*colour));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(s.c_str(), s.c_str() + s.size());
  ImGui::PopTextWrapPos();
  if (colour) ImGui::PopStyleColor();
  record_last(text);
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
