#pragma once
// Everything that floats above the window's bands, each layer above the
// previous: the drop target, the modal dialog, the pop-up menu, the toasts.

#include "gui/app_state.hpp"

namespace plim::app {

struct ChromeFrame;

void draw_overlays(AppState& app, ChromeFrame& frame);

}  // namespace plim::app
