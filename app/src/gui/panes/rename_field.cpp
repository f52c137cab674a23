#include "gui/panes/rename_field.hpp"

#include <imgui_stdlib.h>

#include <algorithm>

#include "fonts/fonts.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

namespace {

// Narrows the whole-name selection of a field that has just taken the
// keyboard to the part the rename asked for.
int select_stem(ImGuiInputTextCallbackData* data) {
    auto* rename = static_cast<RenameState*>(data->UserData);
    if (rename->select_end == std::string::npos) return 0;
    const int end = static_cast<int>(std::min<std::size_t>(rename->select_end, static_cast<std::size_t>(data->BufTextLen)));
    data->SelectionStart = 0;
    data->SelectionEnd = end;
    data->CursorPos = end;
    rename->select_end = std::string::npos;
    return 0;
}

bool key_pressed(ImGuiKey key) {
    const int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index, false);
}

}  // namespace

RenameOutcome rename_field(AppState& app, const ImRect& rect) {
    if (!app.rename) return RenameOutcome::editing;
    RenameState& rename = *app.rename;
    const Palette& p = palette();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImVec2 min(snap(rect.Min.x), snap(rect.Min.y));
    const ImVec2 max(snap(rect.Max.x), snap(rect.Max.y));
    painter->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2),
                     faded(p.accent, 0.45f).u32(), 6, 0, 2.0f);
    fill_rect(painter, min, max, p.surface, 4);
    painter->AddRect(min, max, p.accent.u32(), 4, 0, 1.0f);

    fonts::FontRef font{ImGui::GetFont(), 13.0f};
    if (auto* fs = fonts::current()) {
        font = fs->font(fonts::Family::mr600, 13.0f);
        fs->require_text(rename.buffer);
    }
    ImGui::PushFont(font.font);
    const float line_h = ImGui::GetFontSize();
    const float inner_h = (max.y - min.y) - 2;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(0, std::max(0.0f, (inner_h - line_h) * 0.5f)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, p.text.vec4());
    ImGui::SetCursorScreenPos(ImVec2(min.x + 6, min.y + 1));
    ImGui::SetNextItemWidth(std::max(1.0f, (max.x - min.x) - 12));
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_AutoSelectAll;
    const bool focus_asked = rename.focus_request;
    if (focus_asked) {
        // The field takes the keyboard with its text selected whole (from
        // the next frame on).
        ImGui::SetKeyboardFocusHere();
        rename.focus_request = false;
    }
    if (rename.select_end != std::string::npos) flags |= ImGuiInputTextFlags_CallbackAlways;
    ImGui::InputText("##rename_edit", &rename.buffer, flags, select_stem, &rename);
    rename.drawn = true;
    const bool active = ImGui::IsItemActive();
    const bool deactivated = ImGui::IsItemDeactivated();
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();

    // Escape ends the rename as it was; leaving the field any other way
    // (Enter, Tab, a click elsewhere) commits it.
    if (key_pressed(ImGuiKey_Escape) && (active || deactivated)) {
        if (active) ImGui::ClearActiveID();
        return RenameOutcome::cancelled;
    }
    if (deactivated || (active && key_pressed(ImGuiKey_Tab))) {
        if (active) ImGui::ClearActiveID();
        return RenameOutcome::committed;
    }
    // A field that did not get the keyboard it asked for in the last frame
    // (or lost it unnoticed) would leave every key dead: it ends as Escape.
    if (!active && !focus_asked) return RenameOutcome::cancelled;
    return RenameOutcome::editing;
}

}  // namespace plim::app
