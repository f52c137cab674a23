#pragma once
// Where the window opens: the size, position and maximized state kept from
// the last run, applied only on the monitor layout they were kept on.

#include <optional>
#include <vector>

#include "store/config.hpp"

namespace plim::app {

struct ScreenRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct WindowPlacement {
    std::optional<std::array<int, 2>> position;  // none: the system centres it
    bool maximized = false;
};

// The kept position and maximized state apply when the monitors are the same
// set of rectangles as when they were kept (in any order) and the window's
// top band would lie on one of them; otherwise the window opens centred. The
// size (`window`) applies either way.
WindowPlacement restore_placement(const Config& config, const std::vector<ScreenRect>& screens);

// Records the window's normal (not maximized) position, its maximized state
// and the monitors in `config`.
void keep_placement(Config& config, std::array<int, 2> position, std::array<int, 2> size,
                    bool maximized, const std::vector<ScreenRect>& screens);

}  // namespace plim::app
