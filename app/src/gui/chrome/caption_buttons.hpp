#pragma once
// Minimize, maximize and close at the title bar, in the Windows, macOS or
// Linux style.

#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

#include "gui/state/app_state.hpp"

namespace plim::app {

struct ChromeFrame;

// The rectangles of the three buttons (minimize, maximize, close) in a window
// `width` wide; the macOS circles' bounding boxes for that style.
std::vector<ImRect> caption_button_rects(Chrome chrome, float width);

// Draws the buttons of `app.chrome` and carries out a click: 0 minimizes, 1
// toggles maximized, 2 closes. The macOS circles are drawn only.
void draw_caption_buttons(AppState& app, ChromeFrame& frame);

}  // namespace plim::app
