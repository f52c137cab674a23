#pragma once
// The About dialog: product line, version, build, server, a simulated update
// check, links to the maker's website and the maker's notice line.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

inline constexpr const char* kMakerWebsite = "https://morvane.example/";
inline constexpr const char* kMakerNotice = "\xC2\xA9 2026 Morvane";

// Draws the dialog for one frame; true when it asks to be closed.
bool about_dialog(AppState& app, AboutDialog& about, const ImRect& box);

}  // namespace plim::app
