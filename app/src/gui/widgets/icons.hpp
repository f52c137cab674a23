#pragma once
// The icons (glyphs of the icon font), the filled folder and the logo, all
// drawn from the font atlas.

#include "gui/widgets/palette.hpp"

#include <imgui.h>

#include <string_view>
#include <utility>
#include <vector>

namespace plim::app {

inline constexpr const char* kWidgetsLogTarget = "plim_desktop::gui::widgets";

// Whether the icon font holds `name`.
bool has_icon(std::string_view name);
// The icon's character in the icon font, 0 when unknown.
char32_t icon_code(std::string_view name);
// Every icon name, in the order of the name list.
std::vector<std::string_view> icon_names();

// Paints the icon in a size × size square centred on `centre`, tinted (white
// artwork times tint). An unknown name paints nothing and logs
// "missing icon {}". Until the atlas holds the icon at this size, nothing.
void icon(ImDrawList* painter, std::string_view name, ImVec2 centre, float size, Color tint);

// The filled folder over the rectangle (min, max), rasterised at the rect's
// exact pixel size and shaded from top_colour to bottom_colour.
void folder_glyph(ImDrawList* painter, ImVec2 min, ImVec2 max, Color top_colour, Color bottom_colour);

// The logo for the current theme, left edge at `left`, centred on centre_y;
// returns its rectangle (min, max).
std::pair<ImVec2, ImVec2> logo(ImDrawList* painter, float left, float centre_y, float height);

}  // namespace plim::app
