// The Start and Running screens drawn with the null renderer (a built atlas,
// no backend) over a real App: clicks go to the rectangles the label and
// button wrappers recorded, and the next logic step carries them out.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/app_testutil.h"
#include "app/frame.h"
#include "exports/export_archive.h"
#include "ui/fonts.h"
#include "ui/null_renderer_testutil.h"
#include "ui/screens.h"
#include "ui/text.h"

namespace kavrin::ui {
namespace {

using testing::kEscapeKey;

struct Drawn {
  std::string text;
  ImRect rect;
};
std::vector<Drawn>* g_drawn = nullptr;
void record(std::string_view text, const ImRect& rect) {
  if (g_drawn) g_drawn->push_back({std::string(text), rect});
}

app::LaunchSettings mock_launch() {
  app::LaunchSettings s;
  s.mock = true;
  return s;
}

class StartScreens : public ::testing::Test {
 protected:
  testing::NullRendererContext context{{.delta_time = 0.1f}};

  // Every drawn text is recorded here, in place of the widget registry.
  StartScreens() {
    g_drawn = &drawn;
    set_widget_recorder(&record);
  }
  ~StartScreens() override {
    set_widget_recorder(nullptr);
    g_drawn = nullptr;
  }

  // One window frame: the logic step with the last draw's actions, then
  // the draw.
  void frame(app::App& a) {
    drawn.clear();
    ImGui::NewFrame();
    app::FrameInput input;
    clock += 0.1;
    input.now = clock;
    input.actions = std::move(actions);
    const app::FrameView view = app::frame_step(a, input);
    actions = draw_frame(a, view);
    ImGui::Render();
  }

  const Drawn* find(std::string_view text) const {
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
      if (it->text == text) return &*it;
    }
    return nullptr;
  }
  std::size_t count(std::string_view text) const {
    return static_cast<std::size_t>(std::count_if(drawn.begin(), drawn.end(), [&](const Drawn& d) { return d.text == text; }));
  }
  std::size_t count_prefix(std::string_view prefix) const {
    return static_cast<std::size_t>(
        std::count_if(drawn.begin(), drawn.end(), [&](const Drawn& d) { return d.text.rfind(prefix, 0) == 0; }));
  }

  // Presses and releases the mouse at `where` over three frames; the click
  // is in `actions` afterwards.
  void click_at(app::App& a, ImVec2 where) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = where;
    frame(a);
    io.MouseDown[0] = true;
    frame(a);
    io.MouseDown[0] = false;
    frame(a);
  }
  // Clicks the widget drawn with `text` once the layout has settled (panel
  // heights and auto-sized windows follow the previous frame's content).
  void click(app::App& a, std::string_view text) {
    frame(a);
    frame(a);
    const Drawn* d = find(text);
    ASSERT_NE(d, nullptr) << text;
    click_at(a, d->rect.GetCenter());
  }
  void press_key(app::App& a, int key) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    frame(a);
    io.KeysDown[key] = false;
    frame(a);
  }

  // Frames (running held tasks) until `done`, at most 120 s.
  template <class Done>
  void frames_until(app::App& a, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      tasks.run_all();
      frame(a);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::unique_ptr<app::App> loaded_app() { return app::testing::app_with_mock_set(tasks, env.root(), mock_launch()); }

  testenv::TempUserEnv env;
  app::testing::HeldTasks tasks;
  std::vector<Drawn> drawn;
  app::FrameActions actions;
  double clock = 0.0;
};

TEST_F(StartScreens, TheEmptyStartScreenListsEveryTableMissing) {
  auto a = app::testing::ready_app(tasks, mock_launch());
  frame(*a);
  frame(*a);
  EXPECT_EQ(count("Kavrin ระบบตรวจสอบรหัสโรคผู้ป่วยใน"), 1u);
  EXPECT_EQ(count("เวอร์ชั่น 1.0.7"), 1u);
  EXPECT_EQ(count("โหมดทดสอบ"), 1u);
  EXPECT_EQ(count("ลากไฟล์ทั้ง 16 แฟ้ม (.TXT, .DBF), โฟลเดอร์ หรือไฟล์ .ZIP มาวางที่นี่"), 1u);
  EXPECT_EQ(count("ยังขาด (จำเป็น)"), 9u);
  EXPECT_EQ(count("ยังขาด (ไม่บังคับ)"), 7u);
  EXPECT_EQ(count("ผู้ป่วย"), 0u);  // no admissions: no summary
  EXPECT_EQ(count("เปิดโฟลเดอร์"), 1u);
  // The start button is there but disabled: a click starts nothing.
  click(*a, "เริ่มวิเคราะห์");
  frame(*a);
  EXPECT_EQ(a->screen.kind, app::ScreenKind::Start);
  EXPECT_FALSE(a->reanalysis_confirm_open);
}

TEST_F(StartScreens, WithoutTheMockLabelThereIsNoBadge) {
  app::LaunchSettings s = mock_launch();
  s.show_mock_label = false;
  auto a = app::testing::ready_app(tasks, s);
  frame(*a);
  EXPECT_EQ(count("โหมดทดสอบ"), 0u);
  EXPECT_EQ(count("เวอร์ชั่น 1.0.7"), 1u);
}

TEST_F(StartScreens, ClickingStartRunsTheMockSetToReview) {
  auto a = loaded_app();
  frame(*a);
  EXPECT_EQ(count_prefix("พร้อม .TXT ("), 16u);
  EXPECT_EQ(count_prefix("ยังขาด"), 0u);
  EXPECT_EQ(count("การ Admit"), 1u);
  EXPECT_EQ(count("21 ครั้ง"), 1u);
  click(*a, "เริ่มวิเคราะห์");
  frame(*a);
  EXPECT_NE(a->screen.kind, app::ScreenKind::Start);
  frames_until(*a, [&] { return a->screen.kind == app::ScreenKind::Review; });
  EXPECT_EQ(a->screen.kind, app::ScreenKind::Review);
  EXPECT_EQ(a->results.size(), 21u);
}

TEST_F(StartScreens, TheReanalysisDialogClosesWithoutStartingOrConfirmsAStart) {
  struct Case {
    const char* what;
    std::function<void(app::App&)> answer;
    app::ScreenKind after;
  };
  const std::vector<Case> cases{
      {"escape", [this](app::App& a) { press_key(a, kEscapeKey); }, app::ScreenKind::Start},
      {"outside click", [this](app::App& a) { click_at(a, ImVec2(5, 5)); }, app::ScreenKind::Start},
      {"cancel", [this](app::App& a) { click(a, "ยกเลิก"); }, app::ScreenKind::Start},
      {"confirm", [this](app::App& a) { click(a, "ยืนยันการวิเคราะห์ใหม่"); },
       app::ScreenKind::Running},
  };
  auto a = loaded_app();
  frame(*a);
  click(*a, "เริ่มวิเคราะห์");
  frames_until(*a, [&] { return a->screen.kind == app::ScreenKind::Review; });
  ASSERT_EQ(a->screen.kind, app::ScreenKind::Review);
  for (const Case& c : cases) {
    a->screen = app::Screen{};  // back on the Start screen of the same set
    frames_until(*a, [&] { return find("วิเคราะห์ใหม่") && !a->lookup_rx && a->saved_result_found; });
    ASSERT_NE(find("วิเคราะห์ใหม่"), nullptr) << c.what;
    click(*a, "วิเคราะห์ใหม่");
    frame(*a);
    frame(*a);
    ASSERT_TRUE(a->reanalysis_confirm_open) << c.what;
    EXPECT_NE(find("วิเคราะห์ข้อมูลชุดนี้ใหม่?"), nullptr) << c.what;
    EXPECT_NE(find("มีผลการวิเคราะห์ที่บันทึกไว้แล้ว การวิเคราะห์ใหม่จะเริ่มประมวลผลใหม่"), nullptr) << c.what;
    c.answer(*a);
    frame(*a);
    EXPECT_FALSE(a->reanalysis_confirm_open) << c.what;
    EXPECT_EQ(a->screen.kind, c.after) << c.what;
    EXPECT_EQ(a->run != nullptr, c.after == app::ScreenKind::Running) << c.what;
    frame(*a);
    EXPECT_EQ(find("วิเคราะห์ข้อมูลชุดนี้ใหม่?"), nullptr) << c.what;
    frames_until(*a, [&] { return a->screen.kind != app::ScreenKind::Running; });
  }
}

// Coming back from the Review screen, the set's saved session is looked up
// again (the run saved it). A click on the start button meanwhile is taken
// and opens the question once the lookup has reported: the first click,
// every time.
TEST_F(StartScreens, TheFirstStartClickAfterComingBackOpensTheQuestion) {
  auto a = loaded_app();
  frame(*a);
  click(*a, "เริ่มวิเคราะห์");
  frames_until(*a, [&] { return a->screen.kind == app::ScreenKind::Review; });
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(a->screen.kind, app::ScreenKind::Review) << i;
    for (int f = 0; f < 7; ++f) frame(*a);  // past the screen guard
    click(*a, "ย้อนกลับ");
    frame(*a);
    ASSERT_EQ(a->screen.kind, app::ScreenKind::Start) << i;
    ASSERT_TRUE(a->lookup_rx.has_value()) << i;  // held: the lookup is still reading
    frame(*a);
    ASSERT_NE(find("กำลังอ่านไฟล์…"), nullptr) << i;
    click(*a, "วิเคราะห์ใหม่");
    frame(*a);
    EXPECT_TRUE(a->start_queued) << i;
    tasks.run_all();  // the lookup reports the saved session
    frame(*a);
    frame(*a);
    ASSERT_TRUE(a->reanalysis_confirm_open) << i;
    EXPECT_NE(find("วิเคราะห์ข้อมูลชุดนี้ใหม่?"), nullptr) << i;
    click(*a, "ยืนยันการวิเคราะห์ใหม่");
    frames_until(*a, [&] { return a->screen.kind == app::ScreenKind::Review; });
  }
}

// At the smallest window the counters' labels are whole and stand clear
// of their values, and the count is the run's from the frame the run
// starts in up to its total.
TEST_F(StartScreens, TheProgressViewAtTheSmallestWindowCountsTheRunToItsTotal) {
  ImGui::GetIO().DisplaySize = ImVec2(1120, 720);
  auto a = loaded_app();
  frame(*a);
  click(*a, "เริ่มวิเคราะห์");
  frame(*a);  // the step starts the run; its draw is already the progress view
  ASSERT_EQ(a->screen.kind, app::ScreenKind::Running);
  EXPECT_NE(find("0/21 ราย"), nullptr);
  EXPECT_EQ(find("0/0 ราย"), nullptr);
  const std::vector<std::pair<std::string_view, std::string_view>> rows{
      {"ประมวลผลแล้ว", "0/21 ราย"}, {"พบข้อเสนอ", "0 รายการ"}, {"ล้มเหลว", "0 ราย"}, {"เวลาที่ใช้", "00:00:00"}};
  for (const auto& [label_text, value] : rows) {
    const Drawn* l = find(label_text);
    const Drawn* v = find(value);
    ASSERT_NE(l, nullptr) << label_text;
    ASSERT_NE(v, nullptr) << value;
    EXPECT_FLOAT_EQ(l->rect.GetWidth(), ImGui::CalcTextSize(shaped(label_text).c_str()).x) << label_text;
    EXPECT_LE(l->rect.Max.x + 32.0f, v->rect.Min.x + 0.5f) << label_text;
    EXPECT_NEAR(l->rect.Min.y, v->rect.Min.y, 0.5f) << label_text;
  }
  std::vector<std::string> counts;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (a->screen.kind == app::ScreenKind::Running && std::chrono::steady_clock::now() < deadline) {
    frame(*a);
    for (const Drawn& d : drawn) {
      if (d.text.ends_with("/21 ราย")) counts.push_back(d.text);
    }
  }
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), "21/21 ราย");
}

TEST_F(StartScreens, ACancelClickDuringARunShowsTheCancellingRow) {
  auto a = loaded_app();
  const auto flag = app::testing::park_running(*a, 120);
  a->processed = 37;
  a->failed = 2;
  a->suggestion_count = 15;
  a->notice = "status of the run";
  frame(*a);
  EXPECT_NE(find("37/120 ราย"), nullptr);
  EXPECT_NE(find("15 รายการ"), nullptr);
  EXPECT_NE(find("2 ราย"), nullptr);
  EXPECT_NE(find("00:00:00"), nullptr);
  EXPECT_NE(find("status of the run"), nullptr);
  EXPECT_NE(find("โหมดทดสอบ"), nullptr);
  EXPECT_EQ(find("กำลังยกเลิก รอรายการที่กำลังประมวลผลอยู่ให้เสร็จก่อน"), nullptr);
  click(*a, "ยกเลิก");
  frame(*a);
  EXPECT_TRUE(flag->load());
  EXPECT_NE(find("กำลังยกเลิก รอรายการที่กำลังประมวลผลอยู่ให้เสร็จก่อน"), nullptr);
  EXPECT_EQ(find("ยกเลิก"), nullptr);  // the button is gone
}

TEST_F(StartScreens, ThePreparingViewWhileAJobHasNoRun) {
  auto a = loaded_app();
  // A job waiting for its catalogue: with no stage in flight the
  // controller's idle rule would send a busy job back to Start.
  a->job_busy = true;
  a->service.stage = app::ServiceStage::CatalogRefresh;
  a->screen = app::Screen{app::ScreenKind::Running, std::nullopt, std::nullopt};
  frame(*a);
  EXPECT_NE(find("กำลังเตรียมข้อมูลและตรวจสอบงานกับเซิฟเวอร์"), nullptr);
  EXPECT_EQ(find("ยกเลิก"), nullptr);
  a->service.stage = app::ServiceStage::None;
  a->job_busy = false;
}

TEST_F(StartScreens, TheFolderButtonOpensTheExportsFolderInTheFileManager) {
  testenv::ScopedEnv vars;
  const auto base = env.root() / "per user data";
  vars.set("LOCALAPPDATA", base.string());
  const auto bin = env.root() / "bin";
  std::filesystem::create_directories(bin);
  const auto report = env.root() / "args";
  {
    std::ofstream s(bin / "xdg-open");
    s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >\"$FAKE_XDG_OUT.tmp\"\nmv \"$FAKE_XDG_OUT.tmp\" \"$FAKE_XDG_OUT\"\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  vars.set("FAKE_XDG_OUT", report.string());
  const char* path = std::getenv("PATH");
  vars.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));

  auto a = app::testing::ready_app(tasks, mock_launch());
  frame(*a);
  click(*a, "เปิดโฟลเดอร์");
  frame(*a);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::optional<std::filesystem::path> exports = exports::exports_root();
  ASSERT_TRUE(exports.has_value());
  EXPECT_EQ(*exports, base / "Kavrin" / "exports");
  EXPECT_TRUE(std::filesystem::is_directory(*exports));  // made before it is shown
  std::ifstream in(report);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1\n" + exports->string() + "\n");
}

TEST_F(StartScreens, ThaiAndSymbolTextsHaveRealGlyphs) {
  ImFont* body = style_font(app::TextStyle::Body);
  for (std::string_view text : {std::string_view("ผู้ป่วย"), std::string_view("→ Δ ▲ ▼"),
                                std::string_view("กำลังอ่านไฟล์…")}) {
    const std::string s = shaped(text);
    for (std::size_t i = 0; i < s.size();) {
      unsigned int c = 0;
      i += static_cast<std::size_t>(ImTextCharFromUtf8(&c, s.c_str() + i, s.c_str() + s.size()));
      EXPECT_NE(body->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << text << " U+" << std::hex << c;
    }
  }
}

}  // namespace
}  // namespace kavrin::ui
