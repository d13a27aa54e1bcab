// The Review screen drawn with the null renderer over the analysed mock set:
// real clicks (mouse position, press, release) on the widgets the registry
// reports, each frame a logic step and a draw, as the window runs them.
#include "ui/review_screen.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "app/app_testutil.h"
#include "app/frame.h"
#include "app/recode.h"
#include "sessions/session_store.h"
#include "ui/null_renderer_testutil.h"
#include "ui/screens.h"
#include "ui/widget_registry.h"

namespace kavrin::ui {
namespace {

class ReviewScreen : public ::testing::Test {
 protected:
  testing::NullRendererContext context;
  testenv::TempUserEnv env;
  app::testing::HeldTasks tasks;
  std::unique_ptr<app::App> a;
  app::FrameActions pending;
  double now = 10.0;

  void SetUp() override {
    ASSERT_TRUE(context.fonts_loaded());
    app::LaunchSettings s;
    s.mock = true;
    s.show_mock_label = true;
    a = app::testing::app_with_mock_set(tasks, env.root(), s);
    a->show_mock_banner = true;
    a->request_start();
    app::testing::finish_run(*a);
    ASSERT_EQ(a->screen.kind, app::ScreenKind::Review);
    ASSERT_GE(a->review_cells.size(), 3u);
    frame();  // the screen change is dated here
    frame();
  }

  // One logic step with the last draw's actions, then one draw.
  void frame(double dt = 0.05) { frame_at(now + dt); }
  void frame_at(double t) {
    ImGui::GetIO().DeltaTime = static_cast<float>(std::max(t - now, 0.001));
    now = t;
    begin_registry_frame();
    ImGui::NewFrame();
    app::FrameInput input;
    input.now = now;
    input.actions = std::move(pending);
    const app::FrameView view = app::frame_step(*a, input);
    pending = draw_frame(*a, view);
    ImGui::Render();
  }

  WidgetRect rect(const std::string& label) {
    const auto& widgets = widget_registry();
    auto it = widgets.find(label);
    EXPECT_NE(it, widgets.end()) << label;
    return it == widgets.end() ? WidgetRect{} : it->second;
  }
  bool drawn(const std::string& label) { return widget_registry().contains(label); }

  // Hover, press and release at (x, y), then one frame in which the logic
  // step applies what the release frame's draw reported.
  void click_at(float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame();
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    frame();  // the logic step applies the release frame's actions
  }
  void click(const std::string& label) {
    const WidgetRect r = rect(label);
    click_at((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
  }
};

TEST_F(ReviewScreen, ShowsTheBannerTheSortedHeaderAndTheSelectedRowsCard) {
  const std::string summary =
      "วิเคราะห์สมบูรณ์ 21/21 ราย • พบข้อเสนอ " + std::to_string(a->review_cells.size()) + " รายการ";
  EXPECT_TRUE(drawn(summary));
  EXPECT_TRUE(drawn("ข้อเสนอทั้งหมดมาจากโหมดทดสอบ ไม่ใช่ AI จริง"));
  EXPECT_TRUE(drawn("Δ AdjRW ▼"));
  EXPECT_TRUE(drawn("AN"));
  EXPECT_TRUE(drawn("ผู้ป่วยและการ Admit"));
  EXPECT_TRUE(drawn(a->results[a->review_cells[0].first].record.an));
  // The first row is selected.
  EXPECT_FLOAT_EQ(rect("selected row").y0, rect("approve 0").y0);
  EXPECT_FLOAT_EQ(rect("selected row").x0, rect("approve 0").x0);
  EXPECT_FALSE(drawn("approve " + std::to_string(a->review_cells.size() + 40)));
}

// At the smallest window the table scrolls sideways: every header stands
// whole, clear of the table's edge, and the last column comes into view
// by scrolling.
TEST_F(ReviewScreen, AtTheSmallestWindowEveryHeaderIsWholeAndTheLastColumnIsReachedBySideScrolling) {
  ImGui::GetIO().DisplaySize = ImVec2(1120, 720);
  frame();
  frame();
  const float panel_right = 1120.0f - app::kDetailPanelWidth;
  for (const char* title : {"อนุมัติ", "AN", "ประเภท", "รหัสเดิม → รหัสใหม่"}) {
    SCOPED_TRACE(title);
    const WidgetRect r = rect(title);
    const std::optional<float> room = testing::glyph_room_left(r.x0, r.y0, r.x1, r.y1);
    ASSERT_TRUE(room.has_value());
    EXPECT_GE(*room, 1.0f) << "its first glyph is cut at the left edge";
  }
  EXPECT_GT(rect("ความมั่นใจ").x0, panel_right);  // out of view at first

  ImGuiIO& io = ImGui::GetIO();
  const WidgetRect row = rect("approve 0");
  io.MousePos = ImVec2(row.x1 + 100, (row.y0 + row.y1) / 2);
  for (int i = 0; i < 40; ++i) {
    io.MouseWheelH = -5.0f;
    frame();
  }
  io.MouseWheelH = 0.0f;
  frame();
  const WidgetRect last = rect("ความมั่นใจ");
  EXPECT_LE(last.x1, panel_right);
  const std::optional<float> room = testing::glyph_room_left(last.x0, last.y0, last.x1, last.y1);
  ASSERT_TRUE(room.has_value());
  EXPECT_GE(*room, 1.0f);
}

TEST_F(ReviewScreen, TheApproveBoxTicksThatProposalOnlyAndTheTickIsSaved) {
  click("AN");
  ASSERT_EQ(a->sort_column, app::ReviewColumn::An);
  EXPECT_TRUE(drawn("AN ▲"));
  const app::CellRef second = a->review_cells[1];
  const std::optional<std::uint64_t> selected = a->selected_cell;
  click("approve 1");
  EXPECT_EQ(a->tick_set, (std::set<app::CellRef>{second}));
  EXPECT_EQ(a->tick_order, (std::vector<app::CellRef>{second}));
  EXPECT_EQ(a->selected_cell, selected);  // a box click selects nothing

  const auto saved = sessions::load_current_session(a->analysed_sources);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->ticks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{second.first, second.second}}));
  a->tick_set.clear();
  a->open_saved_result();
  EXPECT_EQ(a->tick_set, (std::set<app::CellRef>{second}));
  const auto at = std::find(a->review_cells.begin(), a->review_cells.end(), second);
  ASSERT_NE(at, a->review_cells.end());
  EXPECT_TRUE(app::review_row_view(*a, static_cast<std::uint64_t>(at - a->review_cells.begin())).ticked);
}

TEST_F(ReviewScreen, AClickElsewhereOnARowSelectsItWithoutTicking) {
  const WidgetRect box = rect("approve 2");
  click_at(box.x0 + 420, (box.y0 + box.y1) / 2);
  EXPECT_EQ(a->selected_cell, std::optional<std::uint64_t>(2));
  EXPECT_TRUE(a->tick_set.empty());
  EXPECT_FLOAT_EQ(rect("selected row").y0, rect("approve 2").y0);
}

TEST_F(ReviewScreen, NextActsOnlyFromTheGuardOnward) {
  const double entered = a->screen_entered_at;
  const WidgetRect next = rect("ต่อไป");
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((next.x0 + next.x1) / 2, (next.y0 + next.y1) / 2);
  // Press, then release 0.5 s after the change: ignored.
  frame_at(entered + 0.3);
  frame_at(entered + 0.4);
  io.MouseDown[0] = true;
  frame_at(entered + 0.45);
  io.MouseDown[0] = false;
  frame_at(entered + 0.5);
  frame_at(entered + 0.51);
  EXPECT_EQ(a->screen.kind, app::ScreenKind::Review);
  // Released at 0.6 s: the Audit screen.
  io.MouseDown[0] = true;
  frame_at(entered + 0.55);
  io.MouseDown[0] = false;
  frame_at(entered + 0.6);
  frame_at(entered + 0.61);
  EXPECT_EQ(a->screen.kind, app::ScreenKind::Audit);
}

TEST_F(ReviewScreen, TheEditorsConfirmStoresTheNormalisedCode) {
  // An add proposal that E119 can replace (tried and undone on the state).
  std::optional<std::uint64_t> row;
  for (std::uint64_t i = 0; i < a->review_cells.size() && !row; ++i) {
    const app::CellRef cell = a->review_cells[i];
    if (a->results[cell.first].suggestions[cell.second].kind != "add_sdx") continue;
    if (app::apply_manual_recode(*a, cell.first, cell.second, "E119")) {
      app::undo_manual_recode(*a, cell.first, cell.second);
      row = i;
    }
  }
  ASSERT_TRUE(row.has_value());
  const app::CellRef cell = a->review_cells[*row];
  a->selected_cell = row;
  // A window tall enough to show the whole card and the editor unscrolled.
  ImGui::GetIO().DisplaySize = ImVec2(1500, 4000);
  frame();
  click("code search");
  ImGui::GetIO().AddInputCharactersUTF8("e11. 9");
  frame();
  frame();
  EXPECT_EQ(app::detail_panel_view(*a).editor.recode_text, "e11. 9");
  click("ยืนยัน");
  const records::Suggestion& s = a->results[cell.first].suggestions[cell.second];
  EXPECT_EQ(s.proposed_code, "E119");
  EXPECT_TRUE(s.manual_original.has_value());
  // A clean editor after the success.
  EXPECT_EQ(app::detail_panel_view(*a).editor.recode_text, "");
}

TEST_F(ReviewScreen, WithoutProposalsOnlyTheEmptyTextAndWithoutResultsThePlaceholder) {
  a->review_cells.clear();
  a->selected_cell.reset();
  frame();
  EXPECT_TRUE(drawn("ไม่พบข้อเสนอ"));
  EXPECT_FALSE(drawn("Δ AdjRW ▼"));  // no header
  a->results.clear();
  frame();
  EXPECT_TRUE(drawn("เลือกแถวเพื่อดูรายละเอียดผู้ป่วย"));
}

}  // namespace
}  // namespace kavrin::ui
