#pragma once
// The eight invisible areas along the window's edges that resize it natively:
// 12 × 12 corners and 6-deep edges between them.

#include <array>

#include "gui/state/shell.hpp"

namespace plim::app {

struct ChromeFrame;

// The zones of a window of width × height, corners first.
std::array<HitRegion, 8> resize_zone_regions(float width, float height);

// Shows the resize cursor over a zone and adds the zones above every other
// area of the frame (not called while maximized).
void resize_zones(ChromeFrame& frame);

}  // namespace plim::app
