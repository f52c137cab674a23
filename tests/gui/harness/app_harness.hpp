#pragma once
// Runs the application state without a window, a GPU or the toolkit: a shell
// that records what the state asks of the desktop, recorders for backend
// commands and saves, and a clock the test moves by hand. GuiHarness
// (gui_harness.hpp) adds the toolkit and runs whole frames.

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/state/app_state.hpp"
#include "gui/state/shell.hpp"

namespace plim::app::testing {

class FakeShell final : public Shell {
public:
    // Recorded requests.
    std::vector<std::chrono::milliseconds> repaints;
    std::vector<std::string> clipboard;
    std::vector<std::string> opened_urls;
    std::vector<std::string> pick_titles;
    platform::PickedFiles pending_pick;  // the dialog's callback, to answer by hand
    int wakes = 0;
    int minimized = 0;
    int closed = 0;
    int hidden = 0;  // hide_window calls
    int shown = 0;   // show_window calls
    bool is_maximized = false;
    int moves_begun = 0;  // drags handed to the window system's move
    std::vector<HitRegion> hit_regions;
    // Fed by the test.
    bool hovering = false;
    std::vector<std::filesystem::path> dropped;
    std::optional<std::array<float, 2>> monitor;

    void request_repaint(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
    void set_clipboard(const std::string& text) override { clipboard.push_back(text); }
    void open_url(const std::string& url) override { opened_urls.push_back(url); }
    void pick_files(std::string title, platform::PickedFiles on_picked) override {
        pick_titles.push_back(std::move(title));
        pending_pick = std::move(on_picked);
    }
    void pick_folder(std::string title, platform::PickedFiles on_picked) override {
        pick_titles.push_back(std::move(title));
        pending_pick = std::move(on_picked);
    }
    bool files_hovering() const override { return hovering; }
    std::vector<std::filesystem::path> take_dropped_files() override {
        return std::exchange(dropped, {});
    }
    void minimize() override { ++minimized; }
    void toggle_maximized() override { is_maximized = !is_maximized; }
    bool maximized() const override { return is_maximized; }
    void begin_window_move() override { ++moves_begun; }
    void close() override { ++closed; }
    void hide_window() override { ++hidden; }
    void show_window() override { ++shown; }
    void set_inner_size(float, float) override {}
    std::optional<std::array<float, 2>> monitor_size() const override { return monitor; }
    void set_hit_regions(std::vector<HitRegion> regions) override {
        hit_regions = std::move(regions);
    }
    std::function<void()> waker() const override {
        return [this] { ++const_cast<FakeShell*>(this)->wakes; };
    }
    void capture_next_frame(std::function<void(FrameImage)>) override {}
    bool key_code_pressed(std::int32_t key_code) const override {
        return std::find(key_codes.begin(), key_codes.end(), key_code) != key_codes.end();
    }
    // Key codes (SDL_Keycode) pressed in the coming frame.
    std::vector<std::int32_t> key_codes;
};

// An AppState wired to recorders.
class AppHarness {
public:
    explicit AppHarness(Config config = {});
    virtual ~AppHarness();
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    FakeShell shell;
    std::vector<BackendCommand> commands;  // everything submitted, in order
    std::vector<Config> saves;             // every configuration saved
    int sign_in_cancels = 0;               // calls of cancel_sign_in
    std::vector<Account> activated;        // accounts the commands were bound to, in order
    std::vector<Transfer> settled;         // uploads reported as settled for good
    std::vector<Prefs> prefs_saved;        // every preferences save put to work
    std::deque<BackendEvent> events;       // drained by the next logic phase
    UiClock::time_point clock{std::chrono::hours(1)};
    std::unique_ptr<AppState> app;

    // The logic phase of one frame (GuiHarness: one whole frame).
    virtual void frame();
    // Hands one backend event to the next frame and runs it.
    void deliver(BackendEvent event);
    void advance(std::chrono::milliseconds by) { clock += by; }

    // The commands submitted since the last call.
    std::vector<BackendCommand> take_commands() { return std::exchange(commands, {}); }
};

// A small loaded listing: folders and files by (id, name).
api::Listing listing_of(std::vector<std::pair<std::uint64_t, std::string>> folders,
                        std::vector<api::File> files = {});
api::File file_of(std::uint64_t id, std::string name, std::string link = {},
                  bool is_public = false);

}  // namespace plim::app::testing
