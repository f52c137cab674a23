#pragma once
// What the headless frame benchmarks share: the calling thread's CPU time and
// a shell that asks nothing of a desktop.

#include <ctime>

#include "gui/state/shell.hpp"

namespace plim::bench {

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
