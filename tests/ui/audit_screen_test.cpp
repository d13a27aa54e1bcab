// The Audit and Exported screens with the null renderer (a built atlas, no
// backend): drawn, clicked through io.MousePos and io.MouseDown, and their
// actions applied by the logic step.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <deque>
#include <set>

#include "app/audit_view.h"
#include "app/frame.h"
#include "platform/temp_env.h"
#include "ui/audit_screen.h"
#include "ui/export_screen.h"
#include "ui/null_renderer_testutil.h"
#include "ui/screens.h"
#include "ui/text.h"
#include "ui/widget_registry.h"

namespace kavrin::ui {
namespace {

checks::ClaimFinding finding(std::string an, std::optional<std::string> fix_key) {
  checks::ClaimFinding f;
  f.an = std::move(an);
  f.title = "แยกการรักษาออกจากกัน";
  f.detail = "วันที่รับไว้ซ้อนกับการรักษาครั้งก่อน";
  f.scheme = "ucs";
  f.fix_key = std::move(fix_key);
  return f;
}

class ScreensOnNullRenderer : public ::testing::Test {
 protected:
  // Declared first: the app goes before the context.
  testing::NullRendererContext context_;

  ScreensOnNullRenderer() {
    // Task bodies are kept and never run: the app stays idle.
    app::Seams seams{[this](app::TaskBody body) { held_.push_back(std::move(body)); },
                     [] { return std::chrono::steady_clock::now(); },
                     [](const std::string&) -> std::optional<std::string> { return std::nullopt; }, nullptr};
    app::LaunchSettings launch;
    launch.mock = true;
    app_ = app::create_app(launch, std::move(seams));
  }

  // A logic step at `now` with the last draw's actions, then one draw.
  void frame(double now) {
    app::FrameInput input;
    input.now = now;
    input.actions = std::move(actions_);
    const app::FrameView view = app::frame_step(*app_, input);
    begin_registry_frame();
    ImGui::NewFrame();
    actions_ = draw_frame(*app_, view);
    ImGui::Render();
  }

  // Presses and releases the left button over the centre of `widget` (as
  // drawn in the last frame), starting at `now`; the actions of the click
  // wait for the next logic step.
  void click(const std::string& widget, double now) {
    const auto& reg = widget_registry();
    auto it = reg.find(widget);
    ASSERT_NE(it, reg.end()) << widget;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((it->second.x0 + it->second.x1) / 2, (it->second.y0 + it->second.y1) / 2);
    io.MouseDown[0] = true;
    begin_registry_frame();
    ImGui::NewFrame();
    (void)draw_frame(*app_, last_view());
    ImGui::Render();
    io.MouseDown[0] = false;
    app::FrameInput input;
    input.now = now;
    const app::FrameView view = app::frame_step(*app_, input);
    begin_registry_frame();
    ImGui::NewFrame();
    actions_ = draw_frame(*app_, view);
    ImGui::Render();
  }

  app::FrameView last_view() {
    app::FrameView v;
    v.leave_enabled = true;
    return v;
  }

  void show_audit(std::vector<checks::ClaimFinding> rows, std::optional<std::string> notice = std::nullopt) {
    app_->screen = app::Screen{app::ScreenKind::Audit, std::nullopt, checks::AuditRows{std::move(rows), notice}};
  }

  bool drawn(const std::string& widget) const { return widget_registry().contains(widget); }

  testenv::TempUserEnv env_;
  std::deque<app::TaskBody> held_;
  std::unique_ptr<app::App> app_;
  app::FrameActions actions_;
};

TEST_F(ScreensOnNullRenderer, AuditShowsHeadingButtonsTitlesAndBoxesOnlyForStayFixes) {
  show_audit({finding("6701", "OverlapStay|6701|2"), finding("6702", std::nullopt)});
  app_->stay_fixes = {"OverlapStay|6701|2"};
  frame(0.0);
  frame(0.1);
  for (const char* text : {"ตรวจสอบข้อมูลส่งเบิก", "ล้างทั้งหมด", "ส่งออกไฟล์", "ย้อนกลับ", "อนุมัติ", "ข้อเสนอแก้ไข",
                           "เหตุผลที่ไม่ผ่าน / เงื่อนไข", "AN 6701 สิทธิ UCS", "AN 6702 สิทธิ UCS",
                           "วันที่รับไว้ซ้อนกับการรักษาครั้งก่อน"}) {
    EXPECT_TRUE(drawn(text)) << text;
  }
  EXPECT_TRUE(drawn(approve_box_name("OverlapStay|6701|2")));
  std::size_t boxes = 0;
  for (const auto& [name, rect] : widget_registry()) boxes += name.starts_with("approve ");
  EXPECT_EQ(boxes, 1u);
  // "ย้อนกลับ" sits at the right edge of the top panel.
  EXPECT_GT(widget_registry().at("ย้อนกลับ").x1, 1400.0f);
  EXPECT_FALSE(drawn("ไม่มีรายการในหน้านี้"));
}

// At the smallest window: a row of one line is no taller than two lines of
// text, a row of wrapped reasons is as tall as they are, every approve box
// stands on its row's first line, and the header is clear of the table's
// edge.
TEST_F(ScreensOnNullRenderer, AuditRowsAreAsTallAsTheirTextWithEachBoxOnTheFirstLine) {
  ImGui::GetIO().DisplaySize = ImVec2(1120, 720);
  checks::ClaimFinding tall = finding("6702", "OverlapStay|6702|2");
  for (int i = 0; i < 6; ++i) tall.detail += " วันที่รับไว้ซ้อนกับการรักษาครั้งก่อน ตรวจสอบวันเวลา admit และ discharge";
  show_audit({finding("6701", "OverlapStay|6701|1"), tall, finding("6703", "OverlapStay|6703|3"),
              finding("6704", std::nullopt)});
  frame(0.0);
  frame(0.1);
  const auto& reg = widget_registry();
  auto top = [&](const char* label) { return reg.at(label).y0; };
  const WidgetRect one = reg.at("AN 6701 สิทธิ UCS");
  const float line = one.y1 - one.y0;
  ASSERT_GT(line, 10.0f);
  // One line: the row below starts at most two lines further down.
  EXPECT_LE(top("AN 6702 สิทธิ UCS") - top("AN 6701 สิทธิ UCS"), 2 * line);
  EXPECT_LE(top("AN 6704 สิทธิ UCS") - top("AN 6703 สิทธิ UCS"), 2 * line);
  // The wrapped reasons: their lines and no more than a one-line row adds.
  std::size_t lines = 0;
  for (const auto& [label, rect] : reg) {
    if (label.starts_with("wrapped: ") && label.find("discharge") != std::string::npos) {
      lines = 1;
      for (std::size_t at = 0; (at = label.find("⏎", at)) != std::string::npos; at += 1) ++lines;
    }
  }
  ASSERT_GE(lines, 3u);
  const float tall_row = top("AN 6703 สิทธิ UCS") - top("AN 6702 สิทธิ UCS");
  EXPECT_GE(tall_row, static_cast<float>(lines) * line);
  EXPECT_LE(tall_row, static_cast<float>(lines + 1) * line);
  // Each box on its row's first line: their middles meet.
  for (const auto& [key, row_label] : {std::pair{"OverlapStay|6701|1", "AN 6701 สิทธิ UCS"},
                                       std::pair{"OverlapStay|6702|2", "AN 6702 สิทธิ UCS"},
                                       std::pair{"OverlapStay|6703|3", "AN 6703 สิทธิ UCS"}}) {
    SCOPED_TRACE(key);
    const WidgetRect box = reg.at(approve_box_name(key));
    const WidgetRect label = reg.at(row_label);
    EXPECT_NEAR((box.y0 + box.y1) / 2, (label.y0 + label.y1) / 2, 1.0f);
    EXPECT_LE(box.y1 - box.y0, 2 * line);
  }
  const WidgetRect header = reg.at("อนุมัติ");
  const std::optional<float> room = testing::glyph_room_left(header.x0, header.y0, header.x1, header.y1);
  ASSERT_TRUE(room.has_value());
  EXPECT_GE(*room, 1.0f);
}

TEST_F(ScreensOnNullRenderer, TickingAnApproveBoxAddsOrRemovesExactlyThatFixAndSavesOnce) {
  show_audit({finding("6701", "OverlapStay|6701|2"), finding("6703", "SameDayAdmit|6703|x"),
              finding("6702", std::nullopt)});
  app_->stay_fixes = {"SameDayAdmit|6703|x"};
  frame(0.0);
  frame(0.1);  // within the screen guard: boxes act at once
  std::uint64_t generation = app_->lookup_generation;
  click(approve_box_name("OverlapStay|6701|2"), 0.2);
  EXPECT_EQ(actions_.stay_fix, std::optional<std::string>("OverlapStay|6701|2"));
  frame(0.3);
  EXPECT_EQ(app_->stay_fixes, (std::set<std::string>{"OverlapStay|6701|2", "SameDayAdmit|6703|x"}));
  EXPECT_EQ(app_->lookup_generation, generation + 1);  // one save
  generation = app_->lookup_generation;
  click(approve_box_name("SameDayAdmit|6703|x"), 0.4);
  frame(0.5);
  EXPECT_EQ(app_->stay_fixes, (std::set<std::string>{"OverlapStay|6701|2"}));
  EXPECT_EQ(app_->lookup_generation, generation + 1);
  EXPECT_EQ(app_->screen.kind, app::ScreenKind::Audit);
}

TEST_F(ScreensOnNullRenderer, ClearAllEmptiesEveryStayFixKeepsTicksAndSavesOnceAfterTheGuard) {
  show_audit({finding("6701", "OverlapStay|6701|2")});
  app_->stay_fixes = {"OverlapStay|6701|2", "RepeatedAn|9999|1"};  // one no row shows
  app_->tick_set = {app::CellRef{0, 0}};
  frame(0.0);
  frame(0.1);
  click("ล้างทั้งหมด", 0.3);  // within 0.6 s of the screen appearing
  frame(0.4);
  EXPECT_EQ(app_->stay_fixes.size(), 2u);
  const std::uint64_t generation = app_->lookup_generation;
  click("ล้างทั้งหมด", 1.0);
  EXPECT_TRUE(actions_.audit_clear_all);
  frame(1.1);
  EXPECT_TRUE(app_->stay_fixes.empty());
  EXPECT_EQ(app_->lookup_generation, generation + 1);
  EXPECT_EQ(app_->tick_set, (std::set<app::CellRef>{app::CellRef{0, 0}}));
  EXPECT_EQ(app_->screen.kind, app::ScreenKind::Audit);
}

// While its rows are built the Audit screen shows the window's busy line
// under its buttons, and then the table (here: an empty set's none).
TEST_F(ScreensOnNullRenderer, WhileItsRowsAreBuiltTheAuditScreenShowsTheBusyLine) {
  app_->open_audit();
  frame(0.0);
  frame(0.1);
  ASSERT_TRUE(app_->audit_building());
  EXPECT_TRUE(drawn("กำลังทำงาน โปรดรอสักครู่"));
  EXPECT_TRUE(drawn("ส่งออกไฟล์"));
  EXPECT_FALSE(drawn("ไม่มีรายการในหน้านี้"));
  app::TaskBody check = std::move(held_.back());  // the encounter check of the (empty) tables
  held_.pop_back();
  check();
  frame(0.2);
  frame(0.3);
  EXPECT_FALSE(app_->audit_building());
  EXPECT_FALSE(drawn("กำลังทำงาน โปรดรอสักครู่"));
  EXPECT_TRUE(drawn("ไม่มีรายการในหน้านี้"));
}

TEST_F(ScreensOnNullRenderer, EmptyAuditShowsTheNoticeAndTheEmptyTextOnlyAndBackStillWorks) {
  show_audit({}, std::string("หมายเหตุของผลที่บันทึกไว้"));
  frame(0.0);
  frame(1.0);
  EXPECT_TRUE(drawn("หมายเหตุของผลที่บันทึกไว้"));
  EXPECT_TRUE(drawn("ไม่มีรายการในหน้านี้"));
  EXPECT_FALSE(drawn("อนุมัติ"));
  click("ย้อนกลับ", 1.1);
  frame(1.2);
  EXPECT_EQ(app_->screen.kind, app::ScreenKind::Review);
}

TEST_F(ScreensOnNullRenderer, ExportedListsTheFilesAndOffersTheFolderAtOnce) {
  exports::ExportOutcome outcome;
  outcome.zip_path = "/exports/job 1/kavrin.zip";
  outcome.summary_path = "/exports/job 1/summary.xlsx";
  app_->screen = app::Screen{app::ScreenKind::Exported, outcome, std::nullopt};
  frame(0.0);
  frame(0.1);
  for (const char* text : {"ส่งออกเรียบร้อย", "ไฟล์ ZIP", "ไฟล์สรุป (xlsx)", "แก้ไขรหัสในแฟ้ม IDX / IOP", "ย้อนกลับ",
                           "เปิดโฟลเดอร์", "เริ่มงานใหม่"}) {
    EXPECT_TRUE(drawn(text)) << text;
  }
  EXPECT_FALSE(drawn("ไฟล์ใบสรุปต่อราย (pdf)"));
  click("เปิดโฟลเดอร์", 0.2);
  EXPECT_EQ(actions_.open_folder, std::optional<std::filesystem::path>("/exports/job 1"));
  click("เริ่มงานใหม่", 0.3);  // within the guard: nothing
  EXPECT_EQ(actions_.exported, app::ExportedAction::None);
  frame(0.4);
  EXPECT_EQ(app_->screen.kind, app::ScreenKind::Exported);

  app_->screen.exported->report_path = "/exports/job 1/report.pdf";
  frame(0.5);
  EXPECT_TRUE(drawn("ไฟล์ใบสรุปต่อราย (pdf)"));
}

TEST_F(ScreensOnNullRenderer, CorrectionTextWrapsAtItsWidthAndKeepsItsVisibleExtent) {
  ImGui::NewFrame();
  const float space = ImGui::CalcTextSize(" ").x;
  const float word = ImGui::CalcTextSize("abcd").x;
  const WrappedText one = wrap_text("abcd  ", 1000);
  EXPECT_EQ(one.lines, "abcd  ");
  EXPECT_NEAR(one.extent, word, 0.01);  // trailing blanks do not count
  const WrappedText two = wrap_text("abcd abcd", word + space / 2);
  EXPECT_EQ(two.lines, "abcd\nabcd");
  EXPECT_NEAR(two.extent, word, 0.01);
  EXPECT_EQ(wrap_text("", 100).extent, 0.0f);
  EXPECT_EQ(wrap_text("a\nbb", 1000).lines, "a\nbb");
  ImGui::EndFrame();
}

// Draws the table alone in a window `width` wide.
void draw_table(AuditTableCache& cache, const std::set<std::string>& stay_fixes, float width) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width, 600));
  ImGui::Begin("table");
  std::optional<std::string> pending;
  audit_table(cache, stay_fixes, pending);
  ImGui::End();
  ImGui::Render();
}

TEST_F(ScreensOnNullRenderer, TableLayoutsAreKeptAcrossTicksAndRedoneForOtherFindingsOrWidth) {
  app::Screen screen{app::ScreenKind::Audit, std::nullopt,
                     checks::AuditRows{{finding("6701", "OverlapStay|6701|1"), finding("6702", std::nullopt)}, {}}};
  AuditTableCache cache;
  ASSERT_EQ(cached_audit_rows(screen, cache).size(), 2u);
  const app::AuditRow* rows = cache.rows.data();
  draw_table(cache, {}, 900);
  const WrappedText* layouts = cache.layouts.data();
  const float width = cache.column.width;
  EXPECT_EQ(cache.layouts[0].lines, shaped("แยกการรักษาออกจากกัน"));  // one line at this width

  // A tick, and equal findings in a new screen value: nothing is converted
  // or wrapped anew.
  (void)cached_audit_rows(screen, cache);
  draw_table(cache, {"OverlapStay|6701|1"}, 900);
  const app::Screen again = screen;
  (void)cached_audit_rows(again, cache);
  draw_table(cache, {}, 900);
  EXPECT_EQ(cache.rows.data(), rows);
  EXPECT_EQ(cache.layouts.data(), layouts);

  // A narrower panel measures again.
  draw_table(cache, {}, 300);
  EXPECT_NE(cache.layouts.data(), layouts);
  EXPECT_LT(cache.column.width, width);

  // A finding changed in place is drawn with its new correction.
  screen.audit->rows[1].title = "รวมการรักษา";
  (void)cached_audit_rows(screen, cache);
  EXPECT_FALSE(cache.layout_key.has_value());
  draw_table(cache, {}, 900);
  ASSERT_EQ(cache.layouts.size(), 2u);
  EXPECT_EQ(cache.layouts[1].lines, shaped("รวมการรักษา"));

  // Other findings replace the rows and their layouts.
  screen = app::Screen{app::ScreenKind::Audit, std::nullopt, checks::AuditRows{{finding("6703", std::nullopt)}, {}}};
  ASSERT_EQ(cached_audit_rows(screen, cache).size(), 1u);
  EXPECT_EQ(cache.rows[0].an, "6703");
  draw_table(cache, {}, 900);
  EXPECT_EQ(cache.layouts.size(), 1u);
  // And a screen without findings leaves no rows.
  EXPECT_TRUE(cached_audit_rows(app::Screen{}, cache).empty());
}

}  // namespace
}  // namespace kavrin::ui
