#pragma once
// Drawing a frame's draw data only inside some regions of the bound
// framebuffer, leaving every other pixel as it was.

#include <imgui.h>

#include <vector>

#include "gui/window/damage.hpp"

namespace plim::app {

// Clears each region and draws the whole draw data clipped to it, with the
// OpenGL 3 renderer. False when a command's clipping cannot be narrowed
// exactly; the caller then draws the frame whole (which overwrites whatever
// was drawn here).
bool draw_regions(ImDrawData& data, const std::vector<PixelRect>& regions, int fb_width,
                  int fb_height);

}  // namespace plim::app
