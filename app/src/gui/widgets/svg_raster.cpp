#include "gui/widgets/svg_raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace plim::app {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSubRows = 15;
// Largest distance, in pixels, between a curve and the polygon that stands in for it.
constexpr double kTolerance = 0.02;
// A stroke's outline lies further out than its centre line, so it bends more
// per segment: the centre line and the joins are flattened finer.
constexpr double kStrokeTolerance = kTolerance / 2;

struct Polyline {
    std::vector<SvgPoint> points;
    bool closed = false;
    bool drawn = false;  // has a segment, even one of zero length
};

SvgPoint lerp(SvgPoint a, SvgPoint b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

void append_point(Polyline& p, SvgPoint q) {
    p.drawn = true;
    if (p.points.empty() || !(p.points.back() == q)) p.points.push_back(q);
}

// Each cubic as evenly spaced points, as many as its second differences ask
// for the tolerance.
std::vector<Polyline> flatten(const std::vector<SvgSegment>& path, double tolerance) {
    std::vector<Polyline> out;
    Polyline cur;
    SvgPoint at;
    const auto finish = [&] {
        if (cur.drawn) out.push_back(std::move(cur));
        cur = Polyline{};
    };
    for (const auto& seg : path) {
        switch (seg.kind) {
        case SvgSegment::Kind::move:
            finish();
            cur.points.push_back(seg.to);
            break;
        case SvgSegment::Kind::line:
            if (cur.points.empty()) cur.points.push_back(at);
            append_point(cur, seg.to);
            break;
        case SvgSegment::Kind::cubic: {
            if (cur.points.empty()) cur.points.push_back(at);
            const SvgPoint p0 = at;
            const double ddx = std::max(std::fabs(p0.x - 2 * seg.c1.x + seg.c2.x),
                                        std::fabs(seg.c1.x - 2 * seg.c2.x + seg.to.x));
            const double ddy = std::max(std::fabs(p0.y - 2 * seg.c1.y + seg.c2.y),
                                        std::fabs(seg.c1.y - 2 * seg.c2.y + seg.to.y));
            const double dd = std::hypot(ddx, ddy);
            const double wanted = std::ceil(std::sqrt(0.75 * dd / tolerance));
            const int n = wanted > 1 ? int(std::min(wanted, 1000.0)) : 1;  // NaN gives 1
            for (int i = 1; i <= n; ++i) {
                const double t = double(i) / n;
                const SvgPoint a = lerp(p0, seg.c1, t), b = lerp(seg.c1, seg.c2, t),
                               c = lerp(seg.c2, seg.to, t);
                append_point(cur, lerp(lerp(a, b, t), lerp(b, c, t), t));
            }
            break;
        }
        case SvgSegment::Kind::close:
            if (cur.points.empty()) cur.points.push_back(at);
            cur.closed = true;
            cur.drawn = true;
            if (cur.points.size() > 1 && cur.points.back() == cur.points.front()) cur.points.pop_back();
            finish();
            // Drawing on without a move starts again from the subpath's start.
            cur.points.push_back(seg.to);
            break;
        }
        at = seg.to;
    }
    finish();
    return out;
}

// Signed crossings of polygon edges with the sample rows; the winding rule
// turns them into spans whose exact horizontal extent is added per pixel.
class Coverage {
public:
    Coverage(int width, int height) : width_(width), height_(height) {}

    void add_edge(SvgPoint a, SvgPoint b) {
        if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return;
        if (a.y == b.y) return;
        const int dir = b.y > a.y ? 1 : -1;
        if (dir < 0) std::swap(a, b);
        // Sample row k sits at (k + 0.5) / kSubRows; the edge owns [a.y, b.y).
        const double rows = double(height_) * kSubRows;
        const int first = int(std::clamp(std::ceil(a.y * kSubRows - 0.5), 0.0, rows));
        const int last = int(std::clamp(std::ceil(b.y * kSubRows - 0.5), 0.0, rows));
        const double slope = (b.x - a.x) / (b.y - a.y);
        for (int k = first; k < last; ++k) {
            const double y = (k + 0.5) / kSubRows;
            // Kept finite and near the image so that the order along x is sound.
            const double x = a.x + (y - a.y) * slope;
            crossings_.push_back({k, std::isnan(x) ? -1.0 : std::clamp(x, -1.0, width_ + 1.0), dir});
        }
    }
    // Adds a closed polygon turned so that it winds positively, so that any
    // number of such pieces unite under the non-zero rule.
    void add_positive(const std::vector<SvgPoint>& poly) {
        double area = 0;
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const SvgPoint& p = poly[i];
            const SvgPoint& q = poly[(i + 1) % poly.size()];
            area += p.x * q.y - q.x * p.y;
        }
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const SvgPoint& p = poly[i];
            const SvgPoint& q = poly[(i + 1) % poly.size()];
            if (area >= 0) add_edge(p, q);
            else add_edge(q, p);
        }
    }
    bool empty() const { return crossings_.empty(); }

    // Coverage of each pixel, 0..1, row by row.
    std::vector<float> render(SvgFillRule rule) {
        std::vector<float> cover(std::size_t(width_) * height_, 0.0f);
        std::vector<float> runs(std::size_t(width_ + 1) * height_, 0.0f);
        // Crossings grouped by sample row (a counting sort), then each row's
        // few crossings ordered along x.
        const int rows = height_ * kSubRows;
        std::vector<std::uint32_t> start(std::size_t(rows) + 1, 0);
        for (const Crossing& c : crossings_) ++start[std::size_t(c.row) + 1];
        for (int r = 0; r < rows; ++r) start[std::size_t(r) + 1] += start[std::size_t(r)];
        std::vector<Crossing> sorted(crossings_.size());
        {
            std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
            for (const Crossing& c : crossings_) sorted[next[std::size_t(c.row)]++] = c;
        }
        constexpr float weight = 1.0f / kSubRows;
        for (int r = 0; r < rows; ++r) {
            Crossing* first = sorted.data() + start[std::size_t(r)];
            Crossing* last = sorted.data() + start[std::size_t(r) + 1];
            if (first == last) continue;
            std::sort(first, last, [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
            float* line = cover.data() + std::size_t(r / kSubRows) * width_;
            float* run = runs.data() + std::size_t(r / kSubRows) * (width_ + 1);
            int winding = 0;
            for (Crossing* c = first; c + 1 < last; ++c) {
                winding += c->dir;
                const bool inside = rule == SvgFillRule::nonzero ? winding != 0 : (winding & 1) != 0;
                if (inside) add_span(line, run, c->x, (c + 1)->x, weight);
            }
        }
        for (int y = 0; y < height_; ++y) {
            float* line = cover.data() + std::size_t(y) * width_;
            const float* run = runs.data() + std::size_t(y) * (width_ + 1);
            float sum = 0;
            for (int x = 0; x < width_; ++x) {
                sum += run[x];
                line[x] = std::clamp(line[x] + sum, 0.0f, 1.0f);
            }
        }
        return cover;
    }

private:
    struct Crossing {
        int row;
        double x;
        int dir;
    };

    // [xa, xb) on one sample row: partial pixels at the ends directly, the
    // whole pixels between as a run summed later.
    void add_span(float* line, float* run, double xa, double xb, float weight) const {
        xa = std::clamp(xa, 0.0, double(width_));
        xb = std::clamp(xb, 0.0, double(width_));
        if (xb <= xa) return;
        const int ia = int(xa), ib = int(xb);
        if (ia == ib) {
            line[ia] += float(xb - xa) * weight;
            return;
        }
        line[ia] += float(ia + 1 - xa) * weight;
        run[ia + 1] += weight;
        run[ib] -= weight;
        if (ib < width_) line[ib] += float(xb - ib) * weight;
    }

    int width_, height_;
    std::vector<Crossing> crossings_;
};

// A regular polygon with the disc's area, fine enough for the tolerance.
void add_disc(Coverage& cov, SvgPoint c, double r) {
    if (!(r > 0) || !std::isfinite(r)) return;
    const int n = r <= kTolerance
                      ? 8
                      : int(std::clamp(std::ceil(kPi / std::acos(1 - kTolerance / r)), 8.0, 256.0));
    const double step = 2 * kPi / n;
    const double rr = r * std::sqrt(step / std::sin(step));
    std::vector<SvgPoint> poly(n);
    for (int i = 0; i < n; ++i) poly[i] = {c.x + rr * std::cos(i * step), c.y + rr * std::sin(i * step)};
    cov.add_positive(poly);
}

SvgPoint offset(SvgPoint p, SvgPoint n, double s) { return {p.x + n.x * s, p.y + n.y * s}; }

// The left normal of a→b, of length r.
SvgPoint normal(SvgPoint a, SvgPoint b, double r) {
    const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    return {-dy / len * r, dx / len * r};
}

// The pen as a union of pieces: a rectangle per segment, a cap at each open
// end and a join at each vertex between two segments.
void add_stroke(Coverage& cov, const Polyline& line, const SvgShape& shape) {
    const double r = shape.stroke_width / 2;
    if (!std::isfinite(r)) return;
    const auto& p = line.points;
    const std::size_t n = p.size();
    if (n == 1) {
        // A subpath of zero length shows only its caps.
        if (shape.cap == SvgLineCap::round) add_disc(cov, p[0], r);
        if (shape.cap == SvgLineCap::square)
            cov.add_positive({{p[0].x - r, p[0].y - r}, {p[0].x + r, p[0].y - r},
                              {p[0].x + r, p[0].y + r}, {p[0].x - r, p[0].y + r}});
        return;
    }
    const std::size_t segments = line.closed ? n : n - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        const SvgPoint a = p[i], b = p[(i + 1) % n];
        const SvgPoint nn = normal(a, b, r);
        cov.add_positive({offset(a, nn, 1), offset(b, nn, 1), offset(b, nn, -1), offset(a, nn, -1)});
    }
    for (std::size_t i = line.closed ? 0 : 1; i < (line.closed ? n : n - 1); ++i) {
        const SvgPoint a = p[(i + n - 1) % n], v = p[i], b = p[(i + 1) % n];
        const SvgPoint n1 = normal(a, v, r), n2 = normal(v, b, r);
        const double cross = (v.x - a.x) * (b.y - v.y) - (v.y - a.y) * (b.x - v.x);
        const double cos_turn = (n1.x * n2.x + n1.y * n2.y) / (r * r);
        if (cos_turn >= 1 - 1e-12) continue;  // straight on
        // The rectangles leave a thin wedge from the vertex to the outer side;
        // where a round join's arc lies within the tolerance of the wedge's
        // chord, the wedge alone (a bevel) is that join.
        const double half_cos = std::sqrt(std::max(0.0, (1 + cos_turn) / 2));
        const bool flat = r * (1 - half_cos) < kStrokeTolerance;
        if (shape.join == SvgLineJoin::round && !flat) {
            add_disc(cov, v, r);
            continue;
        }
        const double s = cross > 0 ? -1 : 1;  // the outer side
        const SvgPoint o1 = offset(v, n1, s), o2 = offset(v, n2, s);
        if (shape.join == SvgLineJoin::miter && !flat && half_cos > 0 && 1 / half_cos <= shape.miter_limit) {
            const SvgPoint mid{n1.x + n2.x, n1.y + n2.y};
            const double len = std::hypot(mid.x, mid.y);
            const SvgPoint tip = offset(v, {mid.x / len, mid.y / len}, s * r / half_cos);
            cov.add_positive({v, o1, tip, o2});
        } else {
            cov.add_positive({v, o1, o2});
        }
    }
    if (!line.closed && shape.cap != SvgLineCap::butt) {
        for (const auto& [end, before] : {std::pair{p[0], p[1]}, std::pair{p[n - 1], p[n - 2]}}) {
            if (shape.cap == SvgLineCap::round) {
                add_disc(cov, end, r);
            } else {
                const SvgPoint nn = normal(before, end, r);
                const SvgPoint out{nn.y, -nn.x};  // along before→end
                cov.add_positive({offset(end, nn, 1), offset(offset(end, nn, 1), out, 1),
                                  offset(offset(end, nn, -1), out, 1), offset(end, nn, -1)});
            }
        }
    }
}

void composite(std::vector<float>& canvas, const std::vector<float>& cover, const SvgColor& c) {
    for (std::size_t i = 0; i < cover.size(); ++i) {
        const float a = cover[i] * float(c.a);
        if (a <= 0) continue;
        float* px = &canvas[i * 4];
        const float keep = 1 - a;
        px[0] = float(c.r) * a + px[0] * keep;
        px[1] = float(c.g) * a + px[1] * keep;
        px[2] = float(c.b) * a + px[2] * keep;
        px[3] = a + px[3] * keep;
    }
}

}  // namespace

std::vector<unsigned char> rasterize_svg_document(const SvgDocument& doc) {
    const int w = doc.width, h = doc.height;
    if (w <= 0 || h <= 0) return {};
    std::vector<float> canvas(std::size_t(w) * h * 4, 0.0f);  // premultiplied
    for (const auto& shape : doc.shapes) {
        if (shape.filled && shape.fill.a > 0) {
            Coverage cov(w, h);
            for (const auto& l : flatten(shape.path, kTolerance))
                for (std::size_t i = 0; i < l.points.size(); ++i)
                    cov.add_edge(l.points[i], l.points[(i + 1) % l.points.size()]);
            if (!cov.empty()) composite(canvas, cov.render(shape.fill_rule), shape.fill);
        }
        if (shape.stroked && shape.stroke.a > 0 && shape.stroke_width > 0) {
            Coverage cov(w, h);
            for (const auto& l : flatten(shape.path, kStrokeTolerance)) add_stroke(cov, l, shape);
            if (!cov.empty()) composite(canvas, cov.render(SvgFillRule::nonzero), shape.stroke);
        }
    }
    std::vector<unsigned char> rgba(std::size_t(w) * h * 4, 0);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        const float a = canvas[i * 4 + 3];
        const long a8 = std::lround(std::clamp(a, 0.0f, 1.0f) * 255);
        if (a8 == 0) continue;
        for (int c = 0; c < 3; ++c)
            rgba[i * 4 + c] = static_cast<unsigned char>(std::lround(std::clamp(canvas[i * 4 + c] / a, 0.0f, 1.0f) * 255));
        rgba[i * 4 + 3] = static_cast<unsigned char>(a8);
    }
    return rgba;
}

}  // namespace plim::app
