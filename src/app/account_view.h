// The account strip and the sign-in form as data: their texts, colours and
// enable rules over the service panel's state, the typed token's wiping,
// and the file side of a log-out. Nothing here draws or starts a
// task; the service controller acts on these answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/seams.h"
#include "app/window_look.h"
#include "platform/result.h"
#include "service/credentials.h"

namespace kavrin::app {

class App;
struct ServicePanel;

inline constexpr std::string_view kLoginWindowTitle = "เข้าสู่ระบบบริการ";
inline constexpr std::string_view kTokenFieldLabel = "รหัสโทเคนของโรงพยาบาล";
inline constexpr std::string_view kSaveAndSignInText = "บันทึกและเข้าสู่ระบบ";
inline constexpr std::string_view kEnvLockedEditText = "การเชื่อมต่อกำหนดจากตัวแปรระบบ แก้ไขในโปรแกรมไม่ได้";
inline constexpr std::string_view kSignInButtonText = "เข้าสู่ระบบ";
inline constexpr std::string_view kSignOutButtonText = "ออกจากระบบ";
inline constexpr std::string_view kCreditsPrefix = "เครดิตคงเหลือ ";
inline constexpr std::string_view kCreditsUnknownText = "เครดิตคงเหลือไม่ทราบ";
inline constexpr std::string_view kCreditsUpdatingText = "กำลังอัปเดตเครดิต";
inline constexpr std::string_view kReservedCreditTooltip =
    "มีเครดิตที่จองไว้สำหรับการวิเคราะห์ต่อ หากไม่ได้ใช้งานจะทำการส่งคืนภายใน 24 ชั่วโมง";
inline constexpr std::string_view kReconnectingText = "ไม่สามารถเชื่อมต่อกับเซิร์ฟเวอร์ได้ กำลังเชื่อมต่อใหม่อัตโนมัติ";
inline constexpr std::string_view kEnvLockedSignOutText =
    "การเชื่อมต่อกำหนดจากตัวแปรระบบ ผู้ดูแลระบบต้องลบออกแล้วเปิดโปรแกรมใหม่";
inline constexpr Rgba kCreditRed{255, 0, 0, 255};
inline constexpr Rgba kCreditOrange{239, 108, 0, 255};
// The token field and the message area.
inline constexpr float kConnectionFieldWidth = 420;

// Either service variable present, an empty value included.
bool service_env_locked(const Env& env);

// An analysis runs, a job is prepared, a service task runs, or a quote, a
// quoted job or a ready run is held.
bool service_busy(const App& app);
// The sign-in, log-out and save clicks are acted on only when no analysis
// runs, no service task runs and no quote, quoted job or ready run is held
// (tested again at the click: the buttons' state is a frame old).
bool service_click_allowed(const App& app);

// --- Sign-in form ---
struct ConnectionPanelView {
  bool field_enabled = false;
  bool button_enabled = false;
  // The message area's text (orange), none: an empty line.
  std::optional<std::string> message;
  friend bool operator==(const ConnectionPanelView&, const ConnectionPanelView&) = default;
};
// `can_edit`: not locked and not busy.
ConnectionPanelView connection_panel_view(const App& app, bool locked);

// Overwrites the bytes of `text` and empties it.
void wipe_text(std::string& text);

// --- Account strip ---
// One run of the credits button; no colour: the normal text colour.
struct CreditRun {
  std::string text;
  std::optional<Rgba> colour;
  friend bool operator==(const CreditRun&, const CreditRun&) = default;
};
struct CreditButton {
  std::vector<CreditRun> runs;
  // Shown on hover, also while the button is disabled.
  std::optional<std::string> tooltip;
  friend bool operator==(const CreditButton&, const CreditButton&) = default;
};
// The credits button of the signing-in and signed-in states.
CreditButton credit_button(const App& app);
// "ไม่สามารถเชื่อมต่อ..." is shown: a reconnection is scheduled, or one
// is running after an earlier failure.
bool reconnect_label_shown(const ServicePanel& panel);

// The file side of a log-out: refused while the environment sets the
// connection (kEnvLockedSignOutText), else the credentials file is
// deleted (a missing file is fine). Returns the failure text, none on
// success. Changes no state.
std::optional<std::string> remove_stored_credentials(const Env& env);

}  // namespace kavrin::app
