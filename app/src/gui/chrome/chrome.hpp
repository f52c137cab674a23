#pragma once
// The window's own frame: the rounded background and outline, the five bands
// (title bar, toolbar, body, transfers panel, status line), the first-frame
// size fit and the areas that move or resize the window natively. The frame
// opens it with begin_chrome, draws the bands into its rectangles and closes
// it with end_chrome.

#include <cstddef>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"
#include "gui/state/shell.hpp"

namespace plim::app {

inline constexpr float kTitleBarHeight = 44.0f;
inline constexpr float kToolbarHeight = 48.0f;
inline constexpr float kStatusLineHeight = 26.0f;
// The transfers panel's header, always shown.
inline constexpr float kTransfersHeaderHeight = 38.0f;

// Corner radius of the window: 8 in the Windows style, 10 otherwise, square
// while maximized.
float window_radius(Chrome chrome, bool maximized);
// Width kept free at the right of the title bar for the caption buttons.
float caption_area(Chrome chrome);
// Left edge of the logo.
float logo_inset(Chrome chrome);

// Height of the transfers band (header included) in a window whose content
// is `available` high.
float panel_height(bool open, std::optional<double> height_override, std::size_t transfers,
                   float available);

// One frame of the window's layout, and the areas the window manager is told
// about once the frame is drawn.
struct ChromeFrame {
    ImVec2 size{0, 0};  // the window's inner size, in points
    bool maximized = false;
    float radius = 0;
    ImRect title, toolbar, body, transfers, status;
    // Move and resize areas collected while drawing; later ones lie above
    // earlier ones.
    std::vector<HitRegion> hits;
};

// The band layout for a window of `size` (no drawing).
ChromeFrame chrome_layout(const AppState& app, ImVec2 size, bool maximized);

// Opens the frame: the first-frame fit (outside screenshot mode), the root
// window of the frame, the rounded background and the band layout.
ChromeFrame begin_chrome(AppState& app);

// Closes the frame: the outline, the resize zones, and the move and resize
// areas handed to the window.
void end_chrome(AppState& app, ChromeFrame& frame);

// The first-frame fit: a window larger than 85 % of its monitor shrinks to
// that (never below 800 × 520). Returns the new size when one is needed.
std::optional<ImVec2> fitted_size(ImVec2 current, ImVec2 monitor);

}  // namespace plim::app
