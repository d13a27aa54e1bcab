// The Audit screen: the top panel with the heading, the three buttons and
// the orange banner lines, and the central panel with the notice and the
// audit table (a measured correction column, rows as tall as their text
// with their own scrolling cells, approve boxes for the stay fixes on each
// row's first line). Drawing only:
// the clicks go back as FrameActions, which the logic step applies.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/audit_view.h"
#include "app/frame.h"
#include "checks/claim_findings.h"

namespace kavrin::ui {

// A correction text laid out for its column: its lines joined by "\n"
// (drawn as they are, never wrapped again) and the right edge of its
// widest non-blank glyph.
struct WrappedText {
  std::string lines;
  float extent = 0;
};
// `text` (already shaped) broken into lines of at most `wrap_width` in the
// current font.
WrappedText wrap_text(const std::string& text, float wrap_width);

// The name under which an approve box reports itself to the widget
// registry of test builds.
std::string approve_box_name(std::string_view stay_fix_key);

// What the table reads and writes in one frame.
struct AuditTableContext {
  std::span<const app::AuditRow> rows;
  const std::set<std::string>* stay_fixes = nullptr;
  float gap = 0;
  float spacing = 0;
  std::span<const WrappedText> layouts;
  // The key of the approve box clicked in this frame (the last one wins).
  std::optional<std::string>* pending_stay_fix = nullptr;
  // Each row's top from the body's start, and the body's end
  // (audit_row_tops).
  std::span<const float> row_tops;
};

// The header row; returns the width of the reason column's cells.
float audit_table_header();
// The body rows in view, each as tall as its text (row_tops); the others
// only take their height.
void audit_table_rows(const AuditTableContext& context);
// Each row's top from the body's start, then the body's end: every row as
// tall as the most lines of its correction (`layouts`) and of its reasons
// wrapped at `reason_width`, in the current font.
std::vector<float> audit_row_tops(std::span<const app::AuditRow> rows, std::span<const WrappedText> layouts,
                                  float reason_width);
// The two text cells of a row, each a scroll area `height` high.
void audit_fix_cell(const app::AuditRow& row, float gap, float spacing, std::span<const WrappedText> layouts,
                    std::size_t index, float height);
void audit_condition_cell(const app::AuditRow& row, std::size_t index, float height);
// One wrapped line of part labels without spacing; per part, whether the
// pointer rests on it.
std::vector<bool> audit_reason_parts(std::span<const app::AuditRowPart> parts);

// What the table derives from one set of findings and keeps across
// frames: the rows, and the correction column with every row's wrapped
// correction text. Shaping and wrapping thousands of texts takes far longer
// than a frame, so they are redone only when what they rest on changes:
// the findings (compared by content, so no way of changing them can leave
// a stale row on screen), the panel width, the item spacing, the font or
// the toolkit context. A tick changes none of these.
struct AuditTableCache {
  struct LayoutKey {
    const void* context = nullptr;
    const void* font = nullptr;
    float font_size = 0;
    float spacing = 0;
    float available = 0;
    friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
  };
  // The findings `rows` were made from; none before the first frame.
  std::optional<std::vector<checks::ClaimFinding>> findings;
  std::vector<app::AuditRow> rows;
  // None: the layouts must be made again before the next draw.
  std::optional<LayoutKey> layout_key;
  app::CorrectionColumn column;
  std::vector<WrappedText> layouts;
  // The rows' tops (audit_row_tops) for the reason column's width; empty:
  // to be made again.
  std::vector<float> row_tops;
  float reason_width = -1;
};

// The rows of `screen`'s findings (none without findings), converted again
// only when the findings differ from those of the cached rows, which also
// drops the cached layouts.
std::span<const app::AuditRow> cached_audit_rows(const app::Screen& screen, AuditTableCache& cache);

// The whole table over the cached rows in the space left in the current
// window. Requires: the cache holds rows.
void audit_table(AuditTableCache& cache, const std::set<std::string>& stay_fixes,
                 std::optional<std::string>& pending_stay_fix);

// The two panels; they set only `actions`.
void mock_banner(const app::App& app, const app::FrameView& view, app::FrameActions& actions);
void audit_screen(const app::App& app, AuditTableCache& cache, const std::optional<std::string>& notice,
                  app::FrameActions& actions);

}  // namespace kavrin::ui
