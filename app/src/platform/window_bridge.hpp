#pragma once
// The native side of the program's window: the visual with an alpha channel,
// the window's class name, and files dragged over or dropped on it. Works on
// the SDL window; the frame loop feeds it every event.

#include <functional>
#include <memory>

#include "platform/platform.hpp"

struct SDL_Window;
union SDL_Event;

namespace plim::app::platform {

// Before the window is created: asks for a window visual with an alpha
// channel where the window system needs to be told (X11).
void prepare_transparent_window();

class WindowBridge {
public:
    // `wake` asks the frame loop for a frame; it may be called from any thread.
    WindowBridge(SDL_Window* window, const char* app_id, std::function<void()> wake);
    ~WindowBridge();
    WindowBridge(const WindowBridge&) = delete;
    WindowBridge& operator=(const WindowBridge&) = delete;

    // Every event of the loop passes through here. Returns true when the drop
    // state changed (hover started or ended, files dropped).
    bool on_event(const SDL_Event& event);

    DropState& drop() { return drop_; }

    // Hands a drag that started in the window (left button held) to the
    // window system's own move. Where nothing runs moves (no window manager)
    // the window stays where it is.
    void begin_move();

private:
    struct Native;
    std::unique_ptr<Native> native_;
    DropState drop_;
};

}  // namespace plim::app::platform
