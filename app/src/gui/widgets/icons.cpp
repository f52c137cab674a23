#include "gui/widgets/icons.hpp"
#include "api/named_logger.hpp"

#include "gui/widgets/icon_table.hpp"
#include "gui/widgets/svg_document.hpp"
#include "gui/widgets/svg_raster.hpp"
#include "gui/widgets/text.hpp"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace plim::app {
namespace {

std::shared_ptr<spdlog::logger> widgets_log() { return named_logger(kWidgetsLogTarget); }

// The table sorted by (length, bytes): a lookup compares lengths first, so a
// miss costs a few integer comparisons.
const std::vector<detail::SvgEntry>& sorted_icons() {
    static const std::vector<detail::SvgEntry> sorted = [] {
        auto v = detail::icon_documents();
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
            return std::make_tuple(a.name.size(), a.name) < std::make_tuple(b.name.size(), b.name);
        });
        return v;
    }();
    return sorted;
}

const detail::SvgEntry* find_in(const std::vector<detail::SvgEntry>& sorted, std::string_view name) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), name, [](const auto& e, std::string_view n) {
        if (e.name.size() != n.size()) return e.name.size() < n.size();
        return e.name < n;
    });
    if (it == sorted.end() || it->name.size() != name.size() || it->name != name) return nullptr;
    return &*it;
}

struct ImageCache {
    ImageHooks hooks;
    std::map<std::tuple<std::string, int, int>, CachedImage> images;
    unsigned rasterizations = 0;
    std::uintptr_t next_placeholder = 1;
};

ImageCache& cache() {
    static ImageCache c;
    return c;
}

int pixels(float points) { return std::max(1, int(std::lround(points * pixels_per_point()))); }

}  // namespace

bool has_icon(std::string_view name) { return find_in(sorted_icons(), name) != nullptr; }

std::string_view icon_svg(std::string_view name) {
    const auto* e = find_in(sorted_icons(), name);
    return e ? e->svg : std::string_view{};
}

std::vector<std::string_view> icon_names() {
    std::vector<std::string_view> names;
    for (const auto& e : detail::icon_documents()) names.push_back(e.name);
    return names;
}

std::vector<unsigned char> rasterize_svg(std::string_view svg, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const auto doc = read_svg_document(svg, width, height);
    if (!doc) {
        widgets_log()->warn("cannot read image: {}", doc.error());
        return {};
    }
    return rasterize_svg_document(*doc);
}

void set_image_hooks(ImageHooks hooks) {
    clear_image_cache();
    cache().hooks = std::move(hooks);
}

CachedImage load_svg(std::string_view uri, std::string_view svg, int width, int height) {
    ImageCache& c = cache();
    auto key = std::make_tuple(std::string(uri), width, height);
    if (auto it = c.images.find(key); it != c.images.end()) return it->second;
    ++c.rasterizations;
    const auto rgba = rasterize_svg(svg, width, height);
    CachedImage image;
    if (!rgba.empty()) {
        image.width = width;
        image.height = height;
        if (c.hooks.upload) {
            image.texture = c.hooks.upload(rgba.data(), width, height);
        } else {
            image.texture = reinterpret_cast<ImTextureID>(c.next_placeholder++);
        }
    }
    c.images.emplace(std::move(key), image);
    return image;
}

unsigned image_rasterizations() { return cache().rasterizations; }

void clear_image_cache() {
    ImageCache& c = cache();
    if (c.hooks.release)
        for (auto& [key, image] : c.images)
            if (image.texture) c.hooks.release(image.texture);
    c.images.clear();
}

void icon(ImDrawList* painter, std::string_view name, ImVec2 centre, float size, Color tint) {
    const auto* entry = find_in(sorted_icons(), name);
    if (!entry) {
        widgets_log()->warn("missing icon {}", name);
        return;
    }
    const int px = pixels(size);
    const CachedImage image = load_svg(fmt::format("bytes://icon/{}.svg", name), entry->svg, px, px);
    if (!painter || !image.texture) return;
    // The square lands on whole pixels so the artwork stays crisp.
    const float side = float(px) / pixels_per_point();
    const ImVec2 min(snap(centre.x - side * 0.5f), snap(centre.y - side * 0.5f));
    painter->AddImage(image.texture, min, ImVec2(min.x + side, min.y + side), ImVec2(0, 0),
                      ImVec2(1, 1), tint.u32());
}

void folder_glyph(ImDrawList* painter, ImVec2 min, ImVec2 max, Color top_colour,
                  Color bottom_colour) {
    const int w = pixels(max.x - min.x);
    const int h = pixels(max.y - min.y);
    const CachedImage image =
        load_svg("bytes://icon/folder-filled.svg", icon_svg("folder-filled"), w, h);
    if (!painter || !image.texture) return;
    // Four vertices: the top pair carries the top colour, the bottom pair the
    // bottom one, so the fill is a vertical gradient.
    painter->PushTextureID(image.texture);
    painter->PrimReserve(6, 4);
    const auto base = static_cast<ImDrawIdx>(painter->_VtxCurrentIdx);
    painter->PrimWriteIdx(base);
    painter->PrimWriteIdx(ImDrawIdx(base + 1));
    painter->PrimWriteIdx(ImDrawIdx(base + 2));
    painter->PrimWriteIdx(base);
    painter->PrimWriteIdx(ImDrawIdx(base + 2));
    painter->PrimWriteIdx(ImDrawIdx(base + 3));
    painter->PrimWriteVtx(ImVec2(min.x, min.y), ImVec2(0, 0), top_colour.u32());
    painter->PrimWriteVtx(ImVec2(max.x, min.y), ImVec2(1, 0), top_colour.u32());
    painter->PrimWriteVtx(ImVec2(max.x, max.y), ImVec2(1, 1), bottom_colour.u32());
    painter->PrimWriteVtx(ImVec2(min.x, max.y), ImVec2(0, 1), bottom_colour.u32());
    painter->PopTextureID();
}

std::pair<ImVec2, ImVec2> logo(ImDrawList* painter, float left, float centre_y, float height) {
    const std::string_view name = palette().is_dark ? "mrv-logo-white" : "mrv-logo";
    const float width = height * 219.0f / 39.0f;
    const ImVec2 min(left, centre_y - height * 0.5f);
    const ImVec2 max(left + width, min.y + height);
    std::string_view svg;
    for (const auto& e : detail::logo_documents())
        if (e.name == name) svg = e.svg;
    const CachedImage image =
        load_svg(fmt::format("bytes://logo/{}.svg", name), svg, pixels(width), pixels(height));
    if (painter && image.texture)
        painter->AddImage(image.texture, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
    return {min, max};
}

}  // namespace plim::app
