// Files handed to the program from outside the window: only readable regular
// files and folders with absolute paths are taken, the rest is reported in one toast, and
// the taken ones go where `upload_to` says (the current folder, the root, or
// the folder picked in the chooser, by mouse or keyboard).

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "gui/state/handed_files.hpp"
#include "harness/gui_harness.hpp"

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using testing::GuiHarness;

class HandedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "plim-handed-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        for (const char* name : {"a.mp4", "b.mp4"}) std::ofstream(dir_ / name) << "data";
        fs::create_directory(dir_ / "folder");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A tree: 3 "Videos" under the root, 4 "Trips" under it, 5 "Music".
    static void load_tree(GuiHarness& h) {
        h.app->set_tree(std::vector<api::Folder>{
            api::Folder{3, "Videos", 0, "", 0, 0}, api::Folder{4, "Trips", 3, "", 0, 0},
            api::Folder{5, "Music", 0, "", 0, 0}});
    }

    std::vector<std::uint64_t> folders_of(GuiHarness& h) {
        std::vector<std::uint64_t> out;
        for (const Transfer& t : h.app->transfers()) out.push_back(t.folder);
        return out;
    }

    fs::path dir_;
};

TEST_F(HandedFiles, OnlyReadableRegularFilesAndFoldersWithAbsolutePathsAreTaken) {
    const fs::path locked = dir_ / "locked.mp4";
    std::ofstream(locked) << "x";
    ::chmod(locked.c_str(), 0);
    const bool root = ::geteuid() == 0;  // root reads it anyway
    const CheckedFiles checked = check_handed_files(
        {dir_ / "a.mp4", "relative.mp4", dir_ / "folder", dir_ / "missing.mp4", locked, dir_ / "b.mp4"});
    std::vector<fs::path> want_files{dir_ / "a.mp4", dir_ / "folder", dir_ / "b.mp4"};
    std::vector<fs::path> want_refused{"relative.mp4", dir_ / "missing.mp4", locked};
    if (root) {
        want_files.insert(want_files.begin() + 2, locked);
        want_refused.pop_back();
    }
    EXPECT_EQ(checked.files, want_files);
    EXPECT_EQ(checked.refused, want_refused);

    EXPECT_EQ(refused_files_toast({}), std::nullopt);
    EXPECT_EQ(refused_files_toast({dir_ / "missing.mp4"}), "missing.mp4 is not a readable file");
    EXPECT_EQ(refused_files_toast({"x", "y"}), "2 files are not readable files");
}

TEST_F(HandedFiles, GoToTheCurrentFolderOrTheRootAsThePreferenceSays) {
    struct Case {
        std::uint64_t upload_to;
        std::uint64_t want_folder;
    };
    for (const Case c : {Case{0, 4}, Case{1, 0}}) {
        SCOPED_TRACE(c.upload_to);
        Config config;
        config.prefs.upload_to = c.upload_to;
        config.accounts = {{"a.example", "alice", "t1"}, {"b.example", "bob", "t2"}};
        config.active = 1;
        GuiHarness h(config);
        load_tree(h);
        h.app->current_folder = 4;
        receive_handed_files(*h.app, {dir_ / "a.mp4", dir_ / "missing.mp4", dir_ / "b.mp4"});
        EXPECT_EQ(folders_of(h), (std::vector<std::uint64_t>{c.want_folder, c.want_folder}));
        // They belong to the account shown, as files added in the window do.
        for (const Transfer& t : h.app->transfers()) {
            EXPECT_EQ(t.account, (AccountKey{"b.example", "bob"}));
        }
        EXPECT_EQ(h.app->transfers().at(0).folder_label, c.want_folder == 4 ? "/Videos/Trips" : "/");
        // One toast for the refused path, one for the added files.
        ASSERT_EQ(h.app->toasts.size(), 2u);
        EXPECT_EQ(h.app->toasts[0].text, "missing.mp4 is not a readable file");
        EXPECT_EQ(h.app->toasts[1].text, "2 files added to transfers");
    }
}

// A folder handed over is uploaded with its tree, as a dropped one is, into
// the folder the preference names.
TEST_F(HandedFiles, AFolderGoesToTheBackendToBeWalkedIntoTheTargetFolder) {
    Config config;
    config.prefs.upload_to = 1;
    GuiHarness h(config);
    load_tree(h);
    h.app->current_folder = 4;
    h.take_commands();
    receive_handed_files(*h.app, {dir_ / "folder", dir_ / "a.mp4"});
    std::vector<cmd::UploadFolders> jobs;
    for (auto& c : h.take_commands()) {
        if (auto* job = std::get_if<cmd::UploadFolders>(&c)) jobs.push_back(*job);
    }
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].paths, (std::vector<fs::path>{dir_ / "folder", dir_ / "a.mp4"}));
    EXPECT_EQ(jobs[0].folder, 0u);
    EXPECT_EQ(jobs[0].folder_label, "/");
    EXPECT_TRUE(h.app->transfers().empty());
}

TEST_F(HandedFiles, TheChooserTakesTheFolderPickedByKeyboardOrCancels) {
    Config config;
    config.prefs.upload_to = 2;
    GuiHarness h(config);
    load_tree(h);
    h.app->current_folder = 3;
    receive_handed_files(*h.app, {dir_ / "a.mp4"});
    ASSERT_TRUE(std::holds_alternative<UploadTargetChoice>(h.app->dialog));
    EXPECT_TRUE(h.app->transfers().empty());
    // A second hand-over while it is open joins the first.
    receive_handed_files(*h.app, {dir_ / "b.mp4"});
    EXPECT_EQ(std::get<UploadTargetChoice>(h.app->dialog).files.size(), 2u);
    h.frame();
    // Rows: My files, Music, Videos, Trips (names in order, depth first).
    auto press = [&](ImGuiKey key) {
        h.key(key, true);
        h.frame();
        h.key(key, false);
        h.frame();
    };
    press(ImGuiKey_DownArrow);  // Videos -> Trips
    EXPECT_EQ(std::get<UploadTargetChoice>(h.app->dialog).folder, 4u);
    press(ImGuiKey_DownArrow);  // stays on the last row
    EXPECT_EQ(std::get<UploadTargetChoice>(h.app->dialog).folder, 4u);
    press(ImGuiKey_Enter);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    EXPECT_EQ(folders_of(h), (std::vector<std::uint64_t>{4, 4}));

    // By mouse: a row, then "Upload here"; "Cancel" adds nothing.
    receive_handed_files(*h.app, {dir_ / "a.mp4"});
    h.frame();
    h.click_item("5", "row");  // inside the chooser's list
    h.click_item("uptarget_ok");
    EXPECT_EQ(folders_of(h), (std::vector<std::uint64_t>{4, 4, 5}));
    receive_handed_files(*h.app, {dir_ / "a.mp4"});
    h.frame();
    h.click_item("uptarget_cancel");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    EXPECT_EQ(h.app->transfers().size(), 3u);
}

}  // namespace
}  // namespace plim::app
