#pragma once
// A full-window layer that takes no input, in front of the layers before it
// (the drop target and the toasts paint into one each).

#include <imgui.h>

namespace plim::app {

// Opens the layer; close it with ImGui::End() once painted.
ImDrawList* begin_painted_layer(const char* name, ImVec2 size);

}  // namespace plim::app
