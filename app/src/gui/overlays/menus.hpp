#pragma once
// The open pop-up menu, drawn above everything else: choosing an entry
// dispatches its action, Escape or a late click elsewhere closes it. The
// entries and the operations that open a menu are in state/menu_items.hpp.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"
#include "gui/state/menu_items.hpp"

namespace plim::app {

// A click outside closes the menu only this long after it opened, so that
// the click which opened it cannot close it.
inline constexpr std::chrono::milliseconds kMenuClickGuard{60};

// Sum of the row heights plus the 4 above and below.
float menu_height(const std::vector<MenuItem>& items);
// Where an open menu sits in a window of `window` size: at its anchor, moved
// so that it stays 6 inside the window.
ImRect menu_rect(const OpenMenu& menu, ImVec2 window);

// Draws the open menu (when there is one), dispatches a chosen entry and
// closes the menu on Escape or a late click outside. `escape` is whether
// Escape reached the menu this frame. Returns the menu's rectangle when one
// was drawn.
std::optional<ImRect> draw_menu(AppState& app, bool escape);

// The widget kit's select box with this program's pop-up: a click opens the
// options as a menu 4 below the box, left-aligned, at least 150 wide; the
// option chosen there comes back from this call when the box draws next.
std::optional<std::size_t> select_box(AppState& app, ImDrawList* painter, const char* id,
                                      float right_x, float centre_y, float w,
                                      std::string_view current_label,
                                      std::span<const std::string> options,
                                      std::size_t current_index = 0);

}  // namespace plim::app
