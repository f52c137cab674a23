// panes_frame: CPU time per frame of the folder sidebar over a tree of 10,000
// folders (all expanded) and of the open transfers panel with 2,000 uploads,
// drawn headless; and the time to build the tree rows from scratch.
//   panes_frame [frames]
// Goals: each pane well under 1 ms per frame (only the rows in view are
// drawn), and the tree rows built in a few milliseconds.

#include "fonts/fonts.hpp"
#include "gui/panes/sidebar.hpp"
#include "gui/panes/transfers_panel.hpp"
#include "gui/state/app_state.hpp"
#include "gui/state/tree_rows.hpp"
#include "gui/widgets/theme.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>

#include "bench/common/headless_frame.hpp"

namespace {

namespace app = plim::app;

// 10,000 folders: 100 under the root, each holding 99 more.
std::vector<plim::api::Folder> make_tree() {
    std::vector<plim::api::Folder> folders;
    std::uint64_t id = 1;
    for (int top = 0; top < 100; ++top) {
        const std::uint64_t parent = id;
        folders.push_back({id++, fmt::format("Folder {}", top), 0, {}, 99, 0});
        for (int sub = 0; sub < 99; ++sub) {
            folders.push_back({id++, fmt::format("sub {} of {}", sub, top), parent, {}, 3, 0});
        }
    }
    return folders;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;

    auto fonts = plim::bench::headless_context(false);

    plim::bench::NullShell shell;
    app::AppServices services;
    services.submit = [](app::BackendCommand) {};
    services.poll_event = []() -> std::optional<app::BackendEvent> { return std::nullopt; };
    services.save_config = [](const app::Config&) {};
    services.now = [] { return app::UiClock::now(); };
    app::AppState state(app::Config{}, std::move(services), shell);
    state.set_tree(make_tree());
    for (const auto& f : state.tree()->folders()) state.expanded.insert(f.id);
    for (std::uint64_t id = 1; id <= 2000; ++id) {
        app::Transfer t;
        t.id = id;
        t.name = fmt::format("recording-{}.mp4", id);
        t.folder_label = "/Folder 3";
        t.size = 100'000'000 + id;
        t.state = static_cast<app::TransferState>(id % 5);
        t.progress->sent.store(id * 40'000);
        t.speed = t.state == app::TransferState::Uploading ? 250'000.0 : 0.0;
        state.engine.adopt(std::move(t));
    }

    auto run = [&](auto&& draw) {
        auto frame = [&] {
            plim::bench::begin_window_frame(*fonts);
            draw();
            ImGui::End();
            ImGui::Render();
        };
        for (int i = 0; i < 5; ++i) frame();
        fonts->finish_pending_builds();
        frame();
        const double t0 = plim::bench::thread_cpu_seconds();
        for (int i = 0; i < frames; ++i) frame();
        return (plim::bench::thread_cpu_seconds() - t0) * 1000.0 / frames;
    };
    const double sidebar_ms = run([&] { app::sidebar(state, ImRect(0, 92, 240, 574)); });
    const double transfers_ms =
        run([&] { app::transfers_panel(state, ImRect(0, 574, 1280, 774)); });

    const int builds = 20;
    std::size_t rows = 0;
    const double t0 = plim::bench::thread_cpu_seconds();
    for (int i = 0; i < builds; ++i)
        rows += app::tree_rows(&state.tree()->folders(), state.expanded).size();
    const double build_ms = (plim::bench::thread_cpu_seconds() - t0) * 1000.0 / builds;

    fmt::print(
        "panes_frame: sidebar (10,000 folders) {:.3f} ms per frame, transfers (2,000) {:.3f} ms "
        "per frame, tree rows built in {:.2f} ms ({} rows)\n",
        sidebar_ms, transfers_ms, build_ms, rows / builds);
    fonts.reset();
    ImGui::DestroyContext();
    return 0;
}
