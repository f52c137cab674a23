#pragma once
// The preferences dialog: three tabs of rows over a working copy of the
// preferences, applied only by "Save".

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// The proxy host field's placeholder.
inline constexpr const char* kExampleProxyHostPlaceholder = "proxy.example.net";

// Draws the dialog for one frame; true when it asks to be closed.
bool preferences_dialog(AppState& app, PreferencesForm& form, const ImRect& box);

}  // namespace plim::app
