#pragma once
// The folder sidebar: the "FOLDERS" caption, the tree of folders under
// "My files" with the current folder highlighted, and the storage use at its
// foot; and the splitter on its right edge that sets its width.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// Draws the sidebar in `area` and applies clicks on its rows.
void sidebar(AppState& app, const ImRect& area);

// The 8-wide strip centred on x = `edge` over the body's height: dragging it
// sets the sidebar's width (saved at most every 0.2 s while dragging, and once
// when the drag ends); a double-click goes back to the default width.
// `width` is the sidebar width in effect this frame.
void sidebar_splitter(AppState& app, const ImRect& body, float width);

}  // namespace plim::app
