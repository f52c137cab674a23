#pragma once
// The pop-up menus: the file context menu, the background menu, the account
// menu, the finished-transfer menu and a select box's option list. Each is a
// list of `MenuItem`s opened at a point; choosing an entry dispatches its
// action, Escape or a click elsewhere closes it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/app_state.hpp"

namespace plim::app {

inline constexpr float kFileMenuWidth = 240.0f;
inline constexpr float kBackgroundMenuWidth = 240.0f;
inline constexpr float kAccountMenuWidth = 260.0f;
inline constexpr float kTransferMenuWidth = 220.0f;
// A click outside closes the menu only this long after it opened, so that
// the click which opened it cannot close it.
inline constexpr std::chrono::milliseconds kMenuClickGuard{60};

// The entries, built from the state.
std::vector<MenuItem> file_menu_items(const AppState& app);
std::vector<MenuItem> background_menu_items();
std::vector<MenuItem> account_menu_items(const AppState& app);
std::vector<MenuItem> transfer_menu_items(const Transfer& transfer);
// One entry per option; the current one highlighted with "check".
std::vector<MenuItem> select_menu_items(std::uint32_t sub_code,
                                        const std::vector<std::string>& options,
                                        std::size_t current);

// Build and open (replacing any open menu).
void file_menu(AppState& app, float x, float y);
void background_menu(AppState& app, float x, float y);
void account_menu(AppState& app, float x, float y);
void transfer_menu(AppState& app, float x, float y, const Transfer& transfer);

// The PickOption sub-code of a preferences select box, by its id.
std::uint32_t select_sub_code(std::string_view select_id);
// Lets the widget kit's select boxes open their option list as this
// program's pop-up. Installed at the start of each chrome frame and removed
// at its end, so it never outlives the state.
void install_select_menu(AppState& app);

// Sum of the row heights plus the 4 above and below.
float menu_height(const std::vector<MenuItem>& items);
// Where an open menu sits in a window of `window` size: at its anchor, moved
// so that it stays 6 inside the window.
ImRect menu_rect(const OpenMenu& menu, ImVec2 window);

// Draws the open menu (when there is one) above everything else, dispatches a
// chosen entry and closes the menu on Escape or a late click outside.
// `escape` is whether Escape reached the menu this frame. Returns the menu's
// rectangle when one was drawn.
std::optional<ImRect> draw_menu(AppState& app, bool escape);

}  // namespace plim::app
