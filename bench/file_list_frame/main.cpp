// file_list_frame: CPU time of the program's drawing phase (headless, real
// fonts) with a folder of 100,000 files in the list:
//  - scroll: Page Down held, so the selection and the view move one page per
//    frame;
//  - sort: the frame after the sort column changes, each column the first
//    time after the listing arrived;
//  - arrive: the frame on which the listing arrives (as the backend hands it
//    over: decoded, names folded and sorted on its worker);
//  - search: each keystroke of a six-letter search text typed one letter per
//    frame; clear: the frame after the search text is cleared;
//  - select all: the frame of Ctrl+A; then the wheel scrolls the list with
//    every row selected.
// Three rounds, each on a fresh listing. Prints the median of each moment with
// its worst frame in brackets, and the worst single frame of them all with the
// moment it belongs to:
//   file_list_frame: arrive <ms> ms (<worst>), scroll <ms> ms (<worst>), sort ...,
//   search ..., clear ..., select all ..., scroll all selected <ms> ms (<worst>),
//   worst <ms> ms (<moment>)
// Goals: every frame under 16 ms; scrolling (also with all selected) under 2 ms.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fonts/fonts.hpp"
#include "gui/frame.hpp"
#include "gui/state/app_state.hpp"
#include "gui/widgets/theme.hpp"

#include "bench/common/headless_frame.hpp"

namespace {

namespace app = plim::app;

// 100,000 files named as people name them, with sizes from a few hundred
// bytes to a few gigabytes, and a few hundred subfolders.
plim::api::Listing make_listing() {
    std::mt19937 rng(42);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    plim::api::Listing listing;
    for (int i = 0; i < 300; ++i) {
        plim::api::Folder f;
        f.id = static_cast<std::uint64_t>(1000000 + i);
        static const char* const kKinds[] = {"Projects", "Photos", "Archive", "Clients"};
        f.name = fmt::format("{} {}", kKinds[pick(4)], i);
        f.items = static_cast<std::uint64_t>(pick(300));
        listing.folders.push_back(std::move(f));
    }
    const char* words[] = {"holiday", "wedding", "invoice", "contract", "backup", "draft",
                           "meeting", "family", "beach", "concert"};
    for (int i = 0; i < 100000; ++i) {
        std::string name;
        switch (pick(10)) {
            case 0: name = fmt::format("IMG_{:04}.jpg", pick(10000)); break;
            case 1: name = fmt::format("Screen Recording 2024-{:02}-{:02} at {:02}.{:02}.{:02}.mov",
                                       1 + pick(12), 1 + pick(28), pick(24), pick(60), pick(60)); break;
            case 2: name = fmt::format("Quarterly report Q{} {} (final).pdf", 1 + pick(4), 2015 + pick(10)); break;
            case 3: name = fmt::format("invoice_{:06}_paid.pdf", pick(1000000)); break;
            case 4: name = fmt::format("{}-{}-{:03}.mp4", words[pick(10)], 2010 + pick(15), pick(1000)); break;
            case 5: name = fmt::format("backup-{}-{:02}.tar.gz", 2018 + pick(7), pick(100)); break;
            case 6: name = fmt::format("Track {:02} - {} session.mp3", 1 + pick(20), words[pick(10)]); break;
            case 7: name = fmt::format("{} notes {}.docx", words[pick(10)], pick(500)); break;
            case 8:
                // Now and then a right-to-left name.
                name = pick(5) == 0 ? fmt::format("דוח {} ({}).pdf", words[pick(10)], pick(100))
                                    : fmt::format("Budget {} {}.xlsx", words[pick(10)], pick(100));
                break;
            default: name = fmt::format("DSC{:05}.JPG", pick(100000)); break;
        }
        plim::api::File f;
        f.id = static_cast<std::uint64_t>(i + 1);
        f.name = std::move(name);
        // Log-uniform between 100 bytes and 4 GB.
        f.size = static_cast<std::uint64_t>(std::exp(std::log(100.0) + (std::log(4e9) - std::log(100.0)) *
                                                      (double(rng()) / double(rng.max()))));
        f.downloads = static_cast<std::uint64_t>(pick(10) == 0 ? pick(50000) : pick(40));
        f.created = fmt::format("20{:02}-{:02}-{:02} {:02}:{:02}:{:02}", 15 + pick(10), 1 + pick(12),
                                1 + pick(28), pick(24), pick(60), pick(60));
        f.is_public = pick(3) == 0;
        listing.files.push_back(std::move(f));
    }
    return listing;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main() {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    // Page Down held repeats every frame.
    io.KeyRepeatDelay = 0.0001f;
    io.KeyRepeatRate = 1.0f / 120.0f;
    plim::app::fonts::FontOptions options;
    // As in the program: atlases for new characters are built off this
    // thread and swapped in at a frame's start.
    options.background_builds = true;
    auto fonts = plim::app::fonts::install_fonts(ctx, options);
    app::apply_theme(ctx);

    plim::bench::NullShell shell;
    app::AppServices services;
    services.submit = [](plim::app::BackendCommand) {};
    app::AppState state(app::Config{}, std::move(services), shell);
    state.transfers_open = false;
    const plim::api::Listing listing = make_listing();
    plim::api::Listing api_listing_copy;

    auto frame = [&] {
        fonts->new_frame();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        app::drawing_phase(state);
        ImGui::Render();
    };
    auto timed = [&] {
        const double t0 = plim::bench::thread_cpu_seconds();
        frame();
        return (plim::bench::thread_cpu_seconds() - t0) * 1000.0;
    };

    // What the backend does on its worker when a listing comes in; not timed.
    auto prepared = [&] {
        api_listing_copy = listing;
        auto index = std::make_shared<app::ListingIndex>(api_listing_copy);
        index->sort_all();
        return index;
    };

    // The listing's first arrival and the first frames bring every glyph
    // into the atlas; not counted.
    {
        auto index = prepared();
        state.set_listing(std::move(api_listing_copy), index);
        for (int i = 0; i < 4; ++i) frame();
        fonts->finish_pending_builds();
        frame();
    }

    std::vector<double> arrive, scroll, sort, search, clear, select_all, all_selected;
    bool page_down_moved = true;
    for (int trial = 0; trial < 3; ++trial) {
        state.search.clear();
        state.sort = {};
        state.selection.clear();
        state.set_listing(app::ListingLoading{});
        frame();
        // The frame on which the listing arrives: the event's hand-over and the frame.
        {
            auto index = prepared();
            const double t0 = plim::bench::thread_cpu_seconds();
            state.set_listing(std::move(api_listing_copy), index);
            frame();
            arrive.push_back((plim::bench::thread_cpu_seconds() - t0) * 1000.0);
        }

        // Each sort column once, then the name order both ways.
        const app::SortOrder orders[] = {{app::SortColumn::Size, true},
                                         {app::SortColumn::Created, true},
                                         {app::SortColumn::Downloads, false},
                                         {app::SortColumn::Name, false},
                                         {app::SortColumn::Name, true}};
        for (const auto& order : orders) {
            state.sort = order;
            sort.push_back(timed());
        }

        // Page Down held: one page per frame.
        io.KeysDown[ImGuiKey_Home] = true;
        frame();
        io.KeysDown[ImGuiKey_Home] = false;
        frame();
        io.KeysDown[ImGuiKey_PageDown] = true;
        for (int i = 0; i < 200; ++i) scroll.push_back(timed());
        io.KeysDown[ImGuiKey_PageDown] = false;
        frame();
        page_down_moved = page_down_moved && !state.selection.empty();

        // A six-letter search typed one letter per frame, then cleared at once.
        for (char c : std::string("report")) {
            state.search += c;
            search.push_back(timed());
        }
        state.search.clear();
        clear.push_back(timed());

        // Select all (as Ctrl+A does), then the wheel scrolls the list.
        {
            const double t0 = plim::bench::thread_cpu_seconds();
            state.select_all_rows();
            frame();
            select_all.push_back((plim::bench::thread_cpu_seconds() - t0) * 1000.0);
        }
        io.MousePos = ImVec2(640, 400);
        for (int i = 0; i < 100; ++i) {
            io.MouseWheel = -3.0f;
            all_selected.push_back(timed());
        }
        io.MouseWheel = 0.0f;
        if (state.selection.size() != state.rows().size()) {
            fmt::print(stderr, "file_list_frame: the selection changed while scrolling\n");
            return 1;
        }
    }
    if (!page_down_moved) {
        fmt::print(stderr, "file_list_frame: Page Down moved nothing\n");
        return 1;
    }

    struct Moment {
        const char* name;
        const std::vector<double>* frames;
    };
    const Moment moments[] = {{"arrive", &arrive},         {"scroll", &scroll},
                              {"sort", &sort},             {"search", &search},
                              {"clear", &clear},           {"select all", &select_all},
                              {"scroll all selected", &all_selected}};
    std::string line = "file_list_frame:";
    double worst = 0;
    const char* worst_moment = "";
    for (const Moment& m : moments) {
        const double moment_worst =
            m.frames->empty() ? 0.0 : *std::max_element(m.frames->begin(), m.frames->end());
        line += fmt::format(" {} {:.2f} ms ({:.2f}),", m.name, median(*m.frames), moment_worst);
        if (moment_worst >= worst) {
            worst = moment_worst;
            worst_moment = m.name;
        }
    }
    fmt::print("{} worst {:.2f} ms ({})\n", line, worst, worst_moment);
    fonts.reset();
    ImGui::DestroyContext(ctx);
    return 0;
}
