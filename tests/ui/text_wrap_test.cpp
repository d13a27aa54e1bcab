// Wrapped texts of the window with the null renderer's fonts: a number is
// never broken across two lines, and a word cut for want of room keeps its
// marks with the character they sit on.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/review_view.h"
#include "app/window_look.h"
#include "ui/fonts.h"
#include "ui/null_renderer_testutil.h"
#include "ui/text.h"

namespace kavrin::ui {
namespace {

bool wrap_test_number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; }
bool wrap_test_digit(char c) { return c >= '0' && c <= '9'; }

// The first line end of `lines` that falls inside a number ("" when none):
// the text of the two lines around it.
std::string wrap_test_number_split(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& lines) {
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::size_t end = lines[i].second;
    const std::size_t next = lines[i + 1].first;
    if (end == 0 || next != end || next >= text.size()) continue;  // blanks or a line feed between: no split
    const char left = text[end - 1];
    const char right = text[next];
    const bool joined = (wrap_test_number_char(left) && wrap_test_number_char(right) &&
                         (wrap_test_digit(left) || wrap_test_digit(right))) ||
                        ((left == '+' || left == '-') && wrap_test_digit(right));
    if (joined) {
      return std::string(text.substr(lines[i].first, end - lines[i].first)) + " | " +
             std::string(text.substr(next, lines[i + 1].second - next));
    }
  }
  return {};
}

class TextWrap : public ::testing::Test {
 protected:
  testing::NullRendererContext context;
  void SetUp() override {
    ASSERT_TRUE(context.fonts_loaded());
    ImGui::NewFrame();
    ImGui::PushFont(style_font(app::TextStyle::Body));
  }
  void TearDown() override {
    ImGui::PopFont();
    ImGui::EndFrame();
  }
};

// The texts of the detail panel's card, the Audit rows and the Start
// screen's summary, at the widths the window gives them at its smallest
// (1120) and its first (1500) width, and at every width from 40 points
// up, which meets every place a line can end.
TEST_F(TextWrap, NumbersAreNeverBrokenAcrossLines) {
  const std::vector<std::string_view> texts{
      "→ E119 Type 2 diabetes mellitus without complications | DRG 04520 → 04520 | AdjRW 0.5661 → 0.5661 (+0.0000)",
      "J189 Pneumonia, unspecified → K30 Functional dyspepsia | DRG 04520 → 06640 | AdjRW 0.5661 → 0.2686 (-0.2975)",
      "I509 Heart failure, unspecified → I110 Hypertensive heart disease with (congestive) heart failure | DRG 05290 "
      "→ 05291 | AdjRW 1.2345 → 10.5000 (+9.2655)",
      "RW 0.9123 | WTLOS 4.50 | AdjRW 0.8876, RW 12.0001; AdjRW -0.0001!",
      "ค่ารักษารวม 691,638,139.00 บาท (27580 รายการ) เบิกได้ 1,234.50 บาท",
      "ราคาที่เบิก 12,500.00 บาท สูงกว่าเพดาน 10,000.00 บาท ของบัญชี ก",
  };
  std::vector<float> widths;
  for (float window : {1120.0f, 1500.0f}) {
    // The detail panel keeps its width; its value column comes from it.
    const float panel = app::kDetailPanelWidth - 2 * ImGui::GetStyle().WindowPadding.x;
    widths.push_back(app::card_column_width(app::detail_content_width(panel, ImGui::GetStyle().ScrollbarSize)));
    // The Audit screen's condition cell and a summary column of the Start
    // screen take about half the window each.
    widths.push_back(window / 2 - 62.0f);
    widths.push_back(window / 4);
  }
  // From the widest number up: a number wider than the whole line is the
  // one that may be cut.
  float widest_number = 0.0f;
  for (std::string_view text : texts) {
    for (std::size_t i = 0; i < text.size();) {
      std::size_t j = i;
      while (j < text.size() && wrap_test_number_char(text[j])) ++j;
      if (j > i) widest_number = std::max(widest_number, ImGui::CalcTextSize(text.data() + i, text.data() + j).x);
      i = j + 1;
    }
  }
  for (float w = widest_number + 1; w <= 700.0f; w += 1.0f) widths.push_back(w);
  for (std::string_view text : texts) {
    const std::string s = shaped(text);  // digits and punctuation are not changed
    bool wrapped_once = false;
    for (float width : widths) {
      const auto lines = wrap_lines(s, width);
      wrapped_once = wrapped_once || lines.size() > 1;
      EXPECT_EQ(wrap_test_number_split(s, lines), "") << text << " at " << width;
    }
    EXPECT_TRUE(wrapped_once) << text;
  }
}

TEST_F(TextWrap, LinesFitTheirWidthAndEndAtBlanksOrPunctuation) {
  const std::string s = shaped("AdjRW 0.5661 → 0.2686 (+0.0000), DRG 04520. Next, line");
  for (float width : {90.0f, 120.0f, 160.0f, 200.0f}) {
    const auto lines = wrap_lines(s, width);
    ASSERT_GT(lines.size(), 1u) << width;
    for (const auto& [b, e] : lines) {
      std::string_view line(s.data() + b, e - b);
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      // CalcTextSize rounds up to the next whole point.
      EXPECT_LE(ImGui::CalcTextSize(line.data(), line.data() + line.size()).x, width + 1) << line;
    }
    // Every line but the last ends before a blank or after punctuation.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const char after = s[lines[i].second];
      const char last = s[lines[i].second - 1];
      EXPECT_TRUE(after == ' ' || last == '.' || last == ',') << width << ": " << s.substr(lines[i].first, 20);
    }
  }
  // Explicit line feeds stay; the blanks at a wrap are dropped.
  const auto lines = wrap_lines("a b\nc", 1000.0f);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (std::pair<std::size_t, std::size_t>{0, 3}));
  EXPECT_EQ(lines[1], (std::pair<std::size_t, std::size_t>{4, 5}));
  EXPECT_EQ(wrapped("aaa bbb", ImGui::CalcTextSize("aaa b").x), "aaa\nbbb");
}

// Thai runs have no blanks: a run wider than the line is cut where it
// fits, never before a mark that takes no room (it would fall to the next
// line alone), and a number inside the run moves to the next line whole.
TEST_F(TextWrap, AWordCutForWantOfRoomKeepsItsMarksAndItsNumbers) {
  const std::string s = shaped("ผู้ป่วยที่ได้รับการวินิจฉัยว่าเป็นโรคปอดอักเสบติดเชื้อ12345.678ครั้งที่สอง");
  const ImFont& font = *ImGui::GetFont();
  for (float width = 20.0f; width <= 300.0f; width += 1.0f) {
    const auto lines = wrap_lines(s, width);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      unsigned int c = 0;
      ImTextCharFromUtf8(&c, s.c_str() + lines[i].first, s.c_str() + s.size());
      EXPECT_GT(font.GetCharAdvance(static_cast<ImWchar>(c)), 0.0f) << width << " line " << i;
    }
    if (width >= ImGui::CalcTextSize("12345.678").x + 1) {
      EXPECT_EQ(wrap_test_number_split(s, lines), "") << width;
    }
  }
}

}  // namespace
}  // namespace kavrin::ui
