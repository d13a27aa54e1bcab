/*
 * Draws the results as three panels: a banner with totals and navigation, a details panel with the
 * code editor, and a table of proposals. The functions read the application state through view
 * helpers and never change it; clicks and edits are written into the frame's actions, mostly its
 * review part, which draw_review_screen returns. What is drawn therefore reflects a request only
 * after the caller has acted on it. The editor follows the same path: it works on a copy of its
 * state, which is sent back when something in it happened.
 */
#include "ui/review_screen.h"

#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "equipment/code_description.h"
#include "evidence/reader_text.h"
#include "ui/fonts.h"
#include "ui/helpers.h"
#include "ui/run_controls.h"
#include "ui/screens.h"
#include "ui/text.h"

namespace kavrin::ui {
namespace {

// Adding 0.5 rounds instead of truncating: 0.5 becomes 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut
// to 255. The clamp keeps the conversion to a byte in range for style colours outside 0 to 1.
app::Rgba rgba_of(const ImVec4& v) {
  auto ch = [](float f) { return static_cast<std::uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return app::Rgba{ch(v.x), ch(v.y), ch(v.z), ch(v.w)};
}

ImVec4 vec_of(app::Rgba c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

// The theme has no error text colour of its own.

// Texts the window draws are strong or plain; strong texts take the
// theme's text colour at full strength.
void strong_label(std::string_view text, bool wrap = false) {
  if (wrap) {
    wrapped_label(text);
  } else {
    label(text);
  }
}

// Needs an item before it on the line and leaves the cursor on that same line, so the caller can
// go on with the next item of the row.
void vertical_separator() {
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
}

// One coloured run of a segmented label: bytes [begin, end) of the joined
// text in `colour`.
struct Run {
  std::size_t begin;
  std::size_t end;
  ImU32 colour;
};

}  // namespace

// Text and Weak are worked out from the current style on each call, so they follow the theme and
// any text colour pushed around the call; the other tones are fixed colours.
ImU32 tone_colour(app::Tone tone) {
  const ImGuiStyle& style = ImGui::GetStyle();
  switch (tone) {
    case app::Tone::Text: return ImGui::GetColorU32(ImGuiCol_Text);
    case app::Tone::Weak:
      return to_imgui(app::weak_text_colour(rgba_of(style.Colors[ImGuiCol_Text]), rgba_of(style.Colors[ImGuiCol_WindowBg])));
    case app::Tone::Error: return to_imgui(kErrorText);
    case app::Tone::Green: return to_imgui(app::kGainGreen);
    case app::Tone::Amber: return to_imgui(app::kManualAmber);
    case app::Tone::Orange: return to_imgui(app::kNoticeOrange);
  }
  // Reached only for a value outside the enumerators; it falls back to the plain text colour.
  return ImGui::GetColorU32(ImGuiCol_Text);
}

bool segmented_label(std::string_view first, std::optional<std::string_view> second,
                     std::optional<std::string_view> third, bool highlight, bool wrap) {
  const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
  std::string joined;
  std::vector<Run> runs;
  // Ranges are taken after shaping, because shaping may change the number of bytes. Pieces of 4
  // and 3 shaped bytes become [0, 4) and [4, 7), so the runs follow each other without gaps.
  auto add = [&](std::string_view piece, ImU32 colour) {
    const std::string s = shaped(piece);
    runs.push_back(Run{joined.size(), joined.size() + s.size(), colour});
    joined += s;
  };
  // The third piece is used only when there is a second one; the highlight colours the second
  // piece alone.
  add(first, text_colour);
  if (second) {
    add(*second, highlight ? to_imgui(app::kManualAmber) : text_colour);
    if (third) add(*third, text_colour);
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  if (wrap) {
    lines = wrap_lines(joined, avail);
  } else {
    const std::string fitted = fit_with_ellipsis(joined, avail);
    if (fitted != joined) {
      // Cut: the kept bytes keep their colours, the "…" takes the colour
      // of the piece it follows.
      const std::size_t kept = fitted.size() - 3;
      // The three bytes taken off above are the ellipsis in UTF-8. With runs [0, 4) and [4, 10)
      // and a fitted length of 9, kept is 6: the second run shrinks to [4, 6) and the ellipsis
      // becomes [6, 9). A run wholly past the cut becomes empty and is skipped when drawing.
      for (Run& r : runs) {
        r.begin = std::min(r.begin, kept);
        r.end = std::min(r.end, kept);
      }
      // Starts from the first run so that a colour exists even when nothing but the ellipsis fits.
      ImU32 last = runs.front().colour;
      for (const Run& r : runs) {
        if (r.end > r.begin) last = r.colour;
      }
      runs.push_back(Run{kept, fitted.size(), last});
      joined = fitted;
    }
    lines.emplace_back(0, joined.size());
  }
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float line_height = ImGui::GetTextLineHeight();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  float widest = 0.0f;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    float x = pos.x;
    const float y = pos.y + line_height * static_cast<float>(l);
    for (const Run& r : runs) {
      // The part of the run that lies on this line. A run [4, 10) with lines [0, 6) and [6, 10) is
      // drawn as [4, 6) on the first and [6, 10) on the second, so a colour carries on across a
      // line break.
      const std::size_t b = std::max(r.begin, lines[l].first);
      const std::size_t e = std::min(r.end, lines[l].second);
      if (b >= e) continue;
      draw->AddText(ImVec2(x, y), r.colour, joined.c_str() + b, joined.c_str() + e);
      x += ImGui::CalcTextSize(joined.c_str() + b, joined.c_str() + e).x;
    }
    widest = std::max(widest, x - pos.x);
  }
  const ImVec2 size(widest, line_height * static_cast<float>(lines.size()));
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  // The space is claimed even when the label is clipped, which keeps the layout below stable. A
  // clipped label is neither recorded nor clickable.
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(bb, 0)) return false;
  // Recorded from the caller's pieces, so this text is neither shaped nor cut, unlike what was
  // drawn.
  std::string whole(first);
  if (second) {
    whole += *second;
    if (third) whole += *third;
  }
  record_widget(whole);
  if (lines.size() > 1) {
    std::string broken;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      if (l > 0) broken.push_back('\n');
      broken.append(joined, lines[l].first, lines[l].second - lines[l].first);
    }
    record_wrapped(broken);
  }
  return ImGui::IsItemClicked(ImGuiMouseButton_Left);
}

// --- banner ---

void results_header(const app::App& app) {
  ImGui::PushFont(style_font(app::TextStyle::Heading));
  label(app::kBannerTitle);
  ImGui::PopFont();
  vertical_separator();
  ImGui::AlignTextToFramePadding();
  label(app::results_summary_text(app));
  for (const std::string& item : app::results_warning_items(app)) {
    vertical_separator();
    label(item, app::kNoticeOrange);
  }
}

void results_footer(const app::App& app, const app::FrameView& view, app::FrameActions& actions) {
  // Leaving and clearing act only once the screen-change guard has passed.
  if (button(app::kClearAllText) && view.leave_enabled) actions.review.clear_all = true;
  vertical_separator();
  ImGui::AlignTextToFramePadding();
  strong_label(app::approved_gain_text(app.approved_gain));
  vertical_separator();
  if (button(app::kNextText) && view.leave_enabled) actions.review_next = true;
  if (view.show_continue) {
    ImGui::SameLine();
    // Two conditions apply: continue_enabled is handed to the button itself, leave_enabled filters
    // its click.
    if (button(app::kContinueText, app::continue_enabled(app)) && view.leave_enabled) actions.review_continue = true;
  }
  ImGui::SameLine();
  const std::string back = shaped(app::kBackText);
  // Moves the cursor so that Back ends at the right edge: with 400 available and a button of 60 it
  // moves by 340. In a window too narrow for that, Back stays directly after the button before it.
  right_to_left_row(ImGui::CalcTextSize(back.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
  if (button(app::kBackText) && view.leave_enabled) actions.review_back = true;
}

// The number of lines varies with the notices. The enclosing top panel measures its content when
// it ends, so a notice that appears or goes changes the panel's height one frame later.
void results_banner(const app::App& app, const app::FrameView& view, app::FrameActions& actions) {
  ImGui::Dummy(ImVec2(0, 4));
  results_header(app);
  if (app.partial) label(app::kCancelledBannerText, app::kNoticeOrange);
  if (app.show_mock_banner) label(app::kMockBannerText, app::kNoticeOrange);
  results_footer(app, view, actions);
  if (auto notice = app::banner_notice(app.notice, view.saved_notice)) wrapped_label(*notice, kErrorText);
  ImGui::Dummy(ImVec2(0, 4));
}

void saved_result_notice(std::string_view text) { wrapped_label(text, app::kNoticeOrange); }

// --- table ---

void sort_header_button(const app::App& app, std::string_view title, app::ReviewColumn column,
                        app::ReviewRequests& requests) {
  const std::string caption =
      app::sort_header_caption(title, column, app::ReviewOrder{app.sort_column, app.sort_descending});
  // A transparent fill and no border make the button look like header text while it still takes
  // clicks.
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  // Scopes the button by its column, so headers with equal captions would still be separate
  // widgets.
  ImGui::PushID(static_cast<int>(column));
  // Only the clicked column is reported; the order and direction shown by the caption come from
  // the application state.
  if (button(caption)) requests.sort_clicked = column;
  ImGui::PopID();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void review_table_header(const app::App& app, app::ReviewRequests& requests) {
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, app::kReviewHeaderHeight);
  int index = 0;
  for (const app::ReviewColumnSpec& column : app::review_table_columns()) {
    // The index advances for each column, sortable or not, so the headers stay in step with the
    // order of the column specs.
    ImGui::TableSetColumnIndex(index++);
    if (column.sort) {
      sort_header_button(app, column.title, *column.sort, requests);
    } else {
      ImGui::AlignTextToFramePadding();
      strong_label(column.title);
    }
  }
}

// Draws the row at position `row` and reports two kinds of input: a click on the row or one of its
// texts sets clicked_row, while the approve box sets pending_toggle with the row's cell.
void review_table_rows(const app::App& app, std::uint64_t row, app::ReviewRequests& requests) {
  const app::ReviewRowView v = app::review_row_view(app, row);
  ImGui::TableNextRow(ImGuiTableRowFlags_None, app::kReviewRowHeight);
  // The labels inside are the same in each row, so the row number has to scope them or all rows
  // would share one widget ID.
  ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(row)));
  ImGui::TableSetColumnIndex(0);
  // The row's own click area lies under its cells; the approve box, drawn
  // over it, takes its own clicks.
  const float x = ImGui::GetCursorPosX();
  // Spanning all columns makes the whole row clickable, and allowing overlap lets the box drawn
  // later on the same spot receive the mouse.
  if (ImGui::Selectable("##row", v.selected,
                        ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                        ImVec2(0, ImGui::GetFrameHeight()))) {
    requests.clicked_row = row;
  }
  ImGui::SameLine();
  // SameLine alone would put the box after the selectable; going back to the saved x lays it on
  // top.
  ImGui::SetCursorPosX(x);
  // A local copy, because the checkbox flips the value it is given. The real tick changes only
  // when the toggle request is carried out.
  bool ticked = v.ticked;
  if (ImGui::Checkbox("##approve", &ticked)) requests.pending_toggle = v.cell;
  record_widget(fmt::format("approve {}", row));
  if (v.selected) record_widget("selected row");  // the selected row's approve box

  auto text_cell = [&](int column, std::string_view text, std::optional<app::Rgba> colour = std::nullopt) {
    ImGui::TableSetColumnIndex(column);
    ImGui::AlignTextToFramePadding();
    label(text, colour);
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) requests.clicked_row = row;
  };
  text_cell(1, v.an);
  text_cell(2, v.kind);
  ImGui::TableSetColumnIndex(3);
  ImGui::AlignTextToFramePadding();
  // The empty third piece adds a run of no bytes, which draws nothing. Without wrapping, a change
  // too long for its cell ends in an ellipsis.
  if (segmented_label(v.change.first, std::string_view(v.change.second), std::string_view(), v.change.highlight,
                      false)) {
    requests.clicked_row = row;
  }
  text_cell(4, v.adjrw);
  ImGui::TableSetColumnIndex(5);
  ImGui::AlignTextToFramePadding();
  // This cell takes its colour from a tone through the pushed text colour, so it does not go
  // through text_cell and repeats the click test itself.
  ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(v.delta_tone));
  label(v.delta);
  ImGui::PopStyleColor();
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) requests.clicked_row = row;
  text_cell(6, v.confidence);
  ImGui::PopID();
}

void review_screen(const app::App& app, app::ReviewRequests& requests) {
  if (app.review_cells.empty()) {
    const std::string text = shaped(app::kNoProposalsText);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Half of the spare space goes before the text: 500 available and a text of 200 shift it by
    // 150. The lower bound of 0 keeps a text larger than the panel from moving left or up.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (avail.x - size.x) * 0.5f),
                               ImGui::GetCursorPosY() + std::max(0.0f, (avail.y - size.y) * 0.5f)));
    label(app::kNoProposalsText);
    return;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The outer padding keeps the first column's content off the table's
  // clipping edge: a glyph reaching left of its origin ("อ" of "อนุมัติ")
  // would lose its first pixels there.
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX |
                                     ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_BordersInnerV |
                                     ImGuiTableFlags_PadOuterX;
  // Rows are centred in their 30 points: the frame padding is what is left
  // around one line of text.
  const float pad_y = std::max(0.0f, (app::kReviewRowHeight - ImGui::GetFontSize()) * 0.5f - style.CellPadding.y);
  // With a row of 30, a font of 18 and a cell padding of 2, pad_y is 6 - 2 = 4, and 18 + 2 * 4 + 2
  // * 2 gives the 30 again. It is pushed before the table so that the header, the box and the
  // texts share it.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, pad_y));
  // The 7 has to agree with the number of column specs and with the indices 0 to 6 used in
  // review_table_rows. EndTable belongs only to a BeginTable that returned true, the style pop to
  // both cases.
  if (ImGui::BeginTable("##review-table", 7, kFlags, ImVec2(0, std::max(avail.y, app::kReviewBodyMinHeight)))) {
    // What a column takes beyond its content width: padding on both sides and 1 more. With a
    // padding of 4 that is 9; with 1000 available and a scrollbar of 14, the columns share 1000 -
    // 14 - 8 = 978.
    const float extra = style.CellPadding.x * 2 + 1;
    const float remainder =
        app::review_remainder_width(avail.x - style.ScrollbarSize - 2 * style.CellPadding.x, extra);
    for (const app::ReviewColumnSpec& column : app::review_table_columns()) {
      const std::string title = shaped(column.title);
      ImGui::TableSetupColumn(title.c_str(), ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                              column.remainder ? remainder : column.width);
    }
    // Keeps the header row in place while the rows scroll. Like the column setup above, it has to
    // come before the first row of the table.
    ImGui::TableSetupScrollFreeze(0, 1);
    review_table_header(app, requests);
    // Only the rows in view are laid out; the others only take their height.
    ImGuiListClipper clipper;
    // The clipper measures the first row and assumes that height for the rest, so rows have to
    // stay equally high or the scroll position would drift.
    clipper.Begin(static_cast<int>(app.review_cells.size()));
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        review_table_rows(app, static_cast<std::uint64_t>(i), requests);
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// --- detail panel ---

void detail_panel_placeholder() {
  ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(app::Tone::Weak));
  label(app::kDetailPlaceholderText);
  ImGui::PopStyleColor();
}

// Expects the caller to have a table of two columns open. A value that splits into pieces is drawn
// with its middle part highlighted, the others as plain wrapped text.
void card_section_rows(const exports::CardSection& section, const app::DetailPanelView& view) {
  for (const exports::CardRow& row : section.rows) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    wrapped_label(row.label);
    ImGui::TableSetColumnIndex(1);
    if (auto pieces = app::card_value_pieces(row.value, view.kind, view.proposed_code, view.has_manual_original)) {
      (void)segmented_label(pieces->before, std::string_view(pieces->highlighted), std::string_view(pieces->after),
                            true, true);
    } else {
      wrapped_label(row.value);
    }
  }
}

// Returns true when the list of codes should open, either because the text changed or because the
// field was entered; `changed` tells the caller which of the two it was.
bool code_search_field(std::string& search_text, bool& changed) {
  ImGui::PushID("##search-scope");
  const app::Rgba fill = app::search_field_fill(rgba_of(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(app::kSearchBorder));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, vec_of(fill));
  // ImGui edits a fixed buffer, here at most 511 bytes and a terminator. The zero fill supplies
  // the terminator after the copy, and search_text is written back only on a change, so showing a
  // text never alters it.
  std::array<char, 512> buffer{};
  const std::size_t n = std::min(search_text.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), search_text.data(), n);
  const std::string hint = shaped(app::kSearchHint);
  ImGui::SetNextItemWidth(-1.0f);
  changed = ImGui::InputTextWithHint("##code-search", hint.c_str(), buffer.data(), buffer.size());
  // Both tests refer to the last item, so they have to follow the input directly.
  const bool activated = ImGui::IsItemActivated() || ImGui::IsItemClicked(ImGuiMouseButton_Left);
  record_widget("code search");
  if (changed) search_text = buffer.data();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  ImGui::PopID();
  return changed || activated;
}

void code_candidate_list(const std::vector<std::string>& candidates, const grouper::CodeTable& codes,
                         std::uint64_t selection_key, app::CodeEditorUpdate& editor) {
  // Scoping the child by the selection gives each selection its own scroll position in the list.
  ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(selection_key)));
  ImGui::BeginChild("##candidates", ImVec2(0, app::kCandidateListHeight), false);
  for (const std::string& code : candidates) {
    const std::string text = equipment::code_with_description(codes, code);
    const std::string shown = shaped(text);
    // Choosing fills the field with the code and its description, remembers the bare code and
    // closes the list. `candidates` is a separate list, so changing the editor inside the loop
    // does not disturb it.
    if (ImGui::Selectable(shown.c_str(), false, 0, ImVec2(0, app::kCandidateRowHeight))) {
      editor.search_text = text;
      editor.chosen_code = code;
      editor.list_open = false;
    }
    record_widget(text);
  }
  ImGui::EndChild();
  ImGui::PopID();
}

void code_edit_buttons(const app::CodeEditorUpdate& editor, bool has_manual_original,
                       const std::optional<std::string>& message, app::EditAction& action) {
  // Confirm depends on the text in the field, not on a code having been picked from the list.
  if (button(app::kConfirmText, app::confirm_enabled(editor.search_text))) action = app::EditAction::Confirm;
  ImGui::SameLine();
  if (button(app::kUndoText, app::undo_enabled(has_manual_original))) action = app::EditAction::Undo;
  if (message) {
    ImGui::SameLine();
    const std::string clean = evidence::to_reader_text(*message);
    const std::string full = shaped(clean);
    // The message gets what is left of the button line; the tooltip below shows it in full.
    const std::string cut = fit_with_ellipsis(full, ImGui::GetContentRegionAvail().x);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(app::kNoticeOrange));
    ImGui::TextUnformatted(cut.c_str(), cut.c_str() + cut.size());
    ImGui::PopStyleColor();
    record_widget(clean);
    // The text goes through a "%s" format so that a percent sign in the message is printed and not
    // taken as a format.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", full.c_str());
  }
}

// Draws the card's sections as grids of two columns and, when a proposal is selected, the editor
// below them. Changes go into `editor`, which the caller compares with the state it started from.
void code_edit_window(const app::DetailPanelView& view, const grouper::CodeTable& codes,
                      app::CodeEditorUpdate& editor) {
  const float width = app::detail_content_width(ImGui::GetContentRegionAvail().x, ImGui::GetStyle().ScrollbarSize);
  const float column = app::card_column_width(width);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  int index = 0;
  for (const exports::CardSection& section : view.card.sections) {
    ImGui::Dummy(ImVec2(0, 10));
    strong_label(section.title, true);
    ImGui::Separator();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 2.5f));
    // Each section opens a table of the same name, so the running index keeps their IDs apart.
    ImGui::PushID(index++);
    if (ImGui::BeginTable("##card-grid", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit,
                          ImVec2(column * 2 + 16.0f, 0))) {
      ImGui::TableSetupColumn("##label", ImGuiTableColumnFlags_WidthFixed, column);
      ImGui::TableSetupColumn("##value", ImGuiTableColumnFlags_WidthFixed, column);
      card_section_rows(section, view);
      ImGui::EndTable();
    }
    ImGui::PopID();
    ImGui::PopStyleVar();
  }
  ImGui::PopTextWrapPos();
  // Everything pushed for the card is popped before this return, so a row without a proposal
  // leaves the style and ID stacks balanced.
  if (!view.proposal_selected) return;

  ImGui::Dummy(ImVec2(0, 16));
  strong_label(app::kEditorTitle);
  ImGui::Separator();
  label(app::kEditorSubtitle);
  ImGui::PushItemWidth(width);
  bool changed = false;
  if (code_search_field(editor.search_text, changed)) {
    // Typed text no longer describes the picked code, so the pick is dropped. Entering the field
    // without typing opens the list and keeps the pick.
    if (changed) editor.chosen_code.reset();
    editor.list_open = true;
  }
  ImGui::PopItemWidth();
  // Looked up after the field, so the list already matches what was typed in this frame. A closed
  // list still draws its empty child at full height, and the buttons below stay where they are.
  const std::vector<std::string> candidates =
      editor.list_open ? app::code_candidates(codes, editor.search_text) : std::vector<std::string>{};
  code_candidate_list(candidates, codes, view.selection_key, editor);
  code_edit_buttons(editor, view.has_manual_original, view.editor.recode_message, editor.action);
}

void detail_panel_scroll(const app::DetailPanelView& view, const grouper::CodeTable& codes,
                         app::ReviewRequests& requests) {
  // Taken outside the scope of the selection key, so one entry serves all selections and can tell
  // when the selection changes.
  const ImGuiID remembered = ImGui::GetID("##detail-selection");
  // The inverted key can never equal the key itself, so the very first display counts as a new
  // selection.
  std::uint64_t& shown = widget_memory().get_or<std::uint64_t>(remembered, ~view.selection_key);
  if (shown != view.selection_key) ImGui::SetNextWindowScroll(ImVec2(-1.0f, 0.0f));  // a new selection starts at the top
  shown = view.selection_key;

  // The view stays untouched as the reference for the comparison below.
  app::CodeEditorUpdate editor;
  editor.selection_key = view.selection_key;
  editor.search_text = view.editor.recode_text;
  editor.chosen_code = view.editor.picked_code;
  editor.list_open = view.editor.code_list_open;

  ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(view.selection_key)));
  ImGui::BeginChild("##detail-scroll", ImVec2(0, 0), false, ImGuiWindowFlags_None);
  code_edit_window(view, codes, editor);
  if (view.editor.recode_done) {
    // After a confirm or an undo the editor's outcome is in view.
    ImGui::SetScrollHereY(1.0f);
    editor.done_seen = true;
  }
  ImGui::EndChild();
  ImGui::PopID();

  // Compared by value, so opening the list or editing the text counts. Confirm on an unchanged
  // text does not differ and gets through by its action instead.
  const bool differs = editor.search_text != view.editor.recode_text || editor.chosen_code != view.editor.picked_code ||
                       editor.list_open != view.editor.code_list_open;
  if (differs || editor.done_seen || editor.action != app::EditAction::None) requests.editor = std::move(editor);
}

void row_detail_panel(const app::App& app, app::ReviewRequests& requests) {
  const app::DetailPanelView view = app::detail_panel_view(app);
  if (view.placeholder) {
    detail_panel_placeholder();
    return;
  }
  if (view.empty) return;
  // Stands in while no code table is loaded, so the card can still be drawn. It is static because
  // the panel takes a reference.
  static const grouper::CodeTable kNoCodes;
  detail_panel_scroll(view, app.code_table ? *app.code_table : kNoCodes, requests);
}

// The order of the panels is the layout: the banner takes the full width, the details the right
// side below it, the table the rest. In a free area of 1280 x 800, a banner of 90 and details of
// 400 leave the table 880 x 710.
app::FrameActions draw_review_screen(const app::App& app, const app::FrameView& view) {
  app::FrameActions actions;
  if (begin_side_panel("##results-banner", PanelSide::Top)) results_banner(app, view, actions);
  end_side_panel();
  if (begin_side_panel("##row-detail", PanelSide::Right, app::kDetailPanelWidth)) row_detail_panel(app, actions.review);
  end_side_panel();
  if (begin_central_panel()) review_screen(app, actions.review);
  end_central_panel();
  return actions;
}

}  // namespace kavrin::ui
