#include "gui/input/shortcuts.hpp"

#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "gui/input/typing.hpp"

namespace plim::app {

namespace {

// Letters and punctuation follow the character the key gives in the current
// keyboard layout (its SDL key code, from the window), so that Ctrl+A is
// the key labelled A on any layout. Keys that name no character go through
// the toolkit's key map or the window layer's scancode, which is how the SDL
// backend fills KeysDown.
bool pressed(Key key, const Shell& shell) {
    switch (key) {
        case Key::A:
            return shell.key_code_pressed(SDLK_a);
        case Key::C:
            return shell.key_code_pressed(SDLK_c);
        case Key::N:
            return shell.key_code_pressed(SDLK_n);
        case Key::Q:
            return shell.key_code_pressed(SDLK_q);
        case Key::R:
            return shell.key_code_pressed(SDLK_r);
        case Key::U:
            return shell.key_code_pressed(SDLK_u);
        case Key::Comma:
            return shell.key_code_pressed(SDLK_COMMA);
        case Key::Delete:
            return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false);
        case Key::Enter:
            return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                   ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
        case Key::F2:
            return ImGui::IsKeyPressed(SDL_SCANCODE_F2, false);
        case Key::Escape:
            return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    }
    return false;
}

// Whether some command lists `key` with Shift and this Ctrl state.
bool shift_variant_exists(Key key, bool ctrl) {
    for (const Command& c : command_table()) {
        if (c.chord && c.chord->key == key && c.chord->ctrl == ctrl && c.chord->shift) return true;
    }
    return false;
}

}  // namespace

bool KeyPresses::is_pressed(Key k) const {
    return std::find(pressed.begin(), pressed.end(), k) != pressed.end();
}

const Command* match_shortcut(const KeyPresses& keys) {
    if (keys.alt) return nullptr;
    for (const Command& c : command_table()) {
        if (!c.chord || !keys.is_pressed(c.chord->key)) continue;
        if (keys.ctrl != c.chord->ctrl) continue;
        if (keys.shift != c.chord->shift) {
            // Shift held over a chord without it counts only when no chord
            // of that key asks for Shift.
            if (c.chord->shift || shift_variant_exists(c.chord->key, c.chord->ctrl)) continue;
        }
        return &c;
    }
    return nullptr;
}

KeyPresses read_key_presses(const Shell& shell) {
    const ImGuiIO& io = ImGui::GetIO();
    KeyPresses keys;
    for (const Command& c : command_table()) {
        if (c.chord && !keys.is_pressed(c.chord->key) && pressed(c.chord->key, shell)) {
            keys.press(c.chord->key);
        }
    }
    keys.ctrl = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
    keys.shift = io.KeyShift;
    keys.alt = io.KeyAlt;
    return keys;
}

bool shortcuts(AppState& app) {
    if (!std::holds_alternative<std::monostate>(app.dialog) || app.rename) return false;
    if (typing()) return false;
    KeyPresses keys = read_key_presses(app.shell());
    // Escape with a menu open closes the menu, and does nothing else.
    if (app.menu) keys.release(Key::Escape);
    const Command* command = match_shortcut(keys);
    if (!command) return false;
    app.dispatch(command->action);
    return command->chord->key == Key::Escape;
}

}  // namespace plim::app
