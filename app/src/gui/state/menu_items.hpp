#pragma once
// The pop-up menus' entries: the file context menu, the background menu, the
// account menu, the finished-transfer menu and a select box's option list,
// each built from the state, and the operations that open them (replacing
// any open menu). overlays/menus draws the open one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gui/state/app_state.hpp"

namespace plim::app {

inline constexpr float kFileMenuWidth = 240.0f;
inline constexpr float kBackgroundMenuWidth = 240.0f;
inline constexpr float kAccountMenuWidth = 260.0f;
inline constexpr float kTransferMenuWidth = 220.0f;

// The entries, built from the state.
std::vector<MenuItem> file_menu_items(const AppState& app);
std::vector<MenuItem> background_menu_items();
std::vector<MenuItem> account_menu_items(const AppState& app);
std::vector<MenuItem> transfer_menu_items(const Transfer& transfer);
// One entry per option of the select box `select_id`; the current one
// highlighted with "check". Choosing one keeps it for that box.
std::vector<MenuItem> select_menu_items(std::string_view select_id,
                                        const std::vector<std::string>& options,
                                        std::size_t current);

// Build and open.
void file_menu(AppState& app, float x, float y);
void background_menu(AppState& app, float x, float y);
void account_menu(AppState& app, float x, float y);
void transfer_menu(AppState& app, float x, float y, const Transfer& transfer);

}  // namespace plim::app
