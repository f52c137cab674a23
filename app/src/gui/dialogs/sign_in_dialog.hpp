#pragma once
// The sign-in dialog: the site's address and either a user name with a
// password or an API key, checked here and handed to the backend.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// Shown as the server field's placeholder and in the hint below it.
inline constexpr const char* kExampleHost = "files.example.com";

// Draws the dialog for one frame; true when it asks to be closed. Cancelling
// with no saved account also closes the window, which ends the program.
bool sign_in_dialog(AppState& app, SignInForm& form, const ImRect& screen);

// The dialog's height: 74 plus 252 with an API key or 298 with a password,
// plus 54 while an error shows.
float sign_in_dialog_height(const SignInForm& form);

}  // namespace plim::app
