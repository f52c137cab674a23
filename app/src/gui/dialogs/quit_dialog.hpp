#pragma once
// The confirmation before quitting with uploads that are not finished.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// Draws the dialog for one frame: "Keep running" and "Quit" (ids "quit_keep"
// and "quit_ok"). True when it asks to be closed.
bool quit_dialog(AppState& app, QuitConfirmation& confirm, const ImRect& box);

}  // namespace plim::app
