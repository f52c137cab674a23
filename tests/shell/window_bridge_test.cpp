// The window bridge on a real X server (Xvfb): files hovering over the window
// are seen from the raw Xdnd messages that SDL passes through, the window gets
// its class name, and the clipboard round-trips.

// gtest before the X11 headers, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"
#include "platform/window_bridge.hpp"

namespace {

using plim::app::platform::WindowBridge;

class BridgeOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("bridge", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        bridge_ = std::make_unique<WindowBridge>(window_, "mrv-desktop", [] {});
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
        target_ = info.info.x11.window;
        source_display_ = XOpenDisplay(nullptr);
        ASSERT_NE(source_display_, nullptr);
        source_ = XCreateSimpleWindow(source_display_, DefaultRootWindow(source_display_), 0, 0, 1,
                                      1, 0, 0, 0);
    }
    void TearDown() override {
        bridge_.reset();
        if (source_display_) XCloseDisplay(source_display_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    // Sends one Xdnd client message from the fake drag source.
    void send(const char* type, long l2 = 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = source_display_;
        event.xclient.window = target_;
        event.xclient.message_type = XInternAtom(source_display_, type, False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source_);
        event.xclient.data.l[1] = std::string(type) == "XdndEnter" ? (5L << 24) : 0;
        event.xclient.data.l[2] = l2;
        if (std::string(type) == "XdndEnter") {
            event.xclient.data.l[2] =
                static_cast<long>(XInternAtom(source_display_, "text/uri-list", False));
        }
        XSendEvent(source_display_, target_, False, NoEventMask, &event);
        XFlush(source_display_);
    }

    // Pumps events until the bridge reports a change (or 30 s pass, a bound
    // that only a broken bridge reaches).
    bool pump_until_change() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (bridge_->on_event(event)) return true;
            }
            SDL_Delay(5);
        }
        return false;
    }

    SDL_Window* window_ = nullptr;
    std::unique_ptr<WindowBridge> bridge_;
    Window target_ = 0;
    Display* source_display_ = nullptr;
    Window source_ = 0;
};

TEST_F(BridgeOnX11, HoverFollowsXdndEnterAndLeave) {
    EXPECT_FALSE(bridge_->drop().hovering);
    send("XdndEnter");
    ASSERT_TRUE(pump_until_change());
    EXPECT_TRUE(bridge_->drop().hovering);
    // The pointer moving over the window keeps it (no change reported).
    send("XdndPosition", (10L << 16) | 10L);
    send("XdndLeave");
    ASSERT_TRUE(pump_until_change());
    EXPECT_FALSE(bridge_->drop().hovering);
    EXPECT_TRUE(bridge_->drop().dropped.empty());
}

TEST_F(BridgeOnX11, DroppedFilesAndTextFromSdl) {
    bridge_->drop().hovering = true;
    char* file = SDL_strdup("/tmp/a b.txt");
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = file;  // the bridge frees it
    EXPECT_TRUE(bridge_->on_event(drop));
    SDL_Event text{};
    text.type = SDL_DROPTEXT;
    text.drop.file = SDL_strdup("not a path");
    EXPECT_FALSE(bridge_->on_event(text));
    EXPECT_FALSE(bridge_->drop().hovering);
    ASSERT_EQ(bridge_->drop().dropped.size(), 1u);
    EXPECT_EQ(bridge_->drop().dropped[0], std::filesystem::path("/tmp/a b.txt"));
}

TEST_F(BridgeOnX11, WindowClassAndClipboard) {
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(source_display_, target_, &hint));
    EXPECT_STREQ(hint.res_name, "mrv-desktop");
    EXPECT_STREQ(hint.res_class, "mrv-desktop");
    XFree(hint.res_name);
    XFree(hint.res_class);

    plim::app::platform::set_clipboard_text("https://example.com/ש");
    EXPECT_EQ(plim::app::platform::clipboard_text(), "https://example.com/ש");
}

}  // namespace
