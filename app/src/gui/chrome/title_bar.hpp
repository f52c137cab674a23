#pragma once
// The title bar: logo, account chip with its menu, theme button and caption
// buttons. Dragging the band moves the window (natively) and a double-click
// on it toggles maximized.

#include <string>
#include <string_view>

#include "gui/state/app_state.hpp"

namespace plim::app {

struct ChromeFrame;

// The avatar's letters: the first two letters or digits of `user`, upper-cased.
std::string avatar_initials(std::string_view user);

// Left edge of the account chip for a style (it follows the logo).
float account_chip_left(Chrome chrome);

void draw_title_bar(AppState& app, ChromeFrame& frame);

}  // namespace plim::app
