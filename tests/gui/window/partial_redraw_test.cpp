// Frames that redraw only what changed look exactly like frames drawn whole:
// the same sequence of frames goes through the real window twice, once on a
// kept frame with partial redraws and once drawn whole every time, and every
// captured frame must match byte for byte. Runs under Xvfb.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gui/window/window.hpp"

namespace plim::app {
namespace {

constexpr int kSteps = 16;

void fixed_window(const char* name, ImVec2 pos, ImVec2 size) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
}

// Step `s` of the sequence: mostly small changes (progress, a label, a
// primitive inserted mid-list, a window over others, a fractional clip, text
// moved by half a pixel), some steps unchanged, one that repaints it all.
void draw_step(int s) {
    fixed_window("main", ImVec2(0, 0), ImVec2(1000, 640));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 back = s == 12 ? IM_COL32(40, 40, 48, 255) : IM_COL32(236, 238, 242, 255);
    dl->AddRectFilled(ImVec2(8, 8), ImVec2(992, 632), back, 10.0f);
    for (int i = 0; i < 30; ++i) {
        const float y = 20.0f + 18.0f * static_cast<float>(i);
        const std::string name = "clip-" + std::to_string(i) + ".mp4";
        dl->AddText(ImVec2(24, y), IM_COL32(20, 20, 30, 255), name.c_str());
        if (i == 14 && s >= 4 && s < 9) {
            // A primitive inserted in the middle of the list.
            dl->AddCircleFilled(ImVec2(300, y + 6), 7.5f, IM_COL32(220, 40, 40, 200));
        }
    }
    // Four uploads moving.
    for (int u = 0; u < 4; ++u) {
        const float y = 120.0f + 40.0f * static_cast<float>(u);
        const float done = 0.1f + 0.037f * static_cast<float>(s * (u + 1) % 23);
        ImGui::SetCursorPos(ImVec2(520, y));
        ImGui::ProgressBar(done, ImVec2(300, 18));
        const std::string speed = std::to_string(3 + (s * 7 + u) % 11) + ".4 MB/s";
        dl->AddText(ImVec2(840, y + 2), IM_COL32(60, 60, 80, 255), speed.c_str());
    }
    // A drawing under a fractional clip rectangle that changes.
    const float right = s >= 8 ? 700.75f : 650.25f;
    dl->PushClipRect(ImVec2(520.5f, 340.25f), ImVec2(right, 380.6f), true);
    dl->AddRectFilledMultiColor(ImVec2(500, 330), ImVec2(760, 400), IM_COL32(255, 0, 0, 160),
                                IM_COL32(0, 255, 0, 160), IM_COL32(0, 0, 255, 160),
                                IM_COL32(255, 255, 0, 160));
    dl->PopClipRect();
    // Text moved by half a pixel.
    const float shift = s >= 10 ? 0.5f : 0.0f;
    dl->AddText(ImVec2(530.0f + shift, 420.0f), IM_COL32(0, 0, 0, 255), "status: 4 uploads");
    ImGui::End();
    if (s >= 5 && s < 11) {
        // A window over the others that moves and then goes.
        const float x = s >= 7 ? 610.0f : 580.0f;
        fixed_window("popup", ImVec2(x, 200), ImVec2(220, 90));
        ImGui::TextUnformatted("Rename");
        ImGui::TextUnformatted(s == 6 ? "clip-1.mp4|" : "clip-1.mp4");
        ImGui::End();
    }
}

class Sequence : public FrameHandler {
public:
    std::vector<FrameImage> images;

    void logic(Shell&) override {}
    void ui(Shell& shell) override {
        const int s = static_cast<int>(images_asked_);
        // Steps 2–3 and 13–14 repeat the step before: unchanged frames.
        const int content = s == 3 ? 2 : (s == 14 ? 13 : s);
        draw_step(content);
        ++images_asked_;
        shell.capture_next_frame([this](FrameImage image) { images.push_back(std::move(image)); });
        if (images_asked_ >= kSteps) shell.close();
    }

private:
    std::size_t images_asked_ = 0;
};

struct Captured {
    std::vector<FrameImage> images;
    std::uint64_t partial = 0;
    std::uint64_t unchanged = 0;
};

Captured run_with(AppWindow::Redraws redraws) {
    auto window = AppWindow::open(WindowOptions{});
    EXPECT_TRUE(window.has_value()) << (window ? "" : window.error());
    if (!window) return {};
    (*window)->set_redraws(redraws);
    Sequence sequence;
    (*window)->run(sequence);
    return Captured{std::move(sequence.images), (*window)->partial_frames(),
               (*window)->unchanged_frames()};
}

TEST(PartialRedraw, EveryFrameMatchesTheFrameDrawnWhole) {
    const Captured kept = run_with(AppWindow::Redraws::KeptPartial);
    const Captured whole = run_with(AppWindow::Redraws::KeptWhole);
    ASSERT_EQ(kept.images.size(), static_cast<std::size_t>(kSteps));
    ASSERT_EQ(whole.images.size(), static_cast<std::size_t>(kSteps));
    // The kept run did redraw parts only (and skipped drawing unchanged frames).
    EXPECT_GE(kept.partial, 8u);
    EXPECT_GE(kept.unchanged, 2u);
    EXPECT_EQ(whole.partial, 0u);
    for (int s = 0; s < kSteps; ++s) {
        SCOPED_TRACE(s);
        const FrameImage& a = kept.images[static_cast<std::size_t>(s)];
        const FrameImage& b = whole.images[static_cast<std::size_t>(s)];
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        ASSERT_EQ(a.rgba.size(), b.rgba.size());
        std::size_t differing = 0, first = 0;
        for (std::size_t i = 0; i < a.rgba.size(); ++i) {
            if (a.rgba[i] != b.rgba[i] && differing++ == 0) first = i;
        }
        EXPECT_EQ(differing, 0u) << "first at pixel " << first / 4 % static_cast<std::size_t>(a.width)
                                 << "," << first / 4 / static_cast<std::size_t>(a.width);
    }
    // The sequence does change from step to step (the comparison means something).
    EXPECT_NE(whole.images[1].rgba, whole.images[2].rgba);
    EXPECT_EQ(whole.images[2].rgba, whole.images[3].rgba);
}

}  // namespace
}  // namespace plim::app
