// The real window's maximize, restore and kept place, under Xvfb with no
// window manager: the program maximizes by itself, a double-click on the
// title bar restores the size from before, and the place a run leaves is
// where the next run on the same monitors opens. Geometry is read through X;
// every wait is for the window to show a state, bounded in time.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "tests/shell/child_process.hpp"

// Last: the X headers define names such as None and Bool.
#include <X11/Xlib.h>

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plim::testing::ChildProcess;
using plim::testing::read_file;
using plim::testing::wait_until;

const std::string kProgram = PLIM_DESKTOP_PATH;

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Geometry&) const = default;
};

std::string text(const Geometry& g) {
    return std::to_string(g.w) + "x" + std::to_string(g.h) + "+" + std::to_string(g.x) + "+" +
           std::to_string(g.y);
}

class WindowPlace : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (!display_) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (std::system("xdotool version > /dev/null 2>&1") != 0) {
            GTEST_FAIL() << "xdotool is missing (scripts/install-deps)";
        }
        dir_ = fs::temp_directory_path() /
               ("plim-window-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "config");
        fs::create_directories(dir_ / "data");
    }
    void TearDown() override {
        child_.reset();
        if (display_) XCloseDisplay(display_);
        fs::remove_all(dir_);
    }

    void start(bool demo) {
        std::map<std::string, std::string> env{
            {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
            {"HOME", dir_.string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-test-bus"},
        };
        if (demo) env["PLIM_MOCK"] = "1";
        for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
            if (const char* value = std::getenv(name)) env[name] = value;
        }
        child_ = std::make_unique<ChildProcess>(std::vector<std::string>{kProgram}, env,
                                                dir_ / ("run" + std::to_string(runs_++)));
        ASSERT_TRUE(child_->started());
        ASSERT_TRUE(wait_until([&] { return window_ != 0 || find_window(); }, 30s))
            << "no window appeared: " << child_->err();
    }

    // The program's top-level window by its title, once it is shown.
    bool find_window() {
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return false;
        for (unsigned i = 0; i < count && !window_; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(display_, children[i], &name) && name &&
                std::string(name) == "Morvane Desktop" &&
                XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                window_ = children[i];
            }
            if (name) XFree(name);
        }
        if (children) XFree(children);
        return window_ != 0;
    }

    Geometry geometry() {
        XWindowAttributes a{};
        if (!window_ || !XGetWindowAttributes(display_, window_, &a)) return {};
        return {a.x, a.y, a.width, a.height};
    }
    bool geometry_becomes(const Geometry& want) {
        return wait_until([&] { return geometry() == want; }, 20s);
    }

    // xdotool with window coordinates turned into the screen's.
    void xdotool(const std::string& args) {
        ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
    }
    std::string at(int x, int y) {
        const Geometry g = geometry();
        return "mousemove " + std::to_string(g.x + x) + " " + std::to_string(g.y + y);
    }
    // The caption buttons of the default style: 46 wide at the right end.
    void click_caption(int index) {
        xdotool(at(geometry().w - 138 + 46 * index + 23, 22) + " click 1");
    }

    // As the session's end does; the window's place is kept on the way out.
    void quit() { child_->signal(SIGTERM); }

    Display* display_ = nullptr;
    Window window_ = 0;
    fs::path dir_;
    std::unique_ptr<ChildProcess> child_;
    int runs_ = 0;
};

const Geometry kScreen{0, 0, 1280, 1024};

TEST_F(WindowPlace, CaptionMaximizesAndADoubleClickOnTheTitleBarRestoresTheSizeBefore) {
    start(true);
    const Geometry before = geometry();
    ASSERT_NE(before, kScreen);

    // A short click on the bare title bar is only a click: nothing moves.
    xdotool(at(600, 20) + " click 1");
    click_caption(1);
    ASSERT_TRUE(geometry_becomes(kScreen)) << text(geometry());

    // Two clicks make a double-click only when the program sees them close
    // together; a loaded machine may see two single clicks, which change
    // nothing, so the pair is tried again until it lands.
    bool restored = false;
    for (int attempt = 0; attempt < 5 && !restored; ++attempt) {
        xdotool(at(600, 20) + " click --repeat 2 --delay 60 1");
        restored = wait_until([&] { return geometry() != kScreen; }, 3s);
    }
    ASSERT_TRUE(restored);
    EXPECT_TRUE(geometry_becomes(before)) << text(geometry()) << " want " << text(before);
}

TEST_F(WindowPlace, ThePlaceARunLeavesIsWhereTheNextRunOpens) {
    start(false);
    const Geometry moved{130, 90, 1050, 700};
    xdotool("windowsize " + std::to_string(window_) + " 1050 700");
    xdotool("windowmove " + std::to_string(window_) + " 130 90");
    ASSERT_TRUE(geometry_becomes(moved)) << text(geometry());
    // The window system told the program of the moves before it answered
    // above, and the program reads its window events before a pending
    // signal, so it has seen them when it quits.
    quit();
    ASSERT_EQ(child_->wait_for(30s), 0) << child_->err();
    const fs::path config = dir_ / "config" / "MorvaneDesktop" / "config.toml";
    const std::string saved = read_file(config);
    EXPECT_NE(saved.find("window = [1050.0, 700.0]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("window_pos = [130.0, 90.0]"), std::string::npos) << saved;

    window_ = 0;
    start(false);
    EXPECT_TRUE(geometry_becomes(moved)) << text(geometry());

    // Maximized when it quit (the sign-in dialog holds the caption buttons
    // here, so the file says so): it opens maximized, and what it keeps is
    // still the size from before.
    quit();
    ASSERT_EQ(child_->wait_for(30s), 0) << child_->err();
    const std::string kept = read_file(config);
    std::ofstream(config) << "window_max = true\n" << kept;
    window_ = 0;
    start(false);
    ASSERT_TRUE(geometry_becomes(kScreen)) << text(geometry());
    quit();
    ASSERT_EQ(child_->wait_for(30s), 0) << child_->err();
    const std::string maximized = read_file(config);
    EXPECT_NE(maximized.find("window = [1050.0, 700.0]"), std::string::npos) << maximized;
    EXPECT_NE(maximized.find("window_max = true"), std::string::npos) << maximized;

    // On other monitors (here: a layout that is not this screen's) the place
    // is not used: the window opens centred.
    std::string other = read_file(config);
    const auto from = other.find("window_screens");
    ASSERT_NE(from, std::string::npos);
    other.replace(from, other.find('\n', from) - from,
                  "window_screens = [[0.0, 0.0, 1920.0, 1080.0]]");
    std::ofstream(config) << other;
    window_ = 0;
    start(false);
    EXPECT_TRUE(geometry_becomes({(1280 - 1050) / 2, (1024 - 700) / 2, 1050, 700}))
        << text(geometry());
}

}  // namespace
}  // namespace plim::app
