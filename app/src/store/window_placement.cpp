/*
 * Decides whether a saved window position may be used again, and writes the values that decision
 * reads. keep_placement stores the monitor rectangles through as_kept, and restore_placement
 * passes the current ones through it too, so plain equality can compare the two lists. A position
 * must then also pass band_on_a_screen.
 */
#include "store/window_placement.hpp"

#include <algorithm>
#include <cmath>

namespace plim::app {

namespace {

// How much of the window's top band must stay on a screen for the user to
// reach it and drag it back.
constexpr int kBandHeight = 40;
constexpr int kVisibleWidth = 64;
constexpr int kVisibleHeight = 16;

// Sorting removes the order in which the monitors were listed; an int converts to double exactly,
// so == is reliable.
std::vector<std::array<double, 4>> as_kept(const std::vector<ScreenRect>& screens) {
    std::vector<std::array<double, 4>> out;
    for (const ScreenRect& s : screens) {
        out.push_back({double(s.x), double(s.y), double(s.w), double(s.h)});
    }
    std::sort(out.begin(), out.end());
    return out;
}

// One screen alone must show enough; a negative overlap fails too. On a 1920 wide screen at 0, an
// 800 wide window passes at x = 1856 (64 visible) and fails at 1857.
bool band_on_a_screen(int x, int y, int width, const std::vector<ScreenRect>& screens) {
    return std::any_of(screens.begin(), screens.end(), [&](const ScreenRect& s) {
        const int w = std::min(x + width, s.x + s.w) - std::max(x, s.x);
        const int h = std::min(y + kBandHeight, s.y + s.h) - std::max(y, s.y);
        return w >= kVisibleWidth && h >= kVisibleHeight;
    });
}

}  // namespace

WindowPlacement restore_placement(const Config& config, const std::vector<ScreenRect>& screens) {
    WindowPlacement placement;
    if (screens.empty() || config.window_screens.empty()) return placement;
    std::vector<std::array<double, 4>> kept = config.window_screens;
    std::sort(kept.begin(), kept.end());
    if (kept != as_kept(screens)) return placement;
    // Kept even when the position is rejected below.
    placement.maximized = config.window_max;
    if (config.window_pos) {
        const double x = (*config.window_pos)[0], y = (*config.window_pos)[1];
        const double width = config.window ? (*config.window)[0] : 0.0;
        // Tested before the int casts of x and y, because converting NaN or an out-of-range double
        // is undefined.
        if (std::isfinite(x) && std::isfinite(y) && std::abs(x) < 1e6 && std::abs(y) < 1e6 &&
            band_on_a_screen(int(x), int(y), int(std::max(width, double(kVisibleWidth))),
                             screens)) {
            placement.position = std::array<int, 2>{int(x), int(y)};
        }
    }
    return placement;
}

void keep_placement(Config& config, std::array<int, 2> position, std::array<int, 2> size,
                    bool maximized, const std::vector<ScreenRect>& screens) {
    config.window = std::array<double, 2>{double(size[0]), double(size[1])};
    config.window_pos = std::array<double, 2>{double(position[0]), double(position[1])};
    config.window_max = maximized;
    config.window_screens = as_kept(screens);
}

}  // namespace plim::app
