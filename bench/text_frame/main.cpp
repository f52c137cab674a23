// text_frame: CPU time per frame to lay out and draw 2,000 labels (mostly
// Latin, some Hebrew and Arabic) without a GPU, and the cost of visual_text
// on a 40-character Latin label.
//   text_frame [frames]
// Goals: under 4 ms per frame, under 100 ns per Latin label.

#include "fonts/fonts.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/text.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/visual_text.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/headless_frame.hpp"

namespace {

std::vector<std::string> make_labels() {
    const char* latin[] = {"Quarterly report (final) v2.pdf", "holiday-photos-2024-summer.zip",
                           "Meeting notes, 14 March.docx", "invoice_000123_paid.pdf",
                           "Screen recording 2024-05-01 at 10.32.17.mov", "backup.tar.gz"};
    const char* hebrew[] = {"דוח רבעוני (סופי).pdf", "תמונות חופשה 2024.zip"};
    const char* arabic[] = {"ملف التقرير (1).pdf", "السلام عليكم.txt"};
    std::vector<std::string> labels;
    for (int i = 0; i < 2000; ++i) {
        if (i % 20 == 7) {
            labels.push_back(fmt::format("{} {}", hebrew[i % 2], i));
        } else if (i % 20 == 13) {
            labels.push_back(fmt::format("{} {}", arabic[i % 2], i));
        } else {
            labels.push_back(fmt::format("{} {}", latin[i % 6], i));
        }
    }
    return labels;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    namespace app = plim::app;

    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(2600, 3300);
    // As with the OpenGL renderer: large draw lists are split into 64k-vertex runs.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    plim::app::fonts::FontOptions options;
    options.background_builds = false;
    auto fonts = plim::app::fonts::install_fonts(ctx, options);
    app::apply_theme(ctx);

    const std::vector<std::string> labels = make_labels();
    auto frame = [&] {
        plim::bench::begin_window_frame(*fonts);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const app::Palette& p = app::palette();
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const float x = 10 + float(i % 10) * 258;
            const float y = 12 + float(i / 10) * 16;
            const app::TextLayout l =
                app::label(dl, labels[i], 13, app::Weight::regular, p.text, 240);
            app::paint_text(dl, l, x, y);
        }
        ImGui::End();
        ImGui::Render();
    };
    // Warm-up: the first frames bring every size and character into the atlas.
    for (int i = 0; i < 5; ++i) frame();
    fonts->finish_pending_builds();
    frame();

    const double t0 = plim::bench::thread_cpu_seconds();
    for (int i = 0; i < frames; ++i) frame();
    const double frame_ms = (plim::bench::thread_cpu_seconds() - t0) * 1000.0 / frames;

    const std::string latin = "Quarterly report for the board final v2.pdf";  // 43 bytes
    const std::string latin40 = latin.substr(0, 40);
    const int calls = 2'000'000;
    std::size_t sink = 0;
    const auto c0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) sink += app::visual_text(latin40).size();
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - c0).count() /
        calls;

    fmt::print("text_frame: {:.2f} ms per frame, visual_text latin {:.0f} ns\n", frame_ms, ns);
    if (sink == 0) return 1;  // keeps the loop from being optimised away
    fonts.reset();
    ImGui::DestroyContext(ctx);
    return 0;
}
