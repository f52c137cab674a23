#pragma once
// Toasts: short messages stacked above the status line, newest lowest.

#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"
#include "gui/widgets/palette.hpp"

namespace plim::app {

// The box of each toast (in the list's order, oldest first) in a window of
// `size`, given each text's width.
std::vector<ImRect> toast_boxes(const std::vector<float>& text_widths, ImVec2 size);

// The icon of a toast of `kind` and the palette colour it is drawn in.
struct ToastIcon {
    const char* name;
    Color colour;
};
ToastIcon toast_icon(ToastKind kind, const Palette& p);

// Whether the toasts give way to the pointer: while it rests on one of them
// (and so on whatever control lies below), the stack is drawn faint.
bool toasts_give_way(const std::vector<ImRect>& boxes, ImVec2 pointer);

// Toasts at `pointer` (the mouse position; off-window when unknown).
void draw_toasts(ImDrawList* painter, const AppState& app, ImVec2 size, ImVec2 pointer);

}  // namespace plim::app
