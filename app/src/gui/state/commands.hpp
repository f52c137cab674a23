#pragma once
// The commands a menu entry or a key carries out, declared once: each has its
// label, its icon, its action and (for some) its key chord. Menus build their
// entries from here and the keyboard shortcuts their table, so that the hint
// a menu shows is always the chord that works.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/state/actions.hpp"

namespace plim::app {

// The keys a chord may use. Letters and punctuation are matched by the
// character they give in the current layout (input/shortcuts).
enum class Key { A, C, N, Q, R, U, Comma, Delete, Enter, F2, Escape };

// "Ctrl" is the platform's command key. Shift listed must be held; not
// listed, it may be held as long as no command lists it with that key.
struct Chord {
    Key key = Key::A;
    bool ctrl = false;
    bool shift = false;
    bool operator==(const Chord&) const = default;
};

// What a menu shows for a chord: "Ctrl+Shift+C", "Del", "F2", "Enter".
std::string chord_hint(const Chord& chord);

struct Command {
    std::string_view label;  // as a menu shows it (some menus add a count)
    std::string_view icon;
    Action action;
    std::optional<Chord> chord;
};

// Every command, keyed ones in the order the keys are tested when several
// are pressed in one frame.
const std::vector<Command>& command_table();

// The command that carries `action` (one of the table's; others are a
// programming error and end the program).
const Command& command_of(const Action& action);

}  // namespace plim::app
