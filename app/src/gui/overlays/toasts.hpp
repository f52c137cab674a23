#pragma once
// Toasts: short messages stacked above the status line, newest lowest.

#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// The box of each toast (in the list's order, oldest first) in a window of
// `size`, given each text's width.
std::vector<ImRect> toast_boxes(const std::vector<float>& text_widths, ImVec2 size);

void draw_toasts(ImDrawList* painter, const AppState& app, ImVec2 size);

}  // namespace plim::app
