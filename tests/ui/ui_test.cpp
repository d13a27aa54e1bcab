// The helper layer, the fonts and the icon with the null renderer: an ImGui
// context with a built atlas and no backend, driven through io.MousePos,
// io.MouseDown, the keys and DeltaTime.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "ui/fonts.h"
#include "ui/helpers.h"
#include "ui/icon.h"
#include "ui/null_renderer_testutil.h"
#include "ui/screens.h"
#include "ui/text.h"
#include "ui/widget_registry.h"

namespace kavrin::ui {
namespace {

using testing::kEscapeKey;
using testing::tooltip_shown;

// Each test gets its own context, so input state and fonts don't carry over from one test to the
// next. Time moves only by frames, 0.1 s each, so a test that waits for a delay counts frames
// instead of sleeping.
class NullRenderer : public ::testing::Test {
 protected:
  // The helper layer on its own: without the window's style.
  testing::NullRendererContext context{{.delta_time = 0.1f, .window_style = false}};

  // One frame drawing `draw` inside a full-screen window.
  void frame(const std::function<void()>& draw) { testing::draw_in_full_window(draw); }

};

TEST_F(NullRenderer, FontsLoadOneFacePerTextStyleWithThaiAndSymbols) {
  ASSERT_TRUE(context.fonts_loaded());
  for (const app::TextStyleSpec& spec : app::window_text_styles()) {
    ImFont* font = style_font(spec.style);
    EXPECT_FLOAT_EQ(font->FontSize, spec.size);
    // A Thai consonant, the ellipsis, the up triangle and the Greek delta. The lookup without
    // fallback gives null for a missing glyph, where the plain one would hand back the replacement
    // and hide the gap.
    for (ImWchar c : {ImWchar(0x0E01), ImWchar(0x2026), ImWchar(0x25B2), ImWchar(0x0394)}) {
      EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
  }
  EXPECT_EQ(ImGui::GetIO().FontDefault, style_font(app::TextStyle::Body));
}

// Latin text of the monospace style lines up in columns; Thai, which the
// monospaced face lacks, still comes from the Thai face.
TEST_F(NullRenderer, MonospaceStyleHasFixedWidthLatinAndThaiBehindIt) {
  ASSERT_TRUE(context.fonts_loaded());
  ImFont* mono = style_font(app::TextStyle::Monospace);
  const float width = mono->FindGlyphNoFallback('0')->AdvanceX;
  // Narrow and wide letters on purpose: in a proportional face their advances would differ from
  // that of the zero.
  for (ImWchar c : {ImWchar('i'), ImWchar('W'), ImWchar('.'), ImWchar('M')}) {
    ASSERT_NE(mono->FindGlyphNoFallback(c), nullptr) << char(c);
    EXPECT_FLOAT_EQ(mono->FindGlyphNoFallback(c)->AdvanceX, width) << char(c);
  }
  ImFont* body = style_font(app::TextStyle::Body);
  const ImFontGlyph* thai = mono->FindGlyphNoFallback(0x0E01);
  ASSERT_NE(thai, nullptr);
  EXPECT_NE(thai, mono->FallbackGlyph);
  // The same outline as the body face's, one size smaller.
  EXPECT_NEAR(thai->AdvanceX, body->FindGlyphNoFallback(0x0E01)->AdvanceX * 16.0f / 17.0f, 1.0f);
}

TEST_F(NullRenderer, ModalClosesOnEscapeAndOnAnOutsideClickOnly) {
  struct Case {
    const char* what;
    std::function<void(ImGuiIO&)> press;
    bool stays_open;
  };
  // The presses only set the input state; the loop below draws the frame that sees it and then
  // lets go.
  const std::vector<Case> cases{
      {"escape", [](ImGuiIO& io) { io.KeysDown[kEscapeKey] = true; }, false},
      {"outside click", [](ImGuiIO& io) { io.MousePos = ImVec2(5, 5); io.MouseDown[0] = true; }, false},
      {"inside click", [](ImGuiIO& io) { io.MousePos = ImVec2(750, 470); io.MouseDown[0] = true; }, true},
      {"nothing", [](ImGuiIO&) {}, true},
  };
  for (const Case& c : cases) {
    bool open = true;
    auto draw = [&] {
      // The modal takes `open` by reference and clears it when it closes itself, which is what the
      // cases read back. It is ended only when it was begun.
      if (begin_modal("##confirm", open)) {
        ImGui::Dummy(ImVec2(400, 300));  // the modal covers the centre
        end_modal();
      }
    };
    ImGuiIO& io = ImGui::GetIO();
    // All cases share one context, so the mouse goes back inside: the outside click leaves it at
    // (5, 5).
    io.MousePos = ImVec2(750, 470);
    for (int i = 0; i < 3; ++i) frame(draw);
    ASSERT_TRUE(open) << c.what;
    c.press(io);
    frame(draw);
    // Released before the next frame, so the following case starts with the key and the button up
    // and its press counts as new.
    io.KeysDown[kEscapeKey] = false;
    io.MouseDown[0] = false;
    frame(draw);
    EXPECT_EQ(open, c.stays_open) << c.what;
    // One frame with the flag down closes a modal that stayed open, before the next case opens the
    // same id again.
    open = false;
    frame(draw);
  }
}

TEST_F(NullRenderer, TooltipOnADisabledItemAppearsAfterItsDelay) {
  auto draw = [] {
    ImGui::SetCursorScreenPos(ImVec2(100, 200));
    (void)button("ส่งออก", false);
    delayed_tooltip("ยังส่งออกไม่ได้", 0.5f);
  };
  ImGuiIO& io = ImGui::GetIO();
  // The first frame is drawn with the mouse away, so the hover begins exactly with the first frame
  // of the loop.
  io.MousePos = ImVec2(-100, -100);
  frame(draw);
  io.MousePos = ImVec2(110, 210);  // on the button
  std::vector<bool> shown;
  // The sixth frame is the first with five steps of 0.1 s behind it since the hover began, which
  // reaches the 0.5 s delay.
  for (int i = 0; i < 8; ++i) {
    frame(draw);
    shown.push_back(tooltip_shown());
  }
  // Rest starts in the first hovered frame; 0.1 s per frame.
  EXPECT_EQ(shown, (std::vector<bool>{false, false, false, false, false, true, true, true}));
  io.MousePos = ImVec2(900, 900);
  frame(draw);
  EXPECT_FALSE(tooltip_shown());
}

TEST_F(NullRenderer, TheRegistryRecordsTheRectangleOfADrawnButton) {
  const std::string text = "เริ่มวิเคราะห์";
  frame([&] {
    ImGui::SetCursorScreenPos(ImVec2(100, 200));
    (void)button(text);
  });
  const auto& widgets = widget_registry();
  // The key is the text as the caller passed it, while the width below is measured on the shaped
  // text that is drawn.
  ASSERT_EQ(widgets.count(text), 1u);
  const WidgetRect r = widgets.at(text);
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_FLOAT_EQ(r.x0, 100);
  EXPECT_FLOAT_EQ(r.y0, 200);
  const ImVec2 label = ImGui::CalcTextSize(shaped(text).c_str());
  EXPECT_FLOAT_EQ(r.x1 - r.x0, label.x + style.FramePadding.x * 2);
  EXPECT_FLOAT_EQ(r.y1 - r.y0, label.y + style.FramePadding.y * 2);
}

TEST_F(NullRenderer, EllipsisKeepsWholeCodePointsThatFit) {
  // Measuring text needs a current font, which starting a frame sets.
  frame([] {});
  const std::string text = shaped("ผู้ป่วยในทั้งหมด");
  EXPECT_EQ(fit_with_ellipsis(text, 10000), text);
  const std::string cut = fit_with_ellipsis(text, 40);
  // Keeps the subtractions of 3, the ellipsis's length in UTF-8 bytes, from wrapping around.
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  EXPECT_LE(ImGui::CalcTextSize(cut.c_str()).x, 40.0f);
  EXPECT_EQ(text.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0);
}

TEST_F(NullRenderer, SidePanelsCutTheRemainingRectangle) {
  // The frame is driven by hand because the remaining rectangle is read between the panels. Unlike
  // a modal, a side panel is ended whatever its begin returned.
  ImGui::NewFrame();
  begin_frame_panels();
  if (begin_side_panel("##right", PanelSide::Right, 520)) label("side");
  end_side_panel();
  EXPECT_FLOAT_EQ(remaining_rect().GetWidth(), 1500 - 520);
  if (begin_side_panel("##top", PanelSide::Top, 0, 20)) label("top");
  end_side_panel();
  EXPECT_FLOAT_EQ(remaining_rect().Min.y, 20);
  ImGui::Render();
  // 300 - 250 leaves 50, below the minimum, so 120 is given; 600 - 250 leaves 350, which is used
  // as it is.
  EXPECT_FLOAT_EQ(stretch_width(300, 250, 120), 120);
  EXPECT_FLOAT_EQ(stretch_width(600, 250, 120), 350);
}

TEST(Icon, TheBuiltInIconDecodesAndGarbageGivesNone) {
  const std::optional<IconImage> icon = decode_png(builtin_icon_png());
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  EXPECT_EQ(icon->rgba.size(), 256u * 256u * 4u);
  EXPECT_EQ(icon->rgba[3], 0);  // a transparent corner
  // The alpha byte of the pixel at row 128, column 128: four bytes a pixel, alpha last.
  EXPECT_EQ(icon->rgba[(128 * 256 + 128) * 4 + 3], 255);
  // Starts like a PNG signature but departs from it after four bytes.
  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(decode_png(garbage).has_value());
}

}  // namespace
}  // namespace kavrin::ui
