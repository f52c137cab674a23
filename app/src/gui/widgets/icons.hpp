#pragma once
// The embedded icon set, the logo and the image cache that rasterises them.

#include "gui/widgets/palette.hpp"

#include <imgui.h>

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace plim::app {

inline constexpr const char* kWidgetsLogTarget = "plim_desktop::gui::widgets";

// Whether the icon table holds `name`.
bool has_icon(std::string_view name);
// The SVG document of an icon, empty when unknown.
std::string_view icon_svg(std::string_view name);
// Every icon name, in table order.
std::vector<std::string_view> icon_names();

// Paints the icon in a size × size square centred on `centre`, tinted (white
// artwork times tint). An unknown name paints nothing and logs
// "missing icon {}".
void icon(ImDrawList* painter, std::string_view name, ImVec2 centre, float size, Color tint);

// "folder-filled" over the rectangle (min, max), rasterised at the rect's exact pixel size and
// shaded from top_colour to bottom_colour.
void folder_glyph(ImDrawList* painter, ImVec2 min, ImVec2 max, Color top_colour, Color bottom_colour);

// The logo for the current theme, left edge at `left`, centred on centre_y;
// returns its rectangle (min, max).
std::pair<ImVec2, ImVec2> logo(ImDrawList* painter, float left, float centre_y, float height);

// Where rasterised images go. Without hooks (headless) images are still
// rasterised and cached, under placeholder texture ids.
struct ImageHooks {
    std::function<ImTextureID(const unsigned char* rgba, int width, int height)> upload;
    std::function<void(ImTextureID)> release;
};
void set_image_hooks(ImageHooks hooks);

// A cached texture for an SVG document, rasterised once per (uri, pixel size).
struct CachedImage {
    ImTextureID texture = nullptr;
    int width = 0;
    int height = 0;
};
CachedImage load_svg(std::string_view uri, std::string_view svg, int width, int height);
// Rasterises an SVG document to straight-alpha RGBA (width × height × 4), or
// an empty vector when it cannot be read.
std::vector<unsigned char> rasterize_svg(std::string_view svg, int width, int height);

// Number of rasterisations so far, and dropping every cached texture.
unsigned image_rasterizations();
void clear_image_cache();

}  // namespace plim::app
