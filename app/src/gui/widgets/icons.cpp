/*
 * Draws icons, the folder and the logo as textured quads cut from the font atlas. Names are looked
 * up in a sorted copy of the icon table, sizes in points become whole pixels, and the atlas is
 * asked for an image at that exact pixel size. Without a current font set or a ready image, that
 * piece of artwork is left out for the frame.
 */
#include "gui/widgets/icons.hpp"
#include "api/named_logger.hpp"

#include "fonts/fonts.hpp"
#include "fonts/icon_font.hpp"
#include "gui/widgets/text.hpp"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <tuple>

namespace plim::app {
namespace {

std::shared_ptr<spdlog::logger> widgets_log() { return named_logger(kWidgetsLogTarget); }

// The table sorted by (length, bytes): a lookup compares lengths first, so a
// miss costs a few integer comparisons.
const std::vector<fonts::IconCode>& sorted_icons() {
    // Sorted once, on a copy, so icon_names() still reports the table's own order.
    static const std::vector<fonts::IconCode> sorted = [] {
        auto v = fonts::icon_codes();
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
            return std::make_tuple(a.name.size(), a.name) < std::make_tuple(b.name.size(), b.name);
        });
        return v;
    }();
    return sorted;
}

// At least one pixel, so a tiny size never asks for an empty image. At 1.5 pixels per point, 16
// points give 24 pixels.
int pixels(float points) { return std::max(1, int(std::lround(points * pixels_per_point()))); }

std::optional<fonts::AtlasImage> atlas_image(fonts::OwnKind kind, std::uint32_t code, int width,
                                             int height) {
    auto* fs = fonts::current();
    if (!fs) return std::nullopt;
    return fs->own_image(fonts::OwnGlyph{kind, code, width, height});
}

std::optional<fonts::AtlasImage> art(fonts::Art a, int width, int height) {
    return atlas_image(fonts::OwnKind::art, std::uint32_t(a), width, height);
}

}  // namespace

char32_t icon_code(std::string_view name) {
    const auto& sorted = sorted_icons();
    // This comparison must order entries exactly as the sort in sorted_icons() does, or the binary
    // search misses names that exist.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), name, [](const auto& e, std::string_view n) {
        if (e.name.size() != n.size()) return e.name.size() < n.size();
        return e.name < n;
    });
    // lower_bound stops at the first entry not below the name, which may be a different one, so
    // equality is checked here.
    if (it == sorted.end() || it->name != name) return 0;
    return it->code;
}

bool has_icon(std::string_view name) { return icon_code(name) != 0; }

std::vector<std::string_view> icon_names() {
    std::vector<std::string_view> names;
    for (const auto& e : fonts::icon_codes()) names.push_back(e.name);
    return names;
}

void icon(ImDrawList* painter, std::string_view name, ImVec2 centre, float size, Color tint) {
    const char32_t code = icon_code(name);
    if (code == 0) {
        widgets_log()->warn("missing icon {}", name);
        return;
    }
    // The quad is sized from the rounded pixel count, not from `size`, so one texel covers one
    // screen pixel. At 1.5 pixels per point, a size of 15 is 22.5 pixels, rounded to 23, and drawn
    // about 15.33 points wide.
    const int px = pixels(size);
    const auto image = atlas_image(fonts::OwnKind::icon, code, px, px);
    if (!painter || !image) return;
    // The square lands on whole pixels so the artwork stays crisp.
    const float side = float(px) / pixels_per_point();
    const ImVec2 min(snap(centre.x - side * 0.5f), snap(centre.y - side * 0.5f));
    painter->AddImage(image->texture, min, ImVec2(min.x + side, min.y + side), image->uv0,
                      image->uv1, tint.u32());
}

void folder_glyph(ImDrawList* painter, ImVec2 min, ImVec2 max, Color top_colour,
                  Color bottom_colour) {
    const auto image = art(fonts::Art::folder, pixels(max.x - min.x), pixels(max.y - min.y));
    if (!painter || !image) return;
    // Four vertices: the top pair carries the top colour, the bottom pair the
    // bottom one, so the fill is a vertical gradient.
    const ImVec2 uv0 = image->uv0, uv1 = image->uv1;
    painter->PushTextureID(image->texture);
    // Room for exactly the six indices and four vertices written below; the counts have to match
    // the writes.
    painter->PrimReserve(6, 4);
    // Read after PrimReserve, which may restart the vertex numbering when 16-bit indices run out,
    // and before PrimWriteVtx, which advances it.
    const auto base = static_cast<ImDrawIdx>(painter->_VtxCurrentIdx);
    // Two triangles, 0-1-2 and 0-2-3, over corners numbered clockwise from the top left; the
    // vertices below must keep that order.
    painter->PrimWriteIdx(base);
    painter->PrimWriteIdx(ImDrawIdx(base + 1));
    painter->PrimWriteIdx(ImDrawIdx(base + 2));
    painter->PrimWriteIdx(base);
    painter->PrimWriteIdx(ImDrawIdx(base + 2));
    painter->PrimWriteIdx(ImDrawIdx(base + 3));
    painter->PrimWriteVtx(ImVec2(min.x, min.y), uv0, top_colour.u32());
    painter->PrimWriteVtx(ImVec2(max.x, min.y), ImVec2(uv1.x, uv0.y), top_colour.u32());
    painter->PrimWriteVtx(ImVec2(max.x, max.y), uv1, bottom_colour.u32());
    painter->PrimWriteVtx(ImVec2(min.x, max.y), ImVec2(uv0.x, uv1.y), bottom_colour.u32());
    painter->PopTextureID();
}

std::pair<ImVec2, ImVec2> logo(ImDrawList* painter, float left, float centre_y, float height) {
    // The width follows from the artwork's 219 by 39 proportions: a height of 26 gives a width of
    // 146.
    const float width = height * 219.0f / 39.0f;
    const ImVec2 min(left, centre_y - height * 0.5f);
    const ImVec2 max(left + width, min.y + height);
    // Without a painter the call only measures, and the caller still gets the rectangle.
    if (!painter) return {min, max};
    // Three layers of the one artwork: the square, the letter on it and the
    // word, each in its colour of the theme.
    const bool dark = palette().is_dark;
    const struct {
        fonts::Art art;
        ImU32 colour;
    } layers[] = {
        {fonts::Art::logo_badge, dark ? IM_COL32(0x2F, 0x74, 0xF0, 255) : IM_COL32(0x24, 0x68, 0xE8, 255)},
        {fonts::Art::logo_mark, IM_COL32_WHITE},
        {fonts::Art::logo_word, dark ? IM_COL32_WHITE : IM_COL32(0x15, 0x1A, 0x24, 255)},
    };
    // The layers share one pixel size and one rectangle, which keeps them aligned. They are
    // painted in array order, so the badge has to come before the mark that sits on it.
    const int w = pixels(width), h = pixels(height);
    for (const auto& layer : layers)
        if (const auto image = art(layer.art, w, h))
            painter->AddImage(image->texture, min, max, image->uv0, image->uv1, layer.colour);
    return {min, max};
}

}  // namespace plim::app
