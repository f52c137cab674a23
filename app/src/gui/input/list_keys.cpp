/*
 * Turns the frame's keys into at most one file-list action. The tests run in a fixed order,
 * search, parent folder, cursor moves, then typed text, and the first that matches ends the
 * function. Moves and type-ahead report the row to show, whose key is left in view.scroll_to for
 * the list.
 */
#include "gui/input/list_keys.hpp"

#include <SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/input/typing.hpp"
#include "gui/state/file_list_state.hpp"
#include "gui/state/list_selection.hpp"
#include "gui/state/row_heights.hpp"

namespace plim::app {

namespace {

// Rows per page in a list this high (at least one).

bool key_pressed(ImGuiKey key) {
    // An unmapped key has index -1 and counts as not pressed. The true lets a held key repeat.
    const int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index, true);
}

}  // namespace

void list_keys(AppState& app) {
    if (!std::holds_alternative<std::monostate>(app.dialog) || app.menu || app.rename) return;
    if (typing()) return;
    const ImGuiIO& io = ImGui::GetIO();
    const bool ctrl = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
    FileListView& view = app.list_view;

    // Ctrl+F is read by the window layer's scancode, as the shortcuts read
    // their letters.
    if (ctrl && !io.KeyAlt && ImGui::IsKeyPressed(SDL_SCANCODE_F, false)) {
        app.focus_search = true;
        return;
    }
    // Alt+Up has to be handled before the check that drops Alt combinations.
    if (!ctrl && (key_pressed(ImGuiKey_Backspace) || (io.KeyAlt && key_pressed(ImGuiKey_UpArrow)))) {
        app.dispatch(act::GoUp{});
        return;
    }
    if (ctrl || io.KeyAlt) return;

    const RowList& rows = app.rows();
    ListSelection sel{app.selection, app.anchor, view.cursor};
    struct KeyMove {
        ImGuiKey key;
        ListMove move;
    };
    static constexpr KeyMove kMoves[] = {
        {ImGuiKey_UpArrow, ListMove::up},     {ImGuiKey_DownArrow, ListMove::down},
        {ImGuiKey_PageUp, ListMove::page_up}, {ImGuiKey_PageDown, ListMove::page_down},
        {ImGuiKey_Home, ListMove::home},      {ImGuiKey_End, ListMove::end},
    };
    // A view 9.7 rows high pages by 9; one lower than a row still pages by 1.
    const auto page =
        static_cast<std::size_t>(std::max(1.0f, std::floor(view.view_height / kListRowHeight)));
    for (const KeyMove& k : kMoves) {
        if (!key_pressed(k.key)) continue;
        if (auto shown = move_selection(rows, k.move, io.KeyShift, page, sel)) {
            view.scroll_to = rows[*shown].key;
        }
        return;
    }

    std::string typed;
    for (const ImWchar c : io.InputQueueCharacters) {
        // Control characters such as Tab and Delete are not part of a name.
        if (c < 0x20 || c == 0x7F) continue;
        // Room for the longest UTF-8 sequence, four bytes, and its terminating zero.
        char utf8[5] = {};
        typed += ImTextCharToUtf8(utf8, c);
    }
    if (typed.empty()) return;
    if (auto shown = type_ahead(rows, view.type_ahead, typed, app.now(), sel)) {
        view.scroll_to = rows[*shown].key;
    }
}

}  // namespace plim::app
