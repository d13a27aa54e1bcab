// Pieces of the account strip that need no service controller: the credits
// button with its coloured runs and its reserved-credit tooltip.
#pragma once

#include "app/account_view.h"

namespace kavrin::ui {

// A button whose text is the runs one after another, each in its colour,
// in the button font; its tooltip shows on hover, also while disabled.
// True when clicked while enabled.
bool credit_button_widget(const app::CreditButton& button, bool enabled);

}  // namespace kavrin::ui
