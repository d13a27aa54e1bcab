#include "ui/connection_panel.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <openssl/crypto.h>

#include <algorithm>

#include "ui/text.h"

namespace kavrin::ui {
namespace {

// Room for any token the form accepts and more, reserved before the first
// keystroke so that typing never moves the text to a new allocation
// (leaving a copy behind in freed memory).
constexpr std::size_t kTokenReserve = 512;

// The token field's id, as drawn last.
ImGuiID g_token_field = 0;

template <class T>
void cleanse(ImVector<T>& v) {
  if (v.Data && v.Capacity > 0) OPENSSL_cleanse(v.Data, static_cast<std::size_t>(v.Capacity) * sizeof(T));
  v.clear();
}

// Overwrites what lies past the first `used` elements, keeping those.
template <class T>
void cleanse_tail(ImVector<T>& v, int used) {
  used = std::clamp(used, 0, v.Capacity);
  if (v.Data && v.Capacity > used) {
    OPENSSL_cleanse(v.Data + used, static_cast<std::size_t>(v.Capacity - used) * sizeof(T));
  }
}

}  // namespace

void forget_text_edit() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiInputTextState& state = g.InputTextState;
  if (state.ID == 0 || state.ID == g_token_field) {
    if (g.ActiveId != 0 && g.ActiveId == state.ID) ImGui::ClearActiveID();
    cleanse(state.TextW);
    cleanse(state.TextA);
    cleanse(state.InitialTextA);
    OPENSSL_cleanse(&state.Stb, sizeof(state.Stb));
    state.CurLenW = state.CurLenA = 0;
    state.TextAIsValid = false;
    state.ID = 0;
  } else {
    // Another field took the edit buffers over since: its text stays, but
    // the token may linger past its end (the buffers are reused, not
    // cleared) and in the undo record, which is emptied (that field loses
    // its undo history).
    cleanse_tail(state.TextW, state.CurLenW + 1);
    cleanse_tail(state.TextA, state.TextAIsValid ? state.CurLenA + 1 : 0);
    cleanse_tail(state.InitialTextA, state.InitialTextA.Size);
    OPENSSL_cleanse(&state.Stb.undostate, sizeof(state.Stb.undostate));
    state.Stb.undostate.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
    state.Stb.undostate.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
  }
  // The characters typed in this frame wait in the input queue.
  cleanse(g.IO.InputQueueCharacters);
}

void connection_message_area(const std::optional<std::string>& message) {
  // One empty line is reserved first; the message is drawn over it, so
  // the area is as high with a one-line message as without one.
  ImGui::BeginGroup();
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::Dummy(ImVec2(app::kConnectionFieldWidth, ImGui::GetTextLineHeight()));
  if (message) {
    ImGui::SetCursorPos(start);
    ImGui::PushTextWrapPos(start.x + app::kConnectionFieldWidth);
    wrapped_label(*message, app::kCreditOrange);
    ImGui::PopTextWrapPos();
  }
  ImGui::EndGroup();
}

bool connection_form(const app::ConnectionPanelView& view, std::string& token_input) {
  label(app::kTokenFieldLabel);
  if (token_input.capacity() < kTokenReserve) token_input.reserve(kTokenReserve);
  ImGui::BeginDisabled(!view.field_enabled);
  ImGui::SetNextItemWidth(app::kConnectionFieldWidth);
  ImGui::InputText("##token", &token_input, ImGuiInputTextFlags_Password | ImGuiInputTextFlags_NoUndoRedo);
  g_token_field = ImGui::GetItemID();
  ImGui::EndDisabled();
  record_widget("token field");
  connection_message_area(view.message);
  return button(app::kSaveAndSignInText, view.button_enabled);
}

}  // namespace kavrin::ui
