// The pointer in the real window: the program runs on the demo server under
// Xvfb and the pointer is moved by xdotool, which warps it (no raw device
// motion, no click). The rows' hover fill must follow it, and a drag of the
// transfers splitter must move the panel's edge. The screen is read back
// through X; every wait is for pixels to show a state, bounded in time.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "tests/shell/child_process.hpp"

// Last: the X headers define names such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plim::testing::ChildProcess;
using plim::testing::wait_until;

const std::string kProgram = PLIM_DESKTOP_PATH;

// Colours of the light theme: `hover`, the list's surface, `divider`.
constexpr std::uint32_t kHover = 0xF7F8FA;
constexpr std::uint32_t kSurface = 0xFFFFFF;
constexpr std::uint32_t kDivider = 0xE4E7EC;

// Where things are in the default 1000 x 640 window of the demo account, in
// window pixels: the list's rows are 28 high from y = 121; at x = 760 a row
// shows only its fill. The transfers panel's top edge is a divider line.
constexpr int kRowX = 760;
int row_middle(int row) { return 121 + 28 * row + 14; }
constexpr int kSplitterX = 460;
constexpr int kSplitterY = 536;

class PointerInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (!display_) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        // A window listed a moment ago may be gone when it is asked about
        // (the toolkit's short-lived start-up windows): Xlib's default handler
        // would end the test; the failed call already reads as "not found".
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (std::system("xdotool version > /dev/null 2>&1") != 0) {
            GTEST_FAIL() << "xdotool is missing (scripts/install-deps)";
        }
        dir_ = fs::temp_directory_path() / ("plim-pointer-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "config");
        fs::create_directories(dir_ / "data");
        // Our own settings and data directories and no session bus: nothing
        // of the machine's is touched.
        std::map<std::string, std::string> env{
            {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
            {"HOME", dir_.string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-test-bus"},
            {"PLIM_MOCK", "1"},
        };
        for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
            if (const char* value = std::getenv(name)) env[name] = value;
        }
        child_ = std::make_unique<ChildProcess>(std::vector<std::string>{kProgram}, env,
                                                dir_ / "program");
        ASSERT_TRUE(child_->started());
        ASSERT_TRUE(wait_until([&] { return find_window(); }, 30s))
            << "no window appeared: " << child_->err();
        // The demo account's listing is drawn: the last file row has its
        // plain fill and the transfers panel its edge.
        point("away");
        ASSERT_TRUE(wait_until(
            [&] {
                return pixel(kRowX, row_middle(6)) == kSurface &&
                       pixel(kSplitterX, kSplitterY) == kDivider;
            },
            30s))
            << "the listing was never drawn";
    }
    void TearDown() override {
        child_.reset();
        if (display_) XCloseDisplay(display_);
        fs::remove_all(dir_);
    }

    // The program's top-level window by its title, and its place on the screen.
    bool find_window() {
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return false;
        bool found = false;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(display_, children[i], &name) && name &&
                std::string(name) == "Morvane Desktop" &&
                XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                Window child = 0;
                XTranslateCoordinates(display_, children[i], root, 0, 0, &left_, &top_, &child);
                found = true;
            }
            if (name) XFree(name);
        }
        if (children) XFree(children);
        return found;
    }

    // The colour on the screen at a point of the window, as 0xRRGGBB.
    std::uint32_t pixel(int x, int y) {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), left_ + x, top_ + y, 1, 1,
                                  AllPlanes, ZPixmap);
        if (!image) return 0xFFFFFFFFu;
        const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
        XDestroyImage(image);
        return value;
    }

    // Runs xdotool with window coordinates turned into screen coordinates;
    // `where` "away" is a corner of the screen outside the window.
    void point(const std::string& where) { xdotool(where == "away" ? "mousemove 2 2" : where); }
    void move_to(int x, int y) { xdotool(move_text(x, y)); }
    std::string move_text(int x, int y) const {
        return "mousemove " + std::to_string(left_ + x) + " " + std::to_string(top_ + y);
    }
    void xdotool(const std::string& args) {
        ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
    }

    std::string hover_report(std::initializer_list<int> rows) {
        std::string text;
        for (int row : rows) {
            char colour[16];
            std::snprintf(colour, sizeof colour, "%06X", pixel(kRowX, row_middle(row)));
            text += "row " + std::to_string(row) + ": " + colour + "; ";
        }
        return text;
    }

    Display* display_ = nullptr;
    fs::path dir_;
    std::unique_ptr<ChildProcess> child_;
    int left_ = 0, top_ = 0;
};

TEST_F(PointerInWindow, TheRowUnderAMovedPointerTakesTheHoverFill) {
    // Motion only: no button is ever pressed in this test.
    move_to(kRowX, row_middle(3));
    EXPECT_TRUE(wait_until(
        [&] {
            return pixel(kRowX, row_middle(3)) == kHover && pixel(kRowX, row_middle(5)) == kSurface;
        },
        20s))
        << hover_report({3, 5});

    move_to(kRowX - 300, row_middle(5));
    EXPECT_TRUE(wait_until(
        [&] {
            return pixel(kRowX, row_middle(3)) == kSurface && pixel(kRowX, row_middle(5)) == kHover;
        },
        20s))
        << hover_report({3, 5});

    // Out of the window: no row keeps the fill.
    point("away");
    EXPECT_TRUE(wait_until([&] { return pixel(kRowX, row_middle(5)) == kSurface; }, 20s))
        << hover_report({3, 5});
}

TEST_F(PointerInWindow, DraggingTheTransfersSplitterMovesThePanelsEdge) {
    // Pressed on the edge, moved up 100 pixels in two steps and released, all
    // in one go: the program may see the whole gesture in one batch of events.
    const int to = kSplitterY - 100;
    xdotool(move_text(kSplitterX, kSplitterY) + " mousedown 1 " +
            move_text(kSplitterX, kSplitterY - 50) + " " + move_text(kSplitterX, to) +
            " mouseup 1");
    point("away");
    EXPECT_TRUE(wait_until(
        [&] {
            return pixel(kSplitterX, to) == kDivider && pixel(kSplitterX, kSplitterY) != kDivider;
        },
        20s))
        << "the edge did not follow the drag";
}

}  // namespace
}  // namespace plim::app
