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

constexpr std::size_t kSteps = 16;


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

// Runs the steps twice in one window: first redrawing what changed in the
// kept frame, then drawing the kept frame whole every time.
class Sequence : public FrameHandler {
public:
    explicit Sequence(AppWindow& window) : window_(window) {}

    std::vector<FrameImage> images;
    std::uint64_t partial_after_first_pass = 0;
    std::uint64_t unchanged_after_first_pass = 0;

    void logic(Shell&) override {}
    void ui(Shell& shell) override {
        const int s = static_cast<int>(asked_ % kSteps);
        if (asked_ == kSteps) {
            partial_after_first_pass = window_.partial_frames();
            unchanged_after_first_pass = window_.unchanged_frames();
            window_.set_redraws(AppWindow::Redraws::KeptWhole);
        }
        // Steps 3 and 14 repeat the step before: unchanged frames.
        draw_step(s == 3 ? 2 : (s == 14 ? 13 : s));
        ++asked_;
        shell.capture_next_frame([this](FrameImage image) { images.push_back(std::move(image)); });
        if (asked_ >= 2 * kSteps) shell.close();
    }

private:
    AppWindow& window_;
    std::size_t asked_ = 0;
};

TEST(PartialRedraw, EveryFrameMatchesTheFrameDrawnWhole) {
    auto opened = AppWindow::open(WindowOptions{});
    ASSERT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
    // The window stays open until the process ends: closing it quits SDL,
    // which unloads the OpenGL driver, whose one-time allocations would then
    // read as leaks from an unnamed module that no suppression can match.
    static auto* window = opened->release();
    window->set_redraws(AppWindow::Redraws::KeptPartial);
    Sequence sequence(*window);
    window->run(sequence);

    ASSERT_EQ(sequence.images.size(), static_cast<std::size_t>(2 * kSteps));
    // The first pass did redraw parts only (and skipped drawing unchanged
    // frames); the second drew every frame whole.
    EXPECT_GE(sequence.partial_after_first_pass, 8u);
    EXPECT_GE(sequence.unchanged_after_first_pass, 2u);
    EXPECT_EQ(window->partial_frames(), sequence.partial_after_first_pass);
    for (std::size_t s = 0; s < kSteps; ++s) {
        SCOPED_TRACE(s);
        const FrameImage& a = sequence.images[s];
        const FrameImage& b = sequence.images[s + kSteps];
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
    EXPECT_NE(sequence.images[kSteps + 1].rgba, sequence.images[kSteps + 2].rgba);
    EXPECT_EQ(sequence.images[kSteps + 2].rgba, sequence.images[kSteps + 3].rgba);
}

}  // namespace
}  // namespace plim::app
