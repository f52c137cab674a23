#pragma once
// The two phases of every frame, called by the window in this order on the
// main thread. The drawing phase is the one place that knows the order in
// which the window's parts are drawn.

#include "gui/state/app_state.hpp"

namespace plim::app {

// Backend events, picked files, transfers, toasts.
void logic_phase(AppState& app);

// The window's chrome, the panes, the overlays and the screenshot steps.
void drawing_phase(AppState& app);

}  // namespace plim::app
