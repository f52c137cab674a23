/*
 * Paints a rounded panel with a dashed edge, an icon and a line of text naming the current folder.
 * The dashed edge is made in two stages: the outline is first flattened into a closed list of
 * points, then that list is walked by distance, switching between dash and gap. Because the
 * distance carries over from one segment to the next, a dash can bend round a corner. The panel's
 * rectangle is worked out from the window size on each draw, so nothing is kept between frames.
 */
#include "gui/overlays/drop_target.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "gui/widgets/visual_text.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

constexpr int kArcSegments = 12;
constexpr float kPi = 3.14159265358979f;

// The outline of a rounded rectangle as a closed polyline, clockwise from
// the top edge's left end; the first point is repeated at the end.
std::vector<ImVec2> rounded_outline(ImVec2 min, ImVec2 max, float r) {
    // Half the shorter side is the limit, or opposite corners would overlap: a box 100 by 16 with
    // radius 12 gets 8.
    r = std::min({r, (max.x - min.x) * 0.5f, (max.y - min.y) * 0.5f});
    std::vector<ImVec2> points;
    auto arc = [&](ImVec2 centre, float from) {
        for (int i = 0; i <= kArcSegments; ++i) {
            const float a = from + 0.5f * kPi * static_cast<float>(i) / kArcSegments;
            points.emplace_back(centre.x + r * std::cos(a), centre.y + r * std::sin(a));
        }
    };
    // Screen y grows downwards, so -π/2 points up and growing angles run clockwise. The straight
    // sides are not added separately: they are the segments joining one arc's end to the next
    // one's start.
    arc(ImVec2(max.x - r, min.y + r), -0.5f * kPi);  // top right
    arc(ImVec2(max.x - r, max.y - r), 0.0f);         // bottom right
    arc(ImVec2(min.x + r, max.y - r), 0.5f * kPi);   // bottom left
    arc(ImVec2(min.x + r, min.y + r), kPi);          // top left
    points.push_back(points.front());
    return points;
}

}  // namespace

void dashed_rounded_rect(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, Color colour,
                         float thickness, float dash, float gap) {
    // With dash and gap both 0 no step would shorten a segment, and the loop below would never
    // end.
    if (!painter || dash <= 0) return;
    const std::vector<ImVec2> path = rounded_outline(min, max, radius);
    std::vector<ImVec2> stroke;
    bool on = true;
    float left = dash;  // of the current dash or gap
    auto flush = [&] {
        if (stroke.size() >= 2) {
            painter->AddPolyline(stroke.data(), static_cast<int>(stroke.size()), colour.u32(), 0,
                                 thickness);
        }
        stroke.clear();
    };
    stroke.push_back(path.front());
    for (std::size_t i = 1; i < path.size(); ++i) {
        ImVec2 a = path[i - 1];
        const ImVec2 b = path[i];
        float length = std::hypot(b.x - a.x, b.y - a.y);
        // One pass per dash or gap piece. With dash 8 and gap 5, a segment of 20 gives 8 on, 5 off
        // and 7 on; the remaining 1 stays in `left` and continues the dash on the next segment.
        while (length > 0) {
            const float step = std::min(left, length);
            const float t = step / length;
            const ImVec2 p(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
            if (on) stroke.push_back(p);
            a = p;
            length -= step;
            left -= step;
            // The tolerance absorbs float rounding, which could otherwise leave a sliver of a dash
            // or gap to walk.
            if (left <= 1e-4f) {
                if (on) flush();
                on = !on;
                left = on ? dash : gap;
                if (on) stroke.push_back(a);
            }
        }
    }
    // The path usually ends in the middle of a dash, which still has to be drawn.
    if (on) flush();
}

void drop_target_rect(ImVec2 size, ImVec2& min, ImVec2& max) {
    min = ImVec2(8.0f, 92.0f);
    max = ImVec2(size.x - 8.0f, size.y - 34.0f);
}

void draw_drop_target(ImDrawList* painter, const AppState& app, ImVec2 size) {
    const Palette& p = palette();
    ImVec2 min, max;
    drop_target_rect(size, min, max);
    fill_rect(painter, min, max, faded(p.accent_selection, 0.9f), 12.0f);
    dashed_rounded_rect(painter, min, max, 12.0f, p.accent, 2.0f, 8.0f, 5.0f);
    const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    icon(painter, "cloud-upload", ImVec2(centre.x, centre.y - 18.0f), 28.0f, p.accent_text);
    const TextLayout text = layout(
        text_style(fmt::format(fmt::runtime(tr("Drop to upload to {}")), server_text(app.current_folder_name())), 16,
                   Weight::bold, p.accent_text));
    paint_text(painter, text, centre.x, centre.y + 6.0f + text.size.y * 0.5f, Align::center);
}

}  // namespace plim::app
