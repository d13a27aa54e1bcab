/*
 * Draws one button whose label consists of separately coloured runs. The runs are shaped and
 * measured first, then a button of that width is placed and the text painted over it.
 */
#include "ui/account_panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "ui/fonts.h"
#include "ui/text.h"

namespace kavrin::ui {

bool credit_button_widget(const app::CreditButton& button, bool enabled) {
  ImGui::PushFont(style_font(app::TextStyle::Button));
  std::vector<std::string> runs;
  std::string joined;
  float width = 0;
  for (const app::CreditRun& run : button.runs) {
    runs.push_back(shaped(run.text));
    width += ImGui::CalcTextSize(runs.back().c_str()).x;
    joined += run.text;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // Runs 30 and 12 wide with a horizontal padding of 4 give 30 + 12 + 8 = 50.
  const ImVec2 size(width + style.FramePadding.x * 2, ImGui::GetFrameHeight());
  ImGui::BeginDisabled(!enabled);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Button("##credits", size);
  float x = pos.x + style.FramePadding.x;
  const float y = pos.y + style.FramePadding.y;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Looked up before EndDisabled, so a run without its own colour is dimmed with the button.
    const ImU32 colour = button.runs[i].colour ? to_imgui(*button.runs[i].colour) : ImGui::GetColorU32(ImGuiCol_Text);
    draw->AddText(ImVec2(x, y), colour, runs[i].c_str());
    x += ImGui::CalcTextSize(runs[i].c_str()).x;
  }
  ImGui::EndDisabled();
  record_widget(joined);
  ImGui::PopFont();
  // AddText submits no item, so the hover test still refers to the button; the flag lets a
  // disabled one show its tooltip.
  if (button.tooltip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    // One unwrapped line.
    const std::string tip = shaped(*button.tooltip);
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(tip.c_str());
    ImGui::EndTooltip();
  }
  return clicked && enabled;
}

}  // namespace kavrin::ui
