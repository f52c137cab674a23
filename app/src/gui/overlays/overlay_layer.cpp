#include "gui/overlays/overlay_layer.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/chrome.hpp"
#include "gui/menus.hpp"
#include "gui/overlays/drop_target.hpp"
#include "gui/overlays/modal_slot.hpp"
#include "gui/overlays/toasts.hpp"
#include "gui/shortcuts.hpp"

namespace plim::app {

namespace {

// A full-window layer that takes no input, in front of the layers before it.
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
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    return ImGui::GetWindowDrawList();
}

}  // namespace

void draw_overlays(AppState& app, ChromeFrame& frame) {
    const ImVec2 size = frame.size;
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);

    if (app.files_hovering) {
        draw_drop_target(begin_painted_layer("##drop", size), app, size);
        ImGui::End();
    }

    if (draw_modal(app, size, escape)) {
        // Behind a dialog the window neither moves nor resizes from the title bar.
        frame.hits.push_back({0, 0, size.x, size.y, HitKind::Normal});
    }

    // Escape taken by the shortcuts (which run only without a dialog) does
    // not reach the menu.
    if (auto rect = draw_menu(app, escape && !escape_consumed())) {
        frame.hits.push_back({rect->Min.x, rect->Min.y, rect->Max.x, rect->Max.y, HitKind::Normal});
    }

    if (!app.toasts.empty()) {
        draw_toasts(begin_painted_layer("##toasts", size), app, size);
        ImGui::End();
    }
}

}  // namespace plim::app
