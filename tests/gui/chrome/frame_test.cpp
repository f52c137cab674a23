// The drawing phase's own steps: the sidebar preference and files from the
// desktop.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "chrome_test_support.hpp"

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
    h.shell.dropped = {dir / "a.txt", dir / "sub", std::filesystem::path()};
    h.frame();
    EXPECT_TRUE(h.app->folders_hidden);
    EXPECT_TRUE(h.app->files_hovering);
    ASSERT_EQ(h.app->transfers().size(), 1u);
    EXPECT_TRUE(h.app->transfers_open);
    // A folder is not uploaded, and says so; an empty drop entry is no name at all.
    EXPECT_EQ(toast_texts(*h.app),
              (std::vector<std::string>{"1 file added to transfers", "cannot read sub"}));

    GuiHarness shot;
    shot.app->screenshot = ScreenshotRequest{};
    shot.app->files_hovering = true;
    shot.shell.dropped = {dir / "a.txt"};
    shot.frame();
    EXPECT_TRUE(shot.app->files_hovering);  // left as the screen set it
    EXPECT_TRUE(shot.app->transfers().empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plim::app
