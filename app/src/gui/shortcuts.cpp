#include "gui/shortcuts.hpp"

#include <SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/visible_rows.hpp"

namespace plim::app {

namespace {

// Context and frame in which the shortcuts last consumed Escape.
ImGuiContext* g_escape_context = nullptr;
int g_escape_frame = -1;

// A text editor holds the keyboard: the one active now, or one that asked
// for text input in the last frame.
bool typing() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.IO.WantTextInput || (g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId);
}

// Keys the toolkit names go through its key map; the others are read by the
// window layer's scancode, which is how the SDL backend fills KeysDown.
bool pressed(ShortcutKey key) {
    switch (key) {
        case ShortcutKey::A:
            return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_A), false);
        case ShortcutKey::C:
            return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false);
        case ShortcutKey::Delete:
            return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false);
        case ShortcutKey::Enter:
            return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                   ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
        case ShortcutKey::Escape:
            return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        case ShortcutKey::F2:
            return ImGui::IsKeyPressed(SDL_SCANCODE_F2, false);
        case ShortcutKey::Comma:
            return ImGui::IsKeyPressed(SDL_SCANCODE_COMMA, false);
        case ShortcutKey::U:
            return ImGui::IsKeyPressed(SDL_SCANCODE_U, false);
        case ShortcutKey::R:
            return ImGui::IsKeyPressed(SDL_SCANCODE_R, false);
        case ShortcutKey::N:
            return ImGui::IsKeyPressed(SDL_SCANCODE_N, false);
    }
    return false;
}

void run(AppState& app, std::size_t index) {
    switch (index) {
        case 0: {  // Ctrl+A: every visible row, once the listing is there
            if (!std::holds_alternative<api::Listing>(app.listing)) break;
            app.selection.clear();
            for (const Row& row : visible_rows(app)) app.selection.insert(row.key);
            break;
        }
        case 1:
            app.dispatch(Action{ActionKind::Remove});
            break;
        case 2:
            app.dispatch(Action{ActionKind::Rename});
            break;
        case 3:
            app.dispatch(Action{ActionKind::Open});
            break;
        case 4:
            app.dispatch(Action{ActionKind::OpenPreferences});
            break;
        case 5:
            app.dispatch(Action{ActionKind::UploadFiles});
            break;
        case 6:
            app.dispatch(Action{ActionKind::Refresh});
            break;
        case 7:
            app.dispatch(Action{ActionKind::CopyBbCodes});
            break;
        case 8:
            app.dispatch(Action{ActionKind::NewFolder});
            break;
        case 9:
            app.dispatch(Action{ActionKind::CopyLinks});
            break;
        case 10:
            app.selection.clear();
            g_escape_context = ImGui::GetCurrentContext();
            g_escape_frame = ImGui::GetFrameCount();
            break;
        default:
            break;
    }
}

}  // namespace

const std::vector<Shortcut>& shortcut_table() {
    static const std::vector<Shortcut> table{
        {ShortcutKey::A, true, false, "Ctrl+A"},
        {ShortcutKey::Delete, false, false, "Delete"},
        {ShortcutKey::F2, false, false, "F2"},
        {ShortcutKey::Enter, false, false, "Enter"},
        {ShortcutKey::Comma, true, false, "Ctrl+,"},
        {ShortcutKey::U, true, false, "Ctrl+U"},
        {ShortcutKey::R, true, false, "Ctrl+R"},
        {ShortcutKey::C, true, true, "Ctrl+Shift+C"},
        {ShortcutKey::N, true, true, "Ctrl+Shift+N"},
        {ShortcutKey::C, true, false, "Ctrl+C"},
        {ShortcutKey::Escape, false, false, "Escape"},
    };
    return table;
}

std::optional<std::size_t> match_shortcut(const KeyPresses& keys) {
    if (keys.alt) return std::nullopt;
    const auto& table = shortcut_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Shortcut& s = table[i];
        if (!keys.is_pressed(s.key)) continue;
        // Ctrl must be as listed. Shift must be held when listed; otherwise
        // it may be held too (a Shift variant listed earlier has matched
        // already by then).
        if (keys.ctrl != s.ctrl) continue;
        if (s.shift && !keys.shift) continue;
        return i;
    }
    return std::nullopt;
}

KeyPresses read_key_presses() {
    const ImGuiIO& io = ImGui::GetIO();
    KeyPresses keys;
    for (int k = 0; k <= static_cast<int>(ShortcutKey::Escape); ++k) {
        if (pressed(static_cast<ShortcutKey>(k))) keys.press(static_cast<ShortcutKey>(k));
    }
    keys.ctrl = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
    keys.shift = io.KeyShift;
    keys.alt = io.KeyAlt;
    return keys;
}

void shortcuts(AppState& app) {
    if (!std::holds_alternative<std::monostate>(app.overlay) || app.rename) return;
    if (typing()) return;
    if (auto index = match_shortcut(read_key_presses())) run(app, *index);
}

bool escape_consumed() {
    return g_escape_context == ImGui::GetCurrentContext() &&
           g_escape_frame == ImGui::GetFrameCount();
}

}  // namespace plim::app
