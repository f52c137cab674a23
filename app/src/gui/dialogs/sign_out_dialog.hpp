#pragma once
// The confirmation before signing out of an account whose uploads are not finished.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// Draws the dialog for one frame: "Cancel" and "Sign out" (ids "so_cancel"
// and "so_ok"; Enter signs out, Escape cancels). True when it asks to be closed.
bool sign_out_dialog(AppState& app, SignOutConfirmation& confirm, const ImRect& box);

}  // namespace plim::app
