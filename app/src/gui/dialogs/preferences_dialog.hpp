#pragma once
// The preferences dialog: a working copy of the preferences, saved on request.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// Draws the dialog's contents into its box, centred in `screen` (the modal
// slot has painted the scrim). Returns true to close the dialog.
bool preferences_dialog(AppState& app, PreferencesForm& dialog, const ImRect& screen);

}  // namespace plim::app
