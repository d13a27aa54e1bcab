/*
 * Turns the App's results, ticks and selection into ready-made texts, colours, widths and rows,
 * and applies what the user clicked back to the App. The view functions take the App as const and
 * build new values on each call, so nothing is cached between frames. Changes go through
 * apply_review_requests alone, which rebuilds the detail panel view to check that an editor update
 * still belongs to the current selection. The panel key ties the two sides together:
 * detail_panel_view reads the editor memory under it and apply_review_requests writes that memory
 * under the same key.
 */
#include "app/review_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "equipment/code_description.h"
#include "evidence/reader_text.h"
#include "exports/proposal_labels.h"
#include "grouper/code_search.h"
#include "records/claim_codes.h"
#include "records/unicode_text.h"

namespace kavrin::app {
namespace {

// Three bytes in UTF-8; card_value_pieces adds its size() to byte offsets, so the spacing around
// it must match the texts searched there.
constexpr std::string_view kArrow = "→";
constexpr std::string_view kAddSdx = "add_sdx";

// Clamps before the cast, because converting a double outside 0 to 255 to a byte is undefined.
// Halves round away from zero, so 127.5 gives 128.
std::uint8_t round_channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// Order matters: review_remainder_width takes the minimum width from index 3, which must stay the
// one remainder column. The six fixed widths add up to 710.
constexpr std::array<ReviewColumnSpec, 7> kColumns{{
    {"อนุมัติ", 62, std::nullopt, false},
    {"AN", 108, ReviewColumn::An, false},
    {"ประเภท", 134, ReviewColumn::Kind, false},
    {"รหัสเดิม → รหัสใหม่", 210, std::nullopt, true},
    {"AdjRW ก่อน → หลัง", 172, std::nullopt, false},
    {"Δ AdjRW", 100, ReviewColumn::Delta, false},
    {"ความมั่นใจ", 134, ReviewColumn::Confidence, false},
}};

// The table is static so that the returned reference stays valid after the call.
const grouper::CodeTable& empty_code_table() {
  static const grouper::CodeTable kEmpty;
  return kEmpty;
}

}  // namespace

Rgba weak_text_colour(Rgba text, Rgba background) {
  auto mid = [](std::uint8_t a, std::uint8_t b) { return round_channel((static_cast<double>(a) + b) / 2.0); };
  return Rgba{mid(text.r, background.r), mid(text.g, background.g), mid(text.b, background.b), mid(text.a, background.a)};
}

// --- rows ---

std::string code_change_first_piece(std::string_view kind, const std::optional<std::string>& current_code) {
  if (kind == kAddSdx) return fmt::format("{} ", kArrow);
  return fmt::format("{} {} ", current_code ? std::string_view(*current_code) : std::string_view("-"), kArrow);
}

CodeChangePieces code_change_pieces(const records::Suggestion& s, const grouper::CodeTable* codes) {
  return CodeChangePieces{code_change_first_piece(s.kind, s.current_code),
                          codes ? equipment::code_with_description(*codes, s.proposed_code) : s.proposed_code,
                          s.manual_original.has_value()};
}

std::string adjrw_change_text(double before, double after) { return fmt::format("{:.4f} {} {:.4f}", before, kArrow, after); }

std::string delta_adjrw_text(double delta) { return fmt::format("{:+.4f}", delta); }

// Membership is tested before the loss, so a negative delta inside the best combination is still
// green. A NaN fails both comparisons and ends as Weak unless it is a member.
Tone delta_tone(double delta, bool in_combination) {
  if (delta > 0) return Tone::Green;
  if (in_combination) return Tone::Green;
  if (delta < 0) return Tone::Error;
  return Tone::Weak;
}

// The row is a position in review_cells, not in results; the cell found there holds the result
// index and the suggestion index.
ReviewRowView review_row_view(const App& app, std::uint64_t row) {
  const CellRef cell = app.review_cells[row];
  const records::AnalysisResult& result = app.results[cell.first];
  const records::Suggestion& s = result.suggestions[cell.second];
  ReviewRowView v;
  v.cell = cell;
  v.ticked = app.tick_set.contains(cell);
  // The selection is a position in the sorted rows, whereas the tick above follows the cell pair
  // wherever it is sorted.
  v.selected = app.selected_cell == row;
  v.an = result.record.an;
  v.kind = std::string(exports::suggestion_kind_label(s.kind));
  v.change = code_change_pieces(s, app.code_table.get());
  v.adjrw = adjrw_change_text(s.adjrw_before, s.adjrw_after);
  // Shows the current delta, while sorting by Delta uses the one from before a manual recode. A
  // recoded row can therefore show a number that does not fit its neighbours.
  v.delta = delta_adjrw_text(s.delta_adjrw);
  v.delta_tone = delta_tone(s.delta_adjrw, app.combination_cells.contains(cell));
  v.confidence = std::string(exports::confidence_label(s.confidence));
  return v;
}

// --- table frame ---

std::span<const ReviewColumnSpec> review_table_columns() { return kColumns; }

// With 1000 available and 8 extra per column, 1000 - 710 - 56 leaves 234; with 900 only 134 would
// be left, so the minimum of 210 is returned.
float review_remainder_width(float available, float per_column_extra) {
  float fixed = 0.0f;
  for (const ReviewColumnSpec& c : kColumns) {
    if (!c.remainder) fixed += c.width;
  }
  const float left = available - fixed - per_column_extra * static_cast<float>(kColumns.size());
  return std::max(left, kColumns[3].width);
}

std::string sort_header_caption(std::string_view title, ReviewColumn column, const ReviewOrder& order) {
  if (column != order.column) return std::string(title);
  return fmt::format("{} {}", title, order.descending ? "▼" : "▲");
}

// --- banner ---

std::string results_summary_text(const App& app) {
  std::uint64_t complete = 0;
  for (const records::AnalysisResult& r : app.results) {
    if (!r.grouper_failed && r.data_rejected.empty() && r.llm_failed_passes == 0) ++complete;
  }
  // While results are fewer than expected the total stays at the expected number, for example 3
  // results of 10 expected count towards 10.
  const std::uint64_t total = std::max<std::uint64_t>(app.results.size(), app.expected_admissions);
  return fmt::format("{} {}/{} ราย • {} {} รายการ", "วิเคราะห์สมบูรณ์", complete, total, "พบข้อเสนอ",
                     app.review_cells.size());
}

std::vector<std::string> results_warning_items(const App& app) {
  std::vector<std::string> items;
  if (app.grouping_failed != 0) items.push_back(fmt::format("{}: {} ราย", "จัดกลุ่ม DRG ไม่สำเร็จ", app.grouping_failed));
  std::map<std::string, std::uint64_t> reasons;  // byte order of the reason
  for (const records::AnalysisResult& r : app.results) {
    for (const records::DataRejection& d : r.data_rejected) ++reasons[d.reason];
  }
  for (const auto& [reason, count] : reasons) items.push_back(fmt::format("{}: {} ราย", reason, count));
  // The comparison guards the unsigned subtraction, which would wrap to a huge count if there were
  // more results than expected. With 10 expected, 7 results and app.incomplete at 2, the item
  // shows 5.
  const std::uint64_t missing =
      app.expected_admissions > app.results.size() ? app.expected_admissions - app.results.size() : 0;
  const std::uint64_t incomplete = missing + app.incomplete;
  if (incomplete != 0) items.push_back(fmt::format("{}: {} ราย", "วินิจฉัยไม่สมบูรณ์", incomplete));
  return items;
}

std::string approved_gain_text(double gain) {
  std::string value = fmt::format("{:+.4f}", gain);
  // Compares the formatted text rather than the number, so small gains that round away, such as
  // 0.00004 or -0.00004, also lose their sign.
  if (value == "+0.0000" || value == "-0.0000") value = "0.0000";
  return fmt::format("{}: {}", "AdjRW ที่จะได้เพิ่ม", value);
}

std::optional<std::string> banner_notice(const std::optional<std::string>& notice,
                                         const std::optional<std::string>& saved_notice) {
  if (!notice || notice == saved_notice) return std::nullopt;
  return notice;
}

bool continue_enabled(const App& app) { return app.service.stage == ServiceStage::None && !app.service.quote; }

// --- detail panel ---

float detail_content_width(float available, float scroll_bar_width) {
  return std::max(available - scroll_bar_width - 6.0f, 1.0f);
}

// The minimum takes over below a content width of 256, since (256 - 16) × 0.5 is 120.
float card_column_width(float content_width) { return std::max((content_width - 16.0f) * 0.5f, 120.0f); }

Rgba search_field_fill(Rgba fill) {
  auto scale = [](std::uint8_t v) { return round_channel(static_cast<double>(v) * 0.8); };
  return Rgba{scale(fill.r), scale(fill.g), scale(fill.b), scale(fill.a)};
}

// The three pieces joined give back the value unchanged. For "A00 → B11 text | DRG 1" and code
// B11, the marker is found at byte 3 and the highlight starts at byte 8, giving "A00 → ", "B11
// text" and " | DRG 1".
std::optional<CardValuePieces> card_value_pieces(std::string_view value, std::string_view kind,
                                                 std::string_view proposed_code, bool has_manual_original) {
  if (!has_manual_original) return std::nullopt;
  std::optional<std::size_t> start;
  const std::string add_prefix = fmt::format("{} {} ", kArrow, proposed_code);
  // An added code has nothing before its arrow, so the general marker, which begins with a space,
  // would not match at the start of the value.
  if (kind == kAddSdx && value.starts_with(add_prefix)) {
    start = kArrow.size() + 1;
  } else {
    const std::string marker = fmt::format(" {} {}", kArrow, proposed_code);
    const std::size_t at = value.find(marker);
    if (at != std::string_view::npos) start = at + 1 + kArrow.size() + 1;
  }
  if (!start) return std::nullopt;
  const std::size_t drg = value.find(" | DRG ", *start);
  // The highlight runs up to the DRG part and so takes in the description; without that part only
  // the code itself is highlighted.
  const std::size_t end = drg != std::string_view::npos ? drg : std::min(value.size(), *start + proposed_code.size());
  return CardValuePieces{std::string(value.substr(0, *start)), std::string(value.substr(*start, end - *start)),
                         std::string(value.substr(end))};
}

bool candidate_sort_less(std::string_view normalised_query, std::string_view a, std::string_view b) {
  const bool a_prefix = a.starts_with(normalised_query);
  const bool b_prefix = b.starts_with(normalised_query);
  if (a_prefix != b_prefix) return a_prefix;
  return a < b;
}

std::vector<std::string> code_candidates(const grouper::CodeTable& codes, std::string_view search_text) {
  const std::string_view q = records::trim_white_space(search_text);
  if (q.empty()) return {};
  const std::string qn = records::normalize_code(q);
  std::vector<std::string> found;
  grouper::CodeSearch search(codes, q);
  while (std::optional<std::string> code = search.next_code_match()) found.push_back(std::move(*code));
  // Sorting comes before the cut to kMaxCandidates; cutting first could drop a prefix match that
  // the search happened to return late.
  std::stable_sort(found.begin(), found.end(),
                   [&qn](const std::string& a, const std::string& b) { return candidate_sort_less(qn, a, b); });
  if (found.size() > kMaxCandidates) found.resize(kMaxCandidates);
  return found;
}

bool confirm_enabled(std::string_view search_text) { return !records::trim_white_space(search_text).empty(); }

DetailPanelView detail_panel_view(const App& app) {
  DetailPanelView v;
  if (app.results.empty()) return v;
  v.placeholder = false;
  // With no proposal selected this yields row 0 and no proposal, so the panel shows the first
  // result's card without an editable proposal.
  const auto [row, proposal] = selected_detail(app);
  if (row >= app.results.size()) {
    v.empty = true;
    return v;
  }
  const records::AnalysisResult& result = app.results[row];
  v.selection_key = panel_key(app.results_generation, row, proposal, result.record.an);
  const grouper::CodeTable& codes = app.code_table ? *app.code_table : empty_code_table();
  v.card = exports::build_patient_card(result, codes, proposal,
                                       [](std::string_view text) { return evidence::to_reader_text(text); });
  // card_value_pieces expects values already cleaned for reading, so each row value is converted
  // here before the view is handed out.
  for (exports::CardSection& section : v.card.sections) {
    for (exports::CardRow& r : section.rows) r.value = evidence::to_reader_text(r.value);
  }
  if (proposal && *proposal < result.suggestions.size()) {
    const records::Suggestion& s = result.suggestions[*proposal];
    v.proposal_selected = true;
    v.kind = s.kind;
    v.proposed_code = s.proposed_code;
    v.has_manual_original = s.manual_original.has_value();
  }
  // Uses find because drawing must not create memory for a panel; a key without an entry leaves
  // the editor at its defaults.
  if (auto it = app.recode_panels.find(v.selection_key); it != app.recode_panels.end()) v.editor = it->second;
  return v;
}

// --- requests ---

void apply_review_requests(App& app, const ReviewRequests& requests, bool leave_enabled) {
  if (requests.editor) {
    const CodeEditorUpdate& e = *requests.editor;
    const DetailPanelView now = detail_panel_view(app);
    // The key covers the results generation, row, proposal and AN, so an update drawn for an
    // earlier selection or an earlier set of results is dropped whole, including its confirm or
    // undo.
    if (!now.placeholder && !now.empty && now.selection_key == e.selection_key) {
      CodeEditorState& state = app.recode_panels[e.selection_key];
      // The text and picked code must be stored before the action runs, because run_recode_action
      // takes the code to confirm from this memory.
      state.recode_text = e.search_text;
      state.picked_code = e.chosen_code;
      state.code_list_open = e.list_open;
      // Cleared before the action, so that a confirm or undo in this same request can set the flag
      // again for the next drawing.
      if (e.done_seen) state.recode_done = false;
      if (now.proposal_selected) run_recode_action(app, e.action);
    }
  }
  if (requests.pending_toggle) app.toggle_tick(requests.pending_toggle->first, requests.pending_toggle->second);
  // The position refers to the rows as drawn, so it is taken before the sort click is handled,
  // which may put another cell there.
  if (requests.clicked_row && *requests.clicked_row < app.review_cells.size()) app.selected_cell = *requests.clicked_row;
  if (requests.sort_clicked) app.choose_sort_column(*requests.sort_clicked);
  // Runs last, so a box ticked by the toggle in the same frame is cleared as well.
  if (requests.clear_all && leave_enabled) app.untick(app.review_cells);
}

}  // namespace kavrin::app
