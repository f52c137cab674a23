#pragma once
// The inline rename editor that the file list and the folder sidebar draw on
// the row being renamed.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// The editor over `rect` (drawn on the renamed row only; it marks the rename
// drawn). Its outcome is applied by the caller once the rows are drawn:
// Escape cancels, leaving the field any other way (Enter, Tab, a click
// elsewhere) commits, and a field that has not got the keyboard one frame
// after asking for it cancels.
enum class RenameOutcome { editing, cancelled, committed };
RenameOutcome rename_field(AppState& app, const ImRect& rect);

}  // namespace plim::app
