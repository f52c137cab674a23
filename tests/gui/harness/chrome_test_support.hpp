#pragma once
// Helpers for driving the window's chrome through the headless harness:
// pointer clicks, key presses by SDL scancode (as the window layer feeds
// them), and menus written out as short texts.

#include <SDL_scancode.h>
#include <SDL_keycode.h>
#include <imgui.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "gui/state/app_state.hpp"
#include "harness/gui_harness.hpp"

namespace plim::app::chrome_test {

using namespace std::chrono_literals;

// The key map the SDL backend installs, so that named keys and letters are
// told apart as in the program.
inline void use_sdl_key_map() {
    ImGuiIO& io = ImGui::GetIO();
    for (int& k : io.KeyMap) k = -1;
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

// Pointer at (x, y) for a frame, then a press and a release there.
inline void click(testing::GuiHarness& h, float x, float y, int button = 0) {
    h.mouse_move(x, y);
    h.frame();
    h.mouse_button(button, true);
    h.frame();
    h.mouse_button(button, false);
    h.frame();
}

// A key (SDL scancode) that gives `key_code` in the current layout, pressed
// for one frame with the given modifiers, then released.
inline void press_in_layout(testing::GuiHarness& h, int scancode, std::int32_t key_code,
                            bool ctrl = false, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    h.modifiers(ctrl, shift);
    io.KeysDown[scancode] = true;
    h.shell.key_codes = {key_code};
    h.frame();
    io.KeysDown[scancode] = false;
    h.shell.key_codes.clear();
    h.modifiers(false, false);
    h.frame();
}

// The key code a scancode gives on a US layout (letters and the comma; the
// other keys the shortcuts use give no character they look at).
inline std::int32_t us_key_code(int scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return SDLK_a + (scancode - SDL_SCANCODE_A);
    if (scancode == SDL_SCANCODE_COMMA) return SDLK_COMMA;
    return SDLK_UNKNOWN;
}

// A key (SDL scancode) pressed for one frame on a US layout, then released.
inline void press(testing::GuiHarness& h, int scancode, bool ctrl = false, bool shift = false) {
    press_in_layout(h, scancode, us_key_code(scancode), ctrl, shift);
}

// "label [icon] {shortcut}" with "!" for danger and "*" for highlighted;
// "---" for a separator and "# label" for a heading.
inline std::vector<std::string> describe(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const MenuItem& item : items) {
        if (const auto* e = std::get_if<MenuEntry>(&item)) {
            std::string text = fmt::format("{} [{}]", e->label, e->icon);
            if (!e->shortcut.empty()) text += fmt::format(" {{{}}}", e->shortcut);
            if (e->danger) text += " !";
            if (e->highlighted) text += " *";
            out.push_back(text);
        } else if (std::holds_alternative<MenuSeparator>(item)) {
            out.push_back("---");
        } else {
            out.push_back("# " + std::get<MenuHeading>(item).label);
        }
    }
    return out;
}

}  // namespace plim::app::chrome_test
