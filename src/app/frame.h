// One frame of the window, split in two: the logic step here, which takes
// in what the background threads reported, releases queued starts, collects
// a finished run and carries out what the user did in the previous draw;
// and the draw (in the window library), which shows App and returns the
// user's actions as the next step's input. The step never waits and never
// touches the toolkit, so every frame is tested with a scripted clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/review_view.h"
#include "app/window_look.h"

namespace kavrin::app {

inline constexpr std::string_view kManyFoldersText = "ไฟล์มาจากหลายโฟลเดอร์ ตรวจสอบว่าเป็นชุดเดียวกัน";
inline constexpr std::string_view kMissingPatText = "ไม่พบข้อมูลผู้ป่วยใน PAT";
inline constexpr std::string_view kUnreadableText = "อ่านไฟล์ไม่ได้";
inline constexpr std::string_view kSetMismatchText = "ไฟล์ที่วางไม่ตรงกับผลวิเคราะห์ที่ค้างอยู่ ต้องวิเคราะห์ใหม่ก่อนส่งออก";
inline constexpr std::string_view kConfirmServiceText = "มีผลการวิเคราะห์ที่บันทึกไว้แล้ว การวิเคราะห์ใหม่จะใช้เครดิต";
inline constexpr std::string_view kConfirmMockText = "มีผลการวิเคราะห์ที่บันทึกไว้แล้ว การวิเคราะห์ใหม่จะเริ่มประมวลผลใหม่";

// Buttons that leave a screen or clear its approvals act only this long
// after the screen appeared, so a double click cannot hit the next screen.
inline constexpr double kScreenGuardSeconds = 0.6;

enum class ExportedAction : std::uint8_t { NewJob = 0, Back = 1, None = 2 };

// What the user did in one draw. Applied by the next logic step, in the
// order of the fields' screens; an action for another screen than the one
// shown is ignored.
struct FrameActions {
  // Start screen.
  bool start = false;
  bool open_saved = false;
  // The saved-work button of an interrupted run.
  bool continue_saved = false;
  // "เปิดโฟลเดอร์": show the exports folder in the file manager.
  bool open_exports_folder = false;
  // The re-analysis confirmation: confirmed, or cancelled / closed.
  bool confirm = false;
  bool confirm_cancel = false;
  // Running screen.
  bool cancel_run = false;
  // Review screen.
  bool review_back = false;
  bool review_continue = false;
  bool review_next = false;
  // The review table, its header, clear all and the side panel's editor.
  ReviewRequests review;
  // Audit screen.
  bool audit_clear_all = false;
  bool audit_export = false;
  bool audit_back = false;
  std::optional<std::string> stay_fix;
  // Exported screen.
  ExportedAction exported = ExportedAction::None;
  // The folder to show in the file manager ("เปิดโฟลเดอร์"); acts without
  // the screen guard.
  std::optional<std::filesystem::path> open_folder;
};

// The input of one logic step.
struct FrameInput {
  // Seconds of the toolkit's input clock.
  double now = 0.0;
  // Paths dropped on the window since the last step, in order.
  std::vector<std::filesystem::path> dropped;
  // Files dragged over the window (the host may not know; then false).
  bool files_hovering = false;
  FrameActions actions;
};

enum class WarningTone : std::uint8_t { Orange, Error };
struct StartWarning {
  WarningTone tone = WarningTone::Orange;
  std::string text;
  friend bool operator==(const StartWarning&, const StartWarning&) = default;
};

// What the draw of this frame shows beyond App itself.
struct FrameView {
  // The saved-result notice panel's text (Review, Audit, Exported).
  std::optional<std::string> saved_notice;
  // Start screen.
  std::optional<std::string> saved_work_label;
  std::vector<StartWarning> start_warnings;
  bool files_hovering = false;
  // The re-analysis confirmation: its text while shown, and whether it was
  // opened in this frame.
  std::optional<std::string> confirm_text;
  bool confirm_opened = false;
  // Running screen: the progress view, or the preparing view while a
  // service job has no run yet.
  bool preparing = false;
  float fraction = 0.0f;
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  // Review screen.
  bool show_continue = false;
  // The screen-change guard has passed.
  bool leave_enabled = false;
  // Ask for another frame within a second (the elapsed time advances).
  bool repaint_within_second = false;
  // Ask for the next frame at once: work goes on a slice per frame.
  bool next_frame_at_once = false;
};

// The logic half of one frame, in its fixed order: grouper, drop and
// saved-work intake; the paths waiting to be opened; the first-frame mark;
// the service controller; "startup ready"; a start queued behind the
// lookup; autorun; the run intake; the drops and the screen's actions;
// the screen-change time; then the view of the screen the frame ends on.
FrameView frame_step(App& app, const FrameInput& input);

// The start warnings of the loaded set, in their order.
std::vector<StartWarning> start_warnings(const App& app, const std::optional<std::string>& saved_work_label);

// The screen's index (Start 0 ... Exported 4).
std::size_t screen_index(const Screen& screen);

}  // namespace kavrin::app
