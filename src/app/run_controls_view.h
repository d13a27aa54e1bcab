// What the Start screen's run controls show, as values: the start button's
// text and whether it may be pressed, the buttons for earlier work of the
// same data set, the busy and grouper indicators, the credit warning, and
// the texts of the re-analysis confirmation. Recomputed from App every
// frame; the window only draws them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace kavrin::app {

inline constexpr std::string_view kStartText = "เริ่มวิเคราะห์";
inline constexpr std::string_view kRestartText = "วิเคราะห์ใหม่";
inline constexpr std::string_view kContinueSavedText = "วิเคราะห์ต่อ";
inline constexpr std::string_view kOpenSavedText = "เปิดผลที่บันทึกไว้";
inline constexpr std::string_view kServiceBusyText = "กำลังทำงาน โปรดรอสักครู่";
inline constexpr std::string_view kReadingFilesText = "กำลังอ่านไฟล์…";
inline constexpr std::string_view kPreparingGrouperText = "กำลังเตรียมระบบจัดกลุ่ม DRG…";
inline constexpr std::string_view kOpenFolderText = "เปิดโฟลเดอร์";
inline constexpr std::string_view kInsufficientCreditsText = "เครดิตไม่เพียงพอต่อการวิเคราะห์ข้อมูลชุดนี้";
inline constexpr std::string_view kReanalysisHeadingText = "วิเคราะห์ข้อมูลชุดนี้ใหม่?";
inline constexpr std::string_view kReanalysisConfirmText = "ยืนยันการวิเคราะห์ใหม่";
inline constexpr std::string_view kReanalysisCancelText = "ยกเลิก";

// The saved-work lookup answers for the loaded files (or none are loaded).
bool lookup_current(const App& app);
// Earlier work exists for the loaded files: a job to resend, an
// interrupted run, a saved result, or results made from these files. A
// start then asks before analysing again.
bool has_history(const App& app);

enum class BusyIndicator : std::uint8_t { None, Service, ReadingFiles };

// A saved-work button: its text and whether it may be pressed.
struct SavedWorkButton {
  std::string text;
  bool enabled = false;
  // A click continues the interrupted run; otherwise it opens the saved
  // result.
  bool continues = false;
  friend bool operator==(const SavedWorkButton&, const SavedWorkButton&) = default;
};

struct RunControlsView {
  std::string start_text;
  bool start_enabled = false;
  std::optional<SavedWorkButton> saved_work;
  // "เปิดผลที่บันทึกไว้" beside "วิเคราะห์ต่อ" when both kinds were found.
  std::optional<SavedWorkButton> open_saved;
  BusyIndicator busy = BusyIndicator::None;
  // While the grouper is not ready: its failure text, or none while it is
  // still being prepared.
  bool grouper_pending = false;
  std::optional<std::string> grouper_error;
  bool insufficient_credits = false;
  friend bool operator==(const RunControlsView&, const RunControlsView&) = default;
};

// `saved_work_label` is what the frame's lookup returned.
RunControlsView run_controls_view(const App& app, const std::optional<std::string>& saved_work_label);
// The busy indicator's text; empty for none.
std::string_view busy_text(BusyIndicator busy);

// Creates the per-user exports folder (a failure is ignored) and shows it
// in the file manager. Nothing is reported: the folder button has no
// message of its own.
void open_exports_folder();

}  // namespace kavrin::app
