// The drawing phase's own steps: the sidebar preference and files from the
// desktop.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "harness/chrome_test_support.hpp"

namespace plim::app {
namespace {

using testing::GuiHarness;

std::vector<std::string> toast_texts(const AppState& app) {
    std::vector<std::string> out;
    for (const auto& t : app.toasts) out.push_back(t.text);
    return out;
}

TEST(AppFrame, DropsAndHoverOutsideScreenshotMode) {
    GuiHarness h;
    auto dir = std::filesystem::temp_directory_path() / fmt::format("plim-drop-{}", ::getpid());
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "a.txt") << "a";
    h.app->transfers_open = false;
    h.app->config.prefs.sidebar = true;
    h.shell.hovering = true;
    h.shell.dropped = {dir / "a.txt", dir / "missing.txt", std::filesystem::path()};
    h.frame();
    EXPECT_TRUE(h.app->folders_hidden);
    EXPECT_TRUE(h.app->files_hovering);
    ASSERT_EQ(h.app->transfers().size(), 1u);
    EXPECT_TRUE(h.app->transfers_open);
    // An empty drop entry is no name at all.
    EXPECT_EQ(toast_texts(*h.app),
              (std::vector<std::string>{"1 file added to transfers", "cannot read missing.txt"}));

    GuiHarness shot;
    shot.app->screenshot = ScreenshotRequest{};
    shot.app->files_hovering = true;
    shot.shell.dropped = {dir / "a.txt"};
    shot.frame();
    EXPECT_TRUE(shot.app->files_hovering);  // left as the screen set it
    EXPECT_TRUE(shot.app->transfers().empty());
    std::filesystem::remove_all(dir);
}

// A drop holding a folder goes to the backend whole, to be walked there; the
// files come back in batches and one toast counts them and what was skipped.
TEST(AppFrame, ADroppedFolderIsWalkedByTheBackendAndCountedInOneToast) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / fmt::format("plim-dropdir-{}", ::getpid());
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "a.txt") << "a";
    GuiHarness h;
    h.app->transfers_open = false;
    h.app->current_folder = 7;
    h.app->set_tree(std::vector<api::Folder>{api::Folder{7, "Inbox", 0, "", 0, 0}});
    h.take_commands();
    // The one job a drop submits.
    auto drop = [&]() -> std::optional<cmd::UploadFolders> {
        h.shell.dropped = {dir / "a.txt", dir / "sub"};
        h.frame();
        std::optional<cmd::UploadFolders> job;
        for (auto& c : h.take_commands()) {
            if (auto* j = std::get_if<cmd::UploadFolders>(&c)) {
                EXPECT_FALSE(job) << "two jobs for one drop";
                job = *j;
            }
        }
        return job;
    };

    struct Case {
        std::vector<ev::FolderFile> files;
        std::uint64_t skipped;
        std::string toast;
    };
    const ev::FolderFile a{dir / "a.txt", 1, 7, "/Inbox"};
    const ev::FolderFile b{dir / "sub" / "b.txt", 2, 9, "/Inbox/sub"};
    for (const Case& c : {Case{{a, b}, 2, "2 files added to transfers, 2 skipped"},
                          Case{{b}, 0, "1 file added to transfers"}}) {
        SCOPED_TRACE(c.toast);
        h.app->toasts.clear();
        const std::size_t before = h.app->transfers().size();
        const auto job = drop();
        ASSERT_TRUE(job);
        EXPECT_EQ(h.app->transfers().size(), before);  // nothing is read on this thread
        EXPECT_EQ(job->paths, (std::vector<fs::path>{dir / "a.txt", dir / "sub"}));
        EXPECT_EQ(job->folder, 7u);
        EXPECT_EQ(job->folder_label, "/Inbox");

        h.deliver(ev::FolderFilesFound{job->job, c.files});
        EXPECT_TRUE(h.app->toasts.empty());  // not before the walk is over
        h.deliver(ev::FolderWalkDone{job->job, c.skipped, 1});
        EXPECT_EQ(toast_texts(*h.app), std::vector<std::string>{c.toast});
        ASSERT_EQ(h.app->transfers().size(), before + c.files.size());
        const Transfer& last = h.app->transfers().back();
        EXPECT_EQ(last.folder, 9u);
        EXPECT_EQ(last.folder_label, "/Inbox/sub");
        EXPECT_TRUE(h.app->transfers_open);
        // The folders made show up: the tree and the listing are asked for.
        std::vector<std::string> loads;
        for (auto& command : h.take_commands()) {
            if (std::holds_alternative<cmd::LoadTree>(command)) loads.push_back("tree");
            if (auto* f = std::get_if<cmd::LoadFolder>(&command)) {
                loads.push_back(fmt::format("folder {}", f->folder_id));
            }
        }
        EXPECT_EQ(loads, (std::vector<std::string>{"tree", "folder 7"}));
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace plim::app
