#pragma once
// The small SVG subset our artwork uses, read into shapes whose coordinates
// are already in pixels of the target image: svg, g, path, rect (with rx/ry),
// circle, ellipse, line, polyline and polygon; fill, stroke and their
// attributes inherited from svg and g; viewBox fitted to the image centred
// with its aspect kept; transforms; opacity as a multiplier on each paint.

#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace plim::app {

struct SvgPoint {
    double x = 0;
    double y = 0;
    bool operator==(const SvgPoint&) const = default;
};

// A straight-alpha colour with components in 0..1.
struct SvgColor {
    double r = 0, g = 0, b = 0, a = 1;
};

// One path command in pixel coordinates: quadratic curves and arcs are
// already turned into cubic ones.
struct SvgSegment {
    enum class Kind { move, line, cubic, close };
    Kind kind = Kind::move;
    SvgPoint c1, c2;  // cubic control points
    SvgPoint to;      // end point (for close: the subpath's start)
};

enum class SvgFillRule { nonzero, evenodd };
enum class SvgLineCap { butt, round, square };
enum class SvgLineJoin { miter, round, bevel };

struct SvgShape {
    std::vector<SvgSegment> path;
    bool filled = false;
    SvgColor fill;
    SvgFillRule fill_rule = SvgFillRule::nonzero;
    bool stroked = false;
    SvgColor stroke;
    double stroke_width = 1;  // in pixels
    SvgLineCap cap = SvgLineCap::butt;
    SvgLineJoin join = SvgLineJoin::miter;
    double miter_limit = 4;
};

struct SvgDocument {
    int width = 0;
    int height = 0;
    std::vector<SvgShape> shapes;  // in painting order
};

// Reads `svg` for a width × height pixel image. The error is a short reason
// for the log; a path with a syntax error keeps the commands before it.
tl::expected<SvgDocument, std::string> read_svg_document(std::string_view svg, int width,
                                                         int height);

// The path data grammar alone, in the path's own coordinates: stops at the
// first error and returns what came before it.
std::vector<SvgSegment> parse_svg_path(std::string_view d);

}  // namespace plim::app
