#pragma once
// The confirmation before removing rows.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// Draws the dialog's contents into its box, centred in `screen` (the modal
// slot has painted the scrim). Returns true to close the dialog.
bool confirm_dialog(AppState& app, RemoveConfirmation& dialog, const ImRect& screen);

}  // namespace plim::app
