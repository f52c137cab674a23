// The sidebar, its splitter and the transfers panel in whole frames of the
// program (headless), clicked by id with synthetic input.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "gui/state/sidebar_model.hpp"
#include "gui/state/transfers_model.hpp"
#include "harness/gui_harness.hpp"

namespace plim::app {
namespace {

using testing::GuiHarness;

Config with_sidebar(bool on = true) {
    Config c;
    c.prefs.sidebar = on;
    return c;
}

api::Folder folder(std::uint64_t id, std::string name, std::uint64_t parent) {
    api::Folder f;
    f.id = id;
    f.name = std::move(name);
    f.parent_id = parent;
    return f;
}

// A tree row's id: ("{folder id}", "row") inside the tree's scroll area.
std::string key(std::uint64_t id) {
    return fmt::format("{}", id);
}

// Press and release `button` at a point (three frames).
void click_at(GuiHarness& h, ImVec2 at, int button = 0) {
    h.mouse_move(at.x, at.y);
    h.frame();
    h.mouse_button(button, true);
    h.frame();
    h.mouse_button(button, false);
    h.frame();
}

int vertices_drawn() {
    return ImGui::GetDrawData()->TotalVtxCount;
}

// ---- main body ----

TEST(MainBody, SidebarWidthFollowsThePreferenceAndTheSavedWidth) {
    struct Case {
        bool sidebar;
        std::optional<double> saved;
        float window;
        std::optional<float> edge;  // the splitter's centre; none without a sidebar
    };
    const Case cases[] = {
        {true, std::nullopt, 1200, 200},
        {true, 500.0, 1200, 500},
        {true, 500.0, 600, 120},
        {true, 60.0, 1200, 120},
        {false, 500.0, 1200, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("sidebar {} saved {} window {}", c.sidebar, c.saved.value_or(-1),
                                 c.window));
        Config config = with_sidebar(c.sidebar);
        config.tree_w = c.saved;
        GuiHarness h(config, c.window, 700);
        h.frame();
        const auto strip = h.item("tree_split");
        EXPECT_EQ(strip.has_value(), c.edge.has_value());
        if (strip && c.edge) {
            EXPECT_FLOAT_EQ(strip->GetCenter().x, *c.edge);
        }
        EXPECT_EQ(h.item(key(0), "row").has_value(), c.sidebar);
    }
}

// ---- sidebar ----

TEST(SidebarFrame, ChevronBoxTogglesRowBodyNavigates) {
    GuiHarness h(with_sidebar(), 1200, 800);
    h.app->set_tree(std::vector<api::Folder>{folder(1, "a", 0), folder(2, "b", 1)});
    h.frame();
    // Row "a" at depth 1: its chevron box spans 16 + 16 - 2 .. + 18 from the row's left.
    struct Case {
        float dx;
        bool toggles;
    };
    for (const Case c : {Case{23, true}, Case{39, true}, Case{21, false}, Case{120, false}}) {
        SCOPED_TRACE(c.dx);
        h.app->current_folder = 0;
        h.app->expanded = {0, 1};
        h.frame();
        h.take_commands();
        const auto row = h.item(key(1), "row");
        ASSERT_TRUE(row);
        click_at(h, ImVec2(row->Min.x + c.dx, row->GetCenter().y));
        // The chevron collapses the row and does nothing else; the body
        // navigates (which keeps the folder's own row expanded).
        EXPECT_EQ(h.app->expanded.contains(1), !c.toggles);
        EXPECT_EQ(h.app->current_folder, c.toggles ? 0u : 1u);
        EXPECT_EQ(h.take_commands().empty(), c.toggles);  // navigating asks for the listing
    }
}

TEST(SidebarFrame, RootAloneWithoutChevronBeforeTheTreeLoads) {
    GuiHarness h(with_sidebar(), 1200, 800);
    h.frame();
    ASSERT_TRUE(h.item(key(0), "row"));
    // Without children a click where the chevron would be navigates to the root.
    h.app->current_folder = 5;
    const auto row = h.item(key(0), "row");
    click_at(h, ImVec2(row->Min.x + 15, row->GetCenter().y));
    EXPECT_EQ(h.app->current_folder, 0u);
    EXPECT_TRUE(h.app->expanded.contains(0));
}

TEST(SidebarFrame, SecondaryClickNavigatesThenOpensTheBackgroundMenu) {
    GuiHarness h(with_sidebar(), 1200, 800);
    h.app->set_tree(std::vector<api::Folder>{folder(1, "a", 0), folder(7, "b", 0)});
    h.frame();
    h.right_click_item(key(7), "row");
    EXPECT_EQ(h.app->current_folder, 7u);
    ASSERT_TRUE(h.app->menu);
    const auto* first = std::get_if<MenuEntry>(&h.app->menu->items.front());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->label, "Create folder");
}

TEST(SidebarFrame, RevealsARenamedFolderOnceArmedAndCountedDown) {
    struct Case {
        bool armed;
        std::uint32_t waiting;
        bool revealed;
    };
    for (const Case c : {Case{true, 0, true}, Case{false, 0, false}, Case{true, 1, false}}) {
        SCOPED_TRACE(fmt::format("armed {} waiting {}", c.armed, c.waiting));
        GuiHarness h(with_sidebar(), 1200, 800);
        std::vector<api::Folder> list;
        for (std::uint64_t id = 1; id <= 100; ++id)
            list.push_back(folder(id, fmt::format("f{:03}", id), 0));
        h.app->set_tree(std::move(list));
        h.app->pending_reveal = PendingReveal{RowKey::folder(80), c.armed, c.waiting};
        h.frame();
        EXPECT_FALSE(h.item(key(80), "row"));  // far below the view
        h.frame();
        h.frame();
        EXPECT_EQ(!h.app->pending_reveal, c.revealed);
        EXPECT_EQ(h.item(key(80), "row").has_value(), c.revealed);
    }
}

TEST(SidebarFrame, OnlyRowsInViewAreDrawn) {
    auto vertices = [](std::uint64_t folders) {
        GuiHarness h(with_sidebar(), 1200, 800);
        // One folder under the root holding all the others, expanded.
        std::vector<api::Folder> list{folder(1, "all", 0)};
        for (std::uint64_t id = 2; id <= folders; ++id)
            list.push_back(folder(id, fmt::format("f{:05}", id), 1));
        h.app->set_tree(std::move(list));
        h.app->expanded = {0, 1};
        h.frame();
        h.frame();
        return vertices_drawn();
    };
    EXPECT_EQ(vertices(10'000), vertices(100));
}

TEST(SidebarSplitter, DragSavesAtMostEveryFifthOfASecondAndAtTheEnd) {
    GuiHarness h(with_sidebar(), 1400, 800);
    h.frame();
    const auto strip = h.item("tree_split");
    ASSERT_TRUE(strip);
    const ImVec2 start = strip->GetCenter();
    h.mouse_move(start.x, start.y);
    h.frame();
    h.mouse_button(0, true);
    h.frame();
    // 60 frames of 1/60 s, 5 points each: one second of dragging.
    for (int i = 1; i <= 60; ++i) {
        h.mouse_move(start.x + 5.0f * i, start.y);
        h.frame();
    }
    const std::size_t during = h.saves.size();
    EXPECT_GE(during, 4u);
    EXPECT_LE(during, 6u);
    EXPECT_DOUBLE_EQ(*h.app->config.tree_w, 500.0);
    h.mouse_button(0, false);
    h.frame();
    h.frame();
    ASSERT_EQ(h.saves.size(), during + 1);  // once more when the drag ends
    EXPECT_DOUBLE_EQ(*h.saves.back().tree_w, 500.0);
}

TEST(SidebarSplitter, DoubleClickRestoresTheDefaultAndSaves) {
    Config config = with_sidebar();
    config.tree_w = 350.0;
    GuiHarness h(config, 1400, 800);
    h.frame();
    h.double_click_item("tree_split");
    EXPECT_FALSE(h.app->config.tree_w);
    ASSERT_FALSE(h.saves.empty());
    EXPECT_FALSE(h.saves.back().tree_w);
    h.frame();
    EXPECT_FLOAT_EQ(h.item("tree_split")->GetCenter().x, 200);
}

// ---- transfers panel ----

Transfer adopted(std::uint64_t id, TransferState state, std::uint64_t sent = 0) {
    Transfer t;
    t.id = id;
    t.name = fmt::format("file{}.mp4", id);
    t.folder_label = "/";
    t.size = 1'000'000;
    t.state = state;
    t.progress->sent.store(sent);
    return t;
}

TEST(TransfersPanelFrame, PauseAllThenResumeAllThroughTheButton) {
    Config config;
    config.prefs.parallel = 1;  // the running upload keeps the queued one waiting
    GuiHarness h(config, 1200, 800);
    Transfer running = adopted(1, TransferState::Uploading, 400'000);
    running.upload_in_progress = true;
    running.attempts = 1;
    auto control = running.progress;
    h.app->engine.adopt(std::move(running));
    h.app->engine.adopt(adopted(2, TransferState::Queued));
    h.frame();

    h.click_item("xfer_all");
    const auto& list = h.app->transfers();
    EXPECT_EQ(list[0].state, TransferState::Paused);
    EXPECT_EQ(list[1].state, TransferState::Paused);
    EXPECT_TRUE(control->is_paused());
    EXPECT_FALSE(bulk_buttons(list).pause_mode);  // the button now reads "Resume all"

    h.click_item("xfer_all");
    EXPECT_EQ(list[0].state, TransferState::Uploading);  // continues where it stopped
    EXPECT_FALSE(control->is_paused());
    EXPECT_EQ(list[1].state, TransferState::Queued);  // never started: queued again
    EXPECT_EQ(list[1].attempts, 0u);
}

TEST(TransfersPanelFrame, ToggleHeaderButtonsAndRowButtons) {
    Config config;
    config.prefs.retry = false;
    GuiHarness h(config, 1200, 800);
    Transfer done = adopted(1, TransferState::Finished, 1'000'000);
    done.link = "https://example.test/1";
    h.app->engine.adopt(std::move(done));
    h.app->engine.adopt(adopted(2, TransferState::Failed));
    h.app->engine.adopt(adopted(3, TransferState::Failed));
    // No upload may start, so that the retried transfer stays queued.
    h.app->config.prefs.parallel = 1;
    h.app->engine.adopt(adopted(4, TransferState::Uploading));
    h.frame();

    // The band shrinks as rows leave, so a frame after each removal lays the
    // rows out where the next click looks for them.
    h.click_item(key(3), "a2");  // Remove on a failed row
    EXPECT_FALSE(h.app->engine.find(3));
    h.frame();

    h.click_item(key(2), "a1");  // Retry
    EXPECT_EQ(h.app->engine.find(2)->state, TransferState::Queued);

    h.click_item(key(1), "a1");  // Copy link on the finished row
    ASSERT_FALSE(h.shell.clipboard.empty());
    EXPECT_EQ(h.shell.clipboard.back(), "https://example.test/1");

    h.right_click_item(key(1), "row");  // the finished row's menu
    ASSERT_TRUE(h.app->menu);
    EXPECT_EQ(h.app->menu->width, 220);
    h.app->menu.reset();

    h.click_item("xfer_links");
    EXPECT_EQ(h.shell.clipboard.back(), "https://example.test/1");
    ASSERT_FALSE(h.app->toasts.empty());
    EXPECT_EQ(h.app->toasts.back().text, "Link copied");

    // The retried row is queued: its remove button (Cancel) comes first.
    EXPECT_FALSE(h.item(key(2), "a1"));
    h.click_item(key(2), "a2");
    EXPECT_FALSE(h.app->engine.find(2));
    h.frame();

    h.click_item("xfer_clear");
    EXPECT_FALSE(h.app->engine.find(1));
    ASSERT_EQ(h.app->transfers().size(), 1u);
    h.frame();

    h.click_item("xfer_toggle");
    EXPECT_FALSE(h.app->transfers_open);
    h.frame();
    EXPECT_TRUE(h.item("xfer_toggle"));
    EXPECT_FALSE(h.item(key(4), "a1"));  // closed: only the header
}

// The "Done" pill takes the pointer from its row (it shows the link on
// hover); a secondary click on it still opens the row's menu.
TEST(TransfersPanelFrame, SecondaryClickOnTheDonePillOpensTheRowMenu) {
    GuiHarness h(Config{}, 1200, 800);
    Transfer done = adopted(1, TransferState::Finished, 1'000'000);
    done.link = "https://example.test/1";
    h.app->engine.adopt(std::move(done));
    h.frame();
    h.right_click_item(key(1), "xdone");
    ASSERT_TRUE(h.app->menu);
    EXPECT_EQ(h.app->menu->width, 220);
    const auto* first = std::get_if<MenuEntry>(&h.app->menu->items.front());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->label, "Copy link");
}

TEST(TransfersPanelFrame, OnlyRowsInViewAreDrawn) {
    auto vertices = [](std::uint64_t count) {
        GuiHarness h(Config{}, 1200, 800);
        for (std::uint64_t id = 1; id <= count; ++id) {
            h.app->engine.adopt(adopted(id, TransferState::Uploading, 1000 * id));
        }
        h.frame();
        h.frame();
        return vertices_drawn();
    };
    // The header's counts differ by a few digits; the rows must not.
    EXPECT_NEAR(vertices(2000), vertices(20), 200);
}

}  // namespace
}  // namespace plim::app
