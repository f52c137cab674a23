#pragma once
// Text styles and single-line labels. Every painted text goes through
// visual_text() first, so right-to-left strings show in display order.

#include "fonts/fonts.hpp"
#include "gui/widgets/palette.hpp"

#include <imgui.h>

#include <string>
#include <string_view>

namespace plim::app {

// Weight index of the proportional families, plus the monospace family.
enum class Weight : int { regular = 0, semibold = 1, bold = 2, mono = 3 };

fonts::Family family_of(Weight w);

// A string in display order with its size (points), weight and colour.
struct TextStyle {
    std::string text;  // display form (visual order, stand-ins beyond the basic plane)
    float size = 13.0f;
    Weight weight = Weight::regular;
    Color color;
};

TextStyle text_style(std::string&& text, float size, Weight weight, Color color);
TextStyle text_style(std::string_view text, float size, Weight weight, Color color);
TextStyle text_style(const std::string& text, float size, Weight weight, Color color);
inline TextStyle text_style(const char* text, float size, Weight weight, Color color) {
    return text_style(std::string_view(text), size, weight, color);
}

// A laid-out line: the text to paint, its font and its measured size.
struct TextLayout {
    std::string text;
    fonts::FontRef font;
    ImVec2 size{0, 0};
    Color color;
};

// Lays out one line of a style (no cutting).
TextLayout layout(const TextStyle& style);

// Lays out one line; when wider than `max_width` (at least 10) the text is
// cut to fit with an ellipsis.
TextLayout label(ImDrawList* painter, std::string_view text, float size, Weight weight,
                 Color color, float max_width);

enum class Align { left, center, right };

// Paints a layout with its vertical centre at y, anchored at x by `align`.
void paint_text(ImDrawList* painter, const TextLayout& layout, float x, float y,
                Align align = Align::left);

// A heading of menus and panes: upper case, size 11, bold, `text_muted`,
// with 0.06 × size between letters; left edge at x, centred on cy.
void paint_heading(ImDrawList* painter, std::string_view label, float x, float cy);

// Width of `text` in display form at (size, weight), in points.
float text_width(std::string_view text, float size, Weight weight);

// Pixels per point of the display (from the installed fonts; 1 without).
float pixels_per_point();
// Rounds a coordinate to the physical pixel grid.
float snap(float v);

}  // namespace plim::app
