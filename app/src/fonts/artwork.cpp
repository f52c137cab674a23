/*
 * Draws the folder and the logo layers as vector outlines and turns them into coverage bytes.
 * rasterize_art fits the artwork's grid into the requested size and describes each shape through
 * Path, which converts to FreeType coordinates as points are added. Solid shapes go straight to
 * fill; line shapes go through stroke, which widens them into a new outline and then fills that.
 * The word is built letter by letter, each layer composed onto the last by over.
 */
#include "fonts/artwork.hpp"

#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plim::app::fonts {
namespace {

// Outlines in the artwork's own grid (y down), placed into the bitmap.
class Path {
public:
    Path(float scale, float left, float top, int height)
        : scale_(scale), left_(left), top_(top), height_(height) {}

    // Starts a new contour and ends the one before it, so one Path can hold several separate
    // strokes.
    void move(float x, float y) {
        close_open();
        add(x, y, FT_CURVE_TAG_ON);
        open_ = true;
        x_ = x;
        y_ = y;
    }
    void line(float x, float y) {
        add(x, y, FT_CURVE_TAG_ON);
        x_ = x;
        y_ = y;
    }
    // Adds two control points and the end point; the start is whatever point was added last, so a
    // contour must already be open.
    void cubic(float x1, float y1, float x2, float y2, float x, float y) {
        add(x1, y1, FT_CURVE_TAG_CUBIC);
        add(x2, y2, FT_CURVE_TAG_CUBIC);
        line(x, y);
    }
    // A circular arc around (cx, cy) from angle a0 to a1 (radians, y down),
    // continuing the current contour; cut into cubics of at most 90°.
    void arc(float cx, float cy, float r, float a0, float a1) {
        // The small subtraction absorbs rounding: a full circle divided by a quarter turn may come
        // out a hair above 4, and ceil would then cut it into five pieces.
        const int pieces = std::max(1, int(std::ceil(std::abs(a1 - a0) / (std::numbers::pi_v<float> / 2) - 1e-4f)));
        const float step = (a1 - a0) / float(pieces);
        // Control point distance, as a fraction of the radius, that makes a cubic follow a circle:
        // about 0.552 for a quarter turn. It takes the sign of step, so arcs that run backwards
        // need no case of their own.
        const float k = 4.0f / 3.0f * std::tan(step / 4.0f);
        for (int i = 0; i < pieces; ++i) {
            const float s = a0 + step * float(i), e = s + step;
            const float sx = cx + r * std::cos(s), sy = cy + r * std::sin(s);
            const float ex = cx + r * std::cos(e), ey = cy + r * std::sin(e);
            // Each control point lies on the tangent at its end of the piece. The start point (sx,
            // sy) is not added, so the caller must already have drawn to where the arc begins.
            cubic(sx - k * r * std::sin(s), sy + k * r * std::cos(s), ex + k * r * std::sin(e),
                  ey - k * r * std::cos(e), ex, ey);
        }
    }
    void circle(float cx, float cy, float r) {
        move(cx + r, cy);
        arc(cx, cy, r, 0, 2 * std::numbers::pi_v<float>);
    }
    // Runs clockwise on screen from the left end of the top edge. Every line ends where the next
    // corner's arc begins, and the last arc returns to the starting point.
    void rounded_rect(float x, float y, float w, float h, float r) {
        const float q = std::numbers::pi_v<float> / 2;
        move(x + r, y);
        line(x + w - r, y);
        arc(x + w - r, y + r, r, -q, 0);
        line(x + w, y + h - r);
        arc(x + w - r, y + h - r, r, 0, q);
        line(x + r, y + h);
        arc(x + r, y + h - r, r, q, 2 * q);
        line(x, y + r);
        arc(x + r, y + r, r, 2 * q, 3 * q);
    }

    // The result borrows this Path's vectors rather than copying them: it is valid only while the
    // Path lives and no further points are added. The counts are shorts, which limits a path to
    // 32767 points.
    FT_Outline outline() {
        close_open();
        FT_Outline o{};
        o.n_points = short(points_.size());
        o.n_contours = short(ends_.size());
        o.points = points_.data();
        o.tags = tags_.data();
        o.contours = ends_.data();
        o.flags = FT_OUTLINE_NONE;
        return o;
    }
    float scale() const { return scale_; }

private:
    // Converts to FreeType's 1/64 pixel units and flips y, since FreeType's axis points up: at
    // scale 1 with no offset in a 24 pixel high bitmap, y = 6 becomes (24 - 6) * 64 = 1152.
    void add(float x, float y, char tag) {
        points_.push_back({FT_Pos(std::lround((left_ + x * scale_) * 64.0f)),
                           FT_Pos(std::lround((float(height_) - (top_ + y * scale_)) * 64.0f))});
        tags_.push_back(tag);
    }
    // FreeType stores a contour as the index of its last point. Clearing open_ keeps a second
    // call, from move or outline, from ending the same contour twice.
    void close_open() {
        if (open_) ends_.push_back(short(points_.size() - 1));
        open_ = false;
    }

    float scale_, left_, top_;
    int height_;
    // points_ and tags_ run in parallel, one tag for each point; add is the only place that grows
    // them.
    std::vector<FT_Vector> points_;
    std::vector<char> tags_;
    std::vector<short> ends_;
    bool open_ = false;
    float x_ = 0, y_ = 0;
};

// Coverage of one filled outline.
std::vector<unsigned char> fill(FT_Library library, FT_Outline outline, int width, int height) {
    std::vector<unsigned char> out(std::size_t(width) * std::size_t(height), 0);
    FT_Bitmap bitmap{};
    bitmap.rows = unsigned(height);
    bitmap.width = unsigned(width);
    // A positive pitch makes the first row of the buffer the top one, as callers expect.
    bitmap.pitch = width;
    bitmap.buffer = out.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    // An outline without points is not an error and gives blank coverage; a FreeType failure gives
    // an empty vector instead.
    if (outline.n_points > 0 && FT_Outline_Get_Bitmap(library, &outline, &bitmap) != 0) return {};
    return out;
}

// Coverage of the open paths of `outline` stroked `stroke` wide (in the
// grid) with round caps and joins.
std::vector<unsigned char> stroke(FT_Library library, FT_Outline outline, float stroke_width,
                                  int width, int height) {
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(library, &stroker) != 0) return {};
    // FreeType takes the radius, half the width, in 1/64 pixels. The callers have already
    // multiplied the width by the scale: 3.6 pixels become 1.8 * 64, rounded to 115.
    FT_Stroker_Set(stroker, FT_Fixed(std::lround(stroke_width * 0.5f * 64.0f)), FT_STROKER_LINECAP_ROUND,
                   FT_STROKER_LINEJOIN_ROUND, 0);
    std::vector<unsigned char> out;
    FT_UInt points = 0, contours = 0;
    FT_Outline stroked{};
    // The last argument treats contours as open, so the ends get caps and no line joins the last
    // point to the first. The counts must be read after parsing, as they size the outline that
    // receives the result.
    if (FT_Stroker_ParseOutline(stroker, &outline, true) == 0 &&
        FT_Stroker_GetCounts(stroker, &points, &contours) == 0 &&
        FT_Outline_New(library, points, FT_Int(contours), &stroked) == 0) {
        // Export appends after the points already counted, and FT_Outline_New sets the counts to
        // full size, so they start again from zero.
        stroked.n_points = 0;
        stroked.n_contours = 0;
        FT_Stroker_Export(stroker, &stroked);
        out = fill(library, stroked, width, height);
        FT_Outline_Done(library, &stroked);
    }
    FT_Stroker_Done(stroker);
    return out;
}

// Paints `layer` over `dst` (coverage composed as one ink over another).
void over(std::vector<unsigned char>& dst, const std::vector<unsigned char>& layer) {
    // A stroke that failed comes back empty and leaves dst as it was.
    if (layer.size() != dst.size()) return;
    // Where both cover, the ink adds up without passing 255: 128 over 128 gives 128 + 128 * 127 /
    // 255 = 191.
    for (std::size_t i = 0; i < dst.size(); ++i)
        dst[i] = static_cast<unsigned char>(layer[i] + dst[i] * (255 - layer[i]) / 255);
}

}  // namespace

std::vector<unsigned char> rasterize_art(FT_Library library, Art art, int width, int height) {
    if (!library || width <= 0 || height <= 0) return {};
    const bool logo = art != Art::folder;
    const float grid_w = logo ? 219.0f : 24.0f, grid_h = logo ? 39.0f : 24.0f;
    // The tighter side decides. A logo in 438 × 100 pixels gets min(2, 2.56) = 2, is 78 high, and
    // so starts 11 pixels from the top.
    const float scale = std::min(float(width) / grid_w, float(height) / grid_h);
    const float left = (float(width) - grid_w * scale) * 0.5f;
    const float top = (float(height) - grid_h * scale) * 0.5f;
    auto path = [&] { return Path(scale, left, top, height); };
    const float q = std::numbers::pi_v<float> / 2;

    switch (art) {
        case Art::folder: {
            // A rounded folder with its tab on the left.
            Path p = path();
            p.move(2.5f, 6.6f);
            // Angles grow clockwise on screen because y points down: from 2q (left) to 3q (top),
            // so this rounds the upper left corner.
            p.arc(5.1f, 6.6f, 2.6f, 2 * q, 3 * q);
            p.line(9.4f, 4.0f);
            p.cubic(10.1f, 4.0f, 10.7f, 4.3f, 11.2f, 4.8f);
            p.line(12.5f, 6.2f);
            p.cubic(12.7f, 6.4f, 13.0f, 6.5f, 13.3f, 6.5f);
            p.line(18.9f, 6.5f);
            p.arc(18.9f, 9.1f, 2.6f, -q, 0);
            p.line(21.5f, 18.4f);
            p.arc(18.9f, 18.4f, 2.6f, 0, q);
            p.line(5.1f, 21.0f);
            // Ends at (2.5, 18.4); the left edge is the closing line that filling adds back to the
            // first point.
            p.arc(5.1f, 18.4f, 2.6f, q, 2 * q);
            return fill(library, p.outline(), width, height);
        }
        case Art::logo_badge: {
            Path p = path();
            p.rounded_rect(0, 0, 39, 39, 10);
            return fill(library, p.outline(), width, height);
        }
        case Art::logo_mark: {
            Path p = path();
            p.move(10.5f, 28);
            p.line(10.5f, 12.5f);
            p.line(19.5f, 23);
            p.line(28.5f, 12.5f);
            p.line(28.5f, 28);
            return stroke(library, p.outline(), 3.6f * scale, width, height);
        }
        case Art::logo_word: {
            // Each letter is one stroke; letters are painted one over another.
            std::vector<unsigned char> word(std::size_t(width) * std::size_t(height), 0);
            // A fresh Path for each letter keeps the strokes apart; the width is in grid units
            // until scaled here.
            auto letter = [&](auto&& draw) {
                Path p = path();
                draw(p);
                over(word, stroke(library, p.outline(), 3.4f * scale, width, height));
            };
            letter([](Path& p) {
                p.move(52, 30);
                p.line(52, 9.5f);
                p.line(62, 23);
                p.line(72, 9.5f);
                p.line(72, 30);
            });
            letter([](Path& p) { p.circle(87, 23, 7); });
            letter([&](Path& p) {
                p.move(101, 30);
                p.line(101, 16);
                // The second move lifts the pen: stem and shoulder are two contours of one
                // outline, stroked together.
                p.move(101, 22);
                p.arc(107, 22, 6, 2 * q, 3 * q);
                p.line(109, 16);
            });
            letter([](Path& p) {
                p.move(115, 16);
                p.line(121.5f, 30);
                p.line(128, 16);
            });
            letter([](Path& p) { p.circle(141, 23, 7); });
            letter([](Path& p) {
                p.move(148, 16);
                p.line(148, 30);
            });
            letter([&](Path& p) {
                p.move(156, 30);
                p.line(156, 16);
                p.move(156, 22.5f);
                // Half a turn from the stem over the top to (169, 22.5), where the right leg goes
                // down.
                p.arc(162.5f, 22.5f, 6.5f, 2 * q, 4 * q);
                p.line(169, 30);
            });
            letter([&](Path& p) {
                // Across, then round anticlockwise to the lower right.
                p.move(177, 23);
                p.line(191, 23);
                // A negative sweep of about 314 degrees, starting at the bar's right end (191, 23)
                // and stopping near (188.9, 28), which leaves the letter's gap open.
                p.arc(184, 23, 7, 0, -2 * std::numbers::pi_v<float> + std::atan2(5.0f, 4.9f));
            });
            return word;
        }
    }
    return {};
}

}  // namespace plim::app::fonts
