/*
 * Tests the icon and artwork glyphs at two levels: coverage bitmaps rasterized straight from the
 * current fonts' definitions, and the vertices that drawing calls append to a frame's draw list.
 * Bitmap tests pass a glyph through render and probe single pixels or sums of coverage. Vertex
 * tests draw inside a frame and compare the size of VtxBuffer before and after the call. Each test
 * creates its own HeadlessGui first, because render reads fonts::current() and the drawing calls
 * need a running frame.
 */
#include "gui/widgets/icons.hpp"
#include "fonts/own_glyphs.hpp"
#include "gui/widgets/widgets.hpp"
#include "tests/gui/harness/headless.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace plim::app {
namespace {

using fonts::OwnGlyph;
using fonts::OwnKind;

// Builds a new rasterizer for each call, so the result comes from the glyph definitions and not
// from what a frame has drawn before.
fonts::OwnBitmap render(const OwnGlyph& g) {
    fonts::OwnGlyphRasterizer rasterizer(fonts::current()->definitions());
    return rasterizer.render(g);
}

// Counts pixels with any coverage at all, faint antialiased edges included, so it shows that an
// outline exists and not how heavy it is.
int inked(const fonts::OwnBitmap& b) {
    int n = 0;
    for (unsigned char c : b.coverage) n += c > 0;
    return n;
}

TEST(Icons, EveryNameIsAGlyphOfTheEmbeddedFont) {
    test::HeadlessGui gui;
    const auto names = icon_names();
    // The exact count is pinned, so adding or removing a name means changing this number too.
    EXPECT_EQ(names.size(), 135u);
    for (const char* n : {"x", "folder", "more-horizontal", "ellipsis", "rectangle-horizontal",
                          "circle-dollar-sign", "undo-2", "power"}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(has_icon(n));
    }
    // "folder" is a known name, so this one shows that lookup does not accept a name for its known
    // beginning.
    EXPECT_FALSE(has_icon("folder-fille"));
    EXPECT_FALSE(has_icon(""));
    EXPECT_EQ(icon_code("ellipsis"), icon_code("more-horizontal"));
    // The font was cut to these names: each still has its outline.
    for (auto name : names) {
        SCOPED_TRACE(std::string(name));
        const auto b = render(OwnGlyph{OwnKind::icon, icon_code(name), 16, 16});
        ASSERT_EQ(b.width, 16);
        EXPECT_GT(inked(b), 4);
    }
}

TEST(Icons, StrokesAreThinnedAndStayCentred) {
    test::HeadlessGui gui;
    // "minus" is one horizontal stroke through the middle of the 24 grid: its
    // coverage down the centre column adds up to the stroke's width.
    for (int px : {24, 48, 96}) {
        SCOPED_TRACE(px);
        const auto b = render(OwnGlyph{OwnKind::icon, icon_code("minus"), px, px});
        ASSERT_EQ(b.height, px);
        double sum = 0, moment = 0;
        for (int y = 0; y < px; ++y) {
            // Reads column px / 2 of a px-wide bitmap, scaled so that a fully covered pixel counts
            // as 1. Weighting by y + 0.5, the pixel's centre, makes moment / sum the stroke's
            // centre line.
            const double c = b.coverage[std::size_t(y * px + px / 2)] / 255.0;
            sum += c;
            moment += c * (y + 0.5);
        }
        // The stroke is 1.75 units wide on the 24 grid: 1.75 pixels at size 24, 3.5 at 48 and 7 at
        // 96. The tolerance grows with the size in the same way, plus a fixed 0.05 pixel.
        EXPECT_NEAR(sum, 1.75 * px / 24.0, 0.06 * px / 24.0 + 0.05);
        EXPECT_NEAR(moment / sum, px / 2.0, 0.1);
    }
}

TEST(Icons, BakedOncePerNameAndSizeAndDrawnFromTheAtlas) {
    test::HeadlessGui gui;
    // The test compares against this starting count, so glyphs counted before it do not matter.
    const auto before = gui.fonts()->stats().own_glyphs;
    auto draw = [&] {
        // Three draws at size 17 and one at 24 make four icons but only two pairs of name and
        // size.
        for (int i = 0; i < 3; ++i) icon(gui.painter(), "check", {20, 20}, 17, palette().accent);
        icon(gui.painter(), "check", {20, 20}, 24, palette().accent);
    };
    gui.frame({}, draw);
    int vertices = 0;
    gui.frame({}, [&] {
        const int start = gui.painter()->VtxBuffer.Size;
        draw();
        vertices = gui.painter()->VtxBuffer.Size - start;
        // Taken only after draw() has run, because appending vertices can reallocate the buffer
        // and leave an earlier reference dangling.
        const ImDrawVert& v = gui.painter()->VtxBuffer[start];
        EXPECT_EQ(v.col, palette().accent.u32());
    });
    EXPECT_EQ(gui.fonts()->stats().own_glyphs - before, 2u);
    // Four icons with one quad of four vertices each.
    EXPECT_EQ(vertices, 4 * 4);
}

TEST(Icons, UnknownNamePaintsNothingAndWarns) {
    test::HeadlessGui gui;
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    sink->set_pattern("%n|%l|%v");
    auto logger = spdlog::get(kWidgetsLogTarget);
    if (!logger) {
        // spdlog::get returns null for a name nobody registered. A logger registered here stays in
        // spdlog's registry after the test; only the sink is taken off again.
        logger = std::make_shared<spdlog::logger>(kWidgetsLogTarget);
        spdlog::register_logger(logger);
    }
    logger->sinks().push_back(sink);
    // Starts at -1 so that a frame body that never ran cannot pass for one that painted nothing.
    int vertices = -1;
    gui.frame({}, [&] {
        const int before = gui.painter()->VtxBuffer.Size;
        icon(gui.painter(), "no-such-icon", {20, 20}, 16, palette().text);
        vertices = gui.painter()->VtxBuffer.Size - before;
        // empty_state shows "info" instead, without a warning.
        empty_state(gui.painter(), {0, 0}, {400, 300}, "no-such-icon-either", "Empty", "Nothing");
    });
    // Removes the sink added last. It refers to the local stream, so it must not stay on the
    // logger after the test returns.
    logger->sinks().pop_back();
    EXPECT_EQ(vertices, 0);
    // Comparing the whole text also proves that there was just one warning, so the unknown name
    // given to empty_state logged nothing here.
    EXPECT_EQ(captured.str(), "plim_desktop::gui::widgets|warning|missing icon no-such-icon\n");
}

TEST(Icons, FolderGlyphIsAFourVertexGradientAtPixelSize) {
    test::HeadlessGui gui;
    const Color top = palette().folder_top, bottom = palette().folder_bottom;
    gui.frame({}, [&] { folder_glyph(gui.painter(), {10, 10}, {26, 24}, top, bottom); });
    gui.frame({}, [&] {
        ImDrawList* dl = gui.painter();
        const int before = dl->VtxBuffer.Size;
        folder_glyph(dl, {10, 10}, {26, 24}, top, bottom);
        // Stops the frame body before v[0] to v[3] are read if the count is wrong.
        ASSERT_EQ(dl->VtxBuffer.Size - before, 4);
        const ImDrawVert* v = dl->VtxBuffer.Data + before;
        // Vertices 0 and 1 form the top edge, 2 and 3 the bottom one; interpolation between the
        // two colours gives the gradient.
        EXPECT_EQ(v[0].col, top.u32());
        EXPECT_EQ(v[1].col, top.u32());
        EXPECT_EQ(v[2].col, bottom.u32());
        EXPECT_EQ(v[3].col, bottom.u32());
        EXPECT_FLOAT_EQ(v[0].pos.y, 10);
        EXPECT_FLOAT_EQ(v[2].pos.y, 24);
        EXPECT_LT(v[0].uv.x, v[2].uv.x);
    });
}

TEST(Artwork, EveryPieceHasInkWhereItsShapeIs) {
    test::HeadlessGui gui;
    // The folder fills its middle and leaves the corner above its tab empty.
    const auto folder = render(OwnGlyph{OwnKind::art, std::uint32_t(fonts::Art::folder), 48, 48});
    ASSERT_EQ(folder.width, 48);
    const auto at = [&](const fonts::OwnBitmap& b, int x, int y) {
        return b.coverage[std::size_t(y * b.width + x)];
    };
    EXPECT_EQ(at(folder, 24, 30), 255);
    EXPECT_EQ(at(folder, 40, 9), 0);
    // Row 9 crosses the tab, which covers x = 10 but not x = 40.
    EXPECT_EQ(at(folder, 10, 9), 255);
    // The logo's layers at 219 × 39: the square's corner is round, the letter
    // sits on the square, the word to its right.
    const auto badge = render(OwnGlyph{OwnKind::art, std::uint32_t(fonts::Art::logo_badge), 219, 39});
    // Each layer is rendered at the size of the whole logo, so one pair of coordinates means the
    // same place in all three bitmaps.
    const auto mark = render(OwnGlyph{OwnKind::art, std::uint32_t(fonts::Art::logo_mark), 219, 39});
    const auto word = render(OwnGlyph{OwnKind::art, std::uint32_t(fonts::Art::logo_word), 219, 39});
    EXPECT_EQ(at(badge, 19, 19), 255);
    EXPECT_EQ(at(badge, 0, 0), 0);
    EXPECT_EQ(at(badge, 60, 19), 0);
    EXPECT_EQ(at(mark, 10, 20), 255);   // the left stem
    EXPECT_EQ(at(mark, 60, 20), 0);
    EXPECT_EQ(at(word, 52, 20), 255);   // the first letter's stem
    EXPECT_EQ(at(word, 148, 25), 255);  // a stem that touches a bowl
    EXPECT_EQ(at(word, 87, 23), 0);     // inside a bowl
    EXPECT_EQ(at(word, 20, 20), 0);
}

TEST(Logo, ThemeVariantAndGeometry) {
    test::HeadlessGui gui;
    gui.frame({}, [&] { logo(gui.painter(), 12, 20, 39); });
    gui.frame({}, [&] {
        const int before = gui.painter()->VtxBuffer.Size;
        const auto [min, max] = logo(gui.painter(), 12, 20, 39);
        EXPECT_FLOAT_EQ(min.x, 12);
        EXPECT_FLOAT_EQ(max.x - min.x, 219);
        // The logo is centred on the given y: 20 - 39 / 2 = 0.5.
        EXPECT_FLOAT_EQ(min.y, 0.5f);
        // Square, letter and word, the last in the theme's text colour.
        ASSERT_EQ(gui.painter()->VtxBuffer.Size - before, 12);
        // With four vertices per layer, the letter starts at offset 4 and the word at offset 8.
        EXPECT_EQ(gui.painter()->VtxBuffer[before + 4].col, IM_COL32_WHITE);
        EXPECT_EQ(gui.painter()->VtxBuffer[before + 8].col, IM_COL32(0x15, 0x1A, 0x24, 255));
        const auto [min2, max2] = logo(gui.painter(), 0, 20, 20);
        EXPECT_NEAR(max2.x - min2.x, 20 * 219.0 / 39.0, 1e-3);
    });
}

}  // namespace
}  // namespace plim::app
