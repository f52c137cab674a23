// The sidebar, its splitter and the transfers panel drawn in real frames of
// the headless application harness, clicked with synthetic input.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "harness/app_harness.hpp"
#include "gui/panes/sidebar.hpp"
#include "gui/panes/sidebar_model.hpp"
#include "gui/panes/transfers_model.hpp"
#include "gui/panes/transfers_panel.hpp"

namespace plim::app {
namespace {

using testing::AppHarness;

// Frames that draw only the given panes, inside one full-window window.
class PaneFrames {
public:
    explicit PaneFrames(float width = 1400, float height = 800) : h(Config{}, width, height) {}

    AppHarness h;
    std::function<void()> draw;

    // The number of vertices drawn.
    int frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##panes", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
        draw();
        ImGui::End();
        ImGui::Render();
        h.app->engine.end_frame();
        return ImGui::GetDrawData()->TotalVtxCount;
    }
    void click(ImVec2 at, int button = 0) {
        h.mouse_move(at.x, at.y);
        frame();
        h.mouse_button(button, true);
        frame();
        h.mouse_button(button, false);
        frame();
    }
    AppState& app() { return *h.app; }
};

api::Folder folder(std::uint64_t id, std::string name, std::uint64_t parent) {
    api::Folder f;
    f.id = id;
    f.name = std::move(name);
    f.parent_id = parent;
    return f;
}

// ---- sidebar ----

// The sidebar's area in these tests, and where row i of the tree sits.
const ImRect kSide(0, 92, 240, 700);
ImVec2 row_point(std::size_t i, float x) { return ImVec2(x, kSide.Min.y + 34 + 25 * i + 12.5f); }

TEST(SidebarFrame, ChevronBoxTogglesRowBodyNavigates) {
    PaneFrames f;
    f.app().tree = std::vector<api::Folder>{folder(1, "a", 0), folder(2, "b", 1)};
    f.draw = [&] { sidebar(f.app(), kSide); };
    f.frame();
    // Row 1 ("a", depth 1, expanded): its chevron box spans x 8 + 8 + 16 - 2 = 30 .. 48.
    struct Case {
        float x;
        bool toggles;
    };
    for (const Case c : {Case{31, true}, Case{47, true}, Case{29, false}, Case{120, false}}) {
        SCOPED_TRACE(c.x);
        f.app().current_folder = 0;
        f.app().expanded = {0, 1};
        f.h.take_commands();
        f.click(row_point(1, c.x));
        // The chevron collapses the row and nothing else; the body navigates
        // (which keeps the folder's own row expanded).
        EXPECT_EQ(f.app().expanded.contains(1), !c.toggles);
        EXPECT_EQ(f.app().current_folder, c.toggles ? 0u : 1u);
        EXPECT_EQ(f.h.take_commands().empty(), c.toggles);  // navigating asks for the listing
    }
}

TEST(SidebarFrame, SecondaryClickNavigatesThenOpensTheBackgroundMenu) {
    PaneFrames f;
    f.app().tree = std::vector<api::Folder>{folder(1, "a", 0), folder(7, "b", 0)};
    f.draw = [&] { sidebar(f.app(), kSide); };
    f.frame();
    f.click(row_point(2, 120), 1);
    EXPECT_EQ(f.app().current_folder, 7u);
    ASSERT_TRUE(f.app().menu);
    const auto* first = std::get_if<MenuEntry>(&f.app().menu->items.front());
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
        PaneFrames f;
        std::vector<api::Folder> list;
        for (std::uint64_t id = 1; id <= 100; ++id) list.push_back(folder(id, fmt::format("f{:03}", id), 0));
        f.app().tree = std::move(list);
        f.app().pending_reveal = PendingReveal{RowKey::folder(80), c.armed, c.waiting};
        f.draw = [&] { sidebar(f.app(), kSide); };
        f.frame();
        f.frame();
        EXPECT_EQ(!f.app().pending_reveal, c.revealed);
        // Row 80 ends at the foot of the scrolled tree (the view is 514 high).
        f.click(ImVec2(120, kSide.Min.y + 34 + 514 - 12.5f));
        EXPECT_EQ(f.app().current_folder == 80, c.revealed);
    }
}

TEST(SidebarFrame, OnlyRowsInViewAreDrawn) {
    auto vertices = [](std::size_t folders) {
        PaneFrames f;
        // One folder under the root holding all the others, expanded.
        std::vector<api::Folder> list{folder(1, "all", 0)};
        for (std::uint64_t id = 2; id <= folders; ++id) list.push_back(folder(id, fmt::format("f{:05}", id), 1));
        f.app().tree = std::move(list);
        f.app().expanded = {0, 1};
        f.draw = [&] { sidebar(f.app(), kSide); };
        f.frame();
        return f.frame();
    };
    EXPECT_EQ(vertices(10'000), vertices(100));
}

TEST(SidebarSplitter, DragSavesAtMostEveryFifthOfASecondAndAtTheEnd) {
    PaneFrames f;
    const ImRect body(0, 92, 1400, 700);
    f.draw = [&] { sidebar_splitter(f.app(), body, sidebar_width(body.GetWidth(), f.app().config.tree_w)); };
    f.h.mouse_move(200, 300);
    f.frame();
    f.h.mouse_button(0, true);
    f.frame();
    // 60 frames of 1/60 s, 5 points each: one second of dragging.
    for (int i = 1; i <= 60; ++i) {
        f.h.mouse_move(200 + 5.0f * i, 300);
        f.frame();
    }
    const std::size_t during = f.h.saves.size();
    EXPECT_GE(during, 4u);
    EXPECT_LE(during, 6u);
    EXPECT_DOUBLE_EQ(*f.app().config.tree_w, 500.0);
    f.h.mouse_button(0, false);
    f.frame();
    f.frame();
    ASSERT_EQ(f.h.saves.size(), during + 1);  // once more when the drag ends
    EXPECT_DOUBLE_EQ(*f.h.saves.back().tree_w, 500.0);
}

TEST(SidebarSplitter, DoubleClickRestoresTheDefaultAndSaves) {
    PaneFrames f;
    const ImRect body(0, 92, 1400, 700);
    f.app().config.tree_w = 350.0;
    f.draw = [&] { sidebar_splitter(f.app(), body, sidebar_width(body.GetWidth(), f.app().config.tree_w)); };
    f.click(ImVec2(350, 300));
    f.click(ImVec2(350, 300));
    EXPECT_FALSE(f.app().config.tree_w);
    ASSERT_FALSE(f.h.saves.empty());
    EXPECT_FALSE(f.h.saves.back().tree_w);
    EXPECT_FLOAT_EQ(sidebar_width(body.GetWidth(), f.app().config.tree_w), 200);
}

// ---- transfers panel ----

const ImRect kPanel(0, 500, 1400, 774);
// The header's pause/resume button: its slot starts 132 + 6 + 96 from the right.
const ImVec2 kAllButton(1400 - 132 - 6 - 96 + 10, 500 + 19);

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
    PaneFrames f;
    Transfer running = adopted(1, TransferState::Uploading, 400'000);
    running.upload_in_progress = true;
    running.attempts = 1;
    auto control = running.progress;
    f.app().engine.adopt(std::move(running));
    f.app().engine.adopt(adopted(2, TransferState::Queued));
    f.draw = [&] { transfers_panel(f.app(), kPanel); };
    f.frame();

    f.click(kAllButton);
    const auto& list = f.app().transfers();
    EXPECT_EQ(list[0].state, TransferState::Paused);
    EXPECT_EQ(list[1].state, TransferState::Paused);
    EXPECT_TRUE(control->is_paused());
    EXPECT_FALSE(bulk_buttons(list).pause_mode);  // the button now reads "Resume all"

    f.click(kAllButton);
    EXPECT_EQ(list[0].state, TransferState::Uploading);  // continues where it stopped
    EXPECT_FALSE(control->is_paused());
    EXPECT_EQ(list[1].state, TransferState::Queued);  // never started: queued again
}

TEST(TransfersPanelFrame, ToggleAndRowButtons) {
    PaneFrames f;
    Transfer done = adopted(1, TransferState::Finished, 1'000'000);
    done.link = "https://example.test/1";
    f.app().engine.adopt(std::move(done));
    f.app().engine.adopt(adopted(2, TransferState::Failed));
    f.app().engine.adopt(adopted(3, TransferState::Failed));
    f.draw = [&] { transfers_panel(f.app(), kPanel); };
    f.frame();
    const TransferRowLayout col = transfer_row_layout(0, 1400);
    auto row_y = [](int i) { return 500 + 38 + 36 * i + 18.0f; };

    f.click(ImVec2(col.action2_x + 13, row_y(2)));  // Remove on the last failed row
    ASSERT_EQ(f.app().transfers().size(), 2u);

    f.click(ImVec2(col.action1_x + 13, row_y(1)));  // Retry on the other failed row
    EXPECT_EQ(f.app().transfers()[1].state, TransferState::Queued);

    f.click(ImVec2(col.action1_x + 13, row_y(0)));  // Copy link on the finished row
    ASSERT_FALSE(f.h.shell.clipboard.empty());
    EXPECT_EQ(f.h.shell.clipboard.back(), "https://example.test/1");

    f.click(ImVec2(col.name_x + 5, row_y(0)), 1);  // the finished row's menu
    ASSERT_TRUE(f.app().menu);
    EXPECT_EQ(f.app().menu->width, 220);

    f.click(ImVec2(1400 - 132 - 6 - 96 - 6 - 100 + 10, 519));  // "Copy links"
    EXPECT_EQ(f.h.shell.clipboard.back(), "https://example.test/1");
    ASSERT_FALSE(f.app().toasts.empty());
    EXPECT_EQ(f.app().toasts.back().text, "Link copied");

    // The retried row is queued now: its remove button (Cancel) comes first.
    f.click(ImVec2(col.action1_x + 13, row_y(1)));
    ASSERT_EQ(f.app().transfers().size(), 1u);
    EXPECT_EQ(f.app().transfers()[0].id, 1u);

    f.click(ImVec2(1400 - 132 + 10, 519));  // "Clear finished"
    EXPECT_TRUE(f.app().transfers().empty());

    f.click(ImVec2(40, 519));  // the toggle closes the panel
    EXPECT_FALSE(f.app().transfers_open);
}

TEST(TransfersPanelFrame, OnlyRowsInViewAreDrawn) {
    auto vertices = [](std::uint64_t count) {
        PaneFrames f;
        for (std::uint64_t id = 1; id <= count; ++id) {
            f.app().engine.adopt(adopted(id, TransferState::Uploading, 1000 * id));
        }
        f.draw = [&] { transfers_panel(f.app(), kPanel); };
        f.frame();
        return f.frame();
    };
    // The counts in the header differ by a few digits; the rows must not.
    EXPECT_NEAR(vertices(2000), vertices(20), 200);
}

}  // namespace
}  // namespace plim::app
