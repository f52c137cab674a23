#pragma once
// The transfers panel at the bottom of the window: a header bar with the
// toggle, the counts, the speed and the bulk buttons, and, while open, one
// row per upload of the session with its progress, status and actions.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// Draws the panel in `rect` (the band the window layout reserves for it) and
// applies the user's input.
void transfers_panel(AppState& app, const ImRect& rect);

}  // namespace plim::app
