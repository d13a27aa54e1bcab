// The Review screen's view models: the row cells and their colour classes,
// the sortable captions and what a header click, a box click and a row click
// do under sorting, the banner's texts, the card's amber piece, the code
// editor's candidates, enable rules and width formulas.
#include "app/review_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/app_testutil.h"
#include "app/frame.h"

namespace kavrin::app {
namespace {

// The values before and after are derived from `delta`, so a row's change text agrees with its
// delta: 0.1 gives 1.0 and 1.1.
records::Suggestion proposal(std::string kind, std::optional<std::string> current, std::string proposed,
                             double delta = 0.0, std::string confidence = "high") {
  records::Suggestion s;
  s.kind = std::move(kind);
  s.current_code = std::move(current);
  s.proposed_code = std::move(proposed);
  s.delta_adjrw = delta;
  s.adjrw_before = 1.0;
  s.adjrw_after = 1.0 + delta;
  s.confidence = std::move(confidence);
  s.valid = true;
  return s;
}

records::AnalysisResult admission(std::string an, std::vector<records::Suggestion> suggestions) {
  records::AnalysisResult r;
  r.record.an = std::move(an);
  records::Diagnosis pdx;
  pdx.code = "J189";
  pdx.dtype = 1;
  r.record.diagnoses.push_back(pdx);
  r.suggestions = std::move(suggestions);
  return r;
}

// One-frame requests of the screen, one kind each.
ReviewRequests sort_by(ReviewColumn column) {
  ReviewRequests r;
  r.sort_clicked = column;
  return r;
}
ReviewRequests toggle(CellRef cell) {
  ReviewRequests r;
  r.pending_toggle = cell;
  return r;
}
ReviewRequests click_row(std::uint64_t row) {
  ReviewRequests r;
  r.clicked_row = row;
  return r;
}
ReviewRequests clear_all() {
  ReviewRequests r;
  r.clear_all = true;
  return r;
}
ReviewRequests edit(const CodeEditorUpdate& e) {
  ReviewRequests r;
  r.editor = e;
  return r;
}

// Each code enters the table of known codes, but only a name that is not empty adds a description.
// An empty name thus stands for a code that is known without one. The name must not be null, as
// its first character is read.
grouper::CodeTable code_table(std::initializer_list<std::pair<const char*, const char*>> codes) {
  grouper::CodeTable t;
  for (const auto& [code, name] : codes) {
    t.icd10_cc.insert_or_assign(std::string(code), false);
    if (*name) t.icd10_desc[std::string(code)] = name;
  }
  return t;
}

TEST(ReviewCells, CodeChangePiecesFollowTheKindAndTheCodeTable) {
  const grouper::CodeTable codes = code_table({{"E119", "Type 2 diabetes"}, {"I10", ""}});
  struct Case {
    records::Suggestion s;
    const grouper::CodeTable* codes;
    CodeChangePieces expected;
  };
  // A suggestion counts as edited by hand when it carries the proposal it replaced, here E118
  // replaced by E119.
  records::Suggestion manual = proposal("refine_sdx", "E11", "E119");
  manual.manual_original.emplace(proposal("refine_sdx", "E11", "E118"));
  // "add_sdx" leaves out the current code, while the capitalised "Add_sdx" is not recognised as an
  // addition and shows it. A missing current code is drawn as a dash. "E11.9" finds the
  // description stored under E119 but keeps its dot on screen. Without a table, a description or
  // an entry, the code stands alone.
  const std::vector<Case> cases{
      {proposal("add_sdx", "J189", "E119"), nullptr, {"→ ", "E119", false}},
      {proposal("remove_sdx", std::nullopt, "E119"), nullptr, {"- → ", "E119", false}},
      {proposal("Add_sdx", "J189", "E11.9"), &codes, {"J189 → ", "E11.9 Type 2 diabetes", false}},
      {proposal("refine_pdx", "J18", "I10"), &codes, {"J18 → ", "I10", false}},
      {proposal("change_pdx", "J18", "Z999"), &codes, {"J18 → ", "Z999", false}},
      {manual, &codes, {"E11 → ", "E119 Type 2 diabetes", true}},
  };
  for (const Case& c : cases) EXPECT_EQ(code_change_pieces(c.s, c.codes), c.expected) << c.s.kind << " " << c.s.proposed_code;
}

TEST(ReviewCells, DeltaTextAndColourClass) {
  struct Case {
    double delta;
    bool in_combination;
    std::string text;
    Tone tone;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The tone follows the value itself and not the rounded text: -0.00001 prints as "-0.0000" and
  // is still an error, while a true -0.0 is weak. Membership of the combination gives green even
  // for -0.2. NaN is neither above nor below zero and stays weak.
  const std::vector<Case> cases{
      {0.0, false, "+0.0000", Tone::Weak},      {-0.0, false, "-0.0000", Tone::Weak},
      {-0.2, true, "-0.2000", Tone::Green},     {-0.2, false, "-0.2000", Tone::Error},
      {0.25, false, "+0.2500", Tone::Green},    {0.0, true, "+0.0000", Tone::Green},
      {-0.00001, false, "-0.0000", Tone::Error}, {nan, false, "+nan", Tone::Weak},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(delta_adjrw_text(c.delta), c.text) << c.delta;
    EXPECT_EQ(delta_tone(c.delta, c.in_combination), c.tone) << c.delta << " " << c.in_combination;
  }
  EXPECT_EQ(adjrw_change_text(1.23456, 0.5), "1.2346 → 0.5000");
}

class ReviewAppTest : public ::testing::Test {
 protected:
  // Declared before the app, so it is set up first and torn down last, and the app lives wholly
  // within it.
  testenv::TempUserEnv env;
  App app;

  // Replaces the results as a whole and raises their generation with them. `recompute_conflicts`
  // then rebuilds `review_cells`; without it the shown rows would still refer to the old list.
  void set_results(std::vector<records::AnalysisResult> results) {
    app.results = std::move(results);
    ++app.results_generation;
    app.recompute_conflicts();
  }
  // Reads the ANs through the row views in the order of `review_cells`, so the tests compare what
  // the list displays and not how the results are stored.
  std::vector<std::string> shown_ans() const {
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < app.review_cells.size(); ++i) out.push_back(review_row_view(app, i).an);
    return out;
  }
  std::string caption(ReviewColumn column) const {
    return sort_header_caption(review_column_title(column), column, ReviewOrder{app.sort_column, app.sort_descending});
  }
  // The last argument is the guard that lets a request take effect. Tests of the refused case call
  // `apply_review_requests` directly with false.
  void request(ReviewRequests r) { apply_review_requests(app, r, true); }
};

TEST_F(ReviewAppTest, RowLabelsForKindAndConfidence) {
  set_results({admission("6700001", {proposal("foo", "J189", "E119", 0.1, " High"),
                                     proposal("add_sdx", "J189", "I10", 0.0, "unsure")})});
  // An unknown kind is not offered by the selection; the row is drawn all the same.
  app.review_cells = {CellRef{0, 0}, CellRef{0, 1}};
  // The selection is a position in the shown list, while the ticks name pairs of result and
  // proposal. Both mean the second row here, but only the position depends on the sorting.
  app.selected_cell = 1;
  app.tick_set = std::set<CellRef>{CellRef{0, 1}};
  const ReviewRowView foo = review_row_view(app, 0);
  // An unknown kind falls back to a general label, whereas an unknown confidence such as "unsure"
  // below is shown as written. " High" gets the label for high despite its blank and capital
  // letter.
  EXPECT_EQ(foo.kind, "อื่น ๆ");
  EXPECT_EQ(foo.confidence, "สูง");
  EXPECT_EQ(foo.an, "6700001");
  EXPECT_EQ(foo.adjrw, "1.0000 → 1.1000");
  EXPECT_FALSE(foo.ticked);
  EXPECT_FALSE(foo.selected);
  const ReviewRowView add = review_row_view(app, 1);
  EXPECT_EQ(add.kind, "เพิ่มรหัสรอง");
  EXPECT_EQ(add.confidence, "unsure");
  EXPECT_EQ(add.change.first, "→ ");
  EXPECT_TRUE(add.ticked);
  EXPECT_TRUE(add.selected);
}

TEST_F(ReviewAppTest, HeaderClicksSortAndCaptionTheRows) {
  // Δ 0.5, 0.2 and 0.2; the second 0.2 belongs to the best combination.
  set_results({admission("200", {proposal("add_sdx", std::nullopt, "E119", 0.5)}),
               admission("300", {proposal("add_sdx", std::nullopt, "E119", 0.2)}),
               admission("100", {proposal("add_sdx", std::nullopt, "E119", 0.2)})});
  app.combination_cells = std::set<CellRef>{CellRef{2, 0}};
  // The combination was set after the rows had been ordered, so they are built again for it to
  // count in the tie between the two 0.2 rows.
  app.recompute_conflicts();
  // The starting order is delta descending. "200" leads with 0.5, and "100" comes before "300" at
  // 0.2 because its cell is in the combination.
  EXPECT_EQ(shown_ans(), (std::vector<std::string>{"200", "100", "300"}));
  EXPECT_EQ(caption(ReviewColumn::Delta), "Δ AdjRW ▼");
  EXPECT_EQ(caption(ReviewColumn::An), "AN");

  request(sort_by(ReviewColumn::An));
  EXPECT_EQ(shown_ans(), (std::vector<std::string>{"100", "200", "300"}));
  EXPECT_EQ(caption(ReviewColumn::An), "AN ▲");
  EXPECT_EQ(caption(ReviewColumn::Delta), "Δ AdjRW");

  // The second click on the same column flips it to descending. The caption's arrow follows, and a
  // column that is not sorted by has none.
  request(sort_by(ReviewColumn::An));
  EXPECT_EQ(shown_ans(), (std::vector<std::string>{"300", "200", "100"}));
  EXPECT_EQ(caption(ReviewColumn::An), "AN ▼");

  request(sort_by(ReviewColumn::Confidence));
  EXPECT_EQ(caption(ReviewColumn::Confidence), "ความมั่นใจ ▼");
  request(sort_by(ReviewColumn::Kind));
  EXPECT_EQ(caption(ReviewColumn::Kind), "ประเภท ▲");
}

TEST_F(ReviewAppTest, BoxAndRowClicksNameTheRowsAsShownAfterSorting) {
  set_results({admission("B", {proposal("add_sdx", std::nullopt, "E119", 0.1)}),
               admission("A", {proposal("add_sdx", std::nullopt, "E119", 0.3),
                               proposal("add_sdx", std::nullopt, "I10", 0.2)})});
  // Position 0 is {1, 0} at this point, because its delta of 0.3 is the largest. After sorting by
  // AN it is again first, as "A" comes before "B", so the selection keeps both its cell and its
  // number.
  app.selected_cell = 0;
  request(sort_by(ReviewColumn::An));
  ASSERT_EQ(app.review_cells, (std::vector<CellRef>{{1, 0}, {1, 1}, {0, 0}}));
  // The selection followed its proposal to its new position.
  EXPECT_EQ(app.selected_cell, std::optional<std::uint64_t>(0));

  // The box of shown row 2 names the pair drawn there; the row is not selected.
  request(toggle(review_row_view(app, 2).cell));
  // Shown row 2 is result 0, so a tick stored by position would name the wrong proposal.
  EXPECT_EQ(app.tick_set, (std::set<CellRef>{{0, 0}}));
  EXPECT_EQ(app.selected_cell, std::optional<std::uint64_t>(0));
  // A click elsewhere on shown row 1 selects it and ticks nothing.
  request(click_row(1));
  EXPECT_EQ(app.selected_cell, std::optional<std::uint64_t>(1));
  EXPECT_EQ(app.tick_set, (std::set<CellRef>{{0, 0}}));
  EXPECT_TRUE(review_row_view(app, 1).selected);
  // Only three rows are shown, and a position beyond them must leave the selection as it was
  // instead of clearing it or reaching outside the list.
  request(click_row(7));  // past the end: nothing
  EXPECT_EQ(app.selected_cell, std::optional<std::uint64_t>(1));
  // The same box twice: ticked, then unticked.
  request(toggle(CellRef{1, 1}));
  request(toggle(CellRef{1, 1}));
  EXPECT_EQ(app.tick_set, (std::set<CellRef>{{0, 0}}));
}

TEST_F(ReviewAppTest, ClearAllUnticksShownRowsOnlyAfterTheGuard) {
  set_results({admission("A", {proposal("add_sdx", std::nullopt, "E119", 0.3)})});
  // There is just one result, so {5, 5} is a tick on a row that is not shown. Clearing has to
  // leave such ticks alone.
  app.tick_set = std::set<CellRef>{CellRef{0, 0}, CellRef{5, 5}};
  // Holds the same cells as the set, in ticking order. Both must lose the cleared cell together,
  // or one would keep a tick the other no longer has.
  app.tick_order = std::vector<CellRef>{CellRef{5, 5}, CellRef{0, 0}};
  // With the guard at false the request is dropped and both ticks remain.
  apply_review_requests(app, clear_all(), false);
  EXPECT_EQ(app.tick_set.size(), 2u);
  apply_review_requests(app, clear_all(), true);
  EXPECT_EQ(app.tick_set, (std::set<CellRef>{{5, 5}}));
  EXPECT_EQ(app.tick_order, (std::vector<CellRef>{{5, 5}}));
}

TEST_F(ReviewAppTest, BannerCountsAndWarnings) {
  std::vector<records::AnalysisResult> results(40, admission("X", {}));
  set_results(std::move(results));
  // With 40 results of 100 expected, the missing 60 are reported as incomplete.
  app.expected_admissions = 100;
  EXPECT_EQ(results_summary_text(app), "วิเคราะห์สมบูรณ์ 40/100 ราย • พบข้อเสนอ 0 รายการ");
  EXPECT_EQ(results_warning_items(app), (std::vector<std::string>{"วินิจฉัยไม่สมบูรณ์: 60 ราย"}));

  // Rejections by reason in byte order, entries counted; grouping failures
  // first; failed passes add to the incomplete count; more results than
  // expected never make it negative.
  std::vector<records::AnalysisResult> mixed(3, admission("Y", {}));
  // The two entries with reason "R" lie in one admission and still count as 2, since entries are
  // counted and not admissions.
  mixed[0].data_rejected = {{"R", "a"}, {"R", "b"}};
  mixed[1].data_rejected = {{"Q", ""}};
  mixed[2].grouper_failed = true;
  mixed[2].llm_failed_passes = 2;
  set_results(std::move(mixed));
  app.expected_admissions = 2;
  app.grouping_failed = 1;
  app.incomplete = 1;
  // All three admissions carry a fault, so none is complete. The total is 3 and not the expected
  // 2, because it may not fall below the number of results present.
  EXPECT_EQ(results_summary_text(app), "วิเคราะห์สมบูรณ์ 0/3 ราย • พบข้อเสนอ 0 รายการ");
  EXPECT_EQ(results_warning_items(app), (std::vector<std::string>{"จัดกลุ่ม DRG ไม่สำเร็จ: 1 ราย", "Q: 1 ราย",
                                                                  "R: 2 ราย", "วินิจฉัยไม่สมบูรณ์: 1 ราย"}));

  app.expected_admissions = 3;
  app.grouping_failed = 0;
  app.incomplete = 0;
  // Assigned directly, without the recomputation, since the warnings are worked out from the
  // results at each call: 3 expected less 1 present gives 2.
  app.results = {admission("Z", {})};
  EXPECT_EQ(results_warning_items(app), (std::vector<std::string>{"วินิจฉัยไม่สมบูรณ์: 2 ราย"}));
}

TEST(Banner, GainTextNoticeAndContinueRule) {
  struct Case {
    double gain;
    std::string text;
  };
  // The sign is decided after rounding to four decimals. Gains of -0.00004 and 0.00004 both round
  // to zero and show no sign, while -0.00005001 rounds to -0.0001 and keeps it. A positive gain
  // gets an explicit plus.
  for (const Case& c : std::vector<Case>{{-0.00004, "AdjRW ที่จะได้เพิ่ม: 0.0000"},
                                         {0.00004, "AdjRW ที่จะได้เพิ่ม: 0.0000"},
                                         {-0.0, "AdjRW ที่จะได้เพิ่ม: 0.0000"},
                                         {0.25, "AdjRW ที่จะได้เพิ่ม: +0.2500"},
                                         {-0.1, "AdjRW ที่จะได้เพิ่ม: -0.1000"},
                                         {-0.00005001, "AdjRW ที่จะได้เพิ่ม: -0.0001"}}) {
    EXPECT_EQ(approved_gain_text(c.gain), c.text) << c.gain;
  }
  const std::optional<std::string> none;
  EXPECT_EQ(banner_notice(std::string("a"), none), std::optional<std::string>("a"));
  // The second text holds back a notice that is equal to it. With no notice there is nothing to
  // show, whatever the second text is.
  EXPECT_EQ(banner_notice(std::string("a"), std::string("a")), none);
  EXPECT_EQ(banner_notice(none, std::string("a")), none);

  App app;
  EXPECT_TRUE(continue_enabled(app));
  app.service.stage = ServiceStage::Reservation;
  EXPECT_FALSE(continue_enabled(app));
}

TEST(Editor, CandidatesPrefixMatchesFirstThenDescriptions) {
  const grouper::CodeTable codes = code_table(
      {{"J189", "Pneumonia (see E11 note)"}, {"E119", "Type 2 diabetes"}, {"E110", ""}, {"E11", ""}, {"A00", "Cholera"}});
  // E11, E110 and E119 begin with the query, compared without regard to case, and come in byte
  // order. J189 matches only through the "E11" in its description and therefore follows them.
  EXPECT_EQ(code_candidates(codes, "e11"), (std::vector<std::string>{"E11", "E110", "E119", "J189"}));
  EXPECT_EQ(code_candidates(codes, "  PNEUMONIA "), (std::vector<std::string>{"J189"}));
  // A query of blanks lists nothing, unlike the single dot further down.
  EXPECT_EQ(code_candidates(codes, "   "), std::vector<std::string>{});
  EXPECT_EQ(code_candidates(grouper::CodeTable{}, "e11"), std::vector<std::string>{});

  grouper::CodeTable many;
  for (const char* code : {"Z10", "B20", "A01", "C30", "A00", "D40", "B21", "E50", "A02", "F60"}) {
    many.icd10_cc.insert_or_assign(std::string(code), false);
  }
  const std::vector<std::string> first8{"A00", "A01", "A02", "B20", "B21", "C30", "D40", "E50"};
  // The dot is not part of a stored code, so what remains is an empty prefix that every code
  // matches. The ten codes are sorted first and then cut to eight, which drops F60 and Z10.
  EXPECT_EQ(code_candidates(many, "."), first8);
  EXPECT_EQ(code_candidates(many, " . "), first8);

  // The first argument is the query. E119 begins with it and so comes before A00, although A00 is
  // smaller by bytes.
  EXPECT_TRUE(candidate_sort_less("E11", "E119", "A00"));
  EXPECT_TRUE(candidate_sort_less("E11", "E11", "E110"));
  EXPECT_FALSE(candidate_sort_less("E11", "E110", "E11"));
  // Every code begins with an empty query, so only the byte order is left to decide.
  EXPECT_TRUE(candidate_sort_less("", "A00", "B00"));
}

TEST(Editor, EnableRulesAndWidthFormulas) {
  EXPECT_FALSE(confirm_enabled(" \t "));
  // Only blanks disable the button; a dot counts as input here.
  EXPECT_TRUE(confirm_enabled(" . "));
  EXPECT_FALSE(undo_enabled(false));
  EXPECT_TRUE(undo_enabled(true));
  EXPECT_FLOAT_EQ(detail_content_width(520, 12), 502);
  // A panel narrower than its margins gives 1, so the width never becomes zero or negative in the
  // layout.
  EXPECT_FLOAT_EQ(detail_content_width(10, 12), 1);
  EXPECT_FLOAT_EQ(card_column_width(502), 243);
  // Narrow content stops at a lowest column width of 120.
  EXPECT_FLOAT_EQ(card_column_width(200), 120);
  EXPECT_FLOAT_EQ(review_remainder_width(1200, 9), 1200 - 710 - 63);
  // The formula of the line above would leave 900 - 710 - 63 = 127 here, which is less than the
  // lowest width of 210.
  EXPECT_FLOAT_EQ(review_remainder_width(900, 9), 210);
  // All four channels, alpha included, are multiplied by 0.8 and rounded to nearest: 101 gives
  // 80.8 and so 81, and 255 gives 204.
  EXPECT_EQ(search_field_fill(Rgba{200, 101, 50, 255}), (Rgba{160, 81, 40, 204}));
  // Each channel lies halfway between the two colours, with halves rounded up: 0 and 241 give
  // 120.5 and so 121.
  EXPECT_EQ(weak_text_colour(Rgba{0, 0, 0, 255}, Rgba{241, 240, 240, 255}), (Rgba{121, 120, 120, 255}));
}

TEST(Editor, CardValuesShowTheHandEnteredCodeInAmber) {
  struct Case {
    std::string value, kind, code;
    bool manual;
    std::optional<CardValuePieces> expected;
  };
  // Both texts hold further arrows in their DRG and AdjRW parts, so the split has to find the one
  // that leads to the proposed code.
  const std::string add = "→ E119 Type 2 | DRG 0401 → 0402 | AdjRW 1.0000 → 1.2000 (+0.2000)";
  const std::string refine = "E11 Diabetes → E119 Type 2 | DRG 0401 → 0402 | AdjRW 1.0000 → 1.2000 (+0.2000)";
  // The three pieces joined give the whole value back, which is why the last one starts with its
  // separator. Without a " | " only the code itself is amber. No split is made for a proposal that
  // was not edited, or when the text does not have the form of its kind: the last case has nothing
  // before its first arrow, as only an addition may.
  const std::vector<Case> cases{
      {add, "add_sdx", "E119", true, CardValuePieces{"→ ", "E119 Type 2", add.substr(add.find(" | DRG"))}},
      {refine, "refine_sdx", "E119", true,
       CardValuePieces{"E11 Diabetes → ", "E119 Type 2", refine.substr(refine.find(" | DRG"))}},
      {refine, "refine_sdx", "E119", false, std::nullopt},
      {"E11 → E119 and more", "refine_sdx", "E119", true, CardValuePieces{"E11 → ", "E119", " and more"}},
      {"หลัก (principal)", "refine_sdx", "E119", true, std::nullopt},
      {add, "refine_sdx", "E119", true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(card_value_pieces(c.value, c.kind, c.code, c.manual), c.expected) << c.value;
  }
}

// The editor's requests through the logic step, on the analysed mock set.
class EditorRequestTest : public ::testing::Test {
 protected:
  testenv::TempUserEnv env;
  // Declared before the app, which is built on it, so the app is destroyed first and never
  // outlives its tasks.
  testing::HeldTasks tasks;
  std::unique_ptr<App> app;

  // The order matters: the folder has to be dropped and settled before a run is requested, and the
  // run finished before there are cells to edit. The final assertion is fatal, so GoogleTest skips
  // the test body when there is nothing to select.
  void SetUp() override {
    LaunchSettings s;
    s.mock = true;
    app = testing::ready_app(tasks, s);
    testing::drop_and_settle(*app, tasks, {testing::mock_gate_folder(env.root())});
    app->request_start();
    testing::finish_run(*app);
    ASSERT_FALSE(app->review_cells.empty());
  }

  // Types `text` into the editor of the selected proposal and confirms.
  std::optional<std::string> confirm(const std::string& text) {
    // The key is read from the current view, because a request with any other key is ignored.
    const DetailPanelView view = detail_panel_view(*app);
    CodeEditorUpdate e;
    e.selection_key = view.selection_key;
    e.search_text = text;
    e.action = EditAction::Confirm;
    apply_review_requests(*app, edit(e), true);
    // The view is built anew after the request. The one taken above is a snapshot from before the
    // confirmation and cannot hold its message.
    return detail_panel_view(*app).editor.recode_message;
  }
};

TEST_F(EditorRequestTest, ConfirmRefusalsShowInTheEditorAndKeepTheText) {
  // Reading through the optional relies on the finished run having left a proposal selected.
  const CellRef cell = app->review_cells[*app->selected_cell];
  const std::string current = app->results[cell.first].suggestions[cell.second].proposed_code;
  // The code is valid but equal to the present proposal, so it is refused with a message of its
  // own, different from the one for an unknown code.
  EXPECT_EQ(confirm(current), std::optional<std::string>("รหัสนี้ตรงกับข้อเสนอปัจจุบัน"));
  EXPECT_EQ(confirm("QQ999"), std::optional<std::string>("ไม่พบรหัส ICD-10 นี้ในตารางรหัส"));
  const DetailPanelView view = detail_panel_view(*app);
  EXPECT_EQ(view.editor.recode_text, "QQ999");
  // The flag means that an answer has been given, not that the code was accepted: it is set after
  // a refusal too.
  EXPECT_TRUE(view.editor.recode_done);
  EXPECT_TRUE(view.proposal_selected);
  EXPECT_FALSE(view.card.sections.empty());

  // The drawing saw the outcome: the flag is cleared with its next state.
  CodeEditorUpdate seen;
  seen.selection_key = view.selection_key;
  seen.search_text = "QQ999";
  // The flag is cleared only by this acknowledgement. Reading the view leaves it set, as the two
  // checks above show.
  seen.done_seen = true;
  apply_review_requests(*app, edit(seen), true);
  EXPECT_FALSE(detail_panel_view(*app).editor.recode_done);

  // A request for a selection no longer shown changes nothing.
  CodeEditorUpdate stale = seen;
  // Flipping the lowest bit gives a key that is certain to differ from the current one, whatever
  // its value.
  stale.selection_key ^= 1;
  stale.search_text = "other";
  apply_review_requests(*app, edit(stale), true);
  EXPECT_EQ(detail_panel_view(*app).editor.recode_text, "QQ999");
}

// A new app has no results, so the panel must report its placeholder and build no card sections
// rather than look up a selection that does not exist.
TEST(DetailPanel, PlaceholderWithoutResults) {
  App app;
  const DetailPanelView view = detail_panel_view(app);
  EXPECT_TRUE(view.placeholder);
  EXPECT_TRUE(view.card.sections.empty());
}

}  // namespace
}  // namespace kavrin::app
