// The sign-in form's content: the token field (masked, never growing its
// buffer while typed), the message area that keeps its height, and the
// save button; and the wipe of the toolkit's own copy of a typed token.
#pragma once

#include <optional>
#include <string>

#include "app/account_view.h"
#include "platform/result.h"
#include "service/credentials.h"

namespace kavrin::ui {

// What a click on "บันทึกและเข้าสู่ระบบ" gave: the checked credentials or
// the error's Thai title. The token field is already empty either way.
using SaveClick = Result<service::ServiceCredentials, std::string>;

// Draws the form over `view`. On a save click that `click_allowed` (no
// task, quote, quoted job or ready run; not locked) lets through, takes the
// token out of `token_input` with take_token_input and forgets the field's
// edit buffer. Returns the outcome of such a click, none otherwise.
std::optional<SaveClick> connection_settings_panel(const app::ConnectionPanelView& view, std::string& token_input,
                                                   bool click_allowed);

// The form alone: the label, the masked field bound to `token_input`, the
// message area and the save button. True on a click of the enabled button.
bool connection_form(const app::ConnectionPanelView& view, std::string& token_input);

// The message area: 420 wide, at least one body line high, orange text.
void connection_message_area(const std::optional<std::string>& message);

// Ends any text edit and overwrites the toolkit's edit buffers (the text,
// its UTF-8 copy, the text at activation, the undo record) and its queue
// of typed characters.
void forget_text_edit();

}  // namespace kavrin::ui
