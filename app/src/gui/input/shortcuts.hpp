#pragma once
// The main window's keyboard shortcuts. "Ctrl" is the platform's command key
// (Cmd on macOS). Keys are tested in a fixed order and the first match is
// the only one acted on in a frame.

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "gui/state/app_state.hpp"

namespace plim::app {

enum class ShortcutKey { A, Delete, F2, Enter, Comma, U, R, C, N, Q, Escape };

// The two things only the keyboard does: select every visible row, and
// empty the selection (Escape, which it then takes).
struct SelectAllRows {};
struct ClearSelection {};
using ShortcutCommand = std::variant<Action, SelectAllRows, ClearSelection>;

struct Shortcut {
    ShortcutKey key;
    bool ctrl = false;
    bool shift = false;  // required; otherwise Shift may be held or not
    std::string_view name;
    ShortcutCommand command;
};

// The table, in the order the keys are tested.
const std::vector<Shortcut>& shortcut_table();

// Keys pressed in this frame, and the modifiers held.
struct KeyPresses {
    bool pressed[11] = {};  // by ShortcutKey
    bool ctrl = false;      // the command key
    bool shift = false;
    bool alt = false;

    void press(ShortcutKey k) { pressed[static_cast<std::size_t>(k)] = true; }
    bool is_pressed(ShortcutKey k) const { return pressed[static_cast<std::size_t>(k)]; }
};

// The index in the table of the first shortcut these presses match.
std::optional<std::size_t> match_shortcut(const KeyPresses& keys);

// The presses of the current frame, read from the toolkit and (letters and
// punctuation, by the character they give) from the window.
KeyPresses read_key_presses(const Shell& shell);

// Runs the first matching shortcut, unless a dialog is open, a rename is in
// progress or a text field has the keyboard. Escape is left to an open menu.
// Returns whether it took Escape.
bool shortcuts(AppState& app);

}  // namespace plim::app
