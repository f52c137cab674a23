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
bool sign_in_dialog(AppState& app, SignInForm& form, const ImRect& box);

}  // namespace plim::app
