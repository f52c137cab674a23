/*
 * Opens a borderless, input-free window of the given size at the origin and returns its draw list
 * to paint into.
 */
#include "gui/overlays/painted_layer.hpp"

#include <imgui_internal.h>

namespace plim::app {

ImDrawList* begin_painted_layer(const char* name, ImVec2 size) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::PopStyleVar(2);
    // The flags keep focus from raising the window, so it is raised here: the layer opened last
    // lies in front.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    return ImGui::GetWindowDrawList();
}

}  // namespace plim::app
