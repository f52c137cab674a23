/*
 * Turns SVG text into a flat list of painted shapes whose paths are already in image pixels.
 * XmlReader hands out one tag at a time; read_svg_document copies the parent's Style for each
 * drawable element, lays the element's attributes over it, gets the outline in user coordinates
 * from shape_path and lets make_shape apply the accumulated transform and settle the paint. An
 * unreadable colour, length or transform is ignored, and path data counts up to its first error,
 * but broken markup fails the whole read. Tag and attribute names are views into the caller's
 * text, which must outlive the read.
 */
#include "gui/widgets/svg_document.hpp"
#include "api/ascii_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace plim::app {
namespace {

constexpr double kPi = 3.14159265358979323846;

// x' = a x + c y + e, y' = b x + d y + f
struct Affine {
    // The defaults are the identity, so a Style with no transform, or a transform part that sets
    // only some fields, leaves the rest of the mapping alone.
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    SvgPoint apply(SvgPoint p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    // this ∘ m: m is applied first.
    Affine then_from(const Affine& m) const {
        // The matrix product this × m. With this = translate by 10 in x and m = scale by 2, the
        // result has a = 2 and e = 10, so x = 1 becomes 12: scaled first, then moved.
        return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d,
                b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
    }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Numbers as the path grammar writes them: "-2.6", ".5.5" (two numbers),
// "1e-3"; no leading "+" in from_chars, so it is skipped by hand.
struct Scanner {
    std::string_view s;
    std::size_t pos = 0;

    bool at_end() const { return pos >= s.size(); }
    void skip_space() {
        while (pos < s.size() && is_space(s[pos])) ++pos;
    }
    // Takes at most one comma with white space on either side. A second comma stays in place and
    // makes the next number() fail, so "1,,2" ends after the 1.
    void skip_separator() {
        skip_space();
        if (pos < s.size() && s[pos] == ',') {
            ++pos;
            skip_space();
        }
    }
    // Reads one number and moves pos past it; on failure only leading white space has been
    // consumed. The extent is found by hand first and from_chars must then consume exactly that
    // much, so a value outside double range also gives nullopt.
    std::optional<double> number() {
        skip_space();
        std::size_t p = pos;
        bool negative = false;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
        // The conversion starts after the sign, because from_chars rejects "+"; the sign is put
        // back on return.
        const std::size_t body = p;
        std::size_t digits = 0;
        while (p < s.size() && is_digit(s[p])) ++p, ++digits;
        if (p < s.size() && s[p] == '.') {
            ++p;
            while (p < s.size() && is_digit(s[p])) ++p, ++digits;
        }
        // Requires a digit before or after the point, which turns down a lone "." or "-" and also
        // words such as "inf" that from_chars would accept.
        if (digits == 0) return std::nullopt;
        // The exponent is taken only when a digit follows it. In "1em" the scan stops before the
        // "e", giving 1 and leaving "em" for the caller to judge.
        if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
            std::size_t q = p + 1;
            if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
            if (q < s.size() && is_digit(s[q])) {
                while (q < s.size() && is_digit(s[q])) ++q;
                p = q;
            }
        }
        double value = 0;
        auto [end, ec] = std::from_chars(s.data() + body, s.data() + p, value);
        if (ec != std::errc() || end != s.data() + p) return std::nullopt;
        pos = p;
        return negative ? -value : value;
    }
    // An arc flag is one character, so "011" is three of them.
    std::optional<bool> flag() {
        // No separator is needed after a flag: in "0110" two calls read 0 and 1, and a following
        // number() reads 10.
        skip_space();
        if (pos < s.size() && (s[pos] == '0' || s[pos] == '1')) return s[pos++] == '1';
        return std::nullopt;
    }
};

void cubic_to(std::vector<SvgSegment>& out, SvgPoint c1, SvgPoint c2, SvgPoint to) {
    out.push_back({SvgSegment::Kind::cubic, c1, c2, to});
}
void line_to(std::vector<SvgSegment>& out, SvgPoint to) {
    out.push_back({SvgSegment::Kind::line, {}, {}, to});
}

// An elliptical arc from `from` to `to` as cubic pieces of at most 90°,
// with out-of-range radii scaled up as the path rules ask.
void arc_to(std::vector<SvgSegment>& out, SvgPoint from, double rx, double ry, double angle_deg,
            bool large, bool sweep, SvgPoint to) {
    // Equal end points draw nothing, which is why a full ellipse has to be given as two arcs. It
    // also keeps the half-distance below from being zero.
    if (from == to) return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) {
        line_to(out, to);
        return;
    }
    // Next come the steps from end points to centre form: half the chord is rotated into the
    // ellipse's own axes, where the centre can be solved for, and the centre is then rotated back
    // around the chord's midpoint.
    const double phi = angle_deg * kPi / 180;
    const double cp = std::cos(phi), sp = std::sin(phi);
    const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
    const double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // Above 1 the ellipse is too small to reach both points. Scaling both radii by the square root
    // makes it just fit: radii of 5 over a distance of 20 give lambda 4, so k is 2 and the radii
    // become 10.
    if (lambda > 1) {
        const double k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // For an ellipse that just fits, num is zero in theory but may round to slightly below it; the
    // max keeps sqrt from returning NaN.
    double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    // Two ellipses of these radii pass through both points, with centres on opposite sides of the
    // chord. The sign picks the one that agrees with the two flags.
    if (large == sweep) coef = -coef;
    const double cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
    const double cx = cp * cxp - sp * cyp + (from.x + to.x) / 2;
    const double cy = sp * cxp + cp * cyp + (from.y + to.y) / 2;
    // Signed angle from vector u to vector v, between -pi and pi.
    const auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta1 = angle(1, 0, (x1 - cxp) / rx, (y1 - cyp) / ry);
    double delta = angle((x1 - cxp) / rx, (y1 - cyp) / ry, (-x1 - cxp) / rx, (-y1 - cyp) / ry);
    // The angle alone doesn't say which way round to go, so a turn against the requested direction
    // is replaced by its complement. With sweep set, -90° becomes 270°.
    if (!sweep && delta > 0) delta -= 2 * kPi;
    if (sweep && delta < 0) delta += 2 * kPi;
    // This has to come before the piece count, since converting a NaN or infinite value to int is
    // undefined.
    if (!std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy)) {
        line_to(out, to);  // radii or coordinates beyond double range
        return;
    }

    // The small subtraction absorbs rounding, so a quarter turn that comes out a hair over 90°
    // stays one piece instead of becoming two.
    const int pieces = std::max(1, int(std::ceil(std::fabs(delta) / (kPi / 2) - 1e-9)));
    const double step = delta / pieces;
    // Handle length, relative to the tangent, that makes a cubic follow an elliptical piece
    // closely. For 90° it is about 0.5523, so a circle of radius 10 gets handles of about 5.52.
    // For a negative step k is negative too, which turns the handles to the direction of travel.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    const auto point = [&](double t) {
        const double ex = rx * std::cos(t), ey = ry * std::sin(t);
        return SvgPoint{cx + cp * ex - sp * ey, cy + sp * ex + cp * ey};
    };
    // Derivative of point() with respect to t. It isn't normalised, because k expects its length
    // to carry the radii.
    const auto tangent = [&](double t) {
        const double ex = -rx * std::sin(t), ey = ry * std::cos(t);
        return SvgPoint{cp * ex - sp * ey, sp * ex + cp * ey};
    };
    double t = theta1;
    for (int i = 0; i < pieces; ++i) {
        const double t2 = t + step;
        // The last piece ends on the given point itself, not on a computed one, so rounding can't
        // leave a gap before the next segment.
        const SvgPoint p0 = point(t), p3 = i + 1 == pieces ? to : point(t2);
        const SvgPoint d0 = tangent(t), d3 = tangent(t2);
        cubic_to(out, {p0.x + k * d0.x, p0.y + k * d0.y}, {p3.x - k * d3.x, p3.y - k * d3.y}, p3);
        t = t2;
    }
}

bool is_command(char c) {
    switch (c) {
    case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v':
    case 'C': case 'c': case 'S': case 's': case 'Q': case 'q': case 'T': case 't':
    case 'A': case 'a': case 'Z': case 'z':
        return true;
    default:
        return false;
    }
}

// A number in user units, alone or followed by "px". Other units and percentages give nullopt, and
// callers then use their fallback or keep the old value.
std::optional<double> parse_length(std::string_view v) {
    Scanner sc{v};
    auto n = sc.number();
    if (!n) return std::nullopt;
    sc.skip_space();
    const std::string_view rest = v.substr(sc.pos);
    if (!rest.empty() && rest != "px") return std::nullopt;
    return n;
}

// Collects numbers until the end or the first text that isn't one, keeping those already read: "1
// 2 x" gives two. Malformed lists are therefore noticed by callers through the count.
std::vector<double> parse_numbers(std::string_view v) {
    std::vector<double> out;
    Scanner sc{v};
    while (true) {
        sc.skip_separator();
        if (sc.at_end()) break;
        auto n = sc.number();
        if (!n) break;
        out.push_back(*n);
    }
    return out;
}

// Gives -1 for a character that is no hex digit, which parse_color tests for.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


// Channels come out in 0 to 1. nullopt means the text isn't a colour known here, and callers then
// leave the current one in place.
std::optional<SvgColor> parse_color(std::string_view v) {
    v = trim(v);
    if (!v.empty() && v[0] == '#') {
        const std::string_view h = v.substr(1);
        std::array<int, 6> d{};
        // Checked before the loop, because d has room for six digits only.
        if (h.size() != 3 && h.size() != 6) return std::nullopt;
        for (std::size_t i = 0; i < h.size(); ++i)
            if ((d[i] = hex_value(h[i])) < 0) return std::nullopt;
        // A short digit stands for itself doubled, and multiplying by 17 does that: "a" is 10, and
        // 10 × 17 = 170 = 0xAA.
        if (h.size() == 3) return SvgColor{d[0] * 17 / 255.0, d[1] * 17 / 255.0, d[2] * 17 / 255.0, 1};
        return SvgColor{(d[0] * 16 + d[1]) / 255.0, (d[2] * 16 + d[3]) / 255.0,
                        (d[4] * 16 + d[5]) / 255.0, 1};
    }
    if (v.size() > 4 && iequals(v.substr(0, 4), "rgb(") && v.back() == ')') {
        // The slice drops the four characters of the prefix and the closing parenthesis; the size
        // test above guarantees at least those five characters.
        const auto n = parse_numbers(v.substr(4, v.size() - 5));
        if (n.size() != 3 || v.find('%') != std::string_view::npos) return std::nullopt;
        return SvgColor{std::clamp(n[0], 0.0, 255.0) / 255, std::clamp(n[1], 0.0, 255.0) / 255,
                        std::clamp(n[2], 0.0, 255.0) / 255, 1};
    }
    static constexpr std::pair<std::string_view, std::uint32_t> named[] = {
        {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000},  {"green", 0x008000},
        {"blue", 0x0000FF},  {"gray", 0x808080},  {"grey", 0x808080}, {"yellow", 0xFFFF00},
    };
    for (const auto& [name, rgb] : named)
        if (iequals(v, name))
            return SvgColor{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                            (rgb & 0xFF) / 255.0, 1};
    // A paint with zero alpha, unlike "none", which removes the paint altogether; the shape still
    // counts as filled or stroked.
    if (iequals(v, "transparent")) return SvgColor{0, 0, 0, 0};
    return std::nullopt;
}

// transform="translate(…) scale(…) rotate(…) matrix(…) skewX(…) skewY(…)";
// nullopt when any part is malformed.
std::optional<Affine> parse_transform(std::string_view v) {
    Affine result;
    std::size_t pos = 0;
    while (true) {
        while (pos < v.size() && (is_space(v[pos]) || v[pos] == ',')) ++pos;
        if (pos >= v.size()) break;
        const std::size_t open = v.find('(', pos);
        const std::size_t close = v.find(')', pos);
        // Covers a missing parenthesis and a ")" that comes before the "(". One bad part rejects
        // the whole list, so a transform isn't half applied.
        if (open == std::string_view::npos || close == std::string_view::npos || close < open)
            return std::nullopt;
        const std::string_view name = trim(v.substr(pos, open - pos));
        const auto n = parse_numbers(v.substr(open + 1, close - open - 1));
        Affine m;
        if (name == "matrix" && n.size() == 6) {
            m = {n[0], n[1], n[2], n[3], n[4], n[5]};
        } else if (name == "translate" && (n.size() == 1 || n.size() == 2)) {
            m.e = n[0];
            m.f = n.size() == 2 ? n[1] : 0;
        } else if (name == "scale" && (n.size() == 1 || n.size() == 2)) {
            m.a = n[0];
            m.d = n.size() == 2 ? n[1] : n[0];
        } else if (name == "rotate" && (n.size() == 1 || n.size() == 3)) {
            const double r = n[0] * kPi / 180, c = std::cos(r), s = std::sin(r);
            const double cx = n.size() == 3 ? n[1] : 0, cy = n.size() == 3 ? n[2] : 0;
            // Rotation about (cx, cy), that is, moving the centre to the origin, rotating and
            // moving back. For rotate(90 5 5), e is 10 and f is 0, and the point (5, 5) maps to
            // itself.
            m = {c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy};
        } else if (name == "skewX" && n.size() == 1) {
            m.c = std::tan(n[0] * kPi / 180);
        } else if (name == "skewY" && n.size() == 1) {
            m.b = std::tan(n[0] * kPi / 180);
        } else {
            return std::nullopt;
        }
        // Parts multiply on the right, so the last one written is the first applied to a point.
        result = result.then_from(m);
        pos = close + 1;
    }
    return result;
}

// The painting properties; all but opacity and transform are inherited.
struct Style {
    // An empty optional means no paint. The initial style fills in opaque black and has no stroke,
    // which is what SVG specifies when nothing is set.
    std::optional<SvgColor> fill = SvgColor{0, 0, 0, 1};
    // Set when the paint is currentColor. The value is then looked up in color only when the shape
    // is made, so it doesn't matter which of the two properties was written first.
    bool fill_current = false;
    std::optional<SvgColor> stroke;
    bool stroke_current = false;
    SvgColor color{0, 0, 0, 1};
    double fill_opacity = 1;
    double stroke_opacity = 1;
    double opacity = 1;  // product over the ancestors
    double stroke_width = 1;
    SvgLineCap cap = SvgLineCap::butt;
    SvgLineJoin join = SvgLineJoin::miter;
    double miter_limit = 4;
    SvgFillRule fill_rule = SvgFillRule::nonzero;
    // Maps the element's user coordinates to image pixels, with the viewport fit and the
    // ancestors' transforms included.
    Affine ctm;
};

// Sets the paint and its currentColor flag together, as make_shape reads both. Text that matches
// no case changes neither, so the inherited paint stays, which also gives "inherit" its meaning.
void set_paint(std::string_view v, std::optional<SvgColor>& paint, bool& current) {
    v = trim(v);
    if (v == "none") {
        paint.reset();
        current = false;
    } else if (v == "currentColor") {
        current = true;
        // A placeholder that marks the paint as present; make_shape replaces it with the current
        // colour.
        paint = SvgColor{};
    } else if (auto c = parse_color(v)) {
        paint = c;
        current = false;
    } else if (v.substr(0, 4) == "url(") {
        // Gradients and patterns are not drawn; the shape keeps no paint.
        paint.reset();
        current = false;
    }
}

// Clamps to 0 to 1, so "1.5" gives 1. Unreadable text gives the fallback.
double unit_number(std::string_view v, double fallback) {
    auto n = parse_length(v);
    return n ? std::clamp(*n, 0.0, 1.0) : fallback;
}

// Called with every attribute of a tag as well as with style declarations, so unknown names such
// as "x" or "id" must pass without effect. A value that can't be used leaves the inherited one.
void apply_property(Style& s, std::string_view name, std::string_view v) {
    v = trim(v);
    if (name == "fill") {
        set_paint(v, s.fill, s.fill_current);
    } else if (name == "stroke") {
        set_paint(v, s.stroke, s.stroke_current);
    } else if (name == "color") {
        if (auto c = parse_color(v)) s.color = *c;
    } else if (name == "stroke-width") {
        if (auto w = parse_length(v); w && *w >= 0) s.stroke_width = *w;
    } else if (name == "stroke-linecap") {
        if (v == "butt") s.cap = SvgLineCap::butt;
        if (v == "round") s.cap = SvgLineCap::round;
        if (v == "square") s.cap = SvgLineCap::square;
    } else if (name == "stroke-linejoin") {
        if (v == "miter" || v == "miter-clip" || v == "arcs") s.join = SvgLineJoin::miter;
        if (v == "round") s.join = SvgLineJoin::round;
        if (v == "bevel") s.join = SvgLineJoin::bevel;
    } else if (name == "stroke-miterlimit") {
        if (auto m = parse_length(v); m && *m >= 1) s.miter_limit = *m;
    } else if (name == "fill-rule") {
        if (v == "nonzero") s.fill_rule = SvgFillRule::nonzero;
        if (v == "evenodd") s.fill_rule = SvgFillRule::evenodd;
    } else if (name == "fill-opacity") {
        s.fill_opacity = unit_number(v, s.fill_opacity);
    } else if (name == "stroke-opacity") {
        s.stroke_opacity = unit_number(v, s.stroke_opacity);
    } else if (name == "opacity") {
        // Multiplied, not assigned, because s starts as a copy of the parent: 0.5 on a group and
        // 0.5 on its child make 0.25. The fallback of 1 leaves the product unchanged.
        s.opacity *= unit_number(v, 1);
    }
}

// style="fill:#fff; stroke-width: 2"
void apply_style_attribute(Style& s, std::string_view v) {
    while (!v.empty()) {
        const std::size_t semi = v.find(';');
        // Without a semicolon semi is npos and substr takes all that is left, so the last
        // declaration needs no terminator. A declaration with no colon is skipped.
        const std::string_view decl = v.substr(0, semi);
        if (const std::size_t colon = decl.find(':'); colon != std::string_view::npos)
            apply_property(s, trim(decl.substr(0, colon)), decl.substr(colon + 1));
        if (semi == std::string_view::npos) break;
        v.remove_prefix(semi + 1);
    }
}

// --- XML ------------------------------------------------------------------

struct Attribute {
    std::string_view name;
    // Owned, unlike the name, because decoding entities can make the value differ from the source
    // text.
    std::string value;
};

struct Tag {
    std::string_view name;
    std::vector<Attribute> attributes;
    // closing marks "</name>" and empty marks "<name/>"; the reader sets at most one of them. An
    // empty tag gets no closing tag later, so it must not be counted as open.
    bool closing = false;
    bool empty = false;
};

// Replaces the five predefined XML entities and numeric references to ASCII characters. Others
// stay as written, including references to 0 or to codes from 128 up.
std::string decode_entities(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '&') {
            out += v[i];
            continue;
        }
        const std::size_t semi = v.find(';', i);
        if (semi == std::string_view::npos) {
            out += v[i];
            continue;
        }
        const std::string_view ent = v.substr(i + 1, semi - i - 1);
        char c = 0;
        if (ent == "amp") c = '&';
        else if (ent == "lt") c = '<';
        else if (ent == "gt") c = '>';
        else if (ent == "quot") c = '"';
        else if (ent == "apos") c = '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
            unsigned code = 0;
            const bool hex = ent[1] == 'x';
            const std::string_view digits = ent.substr(hex ? 2 : 1);
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code,
                                           hex ? 16 : 10);
            if (ec == std::errc() && p == digits.data() + digits.size() && code < 128)
                c = char(code);
        }
        if (c) {
            out += c;
            // Continues after the semicolon, so decoded text isn't decoded again: "&amp;lt;"
            // yields "&lt;" and not "<".
            i = semi;
        } else {
            out += v[i];
        }
    }
    return out;
}

// Bytes from 0x80 up are accepted so that UTF-8 names pass whole. The cast is needed because
// isalnum is undefined for negative char values.
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
           c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// A forward-only reader that reports tags and drops text between them. It doesn't check nesting;
// read_svg_document does that. After nullopt the caller has to look at error() to tell a failure
// from the end.
class XmlReader {
public:
    explicit XmlReader(std::string_view text) : s_(text) {}

    // The next tag, nullopt at the end; an error is set on malformed input.
    std::optional<Tag> next() {
        while (true) {
            const std::size_t lt = s_.find('<', pos_);
            if (lt == std::string_view::npos) {
                pos_ = s_.size();
                return std::nullopt;
            }
            pos_ = lt;
            // The longer prefixes are tested before "<!", which would match comments and CDATA
            // sections as well.
            if (starts("<!--")) {
                if (!skip_past("-->")) return fail("unterminated comment");
            } else if (starts("<![CDATA[")) {
                if (!skip_past("]]>")) return fail("unterminated CDATA section");
            } else if (starts("<?")) {
                if (!skip_past("?>")) return fail("unterminated processing instruction");
            } else if (starts("<!")) {
                // A DOCTYPE may hold declarations in square brackets, each with its own ">".
                // Counting the brackets makes the scan stop at the ">" that ends the whole
                // declaration.
                int depth = 0;
                std::size_t p = pos_ + 2;
                for (; p < s_.size(); ++p) {
                    if (s_[p] == '[') ++depth;
                    else if (s_[p] == ']') --depth;
                    else if (s_[p] == '>' && depth <= 0) break;
                }
                if (p >= s_.size()) return fail("unterminated declaration");
                pos_ = p + 1;
            } else {
                return tag();
            }
        }
    }
    const std::string& error() const { return error_; }

private:
    bool starts(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }
    bool skip_past(std::string_view end) {
        const std::size_t e = s_.find(end, pos_);
        if (e == std::string_view::npos) return false;
        pos_ = e + end.size();
        return true;
    }
    // Returns nullopt so callers can return it directly. The offset is where reading stopped, so
    // pos_ must not be moved on before the call.
    std::optional<Tag> fail(std::string message) {
        error_ = std::move(message) + " at byte " + std::to_string(pos_);
        return std::nullopt;
    }
    void skip_space() {
        while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
    }
    std::string_view name() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
        return s_.substr(start, pos_ - start);
    }
    // Expects pos_ at the "<" and leaves it just after the ">" on success. Closing tags may have
    // white space before the ">" but no attributes.
    std::optional<Tag> tag() {
        Tag t;
        ++pos_;  // '<'
        if (pos_ < s_.size() && s_[pos_] == '/') {
            t.closing = true;
            ++pos_;
        }
        t.name = name();
        if (t.name.empty()) return fail("malformed tag");
        while (true) {
            skip_space();
            if (pos_ >= s_.size()) return fail("unterminated tag");
            if (s_[pos_] == '>') {
                ++pos_;
                return t;
            }
            if (!t.closing && starts("/>")) {
                pos_ += 2;
                t.empty = true;
                return t;
            }
            if (t.closing) return fail("malformed closing tag");
            const std::string_view attr = name();
            if (attr.empty()) return fail("malformed attribute");
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != '=') return fail("attribute without value");
            ++pos_;
            skip_space();
            if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\''))
                return fail("unquoted attribute value");
            const char quote = s_[pos_++];
            // The value runs to the next quote of the same kind, so it may contain the other kind,
            // and a ">" inside it doesn't end the tag.
            const std::size_t end = s_.find(quote, pos_);
            if (end == std::string_view::npos) return fail("unterminated attribute value");
            t.attributes.push_back({attr, decode_entities(s_.substr(pos_, end - pos_))});
            pos_ = end + 1;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string error_;
};

// Gives the first match if a name is repeated. The pointer refers into the tag and is valid only
// as long as the tag is.
const std::string* find_attribute(const Tag& t, std::string_view name) {
    for (const auto& a : t.attributes)
        if (a.name == name) return &a.value;
    return nullptr;
}

double length_attribute(const Tag& t, std::string_view name, double fallback = 0) {
    const std::string* v = find_attribute(t, name);
    if (!v) return fallback;
    auto n = parse_length(*v);
    return n ? *n : fallback;
}

// --- shapes in user coordinates --------------------------------------------

std::vector<SvgSegment> rect_path(double x, double y, double w, double h, double rx, double ry) {
    std::vector<SvgSegment> p;
    if (w <= 0 || h <= 0) return p;
    // Each radius is held to half its side so that opposite corners can't overlap: a 20 × 10 box
    // with both radii 8 ends up with 8 and 5.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    p.push_back({SvgSegment::Kind::move, {}, {}, {x + rx, y}});
    if (rx > 0 && ry > 0) {
        line_to(p, {x + w - rx, y});
        arc_to(p, {x + w - rx, y}, rx, ry, 0, false, true, {x + w, y + ry});
        line_to(p, {x + w, y + h - ry});
        arc_to(p, {x + w, y + h - ry}, rx, ry, 0, false, true, {x + w - rx, y + h});
        line_to(p, {x + rx, y + h});
        arc_to(p, {x + rx, y + h}, rx, ry, 0, false, true, {x, y + h - ry});
        line_to(p, {x, y + ry});
        arc_to(p, {x, y + ry}, rx, ry, 0, false, true, {x + rx, y});
    } else {
        line_to(p, {x + w, y});
        line_to(p, {x + w, y + h});
        line_to(p, {x, y + h});
    }
    p.push_back({SvgSegment::Kind::close, {}, {}, {x + rx, y}});
    return p;
}

// Two half turns, each split by arc_to into two cubics. A zero or negative radius gives an empty
// path.
std::vector<SvgSegment> ellipse_path(double cx, double cy, double rx, double ry) {
    std::vector<SvgSegment> p;
    if (rx <= 0 || ry <= 0) return p;
    p.push_back({SvgSegment::Kind::move, {}, {}, {cx + rx, cy}});
    arc_to(p, {cx + rx, cy}, rx, ry, 0, false, true, {cx - rx, cy});
    arc_to(p, {cx - rx, cy}, rx, ry, 0, false, true, {cx + rx, cy});
    p.push_back({SvgSegment::Kind::close, {}, {}, {cx + rx, cy}});
    return p;
}

std::vector<SvgSegment> points_path(std::string_view points, bool close) {
    std::vector<SvgSegment> p;
    auto n = parse_numbers(points);
    // A last x without its y is dropped, so "0,0 10,0 10" keeps two points.
    if (n.size() % 2) n.pop_back();
    for (std::size_t i = 0; i + 1 < n.size(); i += 2)
        p.push_back({i == 0 ? SvgSegment::Kind::move : SvgSegment::Kind::line, {}, {}, {n[i], n[i + 1]}});
    if (close && !p.empty()) p.push_back({SvgSegment::Kind::close, {}, {}, p.front().to});
    return p;
}

// nullopt says the element isn't a shape, while an empty path is a shape with nothing to draw.
std::optional<std::vector<SvgSegment>> shape_path(const Tag& t) {
    const std::string_view n = t.name;
    if (n == "path") {
        const std::string* d = find_attribute(t, "d");
        return d ? parse_svg_path(*d) : std::vector<SvgSegment>{};
    }
    if (n == "rect") {
        const std::string* rxa = find_attribute(t, "rx");
        const std::string* rya = find_attribute(t, "ry");
        // -1 stands for a radius that is missing or unreadable. Such a radius, or a negative one,
        // takes the value of the other: ry="3" alone gives 3 for both, and with neither usable
        // both are 0.
        double rx = length_attribute(t, "rx", -1), ry = length_attribute(t, "ry", -1);
        if (!rxa || rx < 0) rx = (rya && ry >= 0) ? ry : 0;
        if (!rya || ry < 0) ry = rx;
        return rect_path(length_attribute(t, "x"), length_attribute(t, "y"),
                         length_attribute(t, "width"), length_attribute(t, "height"), rx, ry);
    }
    if (n == "circle") {
        const double r = length_attribute(t, "r");
        return ellipse_path(length_attribute(t, "cx"), length_attribute(t, "cy"), r, r);
    }
    if (n == "ellipse")
        return ellipse_path(length_attribute(t, "cx"), length_attribute(t, "cy"),
                            length_attribute(t, "rx"), length_attribute(t, "ry"));
    if (n == "line") {
        std::vector<SvgSegment> p;
        p.push_back({SvgSegment::Kind::move, {}, {}, {length_attribute(t, "x1"), length_attribute(t, "y1")}});
        line_to(p, {length_attribute(t, "x2"), length_attribute(t, "y2")});
        return p;
    }
    if (n == "polyline" || n == "polygon") {
        const std::string* pts = find_attribute(t, "points");
        return pts ? points_path(*pts, n == "polygon") : std::vector<SvgSegment>{};
    }
    return std::nullopt;
}

// The viewBox fitted into the image as preserveAspectRatio asks (default:
// centred, whole box visible).
Affine viewport_transform(const Tag& root, int width, int height) {
    std::vector<double> box;
    if (const std::string* vb = find_attribute(root, "viewBox")) box = parse_numbers(*vb);
    // Without a usable viewBox the root's width and height serve as the box. If those aren't
    // positive lengths either, the identity is used and one user unit is one pixel.
    if (box.size() != 4 || box[2] <= 0 || box[3] <= 0) {
        const double w = length_attribute(root, "width"), h = length_attribute(root, "height");
        if (w <= 0 || h <= 0) return {};
        box = {0, 0, w, h};
    }
    double sx = width / box[2], sy = height / box[3];
    // The share of the leftover space that goes before the box: 0 puts it at the left or top, 1 at
    // the right or bottom.
    double align_x = 0.5, align_y = 0.5;
    if (const std::string* par = find_attribute(root, "preserveAspectRatio")) {
        const std::string_view v = trim(*par);
        if (v.substr(0, 4) == "none") {
            return {sx, 0, 0, sy, -box[0] * sx, -box[1] * sy};
        }
        if (v.substr(0, 4) == "xMin") align_x = 0;
        if (v.substr(0, 4) == "xMax") align_x = 1;
        if (v.substr(4, 4) == "YMin") align_y = 0;
        if (v.substr(4, 4) == "YMax") align_y = 1;
        // Raising both scales to the larger one makes the min below return it, so the box covers
        // the image and its overflow is cut off.
        if (v.find("slice") != std::string_view::npos) sx = sy = std::max(sx, sy);
    }
    // The smaller scale lets the whole box fit. A 24 × 12 box in a 48 × 48 image has scales 2 and
    // 4, so s is 2, and the 24 pixels left over in height give an offset of 12.
    const double s = std::min(sx, sy);
    return {s, 0, 0, s, (width - box[2] * s) * align_x - box[0] * s,
            (height - box[3] * s) * align_y - box[1] * s};
}

// The order matters: style declarations are applied after the plain attributes so that they win.
// The element's transform goes on the right of the inherited one, since it acts in the element's
// own coordinates.
void apply_attributes(Style& s, const Tag& t) {
    for (const auto& a : t.attributes) apply_property(s, a.name, a.value);
    if (const std::string* style = find_attribute(t, "style")) apply_style_attribute(s, *style);
    if (const std::string* tr = find_attribute(t, "transform"))
        if (auto m = parse_transform(*tr)) s.ctm = s.ctm.then_from(*m);
}

// Combines an outline in user coordinates with the element's final style. Moving the control
// points is enough, because an affine map of a cubic is the cubic through the mapped points.
SvgShape make_shape(std::vector<SvgSegment> path, const Style& s) {
    SvgShape shape;
    for (auto& seg : path) {
        seg.c1 = s.ctm.apply(seg.c1);
        seg.c2 = s.ctm.apply(seg.c2);
        seg.to = s.ctm.apply(seg.to);
    }
    shape.path = std::move(path);
    if (s.fill) {
        shape.filled = true;
        shape.fill = s.fill_current ? s.color : *s.fill;
        // The paint's own alpha, the property's opacity and the product over the ancestors
        // multiply: 1 × 0.5 × 0.5 gives 0.25.
        shape.fill.a *= s.fill_opacity * s.opacity;
    }
    if (s.stroke && s.stroke_width > 0) {
        shape.stroked = true;
        shape.stroke = s.stroke_current ? s.color : *s.stroke;
        shape.stroke.a *= s.stroke_opacity * s.opacity;
    }
    shape.fill_rule = s.fill_rule;
    // A non-uniform transform would make the pen elliptical; the mean scale
    // is the nearest round pen.
    shape.stroke_width = s.stroke_width * std::sqrt(std::fabs(s.ctm.a * s.ctm.d - s.ctm.b * s.ctm.c));
    shape.cap = s.cap;
    shape.join = s.join;
    shape.miter_limit = s.miter_limit;
    return shape;
}

// Elements whose children are drawn. The content of others, such as defs or a gradient, is checked
// for nesting but not drawn.
bool is_container(std::string_view n) { return n == "g" || n == "svg" || n == "a"; }

}  // namespace

// Follows the SVG rule for bad path data: segments before the first error are kept and the rest is
// dropped. Each pass either consumes input or leaves the loop, so it ends on any text.
std::vector<SvgSegment> parse_svg_path(std::string_view d) {
    std::vector<SvgSegment> out;
    Scanner sc{d};
    char cmd = 0;
    SvgPoint cur, start;
    SvgPoint last_control;  // reflected by S and T
    char last_cmd = 0;
    while (true) {
        sc.skip_space();
        if (sc.at_end()) break;
        const char c = d[sc.pos];
        // A letter sets a new command; anything else repeats the previous one with fresh
        // arguments, so "L1 1 2 2" is two lines.
        if (std::isalpha(static_cast<unsigned char>(c))) {
            if (!is_command(c)) break;
            cmd = c;
            ++sc.pos;
        } else if (cmd == 0 || cmd == 'Z' || cmd == 'z') {
            break;  // numbers with no command to repeat
        } else if (c == ',') {
            break;  // a comma only separates arguments
        }
        // Drawing needs a current point, so a path has to begin with a move.
        if (out.empty() && cmd != 'M' && cmd != 'm') break;
        const bool rel = std::islower(static_cast<unsigned char>(cmd));
        // Lowercase commands count from the current point as it was before this command, and all
        // their coordinate pairs share that origin.
        const double ox = rel ? cur.x : 0, oy = rel ? cur.y : 0;
        // Reads n numbers into v. If one is missing the command adds no segment, even though v is
        // partly filled.
        const auto args = [&](double* v, int n) {
            for (int i = 0; i < n; ++i) {
                if (i > 0) sc.skip_separator();
                auto x = sc.number();
                if (!x) return false;
                v[i] = *x;
            }
            sc.skip_separator();
            return true;
        };
        double v[7];
        const char upper = char(std::toupper(static_cast<unsigned char>(cmd)));
        bool ok = true;
        switch (upper) {
        case 'M':
            if ((ok = args(v, 2))) {
                cur = start = {ox + v[0], oy + v[1]};
                out.push_back({SvgSegment::Kind::move, {}, {}, cur});
                cmd = rel ? 'l' : 'L';  // further pairs are lines
            }
            break;
        case 'L':
            if ((ok = args(v, 2))) line_to(out, cur = {ox + v[0], oy + v[1]});
            break;
        case 'H':
            if ((ok = args(v, 1))) line_to(out, cur = {ox + v[0], cur.y});
            break;
        case 'V':
            if ((ok = args(v, 1))) line_to(out, cur = {cur.x, oy + v[0]});
            break;
        case 'C':
            if ((ok = args(v, 6))) {
                const SvgPoint c1{ox + v[0], oy + v[1]}, c2{ox + v[2], oy + v[3]};
                cubic_to(out, c1, c2, cur = {ox + v[4], oy + v[5]});
                last_control = c2;
            }
            break;
        case 'S':
            if ((ok = args(v, 4))) {
                const bool smooth = last_cmd == 'C' || last_cmd == 'S';
                // Mirrors the previous control point through the current one, which keeps the
                // tangent continuous: (8, 4) mirrored in (10, 0) is (12, -4). After a command that
                // isn't a cubic there is nothing to mirror, so the current point is used.
                const SvgPoint c1 = smooth ? SvgPoint{2 * cur.x - last_control.x, 2 * cur.y - last_control.y} : cur;
                const SvgPoint c2{ox + v[0], oy + v[1]};
                cubic_to(out, c1, c2, cur = {ox + v[2], oy + v[3]});
                last_control = c2;
            }
            break;
        case 'Q':
        case 'T':
            // Each cubic control lies two thirds of the way from an end point to q. From (0, 0) to
            // (6, 0) with q at (3, 3) they are (2, 2) and (4, 2).
            if ((ok = args(v, upper == 'Q' ? 4 : 2))) {
                SvgPoint q, to;
                if (upper == 'Q') {
                    q = {ox + v[0], oy + v[1]};
                    to = {ox + v[2], oy + v[3]};
                } else {
                    const bool smooth = last_cmd == 'Q' || last_cmd == 'T';
                    q = smooth ? SvgPoint{2 * cur.x - last_control.x, 2 * cur.y - last_control.y} : cur;
                    to = {ox + v[0], oy + v[1]};
                }
                // The quadratic as the cubic with the same curve.
                cubic_to(out, {cur.x + 2.0 / 3 * (q.x - cur.x), cur.y + 2.0 / 3 * (q.y - cur.y)},
                         {to.x + 2.0 / 3 * (q.x - to.x), to.y + 2.0 / 3 * (q.y - to.y)}, to);
                cur = to;
                // Keeps the quadratic's own control point, not a cubic one, because that is what a
                // following T mirrors.
                last_control = q;
            }
            break;
        // Arguments are read one by one instead of through args, since the two flags in the middle
        // need flag() and may be run together with what follows.
        case 'A': {
            std::optional<double> n[5];
            std::optional<bool> large, sweep;
            for (int i = 0; i < 3 && ok; ++i) {
                if (i > 0) sc.skip_separator();
                ok = (n[i] = sc.number()).has_value();
            }
            if (ok) sc.skip_separator(), ok = (large = sc.flag()).has_value();
            if (ok) sc.skip_separator(), ok = (sweep = sc.flag()).has_value();
            if (ok) sc.skip_separator(), ok = (n[3] = sc.number()).has_value();
            if (ok) sc.skip_separator(), ok = (n[4] = sc.number()).has_value();
            if (ok) {
                sc.skip_separator();
                const SvgPoint to{ox + *n[3], oy + *n[4]};
                arc_to(out, cur, *n[0], *n[1], *n[2], *large, *sweep, to);
                cur = to;
            }
            break;
        }
        case 'Z':
            out.push_back({SvgSegment::Kind::close, {}, {}, start});
            // Closing returns to the start of the subpath, so a relative command after it counts
            // from there.
            cur = start;
            sc.skip_separator();
            break;
        default:
            ok = false;
        }
        if (!ok) break;
        // Stores the command just carried out, not cmd, which a move has by now changed to a line.
        last_cmd = upper;
    }
    return out;
}

tl::expected<SvgDocument, std::string> read_svg_document(std::string_view svg, int width,
                                                         int height) {
    XmlReader xml(svg);
    SvgDocument doc;
    doc.width = width;
    doc.height = height;
    // stack holds a style for each open container being drawn, and open holds the name of every
    // open element. Outside a tag's handling, open.size() equals stack.size() + skipped_depth, so
    // each closing tag pops open and exactly one of the other two.
    std::vector<Style> stack;
    std::vector<std::string_view> open;
    int skipped_depth = 0;  // inside an element whose content is not drawn
    bool seen_root = false, root_closed = false;
    while (auto tag = xml.next()) {
        // Only a further tag triggers this; the reader has already passed over text, comments and
        // processing instructions.
        if (root_closed) return tl::unexpected(std::string("content after the root element"));
        if (tag->closing) {
            if (open.empty() || open.back() != tag->name)
                return tl::unexpected("mismatched closing tag </" + std::string(tag->name) + ">");
            open.pop_back();
            if (skipped_depth > 0) --skipped_depth;
            else stack.pop_back();
            if (open.empty()) root_closed = true;
            continue;
        }
        if (!seen_root) {
            if (tag->name != "svg") return tl::unexpected(std::string("the root element is not svg"));
            seen_root = true;
            Style root;
            // The viewport fit has to be in place before the root's own attributes, so that a
            // transform on the root acts inside it.
            root.ctm = viewport_transform(*tag, width, height);
            apply_attributes(root, *tag);
            if (tag->empty) {
                root_closed = true;
                continue;
            }
            stack.push_back(root);
            open.push_back(tag->name);
            continue;
        }
        if (skipped_depth > 0) {
            // Only elements that will have a closing tag add to the depth.
            if (!tag->empty) {
                ++skipped_depth;
                open.push_back(tag->name);
            }
            continue;
        }
        // The copy is how properties are inherited. The stack can't be empty here, as the root is
        // still open and nothing is being skipped.
        Style s = stack.back();
        apply_attributes(s, *tag);
        if (auto path = shape_path(*tag)) {
            // Shapes with neither fill nor stroke are left out of the document.
            if (!path->empty() && (s.fill || s.stroke)) doc.shapes.push_back(make_shape(std::move(*path), s));
        }
        if (tag->empty) continue;
        open.push_back(tag->name);
        // Shapes hold no drawable children; anything but a group hides its own.
        if (is_container(tag->name)) stack.push_back(s);
        else skipped_depth = 1;
    }
    // Checked first, because a syntax error also ends the loop and would otherwise be reported as
    // a missing or unclosed element.
    if (!xml.error().empty()) return tl::unexpected(xml.error());
    if (!seen_root) return tl::unexpected(std::string("no svg element"));
    // The root was seen and not closed, so open has at least one name; the innermost is reported.
    if (!root_closed) return tl::unexpected(std::string("unclosed element <" + std::string(open.back()) + ">"));
    return doc;
}

}  // namespace plim::app
