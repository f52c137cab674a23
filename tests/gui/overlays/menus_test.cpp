// Pop-up menus: the entries each menu gets from the state, where a menu sits,
// and how it is chosen from and closed.

#include <gtest/gtest.h>

#include "harness/chrome_test_support.hpp"
#include "gui/overlays/menus.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {
namespace {

using chrome_test::click;
using chrome_test::describe;
using testing::GuiHarness;
using testing::file_of;
using testing::listing_of;
using namespace std::chrono_literals;

// Root listing: folders 1 and 2, files 10 (private), 11 (private), 12 (public).
void load_root(GuiHarness& h) {
    h.app->set_listing(listing_of(
        {{1, "Folder1"}, {2, "Folder2"}},
        {file_of(10, "a.txt"), file_of(11, "b.txt"), file_of(12, "c.txt", "https://x/c", true)}));
}

TEST(FileMenu, EntriesFollowTheSelection) {
    // Each string is one menu item as describe() writes it: the label, the icon name in brackets
    // and the shortcut in braces, with "---" for a separator. The cases pin down that Rename needs
    // exactly one selected item, and that one private file among public ones is enough for Make
    // public: files 10, 11 and 12 together give "Copy links (3)" and Make public, while 12 alone
    // gives Make private.
    struct Case {
        const char* name;
        std::set<RowKey> selection;
        std::vector<std::string> entries;
    };
    const std::string remove_one = "Remove\u2026 [trash-2] {Del} !";
    const std::string remove_two = "Remove 2 items\u2026 [trash-2] {Del} !";
    const Case cases[] = {
        {"one folder",
         {RowKey::folder(1)},
         {"Open [folder-open] {Enter}", "---", "# Include subfolders", "Copy all links [link]",
          "Copy all BB codes [code]", "---", "Rename [pencil] {F2}", "---", remove_one}},
        {"two private files",
         {RowKey::file(10), RowKey::file(11)},
         {"Copy links (2) [link] {Ctrl+C}", "Copy BB code [code] {Ctrl+Shift+C}", "---",
          "Make public [globe]", "---", remove_two}},
        {"one public file",
         {RowKey::file(12)},
         {"Copy link [link] {Ctrl+C}", "Copy BB code [code] {Ctrl+Shift+C}", "---",
          "Rename [pencil] {F2}", "Make private [lock]", "---", remove_one}},
        {"one file and one folder",
         {RowKey::folder(2), RowKey::file(10)},
         {"Copy link [link] {Ctrl+C}", "Copy BB code [code] {Ctrl+Shift+C}", "# Include subfolders",
          "Copy all links [link]", "Copy all BB codes [code]", "---", "---", remove_two}},
        {"two private files and a public one",
         {RowKey::file(10), RowKey::file(11), RowKey::file(12)},
         {"Copy links (3) [link] {Ctrl+C}", "Copy BB code [code] {Ctrl+Shift+C}", "---",
          "Make public [globe]", "---", "Remove 3 items\u2026 [trash-2] {Del} !"}},
    };
    // One harness serves all the cases, because the entries are worked out from the selection at
    // each call and nothing else changes between them.
    GuiHarness h;
    load_root(h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.app->selection = c.selection;
        EXPECT_EQ(describe(file_menu_items(*h.app)), c.entries);
    }
}

TEST(FileMenu, EntriesCarryTheirActions) {
    GuiHarness h;
    load_root(h);
    // A private and a public file together: two items rule out Rename, and the mix still yields a
    // single TogglePublic.
    h.app->selection = {RowKey::file(10), RowKey::file(12)};
    file_menu(*h.app, 10, 20);
    ASSERT_TRUE(h.app->menu);
    EXPECT_EQ(h.app->menu->width, 240.0f);
    std::vector<Action> actions;
    for (const auto& item : h.app->menu->items) {
        // Separators hold no MenuEntry and are skipped, so the expected list has actions alone.
        if (const auto* e = std::get_if<MenuEntry>(&item)) actions.push_back(e->action);
    }
    EXPECT_EQ(actions, (std::vector<Action>{act::CopyLinks{}, act::CopyBbCodes{},
                                            act::TogglePublic{}, act::Remove{}}));
}

TEST(OtherMenus, FixedEntriesAndConditions) {
    EXPECT_EQ(describe(background_menu_items()),
              (std::vector<std::string>{"Create folder [folder-plus] {Ctrl+Shift+N}",
                                        "Upload files\u2026 [upload] {Ctrl+U}",
                                        "Upload folder\u2026 [folder-up]", "---",
                                        "Refresh [refresh-cw] {Ctrl+R}"}));

    Config config;
    config.accounts = {{"a.example", "alice", "t1"}, {"b.example", "bob", "t2"}};
    // The active account is an index into accounts, so 1 is bob, whose entry gets the check icon
    // and the star.
    config.active = 1;
    GuiHarness h(config);
    const auto account = account_menu_items(*h.app);
    EXPECT_EQ(describe(account),
              (std::vector<std::string>{
                  "# Accounts", "a.example \u00B7 alice [user]", "b.example \u00B7 bob [check] *",
                  "Add account\u2026 [plus]", "---", "Preferences [settings] {Ctrl+,}",
                  "Open in browser [external-link]", "About Morvane Desktop [info]", "---",
                  "Sign out [log-out]", "Quit [power] {Ctrl+Q}"}));
    // Item 0 is the "Accounts" heading, so account n sits at item n + 1, while its action carries
    // n itself.
    EXPECT_EQ(std::get<MenuEntry>(account[1]).action, (Action{act::SwitchAccount{0}}));
    EXPECT_EQ(std::get<MenuEntry>(account[2]).action, (Action{act::SwitchAccount{1}}));

    // The same transfer is described twice. Without a delete link the menu ends after two entries;
    // setting one adds both the separator and the entry below it.
    Transfer finished;
    finished.id = 7;
    finished.state = TransferState::Finished;
    finished.link = "https://x/7";
    EXPECT_EQ(describe(transfer_menu_items(finished)),
              (std::vector<std::string>{"Copy link [link]", "Open in browser [external-link]"}));
    finished.delete_link = "https://x/7?killcode=k";
    const auto with_delete = transfer_menu_items(finished);
    EXPECT_EQ(describe(with_delete),
              (std::vector<std::string>{"Copy link [link]", "Open in browser [external-link]",
                                        "---", "Copy delete link [trash-2]"}));
    // The separator takes a place in the list, which puts the delete entry at 3. Its action names
    // the transfer by id, 7, and not by its position.
    EXPECT_EQ(std::get<MenuEntry>(with_delete[3]).action,
              (Action{act::CopyTransferDeleteLink{7}}));

    Transfer failed;
    failed.id = 8;
    failed.state = TransferState::Failed;
    const auto failed_menu = transfer_menu_items(failed);
    EXPECT_EQ(describe(failed_menu), std::vector<std::string>{"Copy error [copy]"});
    EXPECT_EQ(std::get<MenuEntry>(failed_menu[0]).action, (Action{act::CopyTransferError{8}}));

    // There is no heading here, so an item's position equals its option index. The action also
    // carries the box's id, which tells whose choice it is.
    const auto options = select_menu_items("sel_lang", {"English", "Deutsch", "Español"}, 1);
    EXPECT_EQ(describe(options), (std::vector<std::string>{"English [minus]", "Deutsch [check] *",
                                                           "Espa\u00F1ol [minus]"}));
    EXPECT_EQ(std::get<MenuEntry>(options[2]).action,
              (Action{act::ChooseOption{"sel_lang", 2}}));
}

TEST(MenuLayout, StaysSixInsideTheWindow) {
    OpenMenu menu;
    menu.items = background_menu_items();  // 30 + 30 + 30 + 9 + 30, plus 8
    menu.width = 240;
    // Four rows of 30, one separator of 9 and 8 of padding: 120 + 9 + 8 = 137.
    EXPECT_FLOAT_EQ(menu_height(menu.items), 137.0f);
    struct Case {
        float x, y, want_x, want_y;
    };
    // The largest allowed corner is the window less the menu less 6: 1000 - 240 - 6 = 754 across
    // and 640 - 137 - 6 = 497 down. Anything smaller than 6 is raised to 6, on each axis by
    // itself.
    const Case cases[] = {
        {100, 200, 100, 200},  // fits where asked
        {990, 630, 754, 497},  // near the bottom-right corner: ends 6 inside
        {-20, 2, 6, 6},        // beyond the top-left
    };
    for (const Case& c : cases) {
        menu.x = c.x;
        menu.y = c.y;
        const ImRect r = menu_rect(menu, ImVec2(1000, 640));
        EXPECT_FLOAT_EQ(r.Min.x, c.want_x) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(r.Min.y, c.want_y) << c.x << "," << c.y;
        // A menu that doesn't fit is moved, never narrowed.
        EXPECT_FLOAT_EQ(r.GetWidth(), 240.0f);
    }
}

TEST(MenuClosing, ClickOutsideCountsOnlyAfter60Ms) {
    GuiHarness h;
    h.frame();
    background_menu(*h.app, 100, 200);
    // Takes what has been queued so far, so that the check at the end sees only what the clicks
    // send.
    h.take_commands();

    h.advance(30ms);
    click(h, 600, 400);  // too soon after opening
    EXPECT_TRUE(h.app->menu);

    // Brings the menu's age to at least 130 ms, past the limit of 60, so the same click now closes
    // it.
    h.advance(100ms);
    click(h, 600, 400);
    EXPECT_FALSE(h.app->menu);
    EXPECT_TRUE(h.take_commands().empty());  // closing dispatches nothing
}

TEST(MenuClosing, ChosenEntryIsDispatched) {
    GuiHarness h;
    h.frame();
    background_menu(*h.app, 100, 200);
    h.take_commands();
    // Past the 60 ms during which a new menu ignores clicks outside it.
    h.advance(200ms);
    // Item rectangles come from the last frame drawn, so the menu must be drawn once before its
    // row can be looked up.
    h.frame();
    // Rows from 204: Create folder, Upload files…, Upload folder…, separator (9),
    // Refresh at 303–333.
    EXPECT_FLOAT_EQ(h.item("mi", 4, "row")->Min.y, 303);
    // The id counts the separator too: items 0 to 2 are the three create and upload entries, 3 is
    // the separator and 4 is Refresh.
    h.click_item("mi", 4, "row");
    EXPECT_FALSE(h.app->menu);
    // The test delivers no answer from the backend, so the listing is still loading here.
    EXPECT_TRUE(std::holds_alternative<ListingLoading>(h.app->listing()));
    EXPECT_EQ(h.take_commands().size(), 3u);  // LoadTree, LoadFolder, LoadStat
}

TEST(MenuClosing, SelectBoxOpensItsOptionsAndHandsTheChoiceBack) {
    const std::vector<std::string> options{"English", "Deutsch", "Fran\u00E7ais"};
    GuiHarness h;
    std::size_t lang = 0;
    // The box, as a dialog draws it, then the menu layer above it.
    const auto draw = [&] {
        // The box is drawn before the menu layer, so a choice made in the menu can reach the box
        // in the next frame at the earliest.
        if (auto chosen = select_box(*h.app, ImGui::GetWindowDrawList(), "sel_lang", 400, 300, 120,
                                     options[lang], options, lang)) {
            lang = *chosen;
        }
        draw_menu(*h.app, false);
    };
    // Move, press and release each take a frame, and each frame draws the box and menu above in
    // place of the program's own screen.
    const auto click_at = [&](float x, float y) {
        h.mouse_move(x, y);
        h.frame_drawing(draw);
        h.mouse_button(0, true);
        h.frame_drawing(draw);
        h.mouse_button(0, false);
        h.frame_drawing(draw);
    };
    click_at(330, 300);  // inside the 120 × 30 box ending at x 400
    ASSERT_TRUE(h.app->menu);
    // The menu starts at the box's left edge, 400 - 120 = 280. A box 30 high centred on 300 ends
    // at 315, and the menu opens 4 below that, at 319.
    EXPECT_FLOAT_EQ(h.app->menu->x, 280.0f);
    EXPECT_FLOAT_EQ(h.app->menu->y, 319.0f);
    EXPECT_FLOAT_EQ(h.app->menu->width, 150.0f);  // never narrower than 150
    EXPECT_EQ(describe(h.app->menu->items),
              (std::vector<std::string>{"English [check] *", "Deutsch [minus]",
                                        "Fran\u00E7ais [minus]"}));

    h.advance(200ms);
    // From the menu's top: 4 of padding, two rows of 30, then half a row to hit the middle of the
    // third, y 398.
    click_at(300, 319 + 4 + 60 + 15);  // the third row (rows of 30 from 323)
    EXPECT_FALSE(h.app->menu);
    h.frame_drawing(draw);  // the box hands the choice over when it draws next
    EXPECT_EQ(lang, 2u);
    // The box clears the choice as it takes it, so later frames don't hand it over again.
    EXPECT_FALSE(h.app->select_choice);
}

}  // namespace
}  // namespace plim::app
