#pragma once
// The small folder chooser for files handed to the program when the
// preference asks every time: the account's folder tree, Up and Down to move,
// Enter or "Upload here" to add the files, Escape or "Cancel" to drop them.

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// Draws the dialog for one frame; the rows are "{folder id}/row" in the list
// "uptarget", the buttons "uptarget_ok" and "uptarget_cancel". True when it asks to be
// closed.
bool upload_target_dialog(AppState& app, UploadTargetChoice& choice, const ImRect& box);

}  // namespace plim::app
