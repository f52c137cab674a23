// Keyboard shortcuts: the table's order and the Shift rule, when shortcuts
// are not tested at all, and how Escape is shared between the shortcuts, an
// open menu and a dialog.

#include <gtest/gtest.h>

#include "harness/chrome_test_support.hpp"
#include "gui/overlays/menus.hpp"
#include "gui/input/shortcuts.hpp"
#include "gui/state/menu_items.hpp"

namespace plim::app {
namespace {

using chrome_test::click;
using chrome_test::press;
using chrome_test::use_sdl_key_map;
using testing::GuiHarness;
using testing::file_of;
using testing::listing_of;
using K = Key;

TEST(ShortcutTable, FirstMatchInOrderWithTheShiftRule) {
    struct Case {
        std::vector<K> keys;
        bool ctrl, shift, alt;
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        {{K::C}, true, true, false, "Ctrl+Shift+C"},  // tested before Ctrl+C
        {{K::C}, true, false, false, "Ctrl+C"},
        {{K::U}, true, true, false, "Ctrl+U"},  // Shift may be held
        {{K::N}, true, false, false, std::nullopt},
        {{K::N}, true, true, false, "Ctrl+Shift+N"},
        {{K::A}, true, false, false, "Ctrl+A"},
        {{K::A}, false, false, false, std::nullopt},
        {{K::Delete}, false, false, false, "Del"},
        {{K::Delete}, true, false, false, std::nullopt},
        {{K::Comma}, true, false, false, "Ctrl+,"},
        {{K::F2}, false, false, false, "F2"},
        {{K::Enter}, false, false, false, "Enter"},
        {{K::R}, true, false, true, std::nullopt},
        {{K::Q}, true, false, false, "Ctrl+Q"},
        {{K::Q}, false, false, false, std::nullopt},
        {{K::Escape}, false, false, false, "Esc"},
        {{K::Escape, K::Delete}, false, false, false, "Del"},  // only the first acts
    };
    for (const Case& c : cases) {
        KeyPresses keys;
        for (K k : c.keys) keys.press(k);
        keys.ctrl = c.ctrl;
        keys.shift = c.shift;
        keys.alt = c.alt;
        const Command* command = match_shortcut(keys);
        std::optional<std::string> got;
        if (command) got = chord_hint(*command->chord);
        EXPECT_EQ(got, c.want) << "case " << (&c - cases);
    }
}

// The key a menu's hint names, read from the hint itself: "Ctrl+Shift+C",
// "Del", "Enter", "F2", "Ctrl+,".
struct HintKeys {
    int scancode = SDL_SCANCODE_UNKNOWN;
    bool ctrl = false, shift = false;
};
HintKeys keys_of_hint(std::string_view hint) {
    HintKeys k;
    for (;;) {
        if (hint.starts_with("Ctrl+")) {
            k.ctrl = true;
            hint.remove_prefix(5);
        } else if (hint.starts_with("Shift+")) {
            k.shift = true;
            hint.remove_prefix(6);
        } else {
            break;
        }
    }
    if (hint.size() == 1 && hint[0] >= 'A' && hint[0] <= 'Z') {
        k.scancode = SDL_SCANCODE_A + (hint[0] - 'A');
    } else if (hint == ",") {
        k.scancode = SDL_SCANCODE_COMMA;
    } else if (hint == "Del") {
        k.scancode = SDL_SCANCODE_DELETE;
    } else if (hint == "Enter") {
        k.scancode = SDL_SCANCODE_RETURN;
    } else if (hint == "F2") {
        k.scancode = SDL_SCANCODE_F2;
    }
    return k;
}

// Every hint any menu shows, pressed as it reads through the real input path,
// dispatches that menu entry's action (and nothing before it).
TEST(CommandTable, EveryMenuHintIsAChordThatDispatchesItsEntry) {
    Config config;
    config.accounts = {{"a.example", "alice", "t1"}};
    const auto listing = listing_of({{1, "Folder1"}}, {file_of(10, "a.txt", "https://x/a")});
    // Selections that show every entry with a hint between them.
    const std::vector<std::set<RowKey>> selections{
        {RowKey::folder(1)}, {RowKey::file(10)}, {RowKey::file(10), RowKey::folder(1)}};
    struct Shown {
        MenuEntry entry;
        std::set<RowKey> selection;
    };
    std::vector<Shown> shown;
    {
        GuiHarness h(config);
        h.app->set_listing(listing);
        for (const auto& selection : selections) {
            h.app->selection = selection;
            for (const MenuItem& item : file_menu_items(*h.app)) {
                if (const auto* e = std::get_if<MenuEntry>(&item)) shown.push_back({*e, selection});
            }
        }
        for (const auto& items : {background_menu_items(), account_menu_items(*h.app)}) {
            for (const MenuItem& item : items) {
                if (const auto* e = std::get_if<MenuEntry>(&item)) shown.push_back({*e, {}});
            }
        }
    }
    std::set<std::string> hints;
    for (const Shown& s : shown) {
        if (s.entry.shortcut.empty()) continue;
        SCOPED_TRACE(s.entry.label + " " + s.entry.shortcut);
        hints.insert(s.entry.shortcut);
        const HintKeys k = keys_of_hint(s.entry.shortcut);
        ASSERT_NE(k.scancode, SDL_SCANCODE_UNKNOWN);
        GuiHarness h(config);
        use_sdl_key_map();
        h.app->set_listing(listing);
        h.frame();
        h.app->selection = s.selection;
        std::vector<Action> dispatched;
        h.app->on_dispatch = [&](const Action& a) { dispatched.push_back(a); };
        press(h, k.scancode, k.ctrl, k.shift);
        ASSERT_FALSE(dispatched.empty());
        EXPECT_EQ(dispatched.front(), s.entry.action);
    }
    // The menus show these hints between them.
    EXPECT_EQ(hints, (std::set<std::string>{"Enter", "Ctrl+C", "Ctrl+Shift+C", "F2", "Del",
                                            "Ctrl+Shift+N", "Ctrl+U", "Ctrl+R", "Ctrl+,",
                                            "Ctrl+Q"}));
}

class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        use_sdl_key_map();
        h.app->set_listing(listing_of({{1, "Folder1"}}, {file_of(10, "a.txt", "https://x/a"),
                                                         file_of(11, "b.txt", "https://x/b")}));
        h.frame();
    }
    GuiHarness h;
};

TEST_F(Shortcuts, CtrlShiftCCopiesBbCodesOnly) {
    h.app->selection = {RowKey::file(10), RowKey::file(11)};
    press(h, SDL_SCANCODE_C, true, true);
    ASSERT_EQ(h.shell.clipboard.size(), 1u);
    EXPECT_EQ(h.shell.clipboard[0], "[URL=https://x/a]a.txt[/URL]\n[URL=https://x/b]b.txt[/URL]");
    press(h, SDL_SCANCODE_C, true, false);
    ASSERT_EQ(h.shell.clipboard.size(), 2u);
    EXPECT_EQ(h.shell.clipboard[1], "https://x/a\nhttps://x/b");
}

TEST_F(Shortcuts, CtrlASelectsVisibleRowsOnlyOnceListed) {
    press(h, SDL_SCANCODE_A, true);
    EXPECT_EQ(h.app->selection,
              (std::set<RowKey>{RowKey::folder(1), RowKey::file(10), RowKey::file(11)}));
    h.app->selection.clear();
    h.app->set_listing(ListingLoading{});
    press(h, SDL_SCANCODE_A, true);
    EXPECT_TRUE(h.app->selection.empty());
}

// On a French layout the key labelled A sits where a US keyboard has Q, and
// "," where it has M: shortcuts follow the labels, not the positions.
TEST_F(Shortcuts, LetterShortcutsFollowTheCharacterOfTheKeyNotItsPosition) {
    using chrome_test::press_in_layout;
    press_in_layout(h, SDL_SCANCODE_A, SDLK_q, true);  // the key labelled Q
    EXPECT_TRUE(h.app->selection.empty());
    press_in_layout(h, SDL_SCANCODE_Q, SDLK_a, true);  // the key labelled A
    EXPECT_EQ(h.app->selection.size(), 3u);

    press_in_layout(h, SDL_SCANCODE_COMMA, SDLK_SEMICOLON, true);  // labelled ";"
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    press_in_layout(h, SDL_SCANCODE_M, SDLK_COMMA, true);  // labelled ","
    EXPECT_TRUE(std::holds_alternative<PreferencesForm>(h.app->dialog));
    h.app->dialog = std::monostate{};

    // Keys that give no character keep their places.
    press_in_layout(h, SDL_SCANCODE_DELETE, SDLK_DELETE);
    EXPECT_TRUE(std::holds_alternative<RemoveConfirmation>(h.app->dialog));
}

TEST_F(Shortcuts, DeleteWhileTypingInTheSearchFieldRemovesNothing) {
    h.app->selection = {RowKey::file(10)};
    h.click_item("search");
    press(h, SDL_SCANCODE_DELETE);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));

    click(h, 500, 300);  // the field lets go of the keyboard
    // That click fell on the file list's blank area, which empties the selection.
    h.app->selection = {RowKey::file(10)};
    press(h, SDL_SCANCODE_DELETE);
    EXPECT_TRUE(std::holds_alternative<RemoveConfirmation>(h.app->dialog));
}

TEST_F(Shortcuts, NothingWhileRenamingOrWithADialog) {
    h.app->selection = {RowKey::file(10)};
    press(h, SDL_SCANCODE_F2);
    h.frame();  // the field takes the keyboard
    ASSERT_TRUE(h.app->rename);
    press(h, SDL_SCANCODE_DELETE);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    press(h, SDL_SCANCODE_ESCAPE);
    ASSERT_FALSE(h.app->rename);

    h.app->dialog = AboutDialog{};
    press(h, SDL_SCANCODE_U, true);
    EXPECT_TRUE(h.shell.pick_titles.empty());
    EXPECT_TRUE(std::holds_alternative<AboutDialog>(h.app->dialog));
}

TEST_F(Shortcuts, EscapeWithADialogAndAMenuClosesOnlyTheMenu) {
    h.app->dialog = AboutDialog{};
    background_menu(*h.app, 100, 200);
    h.frame();
    press(h, SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(h.app->menu);
    EXPECT_TRUE(std::holds_alternative<AboutDialog>(h.app->dialog));
    press(h, SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
}

// The menu's entries act on the selection: Escape closes the menu first and
// leaves the selection alone; the next Escape empties it.
TEST_F(Shortcuts, EscapeWithAMenuOpenClosesOnlyTheMenu) {
    h.app->selection = {RowKey::file(10)};
    file_menu(*h.app, 100, 200);
    h.frame();
    press(h, SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(h.app->menu);
    EXPECT_EQ(h.app->selection, std::set<RowKey>{RowKey::file(10)});
    press(h, SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(h.app->selection.empty());
}

}  // namespace
}  // namespace plim::app
