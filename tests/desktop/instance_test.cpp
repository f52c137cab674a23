// The real program under Xvfb: one running copy per user, a second start
// bringing the first window to the front and leaving the settings alone, a
// crashed copy never blocking the next start, and the window's class being
// the one the launcher entry names.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/shell/child_process.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the test library.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plim::testing::ChildProcess;
using plim::testing::read_file;
using plim::testing::wait_until;

const std::string kProgram = PLIM_DESKTOP_PATH;

// Top-level windows, bottom of the stack first.
std::vector<Window> stacking(Display* display) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
        out.assign(children, children + count);
        if (children) XFree(children);
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> class_of(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return std::nullopt;
    std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
}

// The key's value in the installed launcher entry's source.
std::string entry_value(const std::string& key) {
    std::ifstream in(PLIM_DESKTOP_ENTRY);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

class OneCopy : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        // A window listed a moment ago may be gone when it is asked about
        // (a copy that was killed or has handed over): Xlib's default handler
        // would end the test; the failed call already reads as "not found".
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // Short: the socket's path must fit in a socket address.
        dir_ = plim::testing::make_program_home("plim1c");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        fs::remove_all(dir_);
    }

    std::map<std::string, std::string> env() const {
        std::map<std::string, std::string> e = plim::testing::program_env(dir_);
        e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/plim-test-bus";
        e["PLIM_MOCK"] = "1";
        return e;
    }
    fs::path config_file() const { return dir_ / "config" / "MorvaneDesktop" / "config.toml"; }

    // The program's window once it is mapped, by its class.
    std::optional<Window> program_window(const std::string& wm_class) {
        std::optional<Window> found;
        wait_until(
            [&] {
                for (Window w : stacking(display_)) {
                    XWindowAttributes attributes{};
                    auto cls = class_of(display_, w);
                    if (cls && cls->second == wm_class && XGetWindowAttributes(display_, w, &attributes) &&
                        attributes.map_state == IsViewable) {
                        found = w;
                        return true;
                    }
                }
                return false;
            },
            30s);
        return found;
    }
    bool above(Window upper, Window lower) {
        auto order = stacking(display_);
        auto u = std::find(order.begin(), order.end(), upper);
        auto l = std::find(order.begin(), order.end(), lower);
        return u != order.end() && l != order.end() && u > l;
    }
    // The user's own settings, which neither copy may touch (demo runs
    // never write them).
    void write_settings() {
        fs::create_directories(config_file().parent_path());
        std::ofstream(config_file()) << "[prefs]\ntheme = 2\n";
    }

    Display* display_ = nullptr;
    fs::path dir_;
};

TEST_F(OneCopy, SecondStartRaisesTheFirstAndLeavesTheSettingsAlone) {
    const std::string wm_class = entry_value("StartupWMClass");
    ASSERT_FALSE(wm_class.empty()) << "no StartupWMClass in " << PLIM_DESKTOP_ENTRY;

    write_settings();
    ChildProcess first({kProgram}, env(), dir_ / "first");
    ASSERT_TRUE(first.started());
    auto window = program_window(wm_class);
    ASSERT_TRUE(window) << "no window of class " << wm_class << " (the launcher entry's StartupWMClass): "
                        << first.err();
    ASSERT_TRUE(first.running()) << first.err();
    // "Launch at startup" (on by default) writes nothing until the user saves
    // the preferences.
    EXPECT_FALSE(fs::exists(dir_ / "config" / "autostart"));

    // Something else on top of it.
    Window cover = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1200, 900, 0, 0, 0);
    XMapRaised(display_, cover);
    XSync(display_, False);
    ASSERT_TRUE(above(cover, *window));

    const std::string settings = read_file(config_file());
    const auto modified = fs::last_write_time(config_file());
    ChildProcess second({kProgram}, env(), dir_ / "second");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_for(10s), 0) << second.err();
    EXPECT_EQ(second.out(), "");
    EXPECT_EQ(second.err(), "");
    EXPECT_TRUE(wait_until([&] { return above(*window, cover); }, 5s)) << "the first window was not raised";
    EXPECT_TRUE(first.running());
    EXPECT_EQ(read_file(config_file()), settings);
    EXPECT_EQ(fs::last_write_time(config_file()), modified);

    // --version and screenshots do not count as a second copy.
    ChildProcess version({kProgram, "--version"}, env(), dir_ / "version");
    EXPECT_EQ(version.wait_for(10s), 0);
    EXPECT_EQ(version.out(), "plim-desktop 0.1.7\n");
    const fs::path shot = dir_ / "shot.png";
    ChildProcess screenshot({kProgram, "--screenshot", shot.string()}, env(), dir_ / "shot");
    EXPECT_EQ(screenshot.wait_for(60s), 0) << screenshot.err();
    EXPECT_TRUE(fs::exists(shot));

    XDestroyWindow(display_, cover);
    XSync(display_, False);
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_for(10s), 0);
}

TEST_F(OneCopy, ACrashedCopyDoesNotBlockTheNextStart) {
    const std::string wm_class = entry_value("StartupWMClass");
    {
        ChildProcess crashed({kProgram}, env(), dir_ / "crashed");
        ASSERT_TRUE(program_window(wm_class)) << crashed.err();
        crashed.signal(SIGKILL);
        EXPECT_EQ(crashed.wait_for(10s), -SIGKILL);
    }
    ASSERT_FALSE(fs::is_empty(dir_ / "run")) << "expected the dead copy's lock to stay behind";
    ChildProcess next({kProgram}, env(), dir_ / "next");
    ASSERT_TRUE(program_window(wm_class)) << next.err();
    EXPECT_TRUE(next.running());
    // And it is the one copy now.
    ChildProcess again({kProgram}, env(), dir_ / "again");
    EXPECT_EQ(again.wait_for(10s), 0) << again.err();
    next.signal(SIGTERM);
    EXPECT_EQ(next.wait_for(10s), 0);
}

}  // namespace
}  // namespace plim::app
