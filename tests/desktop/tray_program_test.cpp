// The real program with a tray: under a private session bus (dbus-run-session)
// with a stand-in status notifier watcher, under Xvfb, against the fake site.
// Its icon registers and its tooltip follows the uploads; the window
// manager's close hides the window while the upload goes on; Activate brings
// it back; the menu's Quit reaches the guard (the program stays, asking)
// while an upload runs; and SIGTERM ends it without waiting on the dialog.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/desktop/tray_host.hpp"
#include "tests/shell/child_process.hpp"
#include "tools/fake_site/fake_site.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the test library.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plim::testing::ChildProcess;
using tray_test::eventually;
using tray_test::Host;
using tray_test::StandInWatcher;

const std::string kProgram = PLIM_DESKTOP_PATH;

class TrayProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!display || !*display || !bus || !*bus) {
            GTEST_SKIP() << "needs an X display and a private session bus (dbus-run-session, xvfb-run)";
        }
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        dir_ = plim::testing::make_program_home("plimtr");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        fs::remove_all(dir_);
    }

    std::map<std::string, std::string> env() const {
        return plim::testing::program_env(dir_);
    }

    // The program's top-level window, mapped or not.
    std::optional<Window> program_window() {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XClassHint hint{};
                if (!XGetClassHint(display_, children[i], &hint)) continue;
                if (hint.res_class && std::string(hint.res_class) == "mrv-desktop") found = children[i];
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
            if (children) XFree(children);
        }
        return found;
    }
    bool viewable(Window w) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, w, &attributes) && attributes.map_state == IsViewable;
    }
    // What a window manager sends for its close button.
    void ask_to_close(Window w) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &event);
        XFlush(display_);
    }

    Display* display_ = nullptr;
    fs::path dir_;
};

TEST_F(TrayProgram, CloseHidesActivateShowsQuitAsksAndSigtermEnds) {
    StandInWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    auto site = fake_site::FakeSite::start({}).value();
    // The upload's first chunk never gets an answer: it stays running.
    fake_site::Fault stall;
    stall.stall = fake_site::Fault::Stall::Unread;
    site->script("put_chunk", stall);
    const fs::path config = dir_ / "config" / "MorvaneDesktop" / "config.toml";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "active = 0\n[prefs]\nupload_to = 1\n"
                          << "[[accounts]]\nhost = \"" << site->base_url() << "\"\n"
                          << "user = \"tester\"\nsession = \"" << site->open_session() << "\"\n";
    const fs::path big = dir_ / "big.bin";
    std::ofstream(big) << std::string(3 << 20, 'x');

    ChildProcess program({kProgram, "--upload", big.string()}, env(), dir_ / "program");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(eventually([&] { return !program.running() || !watcher.items().empty(); }, 30s))
        << program.err();
    ASSERT_TRUE(program.running()) << program.err();
    const std::string item = watcher.items().front();
    Host host;

    // The tooltip is the transfers header's text once the upload runs.
    ASSERT_TRUE(eventually([&] { return host.tooltip(item).rfind("1 uploading", 0) == 0; }, 30s))
        << host.tooltip(item);
    ASSERT_TRUE(eventually([&] {
        auto w = program_window();
        return w && viewable(*w);
    }, 30s));
    const Window window = *program_window();

    // Close: hidden, still running, the upload still going.
    ask_to_close(window);
    ASSERT_TRUE(eventually([&] { return !viewable(window); }, 10s)) << "the window was not hidden";
    EXPECT_TRUE(program.running());
    // (A stalled chunk may be waiting for its retry by now: queued or running.)
    EXPECT_NE(host.tooltip(item), "Morvane Desktop");

    // The icon brings it back.
    ASSERT_TRUE(host.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 0, 0)));
    ASSERT_TRUE(eventually([&] { return viewable(window); }, 10s)) << "Activate did not show the window";

    // Hidden again, then Quit from the menu: the guard shows the window to
    // ask, and the program stays.
    ask_to_close(window);
    ASSERT_TRUE(eventually([&] { return !viewable(window); }, 10s));
    ASSERT_TRUE(host.click_menu(item, 4));
    ASSERT_TRUE(eventually([&] { return viewable(window); }, 10s)) << "Quit did not bring the question up";
    EXPECT_TRUE(program.running());

    // The session ends: no waiting on the dialog.
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_for(10s), 0);
}

TEST_F(TrayProgram, QuitFromTheMenuWithNothingUnfinishedEndsAtOnce) {
    StandInWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    auto e = env();
    e["PLIM_MOCK"] = "1";
    ChildProcess program({kProgram}, e, dir_ / "program");
    ASSERT_TRUE(eventually([&] { return !program.running() || !watcher.items().empty(); }, 30s))
        << program.err();
    Host host;
    const std::string item = watcher.items().front();
    EXPECT_EQ(host.tooltip(item), "Morvane Desktop");
    ASSERT_TRUE(host.click_menu(item, 4));
    EXPECT_EQ(program.wait_for(10s), 0) << program.err();
}

}  // namespace
}  // namespace plim::app
