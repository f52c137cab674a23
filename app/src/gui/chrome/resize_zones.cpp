/*
 * Turns the window's size into eight rectangles along its border and tests the mouse against them
 * to pick a resize cursor. The same rectangles are appended to the frame's hit list, which
 * end_chrome hands to the shell right afterwards. Since later entries lie above earlier ones, the
 * zones have to be added after the bands have registered their own areas.
 */
#include "gui/chrome/resize_zones.hpp"

#include <imgui.h>

#include "gui/chrome/chrome.hpp"

namespace plim::app {

namespace {

constexpr float kCorner = 12.0f;
constexpr float kEdge = 6.0f;

ImGuiMouseCursor cursor_for(HitKind kind) {
    switch (kind) {
        case HitKind::ResizeTopLeft:
        case HitKind::ResizeBottomRight:
            return ImGuiMouseCursor_ResizeNWSE;
        case HitKind::ResizeTopRight:
        case HitKind::ResizeBottomLeft:
            return ImGuiMouseCursor_ResizeNESW;
        case HitKind::ResizeTop:
        case HitKind::ResizeBottom:
            return ImGuiMouseCursor_ResizeNS;
        case HitKind::ResizeLeft:
        case HitKind::ResizeRight:
            return ImGuiMouseCursor_ResizeEW;
        default:
            return ImGuiMouseCursor_Arrow;
    }
}

}  // namespace

// Edges stop kCorner short of both ends, so they never overlap the corners: at 800 × 520 the top
// edge spans x 12 to 788 and y 0 to 6.
std::array<HitRegion, 8> resize_zone_regions(float width, float height) {
    const float x0 = 0, y0 = 0, x1 = width, y1 = height;
    return {{
        {x0, y0, x0 + kCorner, y0 + kCorner, HitKind::ResizeTopLeft},
        {x1 - kCorner, y0, x1, y0 + kCorner, HitKind::ResizeTopRight},
        {x0, y1 - kCorner, x0 + kCorner, y1, HitKind::ResizeBottomLeft},
        {x1 - kCorner, y1 - kCorner, x1, y1, HitKind::ResizeBottomRight},
        {x0 + kCorner, y0, x1 - kCorner, y0 + kEdge, HitKind::ResizeTop},
        {x0 + kCorner, y1 - kEdge, x1 - kCorner, y1, HitKind::ResizeBottom},
        {x0, y0 + kCorner, x0 + kEdge, y1 - kCorner, HitKind::ResizeLeft},
        {x1 - kEdge, y0 + kCorner, x1, y1 - kCorner, HitKind::ResizeRight},
    }};
}

void resize_zones(ChromeFrame& frame) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (const HitRegion& zone : resize_zone_regions(frame.size.x, frame.size.y)) {
        // Half-open bounds give a shared border to one zone: x = 12 belongs to the top edge, not
        // the corner.
        if (mouse.x >= zone.x0 && mouse.x < zone.x1 && mouse.y >= zone.y0 && mouse.y < zone.y1) {
            ImGui::SetMouseCursor(cursor_for(zone.kind));
        }
        // The window system starts the resize itself when a press lands here.
        frame.hits.push_back(zone);
    }
}

}  // namespace plim::app
