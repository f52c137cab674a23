/*
 * Turns strings into single lines of text, measures them and paints them through ImGui. Text
 * passes through display_form() on its way into a TextStyle, and layout() then pairs it with a
 * font and a measured size. label() adds cutting to a width, and paint_text() draws a finished
 * TextLayout without measuring again, so text and size in a layout must stay in step. Fonts come
 * from fonts::current() when a set is installed, otherwise from ImGui's current font at a scale of
 * one pixel per point.
 */
#include "gui/widgets/text.hpp"

#include "fonts/stand_ins.hpp"
#include "gui/widgets/visual_text.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace plim::app {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026

// What the toolkit lays out: the display order, with characters beyond the
// basic plane turned into the atlas's stand-ins for them.
std::string display_form(std::string_view text) {
    std::string display = visual_text(text);
    if (!fonts::may_need_stand_ins(display)) return display;
    if (auto* fs = fonts::current()) return fs->with_stand_ins(display);
    return fonts::with_stand_ins(display, nullptr);
}

fonts::FontRef font_for(const std::string& display, float size, Weight weight) {
    if (auto* fs = fonts::current()) {
        fs->require_text(display);
        return fs->font(family_of(weight), size);
    }
    // Without an installed set the weight has no effect: every family falls back to the same ImGui
    // font.
    return fonts::FontRef{ImGui::GetFont(), size};
}

ImVec2 measure(const fonts::FontRef& f, std::string_view s) {
    // Empty text still reports the line height, with zero width; so does a missing font.
    if (!f.font || s.empty()) return ImVec2(0, f.size);
    return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

}  // namespace

fonts::Family family_of(Weight w) {
    switch (w) {
        case Weight::regular: return fonts::Family::mr400;
        case Weight::semibold: return fonts::Family::mr600;
        case Weight::bold: return fonts::Family::mr700;
        case Weight::mono: return fonts::Family::mono400;
    }
    // Reached only by a value outside the enumerators.
    return fonts::Family::mr400;
}

TextStyle text_style(std::string&& text, float size, Weight weight, Color color) {
    return TextStyle{display_form(text), size, weight, color};
}
TextStyle text_style(std::string_view text, float size, Weight weight, Color color) {
    return TextStyle{display_form(text), size, weight, color};
}
TextStyle text_style(const std::string& text, float size, Weight weight, Color color) {
    return TextStyle{display_form(text), size, weight, color};
}

TextLayout layout(const TextStyle& style) {
    TextLayout out;
    out.text = style.text;
    out.font = font_for(out.text, style.size, style.weight);
    out.size = measure(out.font, out.text);
    out.color = style.color;
    return out;
}

TextLayout label(ImDrawList* painter, std::string_view text, float size, Weight weight,
                 Color color, float max_width) {
    (void)painter;
    TextLayout out = layout(text_style(text, size, weight, color));
    max_width = std::max(max_width, 10.0f);
    if (out.size.x <= max_width || !out.font.font) return out;

    // Longest prefix (whole characters) that fits together with the ellipsis;
    // advances are summed as the toolkit's own measurement does.
    const float ellipsis_w = measure(out.font, kEllipsis).x;
    const std::string& s = out.text;
    // Glyph advances are stored for the font's own FontSize. With a FontSize of 26 and a requested
    // size of 13 the scale is 0.5, so an advance of 14 counts as 7.
    const float scale = out.font.size / out.font.font->FontSize;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    const char* p = begin;
    const char* cut = begin;
    float width = 0;
    while (p < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        width += out.font.font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
        // Tested before `cut` moves, so `cut` stays behind the last character that fits. With
        // max_width 50, an ellipsis of 10 and advances of 12, three characters give 46 and pass; a
        // fourth gives 58 and stops the loop.
        if (width + ellipsis_w > max_width) break;
        p += n;
        cut = p;
    }
    std::size_t keep = static_cast<std::size_t>(cut - begin);
    // No space right before the ellipsis.
    while (keep > 0 && s[keep - 1] == ' ') --keep;
    // `s` refers to out.text itself: the right side is built as a new string first, and begin, end
    // and cut must not be used after this assignment. If no character fits, the ellipsis stands
    // alone.
    out.text = s.substr(0, keep) + kEllipsis;
    // paint_text() aligns by this width, so it has to match the shortened text.
    out.size = measure(out.font, out.text);
    return out;
}

void paint_text(ImDrawList* painter, const TextLayout& l, float x, float y, Align align) {
    if (!painter || !l.font.font || l.text.empty()) return;
    float left = x;
    if (align == Align::center) left = x - l.size.x * 0.5f;
    if (align == Align::right) left = x - l.size.x;
    const float top = y - l.font.size * 0.5f;
    painter->AddText(l.font.font, l.font.size, ImVec2(snap(left), snap(top)), l.color.u32(),
                     l.text.data(), l.text.data() + l.text.size());
}

float text_width(std::string_view text, float size, Weight weight) {
    const std::string display = display_form(text);
    return measure(font_for(display, size, weight), display).x;
}

float pixels_per_point() {
    if (auto* fs = fonts::current()) return fs->pixels_per_point();
    return 1.0f;
}

float snap(float v) {
    const float ppp = pixels_per_point();
    // At 2 pixels per point, 10.3 becomes 20.6, rounds to 21 and returns as 10.5.
    return std::round(v * ppp) / ppp;
}

namespace {

// Upper case for ASCII letters; other characters unchanged.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte UTF-8 characters lie outside a to z, so they pass through intact.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

void paint_heading(ImDrawList* painter, std::string_view label, float x, float cy) {
    const Palette& p = palette();
    constexpr float kSize = 11.0f;
    const std::string text = upper_ascii(label);
    float pen = x;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0xF0)
            n = 4;
        else if (b >= 0xE0)
            n = 3;
        else if (b >= 0xC0)
            n = 2;
        // A sequence cut off at the end of the string must not read past it.
        n = std::min(n, text.size() - i);
        const TextLayout glyph = layout(
            text_style(std::string_view(text).substr(i, n), kSize, Weight::bold, p.text_muted));
        paint_text(painter, glyph, pen, cy);
        // The pen keeps its unrounded position; paint_text() snaps each glyph by itself, so
        // rounding errors don't add up along the heading.
        pen += glyph.size.x + 0.06f * kSize;
        i += n;
    }
}

}  // namespace plim::app
