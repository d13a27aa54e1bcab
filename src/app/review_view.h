// What the Review screen shows and what its clicks do, as plain values: the
// cells of one review row, the table's columns and sortable captions, the
// results banner's texts, the detail panel's card pieces, the code editor's
// candidates and enable rules, and the one-frame requests the draw hands
// back. The window (ui/review_screen.cpp) only lays these out, so every
// text, colour class, width and rule here is tested without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/recode.h"
#include "app/review_order.h"
#include "app/window_look.h"
#include "exports/patient_card.h"
#include "grouper/grouper_pack.h"

namespace kavrin::app {

// The colour class of a text; the window maps each to a colour of its theme
// or to one of the fixed colours below.
enum class Tone : std::uint8_t { Text, Weak, Error, Green, Amber, Orange };

inline constexpr Rgba kGainGreen{46, 125, 50, 255};
inline constexpr Rgba kManualAmber{230, 170, 35, 255};
inline constexpr Rgba kNoticeOrange{239, 108, 0, 255};
inline constexpr Rgba kSearchBorder{130, 130, 130, 255};

// The weak text colour: the text colour tinted half-way towards the
// background, each channel rounded to the nearest integer.
Rgba weak_text_colour(Rgba text, Rgba background);

// ---------------------------------------------------------------------------
// Review table rows

// The code-change cell: the current code (or "-") and an arrow, then the new
// code, highlighted when it was entered by hand.
struct CodeChangePieces {
  std::string first;
  std::string second;
  bool highlight = false;
  friend bool operator==(const CodeChangePieces&, const CodeChangePieces&) = default;
};
// "→ " for "add_sdx" (exact bytes), else "{current} → " with "-" when there
// is no current code.
std::string code_change_first_piece(std::string_view kind, const std::optional<std::string>& current_code);
// `codes` null while the grouper is not ready: the new code bare.
CodeChangePieces code_change_pieces(const records::Suggestion& s, const grouper::CodeTable* codes);

// "{:.4f} → {:.4f}".
std::string adjrw_change_text(double before, double after);
// "{:+.4f}": the sign always shown, "+0.0000" for 0 and "-0.0000" for -0.
std::string delta_adjrw_text(double delta);
// Green for a gain or a member of the best combination, Error for a loss,
// Weak for zero (either sign) and for a value that is not a number.
Tone delta_tone(double delta, bool in_combination);

struct ReviewRowView {
  CellRef cell;
  bool ticked = false;
  bool selected = false;
  std::string an;
  std::string kind;
  CodeChangePieces change;
  std::string adjrw;
  std::string delta;
  Tone delta_tone = Tone::Weak;
  std::string confidence;
};
// Requires: row < app.review_cells.size() (App keeps every cell pointing at
// an existing suggestion).
ReviewRowView review_row_view(const App& app, std::uint64_t row);

// ---------------------------------------------------------------------------
// Review table frame and header

struct ReviewColumnSpec {
  std::string_view title;
  // The fixed width in points; the remainder column's minimum.
  float width;
  std::optional<ReviewColumn> sort;
  bool remainder = false;
};
std::span<const ReviewColumnSpec> review_table_columns();
inline constexpr float kReviewHeaderHeight = 32.0f;
inline constexpr float kReviewRowHeight = 30.0f;
inline constexpr float kReviewBodyMinHeight = 200.0f;
inline constexpr float kDetailPanelWidth = 520.0f;
inline constexpr std::string_view kNoProposalsText = "ไม่พบข้อเสนอ";

// The remainder column's width: what `available` leaves after the fixed
// columns and `per_column_extra` (padding) for each of the seven columns,
// but at least its minimum (the table then scrolls sideways).
float review_remainder_width(float available, float per_column_extra);

// The title, and on the current sort column " ▲" (ascending) or " ▼".
std::string sort_header_caption(std::string_view title, ReviewColumn column, const ReviewOrder& order);

// ---------------------------------------------------------------------------
// Results banner

inline constexpr std::string_view kBannerTitle = "Kavrin ระบบตรวจสอบรหัสโรคผู้ป่วยใน";
inline constexpr std::string_view kCancelledBannerText = "ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด";
inline constexpr std::string_view kClearAllText = "ล้างทั้งหมด";
inline constexpr std::string_view kNextText = "ต่อไป";
inline constexpr std::string_view kContinueText = "วิเคราะห์ต่อ";
inline constexpr std::string_view kBackText = "ย้อนกลับ";

// "วิเคราะห์สมบูรณ์ {complete}/{total} ราย • พบข้อเสนอ {rows} รายการ": complete
// results have no grouper failure, no rejected data and no failed pass; the
// total is the larger of the result count and the expected admissions.
std::string results_summary_text(const App& app);
// The orange items after the summary, in order: the grouping failures, each
// rejection reason (byte order, entries counted), the incomplete count.
std::vector<std::string> results_warning_items(const App& app);
// "AdjRW ที่จะได้เพิ่ม: {:+.4f}", with "0.0000" for what rounds to ±0.
std::string approved_gain_text(double gain);
// The notice line under the actions: the notice unless the saved-result
// panel already shows that text.
std::optional<std::string> banner_notice(const std::optional<std::string>& notice,
                                         const std::optional<std::string>& saved_notice);
// "วิเคราะห์ต่อ" is enabled while no service task runs and no quote waits.
bool continue_enabled(const App& app);

// ---------------------------------------------------------------------------
// Detail panel and code editor

// The editor's state is the recode panel's memory of App; the drawing's
// names for it and for its one-frame request.
using CodeEditorState = RecodePanelState;
using EditAction = RecodeAction;

inline constexpr std::string_view kDetailPlaceholderText = "เลือกแถวเพื่อดูรายละเอียดผู้ป่วย";
inline constexpr std::string_view kEditorTitle = "แก้ไขรหัส";
inline constexpr std::string_view kEditorSubtitle = "เปลี่ยนโรคที่เสนอ";
inline constexpr std::string_view kSearchHint = "ค้นหารหัส ICD-10 หรือชื่อโรค";
inline constexpr std::string_view kConfirmText = "ยืนยัน";
inline constexpr std::string_view kUndoText = "เลิกทำ";
inline constexpr std::size_t kMaxCandidates = 8;
inline constexpr float kCandidateListHeight = 150.0f;
inline constexpr float kCandidateRowHeight = 26.0f;

// The panel's content width W = max(available − scroll bar − 6, 1) and the
// card's column width max((W − 16) × 0.5, 120).
float detail_content_width(float available, float scroll_bar_width);
float card_column_width(float content_width);
// The search field's fill: each channel (alpha too) times 0.8, rounded.
Rgba search_field_fill(Rgba panel_fill);

// A card value split for drawing: the piece before the hand-entered code,
// the code with its description (amber), and the rest.
struct CardValuePieces {
  std::string before;
  std::string highlighted;
  std::string after;
  friend bool operator==(const CardValuePieces&, const CardValuePieces&) = default;
};
// None when the value does not carry the proposal's new code or the
// proposal was not recoded by hand: the value is then drawn plain.
// `value` is the card row's value already cleaned for reading.
std::optional<CardValuePieces> card_value_pieces(std::string_view value, std::string_view kind,
                                                 std::string_view proposed_code, bool has_manual_original);

// True when code a lists before code b for the normalised query: codes that
// begin with it first, then byte order.
bool candidate_sort_less(std::string_view normalised_query, std::string_view a, std::string_view b);
// At most eight codes of the table matching the search text (trimmed; none
// when blank), codes beginning with the normalised text first, then codes
// whose description contains the lower-cased text, each group in byte order.
std::vector<std::string> code_candidates(const grouper::CodeTable& codes, std::string_view search_text);

bool confirm_enabled(std::string_view search_text);
inline bool undo_enabled(bool has_manual_original) { return has_manual_original; }

// What the side panel shows this frame.
struct DetailPanelView {
  // No results: only the placeholder.
  bool placeholder = true;
  // The selected row is out of range: nothing at all.
  bool empty = false;
  std::uint64_t selection_key = 0;
  exports::PatientCard card;
  bool proposal_selected = false;
  std::string kind;
  std::string proposed_code;
  bool has_manual_original = false;
  CodeEditorState editor;
};
DetailPanelView detail_panel_view(const App& app);

// ---------------------------------------------------------------------------
// One frame's requests of the Review screen, applied by the next logic step.

struct CodeEditorUpdate {
  std::uint64_t selection_key = 0;
  std::string search_text;
  std::optional<std::string> chosen_code;
  bool list_open = false;
  // The drawing scrolled to the bottom after a confirm or undo.
  bool done_seen = false;
  EditAction action = EditAction::None;
};

struct ReviewRequests {
  // The approve box clicked: the pair of that row.
  std::optional<CellRef> pending_toggle;
  // The row clicked elsewhere: its position in the review rows as drawn.
  std::optional<std::uint64_t> clicked_row;
  std::optional<ReviewColumn> sort_clicked;
  bool clear_all = false;
  std::optional<CodeEditorUpdate> editor;
};

// Applies the requests in a fixed order: the editor (its state, then its
// confirm or undo, only while it still shows the same selection), the
// toggle, the selection, the sort header, then clear all. A clicked row past
// the end of the rows is ignored. Clear all requires `leave_enabled`.
void apply_review_requests(App& app, const ReviewRequests& requests, bool leave_enabled);

}  // namespace kavrin::app
