#pragma once
// The program's native window: SDL2 with an OpenGL context and Dear ImGui on
// top, no native title bar or frame, a transparent clear colour, and a loop
// that draws a frame only when something changed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "gui/state/shell.hpp"
#include "gui/window/damage.hpp"
#include "gui/window/offscreen_frame.hpp"
#include "store/window_placement.hpp"

struct SDL_Window;
union SDL_Event;

namespace plim::app {

namespace platform {
class WindowBridge;
}
namespace fonts {
class FontSystem;
}

struct WindowOptions {
    std::string title = "Morvane Desktop";
    std::string app_id = "mrv-desktop";
    float width = 1000;
    float height = 640;
    float min_width = 800;
    float min_height = 520;
    std::span<const std::uint8_t> icon_png;  // empty or undecodable: no icon
    // Given the monitors, where the window opens (before it is first shown);
    // none: centred and not maximized.
    std::function<WindowPlacement(const std::vector<ScreenRect>&)> place;
};

// The window's normal (not maximized) rectangle and whether it is maximized.
struct WindowGeometry {
    std::array<int, 2> position{0, 0};
    std::array<int, 2> size{0, 0};
    bool maximized = false;
};

// The two phases of a frame, called in this order on the main thread.
class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    virtual void logic(Shell& shell) = 0;
    virtual void ui(Shell& shell) = 0;
    // The frame just built is on screen (its buffers swapped); not called
    // for a frame that changed nothing and so was not shown.
    virtual void presented() {}
};

// Thread-safe "draw a frame soon": pushes one SDL user event unless one is
// already waiting. Stays safe to call after the window has gone.
class Waker {
public:
    void wake();

private:
    friend class AppWindow;
    std::mutex mutex_;
    bool alive_ = false;
    std::uint32_t event_type_ = 0;
    std::atomic<bool> pending_{false};
};

class AppWindow final : public Shell {
public:
    // Opens the window with its GL context and ImGui (context, SDL and OpenGL 3
    // backends). The error is the toolkit's message.
    static tl::expected<std::unique_ptr<AppWindow>, std::string> open(const WindowOptions& options);
    ~AppWindow() override;
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // The repaint handle given to the backend; callable from any thread.
    std::function<void()> waker() const override;

    // Starts building the program's fonts on a thread of their own, for a
    // window of one pixel per point, so that the first atlas is ready when
    // the window is. `background_builds` false builds later atlases inside
    // the frame (screenshots).
    static std::future<std::unique_ptr<fonts::FontSystem>> prepare_fonts(bool background_builds);
    // Installs the prepared fonts in place of the toolkit's default one, their
    // atlases uploaded as OpenGL textures, and keeps them current at the start
    // of every frame; a window of another density gets fonts built for it.
    // Keep the result alive while running.
    std::unique_ptr<fonts::FontSystem> install_fonts(std::future<std::unique_ptr<fonts::FontSystem>> prepared);

    // Runs the event loop until the window closes.
    void run(FrameHandler& handler);

    // Shell
    void request_repaint(std::chrono::milliseconds delay) override;
    void set_clipboard(const std::string& text) override;
    void open_url(const std::string& url) override;
    void pick_files(std::string title, platform::PickedFiles on_picked) override;
    void pick_folder(std::string title, platform::PickedFiles on_picked) override;
    bool files_hovering() const override;
    std::vector<std::filesystem::path> take_dropped_files() override;
    void minimize() override;
    void toggle_maximized() override;
    bool maximized() const override;
    void begin_window_move() override;
    void close() override;
    void hide_window() override;
    void show_window() override;
    void set_inner_size(float width, float height) override;
    std::optional<std::array<float, 2>> monitor_size() const override;
    void set_hit_regions(std::vector<HitRegion> regions) override;
    void capture_next_frame(std::function<void(FrameImage)> on_frame) override;
    bool key_code_pressed(std::int32_t key_code) const override;

    // Brings the window to the front, showing it when hidden and restoring it
    // when minimized.
    void raise();
    bool hidden() const;
    // The window manager asked to close the window (its close button, Alt+F4)
    // since the last call; the program decides what that means.
    bool take_close_request();
    // The window has the keyboard focus.
    bool has_focus() const;

    // The monitors' rectangles on the desktop.
    std::vector<ScreenRect> screens() const;
    // Where the window is, for the next start.
    WindowGeometry geometry() const;
    // The window opened where it was kept (its size is the user's already).
    bool placed() const { return placed_; }

    // Frames drawn so far (for the idle measurement and tests).
    std::uint64_t frames_drawn() const { return frames_; }

    // While frames follow each other the window keeps the last frame and
    // redraws only what changed (`Adaptive`); captured frames are drawn whole
    // as ever. Tests keep a frame from the start and capture it, redrawing
    // what changed (`KeptPartial`) or everything every time (`KeptWhole`).
    enum class Redraws { Adaptive, KeptPartial, KeptWhole };
    void set_redraws(Redraws redraws) { redraws_ = redraws; }
    // Frames that redrew only part of the window, and frames that changed
    // nothing and were not drawn at all.
    std::uint64_t partial_frames() const { return partial_frames_; }
    std::uint64_t unchanged_frames() const { return unchanged_frames_; }

    // Which kind of area lies under a point (the last region holding it).
    HitKind hit_at(float x, float y) const;

private:
    AppWindow() = default;
    // Returns whether the event asks for a frame.
    bool handle_event(const SDL_Event& event);
    void draw_frame(FrameHandler& handler);
    // Records a key or pointer event in the current batch of events; true
    // when it must wait for the next frame instead.
    bool waits_for_next_frame(const SDL_Event& event);
    // Keeps the pointer's position and buttons from the events.
    void track_pointer(const SDL_Event& event);
    // Gives the toolkit the pointer as the handled events left it.
    void follow_pointer();
    // Draws the rendered frame into the kept buffer or straight to the back
    // buffer; false when nothing changed and nothing needs showing.
    bool render(ImDrawData& data, int fb_width, int fb_height, bool capture);
    // Frees the kept frame once the window has been idle for a while.
    void release_idle_frame();
    // Maximizing is the program's own: the window covers the usable part of
    // its monitor and its rectangle before is kept for the restore, also
    // where no window manager runs (and so no maximize would happen).
    void maximize_window();
    void restore_window();

    using Clock = std::chrono::steady_clock;

    SDL_Window* window_ = nullptr;
    void* gl_context_ = nullptr;
    bool imgui_sdl_ = false;
    bool imgui_gl_ = false;
    std::unique_ptr<platform::WindowBridge> bridge_;
    std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
    std::vector<HitRegion> hit_regions_;
    std::optional<Clock::time_point> repaint_at_;
    bool own_maximized_ = false;
    std::array<int, 4> normal_rect_{0, 0, 0, 0};  // x, y, w, h before maximizing
    bool placed_ = false;
    std::function<void(FrameImage)> capture_;
    fonts::FontSystem* fonts_ = nullptr;
    bool quit_ = false;
    bool close_requested_ = false;
    // Key codes of the keys pressed since the last drawn frame.
    std::vector<std::int32_t> key_codes_;
    // An event that must not share a frame with the batch before it (see
    // waits_for_next_frame) waits here for the next frame.
    std::unique_ptr<SDL_Event> deferred_;
    struct Batch {
        std::vector<int> keys_pressed;  // scancodes
        std::vector<int> keys_released;
        bool buttons_changed = false;
        bool pointer_moved = false;
    };
    Batch batch_;
    // The pointer in window coordinates as the handled events left it.
    struct Pointer {
        int x = 0, y = 0;
        std::uint32_t buttons = 0;  // SDL_BUTTON masks
    };
    Pointer pointer_;
    int settle_frames_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t frames_at_release_ = 0;  // frames_ when freed memory was last handed back
    // The kept frame and what changed since it was drawn.
    OffscreenFrame offscreen_;
    DamageTracker damage_;
    std::optional<Clock::time_point> last_frame_at_;
    Clock::time_point frames_since_;  // start of the current run of close frames
    std::uint64_t texture_generation_seen_ = 0;
    bool window_changed_ = false;  // exposed, resized, restored: show it all again
    Redraws redraws_ = Redraws::Adaptive;
    std::uint64_t partial_frames_ = 0;
    std::uint64_t unchanged_frames_ = 0;
};

}  // namespace plim::app
