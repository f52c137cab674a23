#pragma once
// What the headless frame benchmarks share: the calling thread's CPU time, a
// toolkit context the size of the program's window with its fonts and theme,
// a frame's whole-window start, and a shell that asks nothing of a desktop.

#include <imgui.h>

#include <ctime>
#include <memory>

#include "fonts/fonts.hpp"
#include "gui/state/shell.hpp"
#include "gui/widgets/theme.hpp"

namespace plim::bench {

// A 1280 × 800 toolkit context, current, with the program's fonts and theme.
// `background_builds`: atlases for new characters are built off this thread,
// as in the program.
inline std::unique_ptr<app::fonts::FontSystem> headless_context(bool background_builds) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    app::fonts::FontOptions options;
    options.background_builds = background_builds;
    auto fonts = app::fonts::install_fonts(ctx, options);
    app::apply_theme(ctx);
    return fonts;
}

// Starts a frame of 1/60 s and one undecorated window over the whole display;
// the caller draws into it and ends both.
inline void begin_window_frame(app::fonts::FontSystem& fonts) {
    fonts.new_frame();
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
}

inline double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

class NullShell : public app::Shell {
public:
    void request_repaint(std::chrono::milliseconds) override {}
    void set_clipboard(const std::string&) override {}
    void open_url(const std::string&) override {}
    void pick_files(std::string, app::platform::PickedFiles) override {}
    bool files_hovering() const override { return false; }
    std::vector<std::filesystem::path> take_dropped_files() override { return {}; }
    void minimize() override {}
    void toggle_maximized() override {}
    bool maximized() const override { return false; }
    void close() override {}
    void set_inner_size(float, float) override {}
    std::optional<std::array<float, 2>> monitor_size() const override { return std::nullopt; }
    void set_hit_regions(std::vector<app::HitRegion>) override {}
    std::function<void()> waker() const override {
        return [] {};
    }
    void capture_next_frame(std::function<void(app::FrameImage)>) override {}
};

}  // namespace plim::bench
