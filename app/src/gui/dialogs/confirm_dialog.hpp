#pragma once
// The confirmation that guards "Remove".

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// Draws the dialog for one frame; "Remove" dispatches RemoveConfirmed with
// its rows. True when it asks to be closed.
bool confirm_dialog(AppState& app, RemoveConfirmation& confirm, const ImRect& box);

}  // namespace plim::app
