// The file list in whole frames of the program, driven by synthetic pointer
// and keyboard input: what the area shows, clicks on rows and their controls,
// the inline rename, keyboard navigation, and that only rows in view are laid
// out.

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "harness/chrome_test_support.hpp"
#include "gui/panes/file_list.hpp"
#include "gui/state/file_list_state.hpp"

namespace plim::app {
namespace {

using chrome_test::press;
using testing::file_of;
using testing::GuiHarness;
using testing::listing_of;
using namespace std::chrono_literals;

constexpr float kWidth = 1000;
constexpr float kHeight = 640;

std::string keys_text(const RowSelection& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys) {
        out.push_back(fmt::format("{}{}", k.kind == RowKey::Kind::Folder ? 'd' : 'f', k.id));
    }
    return fmt::format("{}", fmt::join(out, " "));
}

std::string key_text(const std::optional<RowKey>& k) {
    if (!k) return "none";
    return fmt::format("{}{}", k->kind == RowKey::Kind::Folder ? 'd' : 'f', k->id);
}

std::vector<std::string> command_texts(const std::vector<BackendCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) {
        if (auto* r = std::get_if<cmd::RenameFile>(&c)) {
            out.push_back(fmt::format("RenameFile({},{})", r->file_id, r->name));
        } else if (auto* f = std::get_if<cmd::RenameFolder>(&c)) {
            out.push_back(fmt::format("RenameFolder({},{})", f->folder_id, f->name));
        } else if (auto* p = std::get_if<cmd::SetPublic>(&c)) {
            out.push_back(fmt::format("SetPublic({},[{}])", p->is_public, fmt::join(p->file_ids, ",")));
        } else if (auto* l = std::get_if<cmd::LoadFolder>(&c)) {
            out.push_back(fmt::format("LoadFolder({})", l->folder_id));
        } else {
            out.push_back("other");
        }
    }
    return out;
}

// The program's window with a loaded folder: two subfolders, then five files
// (shown by name: a.txt, b.png, c.zip, d, e.mp4).
struct ListWindow {
    GuiHarness h{Config{}, kWidth, kHeight};

    explicit ListWindow(api::Listing listing = sample(), bool sidebar = false) {
        chrome_test::use_sdl_key_map();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
        io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
        h.app->config.prefs.sidebar = sidebar;
        h.app->current_folder = 3;
        h.app->set_listing(std::move(listing));
        h.frame();
    }

    static api::Listing sample() {
        api::Listing l = listing_of({{11, "Photos"}, {12, "Docs"}},
                                    {file_of(1, "a.txt", "https://x/1"), file_of(2, "b.png"),
                                     file_of(3, "c.zip", "", true), file_of(4, "d"),
                                     file_of(5, "e.mp4")});
        l.folders[0].items = 1;
        return l;
    }

    // Items by the ids the list gives them.
    static std::string id(std::string_view what, RowKey key) { return row_item_id(what, key); }
    void click_id(const std::string& item, bool ctrl = false, bool shift = false) {
        h.modifiers(ctrl, shift);
        h.click_item(item);
        h.modifiers(false, false);
    }
    void click_row(RowKey key, bool ctrl = false, bool shift = false) {
        click_id(id("row", key), ctrl, shift);
    }
    void type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        h.frame();
    }
    std::string selection() const { return keys_text(h.app->selection); }
};

TEST(FileListArea, ShowsWhyThereAreNoRows) {
    struct Case {
        const char* what;
        std::function<void(AppState&)> setup;
        std::optional<ListMessage> want;
    };
    const ListMessage empty{false, "folder-open", "This folder is empty",
                            "Drop files here or use Upload."};
    const std::vector<Case> cases{
        {"not requested", [](AppState&) {}, ListMessage{true, "", "Loading\u2026", ""}},
        {"loading", [](AppState& a) { a.set_listing(ListingLoading{}); },
         ListMessage{true, "", "Loading\u2026", ""}},
        {"error", [](AppState& a) { a.set_listing(ListingError{"network error: down"}); },
         ListMessage{false, "info", "Couldn't load this folder", "network error: down"}},
        {"empty", [](AppState& a) { a.set_listing(api::Listing{}); }, empty},
        {"no match in an empty folder",
         [](AppState& a) {
             a.set_listing(api::Listing{});
             a.search = "Zzz";
         },
         ListMessage{false, "search", "No files match \"Zzz\"",
                     "Try a shorter name or search another folder."}},
        {"only subfolders, sidebar shown",
         [](AppState& a) {
             a.folders_hidden = true;
             a.set_listing(listing_of({{1, "sub"}}));
         },
         empty},
        {"only subfolders, sidebar hidden",
         [](AppState& a) { a.set_listing(listing_of({{1, "sub"}})); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::AppHarness h;
        c.setup(*h.app);
        EXPECT_EQ(list_message(*h.app), c.want);
    }
}

TEST(FileListArea, SecondaryClickOnTheEmptyAreaOpensTheBackgroundMenu) {
    ListWindow w(api::Listing{});
    w.h.right_click_item("emptybg");
    ASSERT_TRUE(w.h.app->menu);
    EXPECT_EQ(w.h.app->menu->items.size(), 5u);  // create, upload files, upload folder, separator, refresh
    EXPECT_EQ(w.h.app->menu->x, w.h.item("emptybg")->GetCenter().x);  // at the pointer
}

TEST(FileListRows, TextsAndTypeIcons) {
    api::Folder folder;
    auto folder_row = [&](std::uint64_t items) {
        folder.items = items;
        return size_text(Row{RowKey::folder(1), &folder, nullptr, 0});
    };
    EXPECT_EQ(folder_row(0), "\u2014");
    EXPECT_EQ(folder_row(1), "1 item");
    EXPECT_EQ(folder_row(2), "2 items");
    api::File empty_file;
    EXPECT_EQ(size_text(Row{RowKey::file(1), nullptr, &empty_file, 0}), "1 KB");

    struct Case {
        const char* name;
        const char* icon;
    };
    const Case cases[] = {
        {"backup.TAR", "file-archive"}, {"zip", "file-archive"},     {"x.tar.gz", "file-archive"},
        {"Notes.Docx", "file-text"},    {"clip.webm", "file-video"}, {"song.FLAC", "file-audio"},
        {"logo.svg", "file-image"},     {"README", "file"},          {"archive.zip.part", "file"},
        {"trailing.", "file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(file_type(c.name).icon, c.icon);
    }
    EXPECT_EQ(file_type("a.mp3").rgb, 0x7A5AF8u);
    EXPECT_TRUE(file_type("a.bin").muted);
}

// Clicks on row bodies, one after another, with the selection and anchor
// after each.
TEST(FileListRows, ClicksSelectWithTheAnchorRules) {
    ListWindow w;  // rows: d12 Docs, d11 Photos, f1, f2, f3, f4, f5
    const auto f = RowKey::file;
    const auto d = RowKey::folder;
    struct Step {
        const char* what;
        RowKey row;
        bool ctrl, shift;
        std::string selection, anchor;
    };
    const Step steps[] = {
        {"shift with no anchor", f(2), false, true, "f2", "none"},
        {"plain", f(1), false, false, "f1", "f1"},
        {"shift down", f(3), false, true, "f1 f2 f3", "f1"},
        {"shift up past the anchor", d(12), false, true, "d11 d12 f1", "f1"},
        {"ctrl adds", f(4), true, false, "d11 d12 f1 f4", "f4"},
        {"ctrl on a selected row removes only it", d(11), true, false, "d12 f1 f4", "d11"},
        {"plain again", f(5), false, false, "f5", "f5"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        w.click_row(s.row, s.ctrl, s.shift);
        EXPECT_EQ(w.selection(), s.selection);
        EXPECT_EQ(key_text(w.h.app->anchor), s.anchor);
    }
}

TEST(FileListRows, ShiftWithAnAnchorTheSearchHidesStartsAtTheFirstRow) {
    ListWindow w;
    w.click_row(RowKey::file(1));  // "a.txt" becomes the anchor
    w.h.app->search = "p";          // Photos, b.png, c.zip, e.mp4
    w.h.frame();
    w.click_row(RowKey::file(2), false, true);
    EXPECT_EQ(w.selection(), "d11 f2");
}

TEST(FileListRows, ControlsOfARow) {
    ListWindow w;
    const auto f = RowKey::file;
    // The check box toggles only its row.
    w.click_id(w.id("cb", f(1)));
    w.click_id(w.id("cb", f(3)));
    EXPECT_EQ(w.selection(), "f1 f3");
    w.click_id(w.id("cb", f(1)));
    EXPECT_EQ(w.selection(), "f3");

    // The header check box: some selected -> all; all -> none.
    w.h.click_item("hdr_cb");
    EXPECT_EQ(w.selection(), "d11 d12 f1 f2 f3 f4 f5");
    w.h.click_item("hdr_cb");
    EXPECT_EQ(w.selection(), "");

    // The switch asks for the opposite flag and changes nothing by itself.
    w.h.take_commands();
    w.click_id(w.id("pub", f(3)));  // c.zip, public
    w.click_id(w.id("pub", f(2)));  // b.png, private
    EXPECT_EQ(command_texts(w.h.take_commands()),
              (std::vector<std::string>{"SetPublic(false,[3])", "SetPublic(true,[2])"}));
    EXPECT_EQ(w.selection(), "");

    // "More" selects an unselected row and opens the file menu under itself.
    const ImRect more = *w.h.item(w.id("more", f(2)));
    w.click_id(w.id("more", f(2)));
    EXPECT_EQ(w.selection(), "f2");
    ASSERT_TRUE(w.h.app->menu);
    EXPECT_EQ(w.h.app->menu->x, more.Min.x);
    EXPECT_EQ(w.h.app->menu->y, more.Max.y + 2);
    w.h.app->menu.reset();

    // A secondary click on a selected row keeps the selection and opens the
    // menu at the pointer.
    w.click_row(f(3), true);
    w.h.right_click_item(w.id("row", f(2)));
    EXPECT_EQ(w.selection(), "f2 f3");
    ASSERT_TRUE(w.h.app->menu);
    EXPECT_EQ(w.h.app->menu->x, w.h.item(w.id("row", f(2)))->GetCenter().x);
    w.h.app->menu.reset();

    // Below the rows: a click clears, a secondary click opens the background menu.
    w.h.click_item("blank");
    EXPECT_EQ(w.selection(), "");
    w.h.right_click_item("blank");
    ASSERT_TRUE(w.h.app->menu);
    EXPECT_EQ(w.h.app->menu->items.size(), 5u);
}

TEST(FileListRows, DoubleClickOpensAFolderOrAFile) {
    ListWindow w;
    w.h.take_commands();
    w.h.double_click_item(w.id("row", RowKey::file(1)));  // a.txt, with a link
    EXPECT_EQ(w.selection(), "f1");
    EXPECT_EQ(w.h.shell.opened_urls, (std::vector<std::string>{"https://x/1"}));
    w.h.double_click_item(w.id("row", RowKey::folder(11)));  // Photos
    EXPECT_EQ(w.h.app->current_folder, 11u);
    EXPECT_EQ(command_texts(w.h.take_commands()), (std::vector<std::string>{"LoadFolder(11)"}));
}

// Rename: the field takes the keyboard with a file's name selected up to its
// extension (a folder's, or a name without one, whole); Enter, Tab or a click
// elsewhere commit; Escape and names that change nothing send nothing.
TEST(FileListRename, CommitsOnlyANewName) {
    const auto f = RowKey::file;
    struct Case {
        const char* what;
        RowKey row;
        const char* typed;  // replaces the selected part of the name
        int end_key;        // SDL scancode, or -1 for a click elsewhere
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"enter", f(1), "notes", SDL_SCANCODE_RETURN, {"RenameFile(1,notes.txt)"}},
        {"tab", f(2), "  pic", SDL_SCANCODE_TAB, {"RenameFile(2,pic.png)"}},
        {"folder", RowKey::folder(12), "Papers", SDL_SCANCODE_RETURN, {"RenameFolder(12,Papers)"}},
        {"no extension", f(4), "dd", SDL_SCANCODE_RETURN, {"RenameFile(4,dd)"}},
        {"click elsewhere", f(3), "x", -1, {"RenameFile(3,x.zip)"}},
        {"only surrounding spaces differ", f(1), "  a", SDL_SCANCODE_RETURN, {}},
        {"all spaces", f(4), "   ", SDL_SCANCODE_RETURN, {}},
        {"escape", f(1), "new", SDL_SCANCODE_ESCAPE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListWindow w;
        // The folder's current name comes from the tree.
        w.h.app->set_tree(std::vector<api::Folder>{{12, "Docs", 3, "", 0, 0}});
        w.click_row(c.row);
        press(w.h, SDL_SCANCODE_F2);
        ASSERT_TRUE(w.h.app->rename);
        w.h.frame();  // the field takes the keyboard
        w.h.take_commands();
        w.type(c.typed);
        if (c.end_key >= 0) {
            press(w.h, c.end_key);
        } else {
            w.click_row(f(5));
        }
        EXPECT_FALSE(w.h.app->rename);
        EXPECT_EQ(command_texts(w.h.take_commands()), c.sent);
        EXPECT_EQ(w.h.app->pending_reveal.has_value(), !c.sent.empty());
    }
}

// The folders of the tree the rename cases use: 60 folders at the root
// before "top", which holds "here" (folder 3, the one shown), which holds
// Photos, Docs and, once created, "New folder" (20).
std::vector<api::Folder> rename_tree(bool with_new_folder) {
    std::vector<api::Folder> tree{{2, "top", 0, "", 0, 0}, {3, "here", 2, "", 0, 0},
                                  {11, "Photos", 3, "", 0, 0}, {12, "Docs", 3, "", 0, 0}};
    for (std::uint64_t i = 0; i < 60; ++i) {
        tree.push_back({100 + i, fmt::format("r{:02}", i), 0, "", 0, 0});
    }
    if (with_new_folder) tree.push_back({20, "New folder", 3, "", 0, 0});
    return tree;
}

// Ctrl+Shift+N, then the server's answers: the tree and the listing, in
// either order.
void create_new_folder(ListWindow& w, bool tree_first) {
    press(w.h, SDL_SCANCODE_N, true, true);
    w.h.deliver(ev::OperationDone{""});
    api::Listing listing = ListWindow::sample();
    listing.folders.push_back({20, "New folder", 3, "", 0, 0});
    if (tree_first) w.h.deliver(ev::TreeLoaded{rename_tree(true)});
    w.h.deliver(ev::FolderLoaded{3, std::move(listing)});
    if (!tree_first) w.h.deliver(ev::TreeLoaded{rename_tree(true)});
    w.h.frame();
}

// A text field holds the keyboard (the rename field, in these tests).
bool field_has_keyboard() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
}

// Every way a rename could start, or go on, where its field cannot be seen.
// Afterwards either the field is drawn and holds the keyboard, or the rename
// is over; either way the keyboard answers again.
TEST(FileListRename, NeverOutlivesItsField) {
    struct Case {
        const char* what;
        bool sidebar;
        std::function<void(ListWindow&)> way_in;
        bool renaming;  // the rename goes on, in a field with the keyboard
    };
    const auto start_rename_of_a_txt = [](ListWindow& w) {
        w.click_row(RowKey::file(1));
        press(w.h, SDL_SCANCODE_F2);
        w.h.frame();
        ASSERT_TRUE(w.h.app->rename);
        ASSERT_TRUE(field_has_keyboard());
    };
    const Case cases[] = {
        {"new folder while a search hides that name", false,
         [](ListWindow& w) {
             w.h.app->search = "zip";
             w.h.frame();
             create_new_folder(w, true);
             EXPECT_EQ(w.h.app->search, "");
         },
         true},
        {"new folder under a collapsed folder", true,
         [](ListWindow& w) {
             w.h.app->set_tree(rename_tree(false));
             w.h.app->expanded.clear();
             w.h.frame();
             create_new_folder(w, true);
             EXPECT_EQ(w.h.app->expanded, (std::set<std::uint64_t>{0, 2, 3}));
         },
         true},
        {"new folder whose listing comes before the tree", true,
         [](ListWindow& w) {
             w.h.app->set_tree(rename_tree(false));
             w.h.frame();
             create_new_folder(w, false);
         },
         true},
        {"F2 on a selected row the search hides", false,
         [](ListWindow& w) {
             w.click_row(RowKey::file(1));
             w.h.app->search = "zip";
             w.h.frame();
             press(w.h, SDL_SCANCODE_F2);
         },
         false},
        {"the listing reloads without the row", false,
         [&](ListWindow& w) {
             start_rename_of_a_txt(w);
             w.h.deliver(ev::FolderLoaded{3, listing_of({}, {file_of(2, "b.png")})});
         },
         false},
        {"the listing fails", false,
         [&](ListWindow& w) {
             start_rename_of_a_txt(w);
             w.h.deliver(ev::FolderLoaded{3, std::string("Server error")});
         },
         false},
        {"the tree scrolls the row away", true,
         [](ListWindow& w) {
             w.h.app->set_tree(rename_tree(false));
             create_new_folder(w, true);
             const auto row = w.h.item("20", "row");  // brought into view
             ASSERT_TRUE(row);
             w.h.mouse_move(row->GetCenter().x, row->GetCenter().y);
             ImGui::GetIO().MouseWheel = 50;  // up, to the top
             w.h.frame();
             w.h.frame();
             EXPECT_FALSE(w.h.item("20", "row"));
         },
         true},
        {"a click on the tree's field", true,
         [](ListWindow& w) {
             w.h.app->set_tree(rename_tree(false));
             create_new_folder(w, true);
             const auto row = w.h.item("20", "row");
             ASSERT_TRUE(row);
             // The name starts 8 + 16 per level + 38 in; "New folder" is 3 deep.
             chrome_test::click(w.h, row->Min.x + 8 + 48 + 38 + 20, row->GetCenter().y);
             EXPECT_EQ(w.h.app->current_folder, 3u);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListWindow w(ListWindow::sample(), c.sidebar);
        c.way_in(w);
        w.h.frame();
        if (c.renaming) {
            ASSERT_TRUE(w.h.app->rename);
            EXPECT_TRUE(w.h.app->rename->key == RowKey::folder(20));
            EXPECT_TRUE(field_has_keyboard());
            press(w.h, SDL_SCANCODE_ESCAPE);
        }
        EXPECT_FALSE(w.h.app->rename);
        press(w.h, SDL_SCANCODE_COMMA, true);
        EXPECT_TRUE(std::holds_alternative<PreferencesForm>(w.h.app->dialog));
    }
}

// A folder renamed in the tree while scrolled out of view still commits.
TEST(FileListRename, TreeFieldScrolledAwayStillCommits) {
    ListWindow w(ListWindow::sample(), true);
    w.h.app->set_tree(rename_tree(false));
    create_new_folder(w, true);
    w.h.take_commands();
    const auto row = w.h.item("20", "row");
    ASSERT_TRUE(row);
    w.h.mouse_move(row->GetCenter().x, row->GetCenter().y);
    ImGui::GetIO().MouseWheel = 50;
    w.h.frame();
    w.type("Papers");
    press(w.h, SDL_SCANCODE_RETURN);
    EXPECT_EQ(command_texts(w.h.take_commands()),
              (std::vector<std::string>{"RenameFolder(20,Papers)"}));
}

TEST(FileListRename, RevealsTheRenamedRowOnceArmed) {
    api::Listing many;
    for (std::uint64_t i = 1; i <= 200; ++i) many.files.push_back(file_of(i, fmt::format("f{:03}", i)));
    ListWindow w(std::move(many));
    w.h.app->pending_reveal = PendingReveal{RowKey::file(150), true, 0};
    w.h.frame();
    w.h.frame();
    EXPECT_FALSE(w.h.app->pending_reveal);
    EXPECT_GE(w.h.app->list_view.scroll_y, 150 * 28.0f - w.h.app->list_view.view_height);
    EXPECT_LE(w.h.app->list_view.scroll_y, 149 * 28.0f);
}

TEST(FileListKeys, MoveSelectAndType) {
    ListWindow w;  // rows: d12 Docs, d11 Photos, f1 a.txt, f2 b.png, f3 c.zip, f4 d, f5 e.mp4
    struct Step {
        const char* what;
        int key;  // SDL scancode, or 0 to type `text`
        bool shift;
        const char* text;
        std::string selection;
    };
    const Step steps[] = {
        {"down from nothing", SDL_SCANCODE_DOWN, false, "", "d12"},
        {"down", SDL_SCANCODE_DOWN, false, "", "d11"},
        {"shift+down", SDL_SCANCODE_DOWN, true, "", "d11 f1"},
        {"shift+down again", SDL_SCANCODE_DOWN, true, "", "d11 f1 f2"},
        {"end", SDL_SCANCODE_END, false, "", "f5"},
        {"shift+home", SDL_SCANCODE_HOME, true, "", "d11 d12 f1 f2 f3 f4 f5"},
        {"up stays on the first row", SDL_SCANCODE_UP, false, "", "d12"},
        {"page down", SDL_SCANCODE_PAGEDOWN, false, "", "f5"},
        {"type c", 0, false, "c", "f3"},
        {"type d after a pause: the next row from the current one", 0, false, "D", "f4"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        w.h.advance(2s);
        if (s.key) {
            press(w.h, s.key, false, s.shift);
        } else {
            w.type(s.text);
        }
        EXPECT_EQ(w.selection(), s.selection);
    }
}

TEST(FileListKeys, SilentWhileTypingOrADialogIsOpen) {
    ListWindow w;
    // Ctrl+F puts the keyboard into the search field; letters then go there.
    press(w.h, SDL_SCANCODE_F, true);
    w.h.frame();
    w.type("b");
    press(w.h, SDL_SCANCODE_DOWN);
    EXPECT_EQ(w.h.app->search, "b");
    EXPECT_EQ(w.selection(), "");
    press(w.h, SDL_SCANCODE_ESCAPE);  // leaves the field
    w.h.click_item("blank");

    w.h.app->dialog = AboutDialog{};
    w.h.frame();
    press(w.h, SDL_SCANCODE_DOWN);
    w.type("p");
    EXPECT_EQ(w.selection(), "");
}

TEST(FileListKeys, BackspaceGoesUpOneFolder) {
    ListWindow w;
    w.h.app->set_tree(std::vector<api::Folder>{{2, "top", 0, "", 0, 0}, {3, "here", 2, "", 0, 0}});
    w.h.take_commands();
    press(w.h, SDL_SCANCODE_BACKSPACE);
    EXPECT_EQ(w.h.app->current_folder, 2u);
    EXPECT_EQ(command_texts(w.h.take_commands()), (std::vector<std::string>{"LoadFolder(2)"}));
}

// Select all, then search: only the rows still shown stay selected, and
// Delete asks about those alone, naming the first three.
TEST(FileListSelection, DeleteAfterASearchRemovesOnlyWhatShows) {
    api::Listing fifty;
    for (std::uint64_t i = 1; i <= 50; ++i) {
        fifty.files.push_back(file_of(i, fmt::format("file {:02}.txt", i)));
    }
    ListWindow w(std::move(fifty));
    press(w.h, SDL_SCANCODE_A, true);
    EXPECT_EQ(w.h.app->selection.size(), 50u);

    press(w.h, SDL_SCANCODE_F, true);  // into the search field
    w.h.frame();
    w.type("7");
    press(w.h, SDL_SCANCODE_RETURN);  // out of it, the search kept
    ASSERT_EQ(w.h.app->search, "7");
    EXPECT_EQ(w.selection(), "f7 f17 f27 f37 f47");

    press(w.h, SDL_SCANCODE_DELETE);
    const auto* confirm = std::get_if<RemoveConfirmation>(&w.h.app->dialog);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->title, "Remove 5 items?");
    EXPECT_EQ(confirm->rows.size(), 5u);
    EXPECT_EQ(confirm->names,
              (std::vector<std::string>{"file 07.txt", "file 17.txt", "file 27.txt"}));
    EXPECT_EQ(confirm->more, 2u);
    // The dialog grows two lines for the question that names them.
    w.h.frame();
    const auto ok = w.h.item("cf_ok");
    ASSERT_TRUE(ok);
    EXPECT_NEAR(ok->GetCenter().y, (kHeight + 200 + 2 * 20) / 2 - 28, 1.0);
}

// Only the rows in view are laid out: a folder of 20,000 files draws no more
// than one of 100.
TEST(FileListRows, OnlyRowsInViewAreDrawn) {
    auto vertices = [](std::size_t files) {
        api::Listing l;
        for (std::uint64_t i = 1; i <= files; ++i) {
            l.files.push_back(file_of(i, fmt::format("file {:05}.txt", i)));
        }
        ListWindow w(std::move(l));
        w.h.frame();
        return ImGui::GetDrawData()->TotalVtxCount;
    };
    const int small = vertices(100);
    const int large = vertices(20000);
    EXPECT_LT(large, small + small / 10);
}

}  // namespace
}  // namespace plim::app
