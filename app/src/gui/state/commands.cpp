#include "gui/state/commands.hpp"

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
        case Key::Delete: return "Del";
        case Key::Enter: return "Enter";
        case Key::F2: return "F2";
        case Key::Escape: return "Esc";
    }
    return "";
}

}  // namespace

std::string chord_hint(const Chord& chord) {
    std::string hint;
    if (chord.ctrl) hint += "Ctrl+";
    if (chord.shift) hint += "Shift+";
    hint += key_name(chord.key);
    return hint;
}

const std::vector<Command>& command_table() {
    static const std::vector<Command> table{
        // With a key.
        {"Select all", "", act::SelectAll{}, Chord{Key::A, true}},
        {"Remove\u2026", "trash-2", act::Remove{}, Chord{Key::Delete}},
        {"Rename", "pencil", act::Rename{}, Chord{Key::F2}},
        {"Open", "folder-open", act::Open{}, Chord{Key::Enter}},
        {"Preferences", "settings", act::OpenPreferences{}, Chord{Key::Comma, true}},
        {"Upload files\u2026", "upload", act::UploadFiles{}, Chord{Key::U, true}},
        {"Refresh", "refresh-cw", act::Refresh{}, Chord{Key::R, true}},
        {"Copy BB code", "code", act::CopyBbCodes{}, Chord{Key::C, true, true}},
        {"Create folder", "folder-plus", act::NewFolder{}, Chord{Key::N, true, true}},
        {"Copy link", "link", act::CopyLinks{}, Chord{Key::C, true}},
        {"Quit", "power", act::Quit{}, Chord{Key::Q, true}},
        {"Clear selection", "", act::ClearSelection{}, Chord{Key::Escape}},
        // Menu entries only.
        {"Upload folder\u2026", "folder-up", act::UploadFolder{}, std::nullopt},
        {"Copy all links", "link", act::CopyAllLinks{}, std::nullopt},
        {"Copy all BB codes", "code", act::CopyAllBbCodes{}, std::nullopt},
        {"Make public", "globe", act::TogglePublic{}, std::nullopt},
        {"Add account\u2026", "plus", act::AddAccount{}, std::nullopt},
        {"Open in browser", "external-link", act::OpenInBrowser{}, std::nullopt},
        {"About Morvane Desktop", "info", act::About{}, std::nullopt},
        {"Sign out", "log-out", act::SignOut{}, std::nullopt},
    };
    return table;
}

const Command& command_of(const Action& action) {
    for (const Command& c : command_table()) {
        if (c.action == action) return c;
    }
    std::abort();
}

}  // namespace plim::app
