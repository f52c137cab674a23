#pragma once
// A soft drop shadow under a rounded rectangle, built from stacked
// translucent layers that grow outwards.

#include <imgui.h>

#include "gui/widgets/palette.hpp"

namespace plim::app {

// Paints the shadow of the rectangle (min, max) moved down by `offset_y`,
// fading out over `blur` points. Painted outside the current clip rectangle
// where needed, so call it before the shape itself.
void soft_shadow(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, Color colour,
                 float blur, float offset_y);

}  // namespace plim::app
