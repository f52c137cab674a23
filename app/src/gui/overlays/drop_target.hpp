#pragma once
// The drop target shown while files from the desktop hover over the window.

#include <imgui.h>

#include "gui/state/app_state.hpp"
#include "gui/widgets/palette.hpp"

namespace plim::app {

// A rounded rectangle outlined by dashes of `dash` with gaps of `gap`,
// following the rounded corners.
void dashed_rounded_rect(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, Color colour,
                         float thickness, float dash, float gap);

// The target's rectangle in a window of `size`: 8 inside the sides, from 92
// below the top to 34 above the bottom.
void drop_target_rect(ImVec2 size, ImVec2& min, ImVec2& max);

// Paints the target into `painter` (it takes no input).
void draw_drop_target(ImDrawList* painter, const AppState& app, ImVec2 size);

}  // namespace plim::app
