#pragma once
// The window's body between the toolbar and the status line: the folder
// sidebar and the file list side by side, and the transfers panel in its
// band. The only pane that calls other panes.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// `body` lies between the toolbar and the transfers band; `transfers` is that
// band (the panel's header included).
void main_body(AppState& app, const ImRect& body, const ImRect& transfers);

}  // namespace plim::app
