// folder_drop: a local folder of 10,000 files in 100 subfolders is dropped
// onto the program (headless frames, real fonts, the real backend and queue
// keeper) signed in to the fake site on loopback. The upload rate is capped at
// 1 KB/s, so the figures are about adding the files, not sending them.
//  - add: the calling thread's CPU time of every frame (logic and drawing)
//    from the drop until the last file is queued and its toast shows, and one
//    second after (the new folders' tree and listing arrive): the median of
//    the frames that queued files, and the worst of them all;
//  - panel: the transfers panel alone with the 10,000 transfers, per frame;
//  - engine: the logic phase with the 10,000 transfers (events, starting and
//    sampling uploads, the queue keeper's look at the list), per frame;
//  - clear: "Clear finished" with 10,000 finished transfers, the engine's
//    part of that frame (marking them, and letting them go at its end).
// Prints:
//   folder_drop: add median <ms> ms worst <ms> ms (<n> frames, <s> s), panel <ms> ms, engine <ms> ms,
//   clear <ms> ms
// Goals: every frame under 16 ms; the panel under 2 ms and the engine under
// 1 ms a frame with 10,000 transfers.
//   folder_drop [frames]   (frames timed for the panel and the engine; 200)

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/api_site_service.hpp"
#include "backend/backend.hpp"
#include "fonts/fonts.hpp"
#include "gui/frame.hpp"
#include "gui/panes/transfers_panel.hpp"
#include "gui/state/app_state.hpp"
#include "gui/widgets/theme.hpp"
#include "tools/fake_site/fake_site.hpp"

#include "bench/common/headless_frame.hpp"

namespace {

namespace app = plim::app;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr std::size_t kFiles = std::size_t(kFolders) * kFilesPerFolder;

// A shell that asks nothing of a desktop, whose window has had `dropped`
// let go over it once.
class DropShell final : public plim::bench::NullShell {
public:
    std::vector<fs::path> dropped;
    std::vector<fs::path> take_dropped_files() override { return std::exchange(dropped, {}); }
};

// "<dir>/Shoot/Day 000/IMG_00000.jpg" …: 100 folders of 100 files, each a
// sparse 64 KiB (made at once, never read in the run).
fs::path make_tree(const fs::path& dir) {
    const fs::path root = dir / "Shoot";
    for (int d = 0; d < kFolders; ++d) {
        const fs::path folder = root / fmt::format("Day {:03}", d);
        fs::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const fs::path file = folder / fmt::format("IMG_{:05}.jpg", d * kFilesPerFolder + f);
            std::ofstream(file, std::ios::binary).close();
            fs::resize_file(file, 64 * 1024);
        }
    }
    return root;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

bool toast_starts_with(const app::AppState& state, const std::string& text) {
    return std::any_of(state.toasts.begin(), state.toasts.end(),
                       [&](const app::Toast& t) { return t.text.starts_with(text); });
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;

    char scratch_template[] = "/tmp/folder_drop.XXXXXX";
    if (mkdtemp(scratch_template) == nullptr) {
        fmt::print(stderr, "folder_drop: cannot make a scratch folder\n");
        return 1;
    }
    const fs::path scratch = scratch_template;
    const fs::path root = make_tree(scratch / "local");
    fs::create_directories(scratch / "queue");

    auto site = plim::fake_site::FakeSite::start({.keep_chunks = false});
    if (!site) {
        fmt::print(stderr, "folder_drop: the fake site did not start: {}\n", site.error());
        return 1;
    }

    auto fonts = plim::bench::headless_context(true);
    ImGuiIO& io = ImGui::GetIO();

    // The program's wiring of the state to the backend (main.cpp), with the
    // fake site's client.
    auto [backend, receiver] = app::Backend::create([] {}, app::api_service_factory());
    auto shared_backend = std::make_shared<app::Backend>(std::move(backend));
    auto events = std::make_shared<app::EventReceiver>(std::move(receiver));
    app::AppServices services;
    services.submit = [shared_backend](app::BackendCommand c) { shared_backend->submit(std::move(c)); };
    services.poll_event = [events] { return events->try_recv(); };
    services.activate_account = [shared_backend](const app::Account& a) { shared_backend->activate(a); };
    services.save_config = [](const app::Config&) {};
    app::Config config;
    config.prefs.limit = true;
    config.prefs.speed_kbs = "1";
    DropShell shell;
    auto state = std::make_unique<app::AppState>(std::move(config), std::move(services), shell);
    state->queue_keeper =
        std::make_shared<app::TransferQueueKeeper>(app::TransferQueueKeeper::Options{scratch / "queue", {}});

    auto frame = [&] {
        app::logic_phase(*state);
        fonts->new_frame();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        app::drawing_phase(*state);
        ImGui::Render();
    };
    auto timed = [&] {
        const double t0 = plim::bench::thread_cpu_seconds();
        frame();
        return (plim::bench::thread_cpu_seconds() - t0) * 1000.0;
    };
    // Frames until `done`, a few milliseconds apart; false after `limit`.
    auto frames_until = [&](auto&& done, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            frame();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    };

    // Signed in as the sign-in form does it; the root's listing shows.
    state->submit(app::cmd::SignIn{false, (*site)->base_url(), "tester", "secret"});
    if (!frames_until([&] { return state->active_account() != nullptr &&
                                   std::holds_alternative<plim::api::Listing>(state->listing()); },
                      30s)) {
        fmt::print(stderr, "folder_drop: the sign-in did not come through\n");
        return 1;
    }
    for (int i = 0; i < 4; ++i) frame();
    fonts->finish_pending_builds();
    frame();

    // The drop. Frames come at once while files wait to be queued (the
    // engine asks for them), else a little later, as the window's loop does.
    shell.dropped = {root};
    std::vector<double> adding, all;
    const auto dropped_at = std::chrono::steady_clock::now();
    auto last_added_at = dropped_at;
    const std::string toast = fmt::format("{} files added to transfers", kFiles);
    const auto deadline = dropped_at + 120s;
    while (!toast_starts_with(*state, toast)) {
        if (std::chrono::steady_clock::now() > deadline) {
            fmt::print(stderr, "folder_drop: {} of {} files queued after two minutes\n",
                       state->transfers().size(), kFiles);
            return 1;
        }
        const std::size_t before = state->transfers().size();
        const double ms = timed();
        all.push_back(ms);
        if (state->transfers().size() != before) {
            adding.push_back(ms);
            last_added_at = std::chrono::steady_clock::now();
        }
        if (state->engine.folder_files_waiting() == 0) std::this_thread::sleep_for(2ms);
    }
    const double add_seconds = std::chrono::duration<double>(last_added_at - dropped_at).count();
    for (const auto after = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < after;) {
        all.push_back(timed());
        std::this_thread::sleep_for(2ms);
    }
    if (state->transfers().size() != kFiles) {
        fmt::print(stderr, "folder_drop: {} transfers, not {}\n", state->transfers().size(), kFiles);
        return 1;
    }

    // The panel alone with the 10,000 transfers, the view on the newest.
    const double panel_ms = [&] {
        auto panel_frame = [&] {
            plim::bench::begin_window_frame(*fonts);
            app::transfers_panel(*state, ImRect(0, 574, 1280, 774));
            ImGui::End();
            ImGui::Render();
        };
        for (int i = 0; i < 5; ++i) panel_frame();
        const double t0 = plim::bench::thread_cpu_seconds();
        for (int i = 0; i < frames; ++i) panel_frame();
        return (plim::bench::thread_cpu_seconds() - t0) * 1000.0 / frames;
    }();

    // The logic phase with the 10,000 transfers, two of them uploading.
    const double engine_ms = [&] {
        for (int i = 0; i < 5; ++i) app::logic_phase(*state);
        double spent = 0;
        for (int i = 0; i < frames; ++i) {
            const double t0 = plim::bench::thread_cpu_seconds();
            app::logic_phase(*state);
            spent += plim::bench::thread_cpu_seconds() - t0;
            // Frames come about this often while uploads move.
            std::this_thread::sleep_for(1ms);
        }
        return spent * 1000.0 / frames;
    }();

    // "Clear finished" on 10,000 finished transfers: the engine marks them and
    // lets their records go at the end of the frame.
    const double clear_ms = [&] {
        app::TransferEngine finished;
        for (const app::Transfer& t : state->transfers()) {
            app::Transfer done = t;
            done.state = app::TransferState::Finished;
            done.upload_in_progress = false;
            done.progress = std::make_shared<plim::api::TransferControl>();
            done.link = fmt::format("https://files.example/{}", t.id);
            finished.adopt(std::move(done));
        }
        const double t0 = plim::bench::thread_cpu_seconds();
        finished.clear_finished();
        finished.end_frame();
        return (plim::bench::thread_cpu_seconds() - t0) * 1000.0;
    }();

    fmt::print("folder_drop: add median {:.2f} ms worst {:.2f} ms ({} frames, {:.2f} s), panel {:.3f} ms, "
               "engine {:.3f} ms, clear {:.2f} ms\n",
               median(adding), *std::max_element(all.begin(), all.end()), adding.size(), add_seconds,
               panel_ms, engine_ms, clear_ms);
    fmt::print("goals: every frame under 16 ms, panel under 2 ms, engine under 1 ms\n");

    // Uploads still running end before the site goes.
    state->engine.pause_all();
    state->queue_keeper.reset();
    state.reset();
    fonts.reset();
    ImGui::DestroyContext();
    (*site)->stop();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    std::fflush(nullptr);
    // Upload threads may still be winding down on the paused controls.
    std::_Exit(0);
}
