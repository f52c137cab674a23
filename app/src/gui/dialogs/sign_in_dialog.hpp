#pragma once
// The sign-in dialog: a site's address with a user name and password or an API key.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// Draws the dialog's contents into its box, centred in `screen` (the modal
// slot has painted the scrim). Returns true to close the dialog.
bool sign_in_dialog(AppState& app, SignInForm& dialog, const ImRect& screen);

}  // namespace plim::app
