/*
 * Reads ImGui's internal context to tell whether a text field owns the keyboard.
 */
#include "gui/input/typing.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace plim::app {

bool typing() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Both ids are 0 before any field is edited, hence the test for 0.
    return g.IO.WantTextInput || (g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId);
}

}  // namespace plim::app
