// The damage between two frames, judged from real draw data of a plain ImGui
// context (default font), and the clip narrowing that redraws a region alone.

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gui/window/damage.hpp"
#include "gui/window/scissor.hpp"

namespace plim::app {
namespace {

// Size of both the display and the framebuffer handed to the tracker. They are equal, so ImGui
// coordinates and pixels match one to one in the tests that keep the default scale.
constexpr int kWidth = 800;
constexpr int kHeight = 600;

// Owns an ImGui context and the tracker that watches it. Each frame is compared with the one
// before, so the order of calls matters. CreateContext makes a new context current only when none
// is, so one Frames must be destroyed before the next is built.
class Frames {
public:
    Frames() {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file no window layout is loaded from or saved to disk, so runs do not
        // affect each other.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels builds the font atlas, which has to exist before NewFrame because
        // no renderer backend is there to do it. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // Nothing samples the texture, so any id will do. It differs from the ids 7 and 8 of the
        // image test, which keeps text and image in separate draw commands.
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
    }
    ~Frames() { ImGui::DestroyContext(ctx_); }

    // One frame: `draw` fills the window "main" (the whole screen); the
    // tracker's verdict on it.
    Damage frame(const std::function<void()>& draw) {
        // A fixed step keeps anything that depends on time the same from run to run.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("main", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
        draw();
        // Closes the window that is current after `draw`, so a callback that ends "main" itself
        // must begin it again before returning.
        ImGui::End();
        ImGui::Render();
        // The draw data is valid only until the next NewFrame, so the verdict is taken here.
        return tracker.update(*ImGui::GetDrawData(), kWidth, kHeight);
    }

    DamageTracker tracker;

private:
    ImGuiContext* ctx_ = nullptr;
};

// Draws at an absolute position without moving the layout cursor, so a text that changes length
// does not shift what is drawn after it.
void text_at(float x, float y, const std::string& text) {
    ImGui::GetWindowDrawList()->AddText(ImVec2(x, y), IM_COL32(20, 20, 20, 255), text.c_str());
}

// Where a text's glyphs are (its line box less the spacing above and below).
PixelRect text_box(float x, float y, const std::string& text) {
    const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f,
                                                        text.c_str());
    // A text 91 wide and 13 high at (400, 40) gives {401, 43, 490, 50}. The inset keeps the box on
    // the glyphs, so damage that only grazes the line's edge does not count as touching it.
    return PixelRect{static_cast<int>(x) + 1, static_cast<int>(y) + 3,
                     static_cast<int>(x + size.x) - 1, static_cast<int>(y + size.y) - 3};
}

// A second window at a fixed place.
void window_at(const char* name, ImVec2 pos, ImVec2 size, const char* text) {
    // Position and size apply to the next Begin only, so they are set first. Unlike "main", this
    // window may come to the front on focus, which the reordering test needs.
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(text);
    ImGui::End();
}

// Whether the rects together contain every pixel of the box, tested pixel by pixel because several
// of them may share the work. Right and bottom edges are exclusive, and an empty box counts as
// covered.
bool covers(const std::vector<PixelRect>& rects, const PixelRect& box) {
    for (int y = box.y0; y < box.y1; ++y) {
        for (int x = box.x0; x < box.x1; ++x) {
            bool in = false;
            for (const PixelRect& r : rects) in = in || (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1);
            if (!in) return false;
        }
    }
    return true;
}

// True when a single rect overlaps the box. With no rects it is false, so it says something about
// damage only beside a check that there was some.
bool touches(const std::vector<PixelRect>& rects, const PixelRect& box) {
    for (const PixelRect& r : rects) {
        if (!intersect(r, box).empty()) return true;
    }
    return false;
}

// Forty lines of text, as a long list draws them.
void lines(int from, int to) {
    for (int i = from; i < to; ++i) {
        text_at(20, 10.0f + 14.0f * static_cast<float>(i), "row " + std::to_string(i) + " clip.mp4");
    }
}

// Position and string must stay the same as in `lines`, or the checks would look where no row is
// drawn. Row 39 starts at y 10 + 14 * 39 = 556, still on the screen.
PixelRect line_box(int i) {
    return text_box(20, 10.0f + 14.0f * static_cast<float>(i), "row " + std::to_string(i) + " clip.mp4");
}

TEST(DamageTracker, FirstFrameIsWholeAndAnUnchangedFrameIsNone) {
    Frames f;
    const auto draw = [] {
        lines(0, 40);
        ImGui::ProgressBar(0.4f, ImVec2(200, 0));
    };
    const Damage first = f.frame(draw);
    EXPECT_TRUE(first.full);
    ASSERT_EQ(first.rects.size(), 1u);
    EXPECT_EQ(first.rects[0], (PixelRect{0, 0, kWidth, kHeight}));
    // Asked twice, because the tracker must also keep a usable picture of the last frame after one
    // that had no damage.
    EXPECT_TRUE(f.frame(draw).none());
    EXPECT_TRUE(f.frame(draw).none());
}

TEST(DamageTracker, ChangedTextDamagesItsOldAndNewBoundsOnly) {
    Frames f;
    std::string label = "uploading 12%";
    const auto draw = [&] {
        text_at(400, 40, label);
        text_at(20, 500, "far away, unchanged");
        lines(0, 20);
    };
    f.frame(draw);
    // Measured before the label changes, since `draw` and the later measurement both read the new
    // value.
    const PixelRect old_box = text_box(400, 40, label);
    label = "uploading 100% done";
    const Damage d = f.frame(draw);
    // Full damage would satisfy every coverage check below, so it is ruled out first.
    ASSERT_FALSE(d.full);
    ASSERT_FALSE(d.rects.empty());
    EXPECT_LE(d.rects.size(), DamageTracker::kMaxRects);
    EXPECT_TRUE(covers(d.rects, old_box));
    EXPECT_TRUE(covers(d.rects, text_box(400, 40, label)));
    EXPECT_FALSE(touches(d.rects, text_box(20, 500, "far away, unchanged")));
    EXPECT_FALSE(touches(d.rects, line_box(0)));
}

TEST(DamageTracker, PrimitiveInsertedMidListDamagesOnlyItsPlace) {
    Frames f;
    bool insert = false;
    const auto draw = [&] {
        lines(0, 20);
        // The rectangle sits between the two halves of the rows, so adding it moves the vertices
        // and indices of rows 20 to 39 along in their buffers without changing how they look. The
        // tracker must still match them.
        if (insert) {
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(600, 300), ImVec2(640, 320),
                                                      IM_COL32(200, 0, 0, 255));
        }
        lines(20, 40);
    };
    f.frame(draw);
    insert = true;
    const Damage added = f.frame(draw);
    ASSERT_FALSE(added.full);
    EXPECT_TRUE(covers(added.rects, PixelRect{600, 300, 640, 320}));
    // The lines drawn after it match again: they are not redrawn.
    for (int i : {0, 10, 25, 39}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(touches(added.rects, line_box(i)));
    }
    insert = false;
    // Removal is the mirror case: the place must be redrawn although the new frame holds nothing
    // there.
    const Damage removed = f.frame(draw);
    ASSERT_FALSE(removed.full);
    EXPECT_TRUE(covers(removed.rects, PixelRect{600, 300, 640, 320}));
    EXPECT_FALSE(touches(removed.rects, line_box(39)));
}

TEST(DamageTracker, ChangedClipRectDamagesTheClippedDrawing) {
    Frames f;
    float clip_right = 460.5f;
    const auto draw = [&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->PushClipRect(ImVec2(400, 200), ImVec2(clip_right, 240.25f), true);
        // The rectangle reaches past the clip on all four sides and is the same in both frames, so
        // what shows is decided by the clip alone. The fractional edges must be rounded outward:
        // the new strip starts inside pixel 460 and ends inside pixel 500, which gives the columns
        // 460 to 501.
        dl->AddRectFilled(ImVec2(380, 190), ImVec2(520, 260), IM_COL32(0, 90, 200, 255));
        dl->PopClipRect();
        lines(0, 10);
    };
    f.frame(draw);
    clip_right = 500.75f;
    const Damage d = f.frame(draw);
    ASSERT_FALSE(d.full);
    // Everything the wider clip newly shows is redrawn; the unclipped text is not.
    EXPECT_TRUE(covers(d.rects, PixelRect{460, 200, 501, 241}));
    EXPECT_FALSE(touches(d.rects, line_box(0)));
}

TEST(DamageTracker, WindowsAddedRemovedOrReorderedDamageTheirBounds) {
    Frames f;
    int mode = 0;  // 0 none, 1 A, 2 B over A, 3 A over B
    const auto draw = [&] {
        lines(0, 40);
        ImGui::End();  // leave "main" to add windows beside it
        if (mode >= 1) {
            if (mode == 3) ImGui::SetNextWindowFocus();  // to the front
            window_at("A", ImVec2(300, 300), ImVec2(160, 80), "window A");
        }
        if (mode >= 2) {
            if (mode == 2) ImGui::SetNextWindowFocus();
            window_at("B", ImVec2(380, 340), ImVec2(160, 80), "window B");
        }
        // Frames::frame ends "main" after this returns, so it must be open again. A second Begin
        // in the same frame appends to the window and keeps its flags.
        ImGui::Begin("main");
    };
    // Position plus size of each window: 300 + 160 = 460 and 300 + 80 = 380 for A. The two
    // overlap, so their order is visible.
    const PixelRect a{300, 300, 460, 380};
    const PixelRect b{380, 340, 540, 420};
    f.frame(draw);
    struct Step {
        int mode;
        std::vector<PixelRect> damaged;
    };
    // Each step is judged against the one before it, so the order of the rows is part of the test.
    const std::vector<Step> steps{
        {1, {a}},     // A appears
        {2, {b}},     // B appears over A
        {3, {a, b}},  // A comes to the front: the two lists swap places
        {0, {a, b}},  // both go
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mode);
        mode = step.mode;
        const Damage d = f.frame(draw);
        ASSERT_FALSE(d.full);
        for (const PixelRect& r : step.damaged) EXPECT_TRUE(covers(d.rects, r));
        // Rows 0 and 39 lie above and below both windows, so they stay out of the damage even
        // though "main" is drawn beneath them.
        EXPECT_FALSE(touches(d.rects, line_box(0)));
        EXPECT_FALSE(touches(d.rects, line_box(39)));
    }
}

TEST(DamageTracker, ChangedTextureIdDamagesTheImage) {
    Frames f;
    std::intptr_t texture = 7;
    const auto draw = [&] {
        ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(texture),
                                             ImVec2(100, 100), ImVec2(132, 132));
        lines(20, 40);
    };
    f.frame(draw);
    // The image keeps its place and its vertices, so only the texture id of its draw command tells
    // the two frames apart.
    texture = 8;
    const Damage d = f.frame(draw);
    ASSERT_FALSE(d.full);
    EXPECT_TRUE(covers(d.rects, PixelRect{100, 100, 132, 132}));
    EXPECT_FALSE(touches(d.rects, line_box(39)));
}

// What the tracker cannot judge from the draw data alone.
TEST(DamageTracker, WhatCannotBeComparedDamagesEverything) {
    // `second` produces the frame that must be damaged in full, given a tracker that has already
    // settled on `draw`.
    struct Case {
        const char* name;
        std::function<Damage(Frames&, const std::function<void()>&)> second;
    };
    const std::vector<Case> cases{
        {"invalidated (a texture replaced under its id, a window event)",
         [](Frames& f, const std::function<void()>& draw) {
             f.tracker.invalidate();
             return f.frame(draw);
         }},
        {"framebuffer size",
         [](Frames& f, const std::function<void()>&) {
             ImGui::NewFrame();
             ImGui::Render();
             // The tracker is called directly because Frames::frame passes the fixed size.
             return f.tracker.update(*ImGui::GetDrawData(), kWidth + 10, kHeight);
         }},
        {"framebuffer scale",
         [](Frames& f, const std::function<void()>& draw) {
             ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
             return f.frame(draw);
         }},
        {"draw callback",
         [](Frames& f, const std::function<void()>& draw) {
             // A callback can draw or change render state in ways the vertices do not show, so its
             // effect has no bounds to compare.
             return f.frame([&] {
                 draw();
                 ImGui::GetWindowDrawList()->AddCallback([](const ImDrawList*, const ImDrawCmd*) {},
                                                         nullptr);
             });
         }},
        {"released", [](Frames& f, const std::function<void()>& draw) {
             f.tracker.release();
             return f.frame(draw);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context and tracker for each case, so that a changed scale or a callback does not
        // reach the next one.
        Frames f;
        const auto draw = [] { lines(0, 10); };
        f.frame(draw);
        // Shows the tracker had settled, so the full damage that follows comes from the case and
        // not from a first frame.
        ASSERT_TRUE(f.frame(draw).none());
        const Damage d = c.second(f, draw);
        EXPECT_TRUE(d.full);
    }
}

TEST(MergeRects, KeepsEveryPixelInAtMostTheLimit) {
    // The fixed seed repeats the same rects on every run with the same standard library, so a
    // failing round can be replayed.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coord(0, 780), extent(1, 40);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        std::vector<PixelRect> rects;
        // Runs from 1 rect to 1 + 29 * 7 = 204, from counts below the limit of 8 to far above it.
        const int count = 1 + round * 7;  // up to past the banding threshold
        for (int i = 0; i < count; ++i) {
            const int x = coord(random), y = coord(random) % 560;
            rects.push_back(PixelRect{x, y, x + extent(random), y + extent(random)});
        }
        const std::vector<PixelRect> merged = merge_rects(rects, 8);
        EXPECT_LE(merged.size(), 8u);
        // Merging may add pixels but must not lose one, since a lost pixel would keep its old
        // content on screen.
        for (const PixelRect& r : rects) EXPECT_TRUE(covers(merged, r));
    }
    // Two far-apart rects stay apart; two overlapping ones become one.
    EXPECT_EQ(merge_rects({{0, 0, 100, 20}, {600, 500, 700, 520}}, 8).size(), 2u);
    EXPECT_EQ(merge_rects({{0, 0, 100, 20}, {10, 5, 110, 25}}, 8).size(), 1u);
}

// Narrowing happens before the renderer turns a clip into whole pixels, so the two steps must
// agree exactly. With scale 2, a clip starting at 10 becomes pixel 20, and a region edge at 23
// needs the clip value 11.5.
TEST(NarrowClip, RendererScissorOfTheNarrowedClipIsTheOriginalCutToTheRegion) {
    struct Case {
        ImVec4 clip;
        PixelRect region;
        ImVec2 offset;
        ImVec2 scale;
    };
    const std::vector<Case> cases{
        {{0, 0, 800, 600}, {100, 50, 300, 90}, {0, 0}, {1, 1}},
        {{0.5f, 10.25f, 410.4f, 200.9f}, {5, 20, 420, 100}, {0, 0}, {1, 1}},
        {{0.5f, 10.25f, 410.4f, 200.9f}, {405, 195, 500, 300}, {0, 0}, {1, 1}},
        {{-20, -20, 9000, 9000}, {0, 0, 800, 600}, {0, 0}, {1, 1}},
        {{100.3f, 100.3f, 300.7f, 300.7f}, {0, 0, 50, 50}, {0, 0}, {1, 1}},
        {{12.5f, 7.75f, 333.3f, 222.2f}, {40, 30, 400, 260}, {3.5f, 1.25f}, {1.25f, 1.5f}},
        {{10, 10, 400, 300}, {17, 23, 281, 199}, {0, 0}, {2, 2}},
    };
    // One height serves all the cases and is large enough for the one at scale 2. Both sides of
    // the comparison get the same value.
    const int fb_height = kHeight * 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clip.x << "," << c.clip.y << "," << c.clip.z << ","
                                        << c.clip.w << " scale " << c.scale.x);
        const auto narrowed = narrow_clip(c.clip, c.region, c.offset, c.scale, fb_height);
        // A value is required even in the fifth case, where clip and region do not meet.
        ASSERT_TRUE(narrowed.has_value());
        EXPECT_EQ(renderer_scissor(*narrowed, c.offset, c.scale, fb_height),
                  intersect(renderer_scissor(c.clip, c.offset, c.scale, fb_height), c.region));
    }
}

}  // namespace
}  // namespace plim::app
