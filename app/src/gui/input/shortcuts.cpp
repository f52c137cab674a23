#include "gui/input/shortcuts.hpp"

#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace plim::app {

namespace {

// A text editor holds the keyboard: the one active now, or one that asked
// for text input in the last frame.
bool typing() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.IO.WantTextInput || (g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId);
}

// Letters and punctuation follow the character the key gives in the current
// keyboard layout (its SDL key code, from the window), so that Ctrl+A is
// the key labelled A on any layout. Keys that name no character go through
// the toolkit's key map or the window layer's scancode, which is how the SDL
// backend fills KeysDown.
bool pressed(ShortcutKey key, const Shell& shell) {
    switch (key) {
        case ShortcutKey::A:
            return shell.key_code_pressed(SDLK_a);
        case ShortcutKey::C:
            return shell.key_code_pressed(SDLK_c);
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
            return shell.key_code_pressed(SDLK_COMMA);
        case ShortcutKey::U:
            return shell.key_code_pressed(SDLK_u);
        case ShortcutKey::R:
            return shell.key_code_pressed(SDLK_r);
        case ShortcutKey::N:
            return shell.key_code_pressed(SDLK_n);
        case ShortcutKey::Q:
            return shell.key_code_pressed(SDLK_q);
    }
    return false;
}

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Returns whether the shortcut took Escape.
bool run(AppState& app, const ShortcutCommand& command) {
    return std::visit(Overloaded{
                          [&](const Action& action) {
                              app.dispatch(action);
                              return false;
                          },
                          [&](SelectAllRows) {
                              app.select_all_rows();
                              return false;
                          },
                          [&](ClearSelection) {
                              app.selection.clear();
                              return true;
                          },
                      },
                      command);
}

}  // namespace

const std::vector<Shortcut>& shortcut_table() {
    static const std::vector<Shortcut> table{
        {ShortcutKey::A, true, false, "Ctrl+A", SelectAllRows{}},
        {ShortcutKey::Delete, false, false, "Delete", Action{act::Remove{}}},
        {ShortcutKey::F2, false, false, "F2", Action{act::Rename{}}},
        {ShortcutKey::Enter, false, false, "Enter", Action{act::Open{}}},
        {ShortcutKey::Comma, true, false, "Ctrl+,", Action{act::OpenPreferences{}}},
        {ShortcutKey::U, true, false, "Ctrl+U", Action{act::UploadFiles{}}},
        {ShortcutKey::R, true, false, "Ctrl+R", Action{act::Refresh{}}},
        {ShortcutKey::C, true, true, "Ctrl+Shift+C", Action{act::CopyBbCodes{}}},
        {ShortcutKey::N, true, true, "Ctrl+Shift+N", Action{act::NewFolder{}}},
        {ShortcutKey::C, true, false, "Ctrl+C", Action{act::CopyLinks{}}},
        {ShortcutKey::Q, true, false, "Ctrl+Q", Action{act::Quit{}}},
        {ShortcutKey::Escape, false, false, "Escape", ClearSelection{}},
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

KeyPresses read_key_presses(const Shell& shell) {
    const ImGuiIO& io = ImGui::GetIO();
    KeyPresses keys;
    for (int k = 0; k <= static_cast<int>(ShortcutKey::Escape); ++k) {
        if (pressed(static_cast<ShortcutKey>(k), shell)) keys.press(static_cast<ShortcutKey>(k));
    }
    keys.ctrl = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
    keys.shift = io.KeyShift;
    keys.alt = io.KeyAlt;
    return keys;
}

bool shortcuts(AppState& app) {
    if (!std::holds_alternative<std::monostate>(app.overlay) || app.rename) return false;
    if (typing()) return false;
    KeyPresses keys = read_key_presses(app.shell());
    // Escape with a menu open closes the menu, and does nothing else.
    if (app.menu) keys.pressed[static_cast<std::size_t>(ShortcutKey::Escape)] = false;
    if (auto index = match_shortcut(keys)) {
        return run(app, shortcut_table()[*index].command);
    }
    return false;
}

}  // namespace plim::app
