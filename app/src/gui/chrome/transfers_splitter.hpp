#pragma once
// The strip on the transfers panel's top edge that sets the panel's height.

#include <optional>

#include "gui/state/app_state.hpp"

namespace plim::app {

struct ChromeFrame;

// The override kept when a drag ends: the current one clamped like the height
// rule does, or without one the rows height the default rule gives.
double settled_override(std::optional<double> height_override, float panel_height, float available);

// Dragging moves the panel's top edge (the settings are saved at most every
// 0.2 s meanwhile, and once when the drag ends); a double-click goes back to
// the automatic height. Only while the panel is open.
void transfers_splitter(AppState& app, ChromeFrame& frame);

}  // namespace plim::app
