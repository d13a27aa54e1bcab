/*
 * Adds layout and widget pieces on top of ImGui's frame loop. One remaining rectangle is reset at
 * each new frame; side panels cut strips from it in call order and the central panel is laid over
 * what is left, so it has to come last. Heights measured at the end of a top or bottom panel
 * travel through widget_memory to the next frame, and delayed tooltips keep their timers there
 * too. A panel's begin needs its end even when it returned false, while end_modal is called only
 * after begin_modal returned true.
 */
#include "ui/helpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "ui/text.h"

namespace kavrin::ui {
namespace {

struct PanelState {
  ImRect remaining;
  bool help_cursor = false;
};
PanelState g_panels;

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// The panel between begin_side_panel and end_side_panel. There is one slot, so side panels cannot
// nest: an inner one would overwrite the key under which the outer one's height is stored.
struct OpenPanel {
  PanelSide side;
  ImGuiID height_key;
};
OpenPanel g_open{};

void start_frame_panels(ImGuiContext*, ImGuiContextHook*) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  g_panels.remaining = ImRect(vp->WorkPos, ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y));
  g_panels.help_cursor = false;
}

}  // namespace

void begin_frame_panels() {
  // The account strip is cut before the screens start their panels, and
  // the screens call this again in the same frame: the layout is started
  // by the toolkit's own new-frame hook, so a second call keeps the cut.
  // The hook lives in the context, so a new context (even at the address
  // of an old one) starts its first frame afresh.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const ImGuiContextHook& hook : g.Hooks) {
    if (hook.Callback == start_frame_panels && hook.Type == ImGuiContextHookType_NewFramePost) return;
  }
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_NewFramePost;
  hook.Callback = start_frame_panels;
  ImGui::AddContextHook(&g, &hook);
  // The hook first fires at the next new frame, so the frame already under way is started by hand.
  start_frame_panels(&g, nullptr);
}

ImRect remaining_rect() { return g_panels.remaining; }

bool begin_side_panel(const char* id, PanelSide side, float size, float min_height) {
  ImRect& r = g_panels.remaining;
  // Taken before Begin, so the key depends on the window and ID stack current here; the same panel
  // begun from another scope would not find its measured height.
  const ImGuiID key = ImGui::GetID(id);
  float& measured = widget_memory().get_or<float>(key, min_height);
  ImVec2 pos = r.Min, extent;
  if (side == PanelSide::Right) {
    extent = ImVec2(size, r.GetHeight());
    pos.x = r.Max.x - size;
    r.Max.x -= size;
  } else {
    // The first frame has no measurement and starts from min_height. Clamping to what is left
    // keeps the rectangle from turning inside out: with 50 left and 80 measured, this panel gets
    // 50 and a following one 0.
    const float h = std::clamp(std::max(measured, min_height), 0.0f, r.GetHeight());
    extent = ImVec2(r.GetWidth(), h);
    if (side == PanelSide::Top) {
      r.Min.y += h;
    } else {
      pos.y = r.Max.y - h;
      r.Max.y -= h;
    }
  }
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(extent);
  g_open = OpenPanel{side, key};
  return ImGui::Begin(id, nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollbar);
}

void end_side_panel() {
  if (g_open.side != PanelSide::Right) {
    // The content's height, for the next frame's cut.
    const ImGuiStyle& style = ImGui::GetStyle();
    // The cursor stands one item spacing below the last item and already includes the top padding.
    // With padding 8, one item of 20 and spacing 4 it is at 32, so the height is 32 - 4 + 8 = 36,
    // which is 8 + 20 + 8.
    const float content = ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y;
    widget_memory().get_or<float>(g_open.height_key, content) = content;
  }
  ImGui::End();
}

bool begin_central_panel() {
  const ImRect& r = g_panels.remaining;
  ImGui::SetNextWindowPos(r.Min);
  ImGui::SetNextWindowSize(r.GetSize());
  return ImGui::Begin("##central", nullptr, kPanelFlags);
}

void end_central_panel() { ImGui::End(); }

void flow_item_start(float item_width) {
  const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Screen x where the next item would start on the current line. If the last item ends at 200
  // with spacing 8 and the right edge is at 300, an item of 90 ends at 298 and stays; one of 95
  // wraps. The second test keeps the first item of a window from joining a line that has no items.
  const float after = w->DC.CursorPosPrevLine.x + ImGui::GetStyle().ItemSpacing.x;
  if (after + item_width <= right && w->DC.CursorPosPrevLine.x > w->DC.CursorStartPos.x) ImGui::SameLine();
}

void right_to_left_row(float width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // A row wider than the available space is not shifted, so it starts at the cursor and never left
  // of it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, avail - width));
}

float stretch_width(float total, float fixed, float min_width) { return std::max(total - fixed, min_width); }

float button_width(std::string_view text) {
  return ImGui::CalcTextSize(shaped(text).c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

void spinner(const char* id, float radius) {
  ImGui::PushID(id);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size(radius * 2, radius * 2);
  ImGui::Dummy(size);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(pos.x + radius, pos.y + radius);
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  draw->PathClear();
  for (int i = 0; i <= 24; ++i) {
    // 25 points spread over 4.7 radians give an open arc of about three quarters of a circle; the
    // start angle advances 6 radians a second, roughly one turn per second.
    const float a = start + static_cast<float>(i) / 24.0f * 4.7f;
    draw->PathLineTo(ImVec2(centre.x + std::cos(a) * (radius - 2), centre.y + std::sin(a) * (radius - 2)));
  }
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.5f);
  ImGui::PopID();
}

bool begin_modal(const char* id, bool& open) {
  if (!open) return false;
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                              ImGuiWindowFlags_NoSavedSettings)) {
    // A popup that was closed by other means clears the caller's flag as well, otherwise the next
    // frame would open it again.
    open = false;
    return false;
  }
  // With stacked modals one key press or click closes just the topmost; a click inside the upper
  // one would otherwise count as outside the lower.
  const bool top = ImGui::GetTopMostPopupModal() == ImGui::GetCurrentWindow();
  const bool escape = top && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  const bool outside = top && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                       !ImGui::GetCurrentWindow()->Rect().Contains(ImGui::GetIO().MousePos);
  // The popup has been begun, so the result stays true in the closing frame and the caller still
  // has to reach end_modal.
  if (escape || outside) {
    open = false;
    ImGui::CloseCurrentPopup();
  }
  return true;
}

void end_modal() { ImGui::EndPopup(); }

void delayed_tooltip(std::string_view text, float delay) {
  struct Rest {
    double since = 0.0;
    int frame = -10;
  };
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  // The text is part of the key, so a changed text starts a new rest. Call this once per frame for
  // an item: a second call with the same key in one frame finds the current frame number, not the
  // previous one, and restarts the timer.
  const ImGuiID key = ImGui::GetItemID() ^ ImGui::GetID(text.data(), text.data() + text.size());
  Rest& rest = widget_memory().get_or<Rest>(key, Rest{});
  const double now = ImGui::GetTime();
  const int frame = ImGui::GetFrameCount();
  if (rest.frame != frame - 1) rest.since = now;  // not hovered in the previous frame: the rest starts now
  rest.frame = frame;
  if (now - rest.since < delay) return;
  const std::string s = shaped(text);
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
  wrapped_text(s);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Created on first use and kept until the process ends. References from get_or stay valid while
// other entries are added, since an unordered_map does not move its elements.
WidgetMemory& widget_memory() {
  static WidgetMemory memory;
  return memory;
}

void request_help_cursor() { g_panels.help_cursor = true; }
bool help_cursor_requested() { return g_panels.help_cursor; }

const unsigned char* help_cursor_pixels() {
  static const std::array<unsigned char, kHelpCursorSize * kHelpCursorSize * 4> pixels = [] {
    // A filled dark circle with a white "?" drawn from a 16-row mask.
    static constexpr const char* kMask[kHelpCursorSize] = {
        ".....######.....", "...##########...", "..####....####..", ".####......####.",
        ".#####.##.#####.", "######.##.######", "##########.#####", "#########.######",
        "########.#######", "########.#######", "################", ".#######.######.",
        ".###############", "..############..", "...##########...", ".....######.....",
    };
    std::array<unsigned char, kHelpCursorSize * kHelpCursorSize * 4> out{};
    for (int y = 0; y < kHelpCursorSize; ++y) {
      for (int x = 0; x < kHelpCursorSize; ++x) {
        unsigned char* p = &out[(y * kHelpCursorSize + x) * 4];
        const bool inside = kMask[y][x] == '#';
        // A dot within columns and rows 2 to 13 is part of the white mark; a dot nearer the edge
        // is outside the circle and gets alpha 0. In row 2 the dots at x 6 to 9 are white, those
        // at 0, 1, 14 and 15 transparent.
        const bool mark = !inside && y > 1 && y < 14 && x > 1 && x < 14;
        const unsigned char v = mark ? 255 : 30;
        p[0] = p[1] = p[2] = v;
        p[3] = (inside || mark) ? 255 : 0;
      }
    }
    return out;
  }();
  return pixels.data();
}

}  // namespace kavrin::ui
