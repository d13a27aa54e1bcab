// The manual recode of one proposal from the review screen's side panel:
// the panel's memory per panel key, the confirm and undo actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kavrin::app {

class App;

// What the panel drawing asks for in one frame.
enum class RecodeAction : std::uint8_t { Undo = 0, Confirm = 1, None = 2 };

// Memory of one panel key; lives as long as the process, never saved.
struct RecodePanelState {
  std::string recode_text;
  std::optional<std::string> picked_code;
  bool code_list_open = false;
  std::optional<std::string> recode_message;
  // Set after every confirm or undo; the drawing reads and clears it.
  bool recode_done = false;
};

inline constexpr std::string_view kManualRationale = "ผู้ตรวจลงรหัสใหม่ด้วยมือ";
inline constexpr std::string_view kRecodeGrouperNotReady = "ตัวจัดกลุ่มยังไม่พร้อม";
inline constexpr std::string_view kRecodeCodesNotReady = "ตารางรหัสยังไม่พร้อม";
inline constexpr std::string_view kRecodeNoAdmission = "ไม่พบ admission ที่เลือก";
inline constexpr std::string_view kRecodeNoProposal = "ไม่พบข้อเสนอที่เลือก";
inline constexpr std::string_view kRecodeMainOnly = "แก้ไขได้เฉพาะข้อเสนอในหน้าหลัก";
inline constexpr std::string_view kRecodeUnknownCode = "ไม่พบรหัส ICD-10 นี้ในตารางรหัส";
inline constexpr std::string_view kRecodeSameCode = "รหัสนี้ตรงกับข้อเสนอปัจจุบัน";
inline constexpr std::string_view kRecodeGroupFailed = "คำนวณ AdjRW ไม่สำเร็จ: {}";
inline constexpr std::string_view kRecodeNoChange = "รหัสนี้ไม่ทำให้ข้อมูลเปลี่ยนแปลง หรือซ้ำกับรหัสที่มีอยู่";
inline constexpr std::string_view kRecodeConflict = "รหัสนี้ขัดแย้งกับข้อเสนออื่นของ admission นี้";

// Hash of the results generation, the row, the selected proposal (or its
// absence) and the admission's AN.
std::uint64_t panel_key(std::uint64_t results_generation, std::uint64_t row,
                        std::optional<std::uint64_t> proposal, std::string_view an);

// Replaces the proposal by the entered code once it regroups and passes the
// compatibility and conflict checks; the refusal text otherwise (App then
// unchanged).
Result<void, std::string> apply_manual_recode(App& app, std::uint64_t row, std::uint64_t proposal,
                                              std::string_view entered);

// Restores the proposal as the analysis made it, when it was recoded; then
// reconciles the ticks (and saves) in every case.
void undo_manual_recode(App& app, std::uint64_t row, std::uint64_t proposal);

// The selected review cell: (row, proposal) when a proposal is selected;
// (0, none) otherwise.
std::pair<std::uint64_t, std::optional<std::uint64_t>> selected_detail(const App& app);

// One frame's action of the side panel on the selected proposal: runs the
// confirm (picked code, else the typed text) or undo and updates that
// panel's memory. Nothing without a selected proposal.
void run_recode_action(App& app, RecodeAction action);

}  // namespace kavrin::app
