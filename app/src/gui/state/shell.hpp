#pragma once
// What one frame may ask of the window and the desktop around it. The real
// window implements it over SDL and the platform layer; the headless harness
// implements it with recorders, so the application state is tested without a
// display.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace plim::app {

// How a point of the window answers a press of the primary button: the UI's
// own controls, a native move, or a native resize in one direction.
enum class HitKind {
    Normal,
    Move,
    ResizeTopLeft,
    ResizeTop,
    ResizeTopRight,
    ResizeRight,
    ResizeBottomRight,
    ResizeBottom,
    ResizeBottomLeft,
    ResizeLeft,
};

// A rectangle in window coordinates (logical points). Later regions of a list
// lie above earlier ones.
struct HitRegion {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    HitKind kind = HitKind::Normal;
};

// A rendered frame read back from the window: RGBA rows from the top, colour
// premultiplied by alpha as the renderer blends it.
struct FrameImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Another frame after `delay` (0: as soon as possible); the earliest
    // request wins.
    virtual void request_repaint(std::chrono::milliseconds delay) = 0;

    virtual void set_clipboard(const std::string& text) = 0;
    virtual void open_url(const std::string& url) = 0;
    // The native multi-file dialog on a detached thread; `on_picked` runs on
    // that thread, only when files were chosen.
    virtual void pick_files(std::string title, platform::PickedFiles on_picked) = 0;
    // The native folder dialog, the same way; `on_picked` gets the folder.
    virtual void pick_folder(std::string title, platform::PickedFiles on_picked) {
        (void)title;
        (void)on_picked;
    }

    // Files from the desktop: hovering now, and dropped since the last call.
    virtual bool files_hovering() const = 0;
    virtual std::vector<std::filesystem::path> take_dropped_files() = 0;

    // The native window.
    virtual void minimize() = 0;
    virtual void toggle_maximized() = 0;
    virtual bool maximized() const = 0;
    // A drag on the title bar went past the click distance: the window moves
    // with the pointer from here (the system's own move where it has one).
    virtual void begin_window_move() {}
    virtual void close() = 0;
    // Takes the window off the screen while the program goes on (the tray
    // icon or a later start brings it back), and puts it back in front.
    virtual void hide_window() {}
    virtual void show_window() {}
    virtual void set_inner_size(float width, float height) = 0;
    // The size of the monitor holding the window, once known.
    virtual std::optional<std::array<float, 2>> monitor_size() const = 0;
    // Which areas move or resize the window natively; replaces the last list.
    virtual void set_hit_regions(std::vector<HitRegion> regions) = 0;
    // Thread-safe: asks for a frame as soon as possible, from any thread.
    virtual std::function<void()> waker() const = 0;
    // Delivers the next fully rendered frame to `on_frame` (on this thread,
    // after that frame is drawn).
    virtual void capture_next_frame(std::function<void(FrameImage)> on_frame) = 0;
    // Whether a key that produces `key_code` (an SDL key code: the character
    // of the key in the current keyboard layout) went down since the last
    // frame, auto-repeats left out.
    virtual bool key_code_pressed(std::int32_t key_code) const {
        (void)key_code;
        return false;
    }
};

}  // namespace plim::app
