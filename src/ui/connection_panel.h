// The sign-in form's content: the token field (masked, never growing its
// buffer while typed), the message area that keeps its height, and the
// save button; and the wipe of the toolkit's own copy of a typed token.
#pragma once

#include <optional>
#include <string>

#include "app/account_view.h"

namespace kavrin::ui {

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
