// What the Start screen shows, as values: the header texts, the sixteen
// rows of the table checklist, the rows of the data-set summary and the
// layout figures that depend on the window's size. The window only draws
// these.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_look.h"
#include "ingest/dataset_summary.h"
#include "ingest/file_set.h"

namespace kavrin::app {

inline constexpr std::string_view kHeadingText = "Kavrin ระบบตรวจสอบรหัสโรคผู้ป่วยใน";
inline constexpr std::string_view kVersionText = "เวอร์ชั่น 1.0.7";
inline constexpr std::string_view kMockBadgeText = "โหมดทดสอบ";
inline constexpr std::string_view kDropPromptText =
    "ลากไฟล์ทั้ง 16 แฟ้ม (.TXT, .DBF), โฟลเดอร์ หรือไฟล์ .ZIP มาวางที่นี่";
inline constexpr std::string_view kMissingRequiredText = "ยังขาด (จำเป็น)";
inline constexpr std::string_view kMissingOptionalText = "ยังขาด (ไม่บังคับ)";

// Colours that carry meaning on the Start and Running screens.
inline constexpr Rgba kReadyGreen{46, 125, 50, 255};
inline constexpr Rgba kMissingRed{198, 40, 40, 255};
inline constexpr Rgba kWarningOrange{239, 108, 0, 255};

// The checklist's tables in their order, with whether a run needs them.
struct ChecklistTable {
  std::string_view name;
  bool required;
};
inline constexpr std::array<ChecklistTable, 16> kChecklistTables{{
    {"INS", true}, {"PAT", true}, {"OPD", false}, {"ORF", false}, {"ODX", false}, {"OOP", false},
    {"IPD", true}, {"IRF", false}, {"IDX", true}, {"IOP", true}, {"CHT", false}, {"CHA", true},
    {"AER", false}, {"ADP", true}, {"LVD", true}, {"DRU", true},
}};

// Unreadable: a file of the table was found but could not be used (its load
// error is in the set's errors).
enum class ChecklistState : std::uint8_t { Ready, MissingRequired, MissingOptional, Unreadable };

struct ChecklistRow {
  std::string_view table;
  ChecklistState state = ChecklistState::MissingOptional;
  std::string text;
  // Ready green, missing-required and unreadable red; none for an optional
  // table that is missing, which is drawn as weak text.
  std::optional<Rgba> colour;
  friend bool operator==(const ChecklistRow&, const ChecklistRow&) = default;
};

// The size of a found file now, none when it cannot be read. The checklist
// asks once per found table per frame.
using FileSizeProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
std::optional<std::uint64_t> file_size_now(const std::filesystem::path& path);

// The upper-cased text after the last "." of the path's file name; empty
// when the name has no "." after its first character, for "..", and for a
// name that is not valid UTF-8.
std::string checklist_extension(const std::filesystem::path& path);
// "พร้อม .DBF (12.5 KB)": the extension and the size in KB with one decimal;
// an unknown size reads 0.0.
std::string ready_text(const std::filesystem::path& path, std::optional<std::uint64_t> bytes);
// The same with "อ่านไฟล์ไม่ได้" for a found file that failed to load.
std::string unreadable_text(const std::filesystem::path& path, std::optional<std::uint64_t> bytes);

// One row per table of kChecklistTables, in order. `set` may be null (no
// tables loaded).
std::vector<ChecklistRow> checklist_rows(const ingest::FileSet* set, const FileSizeProbe& probe = file_size_now);

struct SummaryRow {
  std::string label;
  std::string value;
  friend bool operator==(const SummaryRow&, const SummaryRow&) = default;
};

// The summary column is shown only for a set with admissions.
bool shows_summary(const ingest::DatasetSummary& summary);
// The summary grid's rows, in order, each only when it applies.
std::vector<SummaryRow> dataset_summary_rows(const ingest::DatasetSummary& summary);
// "AN ซ้ำ: 3 ราย" under the grid; none without duplicate ANs.
std::optional<std::string> duplicate_an_line(const ingest::DatasetSummary& summary);

// The drop zone's minimum content height: what the panel has left below the
// header (`available`) less the room the rest of the screen needs, clamped
// to 48..120 points. `row_height` is the body text's row height and
// `border` the border width of non-interactive widgets.
float drop_zone_min_height(float available, float row_height, float border);
// The checklist's vertical row spacing: the column height left over by
// sixteen rows, shared by their fifteen gaps, clamped to 0..18 points.
float checklist_row_spacing(float column_height, float row_height);
// The width of each of the summary grid's two columns.
float summary_column_width(float column_width);
// The drop zone's fill while files are dragged over the window: the
// selection colour with every channel (alpha too) times 0.2, rounded.
Rgba hovering_fill(Rgba selection);

}  // namespace kavrin::app
