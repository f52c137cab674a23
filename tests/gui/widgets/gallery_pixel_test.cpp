// Renders the gallery's script sheet with OpenGL (under Xvfb) and checks that
// Arabic and CJK labels put real glyphs on screen, not the replacement glyph.

#include "offscreen.hpp"
#include "sheets.hpp"

#include "gui/widgets/palette.hpp"
#include "gui/widgets/text.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/visual_text.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>

namespace plim::gallery {
namespace {

// Pixels of a crop that differ clearly from the background.
int ink(const Image& img, ImVec2 min, ImVec2 max, app::Color bg) {
    int n = 0;
    for (int y = int(min.y); y < int(max.y); ++y)
        for (int x = int(min.x); x < int(max.x); ++x) {
            const auto* px = img.at(x, y);
            if (std::abs(px[0] - bg.r) + std::abs(px[1] - bg.g) + std::abs(px[2] - bg.b) > 90) ++n;
        }
    return n;
}

// Pixels that differ between two equally sized crops.
int difference(const Image& img, ImVec2 a, ImVec2 b, ImVec2 size) {
    int n = 0;
    for (int y = 0; y < int(size.y); ++y)
        for (int x = 0; x < int(size.x); ++x) {
            const auto* p = img.at(int(a.x) + x, int(a.y) + y);
            const auto* q = img.at(int(b.x) + x, int(b.y) + y);
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 90) ++n;
        }
    return n;
}

int code_points(const std::string& s) {
    int n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(GalleryPixels, ArabicAndCjkLabelsDrawRealGlyphs) {
    if (!std::filesystem::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"))
        GTEST_SKIP() << "no CJK font installed";
    Offscreen screen;
    ASSERT_TRUE(screen.ok()) << screen.error();
    app::set_dark_mode(false);
    app::apply_theme(ImGui::GetCurrentContext());
    const app::Color bg = app::palette().bg;

    std::vector<ScriptSample> samples;
    const int sheet_h = script_sheet_height();
    const Image img = screen.render(kSheetWidth, sheet_h + 200, bg.u32(), [&] {
        samples = draw_script_sheet();
        // Below the sheet: as many replacement glyphs as each one-word sample
        // shows characters, at the same size and weight. Missing glyphs would
        // make the sample look exactly like this.
        ImDrawList* dl = ImGui::GetWindowDrawList();
        float y = float(sheet_h) + 40;
        for (const auto& s : samples) {
            if (s.name != "arabic word" && s.name != "cjk word") continue;
            std::string boxes;
            for (int i = 0; i < code_points(app::visual_text(s.text)); ++i) boxes += "\xEF\xBF\xBD";
            app::paint_text(dl, app::layout(app::text_style(boxes, 20, app::Weight::semibold,
                                                            app::palette().text)),
                            560, y);
            y += 60;
        }
    });
    ASSERT_EQ(img.height, sheet_h + 200);

    float y = float(sheet_h) + 40;
    int checked = 0;
    for (const auto& s : samples) {
        if (s.name != "arabic word" && s.name != "cjk word") continue;
        SCOPED_TRACE(s.name);
        const ImVec2 size(s.max.x - s.min.x, s.max.y - s.min.y + 8);
        const ImVec2 at(s.min.x, s.min.y - 4);
        const ImVec2 boxes_at(s.min.x, y - 14);
        const int sample_ink = ink(img, at, ImVec2(at.x + size.x, at.y + size.y), bg);
        EXPECT_GT(sample_ink, 60);
        // Real glyphs differ from a row of replacement glyphs in much of their ink.
        EXPECT_GT(difference(img, at, boxes_at, size), sample_ink / 3);
        y += 60;
        ++checked;
    }
    EXPECT_EQ(checked, 2);

    // The emoji sample is drawn in colour (its text is a neutral grey), and
    // the word after it keeps its place: as wide as the sample laid out.
    for (const auto& s : samples) {
        if (s.name != "emoji") continue;
        int colourful = 0;
        for (int py = int(s.min.y) - 4; py < int(s.max.y) + 4; ++py)
            for (int px = int(s.min.x); px < int(s.max.x); ++px) {
                const auto* p = img.at(px, py);
                colourful += std::abs(p[0] - p[2]) > 100;
            }
        EXPECT_GT(colourful, 40) << "the emoji shows no colour";
        EXPECT_GT(ink(img, ImVec2(s.max.x - 30, s.min.y - 4), ImVec2(s.max.x, s.max.y + 4), bg), 20)
            << "the text after the emoji is missing";
        ++checked;
    }
    EXPECT_EQ(checked, 3);

    if (const char* dir = std::getenv("PLIM_GALLERY_OUT")) write_png(std::string(dir) + "/pixel_test.png", img);
}

}  // namespace
}  // namespace plim::gallery
