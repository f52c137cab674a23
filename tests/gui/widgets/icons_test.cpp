#include "gui/widgets/icons.hpp"
#include "gui/widgets/icon_table.hpp"
#include "gui/widgets/widgets.hpp"
#include "tests/gui/harness/headless.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace plim::app {
namespace {

TEST(Icons, TableHoldsEveryNameInTheOutlineStyle) {
    const auto names = icon_names();
    EXPECT_EQ(names.size(), 136u);
    for (const char* n : {"x", "folder", "more-horizontal", "ellipsis", "folder-filled",
                          "rectangle-horizontal", "circle-dollar-sign", "undo-2", "power"}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(has_icon(n));
    }
    EXPECT_FALSE(has_icon("folder-fille"));
    EXPECT_FALSE(has_icon(""));
    EXPECT_EQ(icon_svg("ellipsis"), icon_svg("more-horizontal"));
    for (auto name : names) {
        if (name == "folder-filled") continue;
        const auto svg = icon_svg(name);
        SCOPED_TRACE(std::string(name));
        EXPECT_NE(svg.find("stroke=\"#fff\""), std::string_view::npos);
        EXPECT_NE(svg.find("stroke-width=\"1.75\""), std::string_view::npos);
        EXPECT_EQ(svg.find("currentColor"), std::string_view::npos);
    }
}

TEST(Icons, RasterisedWhiteOncePerNameAndSize) {
    test::HeadlessGui gui;
    const unsigned before = image_rasterizations();
    gui.frame({}, [&] {
        for (int i = 0; i < 3; ++i) icon(gui.painter(), "check", {20, 20}, 16, palette().accent);
        icon(gui.painter(), "check", {20, 20}, 24, palette().accent);
    });
    EXPECT_EQ(image_rasterizations() - before, 2u);

    const auto rgba = rasterize_svg(icon_svg("plus"), 48, 48);
    ASSERT_EQ(rgba.size(), 48u * 48u * 4u);
    // The strokes through the centre are opaque white; a corner is empty.
    const auto at = [&](int x, int y, int c) { return rgba[(y * 48 + x) * 4 + c]; };
    EXPECT_EQ(at(24, 24, 3), 255);
    EXPECT_EQ(at(24, 24, 0), 255);
    EXPECT_EQ(at(24, 10, 3), 255);
    EXPECT_EQ(at(1, 1, 3), 0);
}

TEST(Icons, EveryEmbeddedDocumentRasterisesWithInk) {
    std::vector<std::pair<std::string_view, std::string_view>> documents;
    for (auto name : icon_names()) documents.emplace_back(name, icon_svg(name));
    for (const auto& e : detail::logo_documents()) documents.emplace_back(e.name, e.svg);
    for (const auto& [name, svg] : documents) {
        SCOPED_TRACE(std::string(name));
        const auto rgba = rasterize_svg(svg, 16, 16);
        ASSERT_EQ(rgba.size(), 16u * 16u * 4u);
        int inked = 0;
        for (std::size_t i = 3; i < rgba.size(); i += 4) inked += rgba[i] > 0;
        EXPECT_GT(inked, 4);
    }
}

TEST(Icons, UnknownNamePaintsNothingAndWarns) {
    test::HeadlessGui gui;
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    sink->set_pattern("%n|%l|%v");
    auto logger = spdlog::get(kWidgetsLogTarget);
    if (!logger) {
        logger = std::make_shared<spdlog::logger>(kWidgetsLogTarget);
        spdlog::register_logger(logger);
    }
    logger->sinks().push_back(sink);
    int vertices = -1;
    gui.frame({}, [&] {
        const int before = gui.painter()->VtxBuffer.Size;
        icon(gui.painter(), "no-such-icon", {20, 20}, 16, palette().text);
        vertices = gui.painter()->VtxBuffer.Size - before;
        // empty_state shows "info" instead, without a warning.
        empty_state(gui.painter(), {0, 0}, {400, 300}, "no-such-icon-either", "Empty", "Nothing");
    });
    logger->sinks().pop_back();
    EXPECT_EQ(vertices, 0);
    EXPECT_EQ(captured.str(), "plim_desktop::gui::widgets|warning|missing icon no-such-icon\n");
}

TEST(Icons, FolderGlyphIsAFourVertexGradientAtPixelSize) {
    test::HeadlessGui gui;
    const Color top = palette().folder_top, bottom = palette().folder_bottom;
    gui.frame({}, [&] {
        ImDrawList* dl = gui.painter();
        const int before = dl->VtxBuffer.Size;
        folder_glyph(dl, {10, 10}, {26, 24}, top, bottom);
        ASSERT_EQ(dl->VtxBuffer.Size - before, 4);
        const ImDrawVert* v = dl->VtxBuffer.Data + before;
        EXPECT_EQ(v[0].col, top.u32());
        EXPECT_EQ(v[1].col, top.u32());
        EXPECT_EQ(v[2].col, bottom.u32());
        EXPECT_EQ(v[3].col, bottom.u32());
        EXPECT_FLOAT_EQ(v[0].pos.y, 10);
        EXPECT_FLOAT_EQ(v[2].pos.y, 24);
    });
}

TEST(Logo, ThemeVariantAndGeometry) {
    test::HeadlessGui gui;
    gui.frame({}, [&] {
        const auto [min, max] = logo(gui.painter(), 12, 20, 39);
        EXPECT_FLOAT_EQ(min.x, 12);
        EXPECT_FLOAT_EQ(max.x - min.x, 219);
        EXPECT_FLOAT_EQ(min.y, 0.5f);
        const auto [min2, max2] = logo(gui.painter(), 0, 20, 20);
        EXPECT_NEAR(max2.x - min2.x, 20 * 219.0 / 39.0, 1e-3);
    });
}

}  // namespace
}  // namespace plim::app
