/*
 * Ties each user command's label, icon and action to an optional key chord in one table, and
 * spells chords out as hint text. Callers reach an entry by walking the table or by looking up its
 * action, so both see the same objects. Key names are translated on each call, while the table's
 * labels are only marked for translation.
 */
#include "gui/state/commands.hpp"
#include "i18n/tr.hpp"

#include <cstdlib>

namespace plim::app {

namespace {

std::string_view key_name(Key key) {
    switch (key) {
        case Key::A: return "A";
        case Key::C: return "C";
        case Key::N: return "N";
        case Key::Q: return "Q";
        case Key::R: return "R";
        case Key::U: return "U";
        case Key::Comma: return ",";
        case Key::Delete: return trc("key", "Del");
        case Key::Enter: return trc("key", "Enter");
        case Key::F2: return "F2";
        case Key::Escape: return trc("key", "Esc");
    }
    // The switch has no default, so compilers that check enum switches can report a Key without a
    // case; such a key gets an empty name.
    return "";
}

}  // namespace

// The modifiers come in a fixed order before the key: C with both gives "Ctrl+Shift+C" when
// untranslated.
std::string chord_hint(const Chord& chord) {
    std::string hint;
    if (chord.ctrl) hint += trc("key", "Ctrl+");
    if (chord.shift) hint += trc("key", "Shift+");
    hint += key_name(chord.key);
    return hint;
}

const std::vector<Command>& command_table() {
    // Built on the first call and kept until the program ends, so references to its entries stay
    // valid.
    static const std::vector<Command> table{
        // With a key.
        {tr_noop("Select all"), "", act::SelectAll{}, Chord{Key::A, true}},
        {tr_noop("Remove\u2026"), "trash-2", act::Remove{}, Chord{Key::Delete}},
        {tr_noop("Rename"), "pencil", act::Rename{}, Chord{Key::F2}},
        {tr_noop("Open"), "folder-open", act::Open{}, Chord{Key::Enter}},
        {tr_noop("Preferences"), "settings", act::OpenPreferences{}, Chord{Key::Comma, true}},
        {tr_noop("Upload files\u2026"), "upload", act::UploadFiles{}, Chord{Key::U, true}},
        {tr_noop("Refresh"), "refresh-cw", act::Refresh{}, Chord{Key::R, true}},
        {tr_noop("Copy BB code"), "code", act::CopyBbCodes{}, Chord{Key::C, true, true}},
        {tr_noop("Create folder"), "folder-plus", act::NewFolder{}, Chord{Key::N, true, true}},
        {tr_noop("Copy link"), "link", act::CopyLinks{}, Chord{Key::C, true}},
        {tr_noop("Quit"), "power", act::Quit{}, Chord{Key::Q, true}},
        {tr_noop("Clear selection"), "", act::ClearSelection{}, Chord{Key::Escape}},
        // Menu entries only.
        {tr_noop("Upload folder\u2026"), "folder-up", act::UploadFolder{}, std::nullopt},
        {tr_noop("Copy all links"), "link", act::CopyAllLinks{}, std::nullopt},
        {tr_noop("Copy all BB codes"), "code", act::CopyAllBbCodes{}, std::nullopt},
        {tr_noop("Make public"), "globe", act::TogglePublic{}, std::nullopt},
        {tr_noop("Add account\u2026"), "plus", act::AddAccount{}, std::nullopt},
        {tr_noop("Open in browser"), "external-link", act::OpenInBrowser{}, std::nullopt},
        {tr_noop("About Morvane Desktop"), "info", act::About{}, std::nullopt},
        {tr_noop("Sign out"), "log-out", act::SignOut{}, std::nullopt},
    };
    return table;
}

// Searches in table order, so the first entry wins if two share an action.
const Command& command_of(const Action& action) {
    for (const Command& c : command_table()) {
        if (c.action == action) return c;
    }
    // Every action passed in must have an entry: there is no command to return otherwise, and the
    // program ends here.
    std::abort();
}

}  // namespace plim::app
