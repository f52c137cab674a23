/*
 * Turns vertical dragging on the panel's top edge into a stored height. While the pointer is
 * pressed, its movement changes the override and saves it at intervals; when the drag ends,
 * settled_override replaces that raw value with a clamped one. The stored height covers the rows
 * alone, so the header's height is taken off throughout.
 */
#include "gui/chrome/transfers_splitter.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "gui/chrome/chrome.hpp"
#include "gui/widgets/drag_saves.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

namespace {

constexpr float kStrip = 8.0f;

}  // namespace

double settled_override(std::optional<double> height_override, float panel, float available) {
    if (!height_override || !std::isfinite(*height_override)) return panel - kTransfersHeaderHeight;
    // The height rule with an override, less the header.
    return panel_height(true, height_override, 0, available) - kTransfersHeaderHeight;
}

void transfers_splitter(AppState& app, ChromeFrame& frame) {
    if (!app.transfers_open) return;
    const float top = frame.transfers.Min.y;
    const ImVec2 min(0, top - kStrip * 0.5f);
    const ImVec2 max(frame.size.x, top + kStrip * 0.5f);
    const Response r = interact("xfer_split", min, max);

    DragSaves saves("xfer_split");
    if (r.hovered || r.pressed) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);

    const float panel = frame.transfers.GetHeight();
    const float available = frame.size.y;
    if (r.double_clicked) {
        app.config.transfers_h.reset();
        app.save_config();
        // Ends the drag's bookkeeping too: an end reported after the reset would make
        // settled_override store a fixed height again.
        saves.cancel();
        return;
    }
    if (r.pressed) {
        const float dy = ImGui::GetIO().MouseDelta.y;
        if (dy != 0.0f) {
            // The y axis points down, so dy = -5 (upwards) makes the rows 5 taller.
            app.config.transfers_h = static_cast<double>(panel - kTransfersHeaderHeight - dy);
            if (saves.moved()) app.save_config();
        }
    } else if (saves.ended()) {
        app.config.transfers_h = settled_override(app.config.transfers_h, panel, available);
        app.save_config();
    }
}

}  // namespace plim::app
