#pragma once
// The main window's keyboard shortcuts: the keyed commands of the command
// table (state/commands.hpp). When several keys are pressed in one frame,
// the first keyed command in the table's order is the only one acted on.

#include <cstddef>
#include <optional>
#include <vector>

#include "gui/state/app_state.hpp"
#include "gui/state/commands.hpp"

namespace plim::app {

// Keys pressed in this frame, and the modifiers held.
struct KeyPresses {
    std::vector<Key> pressed;
    bool ctrl = false;  // the command key
    bool shift = false;
    bool alt = false;

    void press(Key k) { pressed.push_back(k); }
    void release(Key k) { std::erase(pressed, k); }
    bool is_pressed(Key k) const;
};

// The command these presses ask for: Ctrl as the chord says; Shift as the
// chord says, or held over a chord without it when no command of that key
// lists Shift. None with Alt held.
const Command* match_shortcut(const KeyPresses& keys);

// The presses of the current frame, read from the toolkit and (letters and
// punctuation, by the character they give) from the window.
KeyPresses read_key_presses(const Shell& shell);

// Runs the matching command, unless a dialog is open, a rename is in
// progress or a text field has the keyboard. Escape is left to an open menu.
// Returns whether it took Escape.
bool shortcuts(AppState& app);

}  // namespace plim::app
