// The SVG rasteriser against shapes whose coverage is known: exact areas,
// edges on and between pixel boundaries, the winding rules, stroke unions
// and equivalent spellings of one path.
#include "gui/widgets/icons.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace plim::app {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A raster result with four bytes per pixel, row after row without padding. For a document that
// cannot be read, rgba is empty while width and height still hold the requested size, so check
// rgba before calling at().
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;

    // No bounds check. In a 20 pixel wide image the alpha of pixel (2, 1) is byte (1 * 20 + 2) * 4
    // + 3 = 91.
    int at(int x, int y, int channel) const { return rgba[(std::size_t(y) * width + x) * 4 + channel]; }
    int alpha(int x, int y) const { return at(x, y, 3); }
    // Summed coverage in pixels.
    double area() const {
        // Starts at byte 3 and steps by 4, so only alpha counts. A fully opaque pixel adds 1 and a
        // half covered one about 0.5, which makes the sum an area in square pixels for shapes
        // painted at full opacity.
        double sum = 0;
        for (std::size_t i = 3; i < rgba.size(); i += 4) sum += rgba[i];
        return sum / 255;
    }
};

// Keeps the requested size next to the bytes, since rasterize_svg returns only the bytes.
Image raster(const std::string& svg, int width, int height) {
    return {width, height, rasterize_svg(svg, width, height)};
}

// A document in a size × size viewBox drawn at size × size pixels.
std::string doc(const std::string& body, int size = 20) {
    // One user unit is one pixel only if raster is called with this same size, which is why tests
    // can state coordinates and areas in pixels.
    const std::string s = std::to_string(size);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + s + "\" height=\"" + s +
           "\" viewBox=\"0 0 " + s + " " + s + "\">" + body + "</svg>";
}

// Largest difference in any single channel byte. A size mismatch is recorded as a failure and the
// common part is still compared. Two empty or two blank images give 0, so a caller that needs
// proof of a drawing has to check the area as well.
int max_difference(const Image& a, const Image& b) {
    EXPECT_EQ(a.rgba.size(), b.rgba.size());
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.rgba.size(), b.rgba.size()); ++i)
        worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return worst;
}

TEST(SvgRaster, PixelAlignedRectIsOpaqueInsideAndEmptyOutside) {
    const Image img = raster(doc("<rect x=\"2\" y=\"3\" width=\"4\" height=\"2\" fill=\"#fff\"/>", 8), 8, 8);
    ASSERT_EQ(img.rgba.size(), 8u * 8u * 4u);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
            EXPECT_EQ(img.alpha(x, y), inside ? 255 : 0);
            // Colour is checked only where there is coverage; the test makes no demand on the
            // colour bytes of a fully transparent pixel.
            if (inside) {
                EXPECT_EQ(img.at(x, y, 0), 255);
            }
        }
    }
}

TEST(SvgRaster, EdgesBetweenPixelCentresGiveHalfCoverage) {
    // The rect spans [2.5, 6.5) both ways: the edge pixels are half covered,
    // the corner ones a quarter.
    const Image img = raster(doc("<rect x=\"2.5\" y=\"2.5\" width=\"4\" height=\"4\" fill=\"#fff\"/>", 10), 10, 10);
    // Pixel 2 spans 2 to 3 and the rect starts at 2.5, so half of it is covered: 255 / 2 = 127.5.
    // The corner pixel below is covered by half in both directions: 255 / 4 = 63.75. The tolerance
    // of 10 leaves room for approximated coverage, while the full and empty pixels must be exact.
    EXPECT_NEAR(img.alpha(2, 4), 128, 10);
    EXPECT_NEAR(img.alpha(6, 4), 128, 10);
    EXPECT_NEAR(img.alpha(4, 2), 128, 10);
    EXPECT_NEAR(img.alpha(4, 6), 128, 10);
    EXPECT_NEAR(img.alpha(2, 2), 64, 10);
    EXPECT_EQ(img.alpha(4, 4), 255);
    EXPECT_EQ(img.alpha(1, 4), 0);
    EXPECT_EQ(img.alpha(7, 4), 0);
    EXPECT_NEAR(img.area(), 16, 0.1);
}

TEST(SvgRaster, AreasOfDiscsStrokesAndRoundedShapes) {
    struct Case {
        const char* name;
        std::string body;
        double expected;  // square pixels
    };
    const double r = 2;  // half of stroke-width 4
    // A round-capped line is a rectangle plus one full disc: 4 * 10 + 4 pi = 52.57. The slanted
    // one also has length 10, from steps of 8 and 6. Square caps add 2 at each end, hence 14. The
    // square outlines are an outer 12 by 12 square less an inner 8 by 8 hole, 144 - 64 = 80; round
    // joins lose 4 - pi at the four outer corners together, and bevel joins lose half a unit
    // square at each, 2 in all.
    const Case cases[] = {
        {"disc", "<circle cx=\"10\" cy=\"10\" r=\"5\" fill=\"#fff\"/>", kPi * 25},
        {"off-centre disc", "<circle cx=\"9.3\" cy=\"10.7\" r=\"3.2\" fill=\"#fff\"/>", kPi * 3.2 * 3.2},
        {"ellipse", "<ellipse cx=\"10\" cy=\"10\" rx=\"7\" ry=\"3\" fill=\"#fff\"/>", kPi * 21},
        {"line with round caps", "<path d=\"M5 10H15\" stroke=\"#fff\" stroke-width=\"4\" stroke-linecap=\"round\"/>",
         2 * r * 10 + kPi * r * r},
        {"slanted line with round caps",
         "<line x1=\"4\" y1=\"5\" x2=\"12\" y2=\"11\" stroke=\"#fff\" stroke-width=\"4\" stroke-linecap=\"round\"/>",
         2 * r * 10 + kPi * r * r},
        {"line with butt caps", "<path d=\"M5 10H15\" stroke=\"#fff\" stroke-width=\"4\"/>", 2 * r * 10},
        {"line with square caps", "<path d=\"M5 10H15\" stroke=\"#fff\" stroke-width=\"4\" stroke-linecap=\"square\"/>",
         2 * r * 14},
        {"dot from a zero-length round-capped path",
         "<path d=\"M10 10h0\" stroke=\"#fff\" stroke-width=\"4\" stroke-linecap=\"round\"/>", kPi * r * r},
        {"ring: a stroked circle",
         "<circle cx=\"10\" cy=\"10\" r=\"5\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2\" stroke-linejoin=\"round\"/>",
         kPi * (36 - 16)},
        {"small ring whose pen nearly closes the hole",
         "<circle cx=\"10\" cy=\"10\" r=\"1\" fill=\"none\" stroke=\"#fff\" stroke-width=\"1.75\" stroke-linejoin=\"round\"/>",
         kPi * (1.875 * 1.875 - 0.125 * 0.125)},
        {"rounded rect", "<rect x=\"3\" y=\"4\" width=\"12\" height=\"8\" rx=\"2\" fill=\"#fff\"/>", 96 - (4 - kPi) * 4},
        {"square outline with round joins",
         "<rect x=\"5\" y=\"5\" width=\"10\" height=\"10\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2\" stroke-linejoin=\"round\"/>",
         144 - (4 - kPi) - 64},
        {"square outline with miter joins",
         "<rect x=\"5\" y=\"5\" width=\"10\" height=\"10\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2\"/>", 144 - 64},
        {"square outline with bevel joins",
         "<rect x=\"5\" y=\"5\" width=\"10\" height=\"10\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2\" stroke-linejoin=\"bevel\"/>",
         144 - 2 - 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = raster(doc(c.body), 20, 20);
        // Separates a document that could not be read from a shape with the wrong area, as both
        // would otherwise show up as a bad sum.
        ASSERT_FALSE(img.rgba.empty());
        // Half a percent plus a fixed 0.05, so that small shapes keep some slack: for the disc of
        // 78.54 the limit is about 0.44.
        EXPECT_NEAR(img.area(), c.expected, c.expected * 0.005 + 0.05);
    }
}

TEST(SvgRaster, OverlappingPartsOfOneStrokeDoNotDarken) {
    // Half-transparent pen: where the strokes of one path cross or retrace,
    // the pixel holds the same alpha as anywhere else along the stroke.
    const char* paths[] = {"M2 10H18M10 2V18", "M2 10H18H2", "M2 10H18L10 2V18"};
    for (const char* d : paths) {
        SCOPED_TRACE(d);
        const Image img = raster(doc(std::string("<path d=\"") + d +
                                     "\" fill=\"none\" stroke=\"#fff\" stroke-opacity=\".5\" stroke-width=\"2\"/>"),
                                 20, 20);
        // The pen is 2 wide around y = 10 and so covers rows 9 and 10 completely; alpha here is
        // the opacity alone, 0.5 * 255 = 127.5.
        EXPECT_NEAR(img.alpha(4, 9), 128, 1);
        // Pixels (10, 10) and (9, 9) lie where two strokes meet or the line runs back over itself.
        // Blending each segment separately would give 0.75 * 255, about 191, where the strokes
        // overlap.
        EXPECT_EQ(img.alpha(10, 10), img.alpha(4, 9));
        EXPECT_EQ(img.alpha(9, 9), img.alpha(4, 9));
    }
}

TEST(SvgRaster, FillRulesOnNestedSquares) {
    // Both squares wind the same way: the inner one is a hole only under evenodd.
    const std::string d = "M2 2H18V18H2ZM6 6H14V14H6Z";
    const Image nonzero = raster(doc("<path d=\"" + d + "\" fill=\"#fff\"/>"), 20, 20);
    const Image evenodd = raster(doc("<path d=\"" + d + "\" fill=\"#fff\" fill-rule=\"evenodd\"/>"), 20, 20);
    // Inside the inner square the winding number is 2: not zero, so nonzero fills it, but even, so
    // evenodd leaves it open.
    EXPECT_EQ(nonzero.alpha(10, 10), 255);
    EXPECT_EQ(evenodd.alpha(10, 10), 0);
    EXPECT_EQ(nonzero.alpha(3, 10), 255);
    EXPECT_EQ(evenodd.alpha(3, 10), 255);
    // The outer square has 16 * 16 = 256 square pixels and the hole 8 * 8 = 64.
    EXPECT_NEAR(evenodd.area(), 256 - 64, 0.1);
    // Wound the other way, the inner square is a hole under both rules.
    const Image reversed = raster(doc("<path d=\"M2 2H18V18H2ZM6 6V14H14V6Z\" fill=\"#fff\"/>"), 20, 20);
    // The opposite windings cancel to 0 here, which counts as outside under nonzero, the rule used
    // when none is given.
    EXPECT_EQ(reversed.alpha(10, 10), 0);
}

TEST(SvgRaster, EquivalentSpellingsOfAPathDrawTheSame) {
    struct Case {
        const char* reference;
        const char* variant;
    };
    // The variants use what path syntax lets a writer leave out: separators, repeated command
    // letters and absolute coordinates. "8.5.5" reads as 8.5 and .5, since a number can hold only
    // one point; coordinates that follow a move are lines; and in "0 11-10" the two arc flags
    // stand side by side, followed by -10.
    const Case cases[] = {
        {"M2 2 L10 2 L10 10 L2 10 Z", "m2 2 8 0 0 8-8 0z"},
        {"M2 2 L10 2 L10 10 L2 10 Z", "M2,2h8v8H2z"},
        {"M0.5 0.5 L8.5 0.5 L8.5 8.5 L0.5 8.5 Z", "M.5.5L8.5.5 85e-1 8.5.5 8.5z"},
        {"M2 10 C2 4 8 2 14 6 S18 14 10 18 Q6 20 4 16 T2 10 Z",
         "m2 10c0-6 6-8 12-4s4 8-4 12q-4 2-6-2t-2-6z"},
        {"M15 10 A5 5 0 1 1 5 10 A5 5 0 1 1 15 10 Z", "M15 10a5 5 0 11-10 0 5 5 0 1 1 10 0z"},
        // After z, drawing goes on from the subpath's start.
        {"M2 2H10V10ZM2 2L2 18 18 18Z", "M2 2H10V10ZL2 18 18 18Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        // Painted both ways because a fill closes each subpath by itself, so a closing line that
        // went missing would show only in the stroke.
        for (const char* paint : {"fill=\"#fff\"", "fill=\"none\" stroke=\"#fff\" stroke-width=\"1.5\""}) {
            const Image a = raster(doc(std::string("<path d=\"") + c.reference + "\" " + paint + "/>"), 20, 20);
            const Image b = raster(doc(std::string("<path d=\"") + c.variant + "\" " + paint + "/>"), 20, 20);
            // Two blank images would also be equal, so the reference must have drawn something.
            EXPECT_GT(a.area(), 1);
            // No tolerance: both spellings describe the same points, so the bytes have to match.
            EXPECT_EQ(max_difference(a, b), 0);
        }
    }
}

TEST(SvgRaster, ArcsDrawTheCircleTheyTrace) {
    const Image circle = raster(doc("<circle cx=\"10\" cy=\"10\" r=\"6\" fill=\"#fff\"/>"), 20, 20);
    // Four quarter arcs, and two half arcs starting elsewhere on the circle.
    const char* arcs[] = {"M16 10A6 6 0 0 1 10 16A6 6 0 0 1 4 10A6 6 0 0 1 10 4A6 6 0 0 1 16 10Z",
                          "M10 4a6 6 0 0 0 0 12a6 6 0 0 0 0-12z",
                          // Radii too small for the chord grow until the arc is a half circle.
                          "M4 10A1 1 0 0 0 16 10A1 1 0 0 0 4 10Z"};
    for (const char* d : arcs) {
        SCOPED_TRACE(d);
        const Image arc = raster(doc(std::string("<path d=\"") + d + "\" fill=\"#fff\"/>"), 20, 20);
        // A difference of 2 out of 255 is allowed, since a circle and a chain of arcs may be
        // approximated by different curves.
        EXPECT_LE(max_difference(circle, arc), 2);
    }
}

TEST(SvgRaster, MalformedPathDrawsUpToTheError) {
    // Begins with the quote that ends the d attribute, so the path data must come directly before
    // it.
    const std::string stroke = "\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2\"/>";
    const Image prefix = raster(doc("<path d=\"M2 10H10V2" + stroke), 20, 20);
    // The two strokes cover about 32 square pixels. Without this check a prefix that drew nothing
    // would match variants that drew nothing.
    ASSERT_GT(prefix.area(), 10);
    // Each variant repeats the prefix and then breaks off: a stray character, half a coordinate
    // pair, a doubled comma, an unknown command, a curve with three of its six numbers, and an arc
    // flag that is neither 0 nor 1. The broken segment must leave no trace at all.
    for (const char* d : {"M2 10H10V2L18 @ 18", "M2 10H10V2L18", "M2 10H10V2,,7", "M2 10H10V2X5 5",
                          "M2 10H10V2C1 2 3", "M2 10H10V2A5 5 0 2 1 18 18"}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(max_difference(prefix, raster(doc(std::string("<path d=\"") + d + stroke), 20, 20)), 0);
    }
    // Without a leading move nothing is drawn, but the document still is.
    const Image none = raster(doc("<path d=\"L2 2 18 18" + stroke), 20, 20);
    // An error in path data costs only that path: the buffer has its full size and is blank,
    // unlike the empty result for a document that cannot be read.
    ASSERT_EQ(none.rgba.size(), 20u * 20u * 4u);
    EXPECT_EQ(none.area(), 0);
}

TEST(SvgRaster, ViewBoxIsFittedCentredWithItsAspectKept) {
    // A 10 × 5 box in a 20 × 20 image: scale 2, centred vertically.
    const Image img = raster("<svg viewBox=\"0 0 10 5\"><rect width=\"10\" height=\"5\" fill=\"#fff\"/></svg>", 20, 20);
    // The drawing is 20 wide and 10 high after scaling, which leaves (20 - 10) / 2 = 5 blank rows
    // above and below, so rows 5 to 14 are filled.
    for (int x = 0; x < 20; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(img.alpha(x, 4), 0);
        EXPECT_EQ(img.alpha(x, 5), 255);
        EXPECT_EQ(img.alpha(x, 14), 255);
        EXPECT_EQ(img.alpha(x, 15), 0);
    }
    // The logo's box at a pixel size of another aspect: centred horizontally.
    const Image wide = raster("<svg width=\"4\" height=\"2\"><rect width=\"4\" height=\"2\" fill=\"#fff\"/></svg>", 12, 4);
    // Without a viewBox, width and height act as the box. The scale is the smaller of 12 / 4 and 4
    // / 2, so 2; the drawing is 8 wide and fills columns 2 to 9.
    EXPECT_EQ(wide.alpha(1, 2), 0);
    EXPECT_EQ(wide.alpha(2, 2), 255);
    EXPECT_EQ(wide.alpha(9, 2), 255);
    EXPECT_EQ(wide.alpha(10, 2), 0);
}

TEST(SvgRaster, PaintIsInheritedAndOutputIsStraightAlpha) {
    struct Case {
        const char* name;
        std::string svg;
        int r, g, b, a;
    };
    // Straight alpha means that colour is not scaled by coverage: the rect starting at 10.5 covers
    // half of pixel 10, yet its red stays 255 and only alpha drops to 128. In the transform case
    // the scale applies first, taking x from -1..1 to -2..2, and the translation then moves it to
    // 8..12; in the other order the shape would miss the probed pixel.
    const Case cases[] = {
        {"default fill is black", doc("<rect width=\"20\" height=\"20\"/>"), 0, 0, 0, 255},
        {"fill from a group", doc("<g fill=\"#ff0000\"><rect width=\"20\" height=\"20\"/></g>"), 255, 0, 0, 255},
        {"short hex and fill-opacity", doc("<g fill=\"#0f0\" fill-opacity=\"0.5\"><rect width=\"20\" height=\"20\"/></g>"),
         0, 255, 0, 128},
        {"stroke from the root, fill none from a group",
         "<svg viewBox=\"0 0 20 20\" stroke=\"#00f\" stroke-width=\"40\"><g fill=\"none\"><path d=\"M0 10H20\"/></g></svg>",
         0, 0, 255, 255},
        {"style attribute over presentation attribute",
         doc("<rect width=\"20\" height=\"20\" fill=\"#fff\" style=\"fill: #123456\"/>"), 0x12, 0x34, 0x56, 255},
        {"half-covered edge keeps its colour",
         "<svg viewBox=\"0 0 20 20\"><rect x=\"10.5\" width=\"20\" height=\"20\" fill=\"#ff8000\"/></svg>", 255, 128, 0, 128},
        {"later shapes paint over earlier ones",
         doc("<rect width=\"20\" height=\"20\" fill=\"#fff\"/><circle cx=\"10\" cy=\"10\" r=\"5\" fill=\"#000\"/>"), 0, 0, 0, 255},
        {"transform moves the shape",
         doc("<g transform=\"translate(10 0) scale(2)\"><rect x=\"-1\" y=\"4\" width=\"2\" height=\"2\" fill=\"#fff\"/></g>"),
         255, 255, 255, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = raster(c.svg, 20, 20);
        ASSERT_EQ(img.rgba.size(), 20u * 20u * 4u);
        // Only this pixel is probed, so a new case has to put its effect at (10, 10).
        EXPECT_EQ(img.at(10, 10, 0), c.r);
        EXPECT_EQ(img.at(10, 10, 1), c.g);
        EXPECT_EQ(img.at(10, 10, 2), c.b);
        // Half of 255 is 127.5, so either neighbouring value is accepted.
        EXPECT_NEAR(img.at(10, 10, 3), c.a, 1);
    }
}

TEST(SvgRaster, NumbersBeyondRangeStillGiveAnImage) {
    // Overflowing coordinates, radii and pens are dropped or clipped, never
    // turned into out-of-range pixel indices.
    const char* bodies[] = {
        "<path d=\"M0 0L1e308 1e308L-1e308 5Z\" fill=\"#fff\" stroke=\"#fff\" stroke-width=\"1e300\"/>",
        "<path d=\"M12 12A1e-300 1e300 0 0 1 13 13\" stroke=\"#fff\" stroke-linecap=\"round\"/>",
        "<path d=\"M1e300 1e300A1e300 1e300 0 1 1 -1e300 -1e300\" stroke=\"#fff\"/>",
        "<g transform=\"scale(1e300)\"><circle cx=\"1\" cy=\"1\" r=\"1e10\" fill=\"#fff\" stroke=\"#fff\"/></g>",
        "<path d=\"M10 10L10 10L10 10Z\" stroke=\"#fff\" stroke-width=\"4\"/>",
    };
    // A double ends near 1.8e308, so a scale of 1e300 on a radius of 1e10 overflows to infinity.
    // The last body is an ordinary size but has only zero-length segments, which give a stroke no
    // direction.
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        // Only the size is checked: the call must return a complete image, whatever it shows.
        EXPECT_EQ(rasterize_svg(doc(body), 20, 20).size(), 20u * 20u * 4u);
    }
}

TEST(SvgRaster, UnreadableDocumentsGiveNothingAndAWarning) {
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    sink->set_pattern("%l|%v");
    auto logger = spdlog::get(kWidgetsLogTarget);
    // The logger may not exist yet when this test runs alone or first, so it is registered on
    // demand under the name the widgets log to.
    if (!logger) {
        logger = std::make_shared<spdlog::logger>(kWidgetsLogTarget);
        spdlog::register_logger(logger);
    }
    // Added last, so that the pop_back further down removes exactly this sink.
    logger->sinks().push_back(sink);
    // Covers empty and foreign input, a wrong root element, missing end tags, a misplaced quote
    // and an open comment. The unclosed svg holds a valid rect and still yields nothing: broken
    // markup rejects the whole document, while a broken path keeps what came before the error.
    const char* garbage[] = {"",
                             "not an image at all",
                             "\x89PNG\r\n\x1a\n",
                             "<html><body/></html>",
                             "<svg viewBox=\"0 0 4 4\"><rect width=\"4\" height=\"4\"/>",
                             "<svg><g></svg>",
                             "<svg width=\"4 height=\"4\"/>",
                             "<svg><!-- never closed </svg>"};
    for (const char* svg : garbage) {
        SCOPED_TRACE(svg);
        // Emptied for each document, so the check below sees this document's warning and not an
        // earlier one.
        captured.str("");
        EXPECT_TRUE(rasterize_svg(svg, 16, 16).empty());
        // rfind from position 0 can match only at the very start, which makes this a prefix test;
        // the reason after the prefix is left open.
        EXPECT_EQ(captured.str().rfind("warning|cannot read image: ", 0), 0u) << captured.str();
    }
    // Comments, a declaration and unknown elements around the drawing are fine.
    captured.str("");
    const Image ok = raster("<?xml version=\"1.0\"?><!DOCTYPE svg><!-- art --><svg viewBox=\"0 0 4 4\">"
                            "<title>t</title><defs><rect width=\"4\" height=\"4\"/></defs>"
                            "<rect width=\"2\" height=\"4\" fill=\"#fff\"/></svg>",
                            4, 4);
    // Taken off before the checks, because the sink writes to a stream that ends with this test.
    logger->sinks().pop_back();
    EXPECT_EQ(captured.str(), "");
    // Only the 2 by 4 rect counts. The one inside defs would fill all 16 pixels if it were drawn.
    EXPECT_NEAR(ok.area(), 8, 1e-9);
}

}  // namespace
}  // namespace plim::app
