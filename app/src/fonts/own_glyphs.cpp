#include "fonts/own_glyphs.hpp"

#include FT_OUTLINE_H

#include <cmath>

namespace plim::app::fonts {

std::uint64_t own_key(const OwnGlyph& g) {
    return (std::uint64_t(g.kind) << 56) | (std::uint64_t(g.code & 0xFFFFFF) << 32) |
           (std::uint64_t(g.width & 0xFFFF) << 16) | std::uint64_t(g.height & 0xFFFF);
}

OwnGlyph own_glyph(std::uint64_t key) {
    OwnGlyph g;
    g.kind = static_cast<OwnKind>(key >> 56);
    g.code = std::uint32_t((key >> 32) & 0xFFFFFF);
    g.width = int((key >> 16) & 0xFFFF);
    g.height = int(key & 0xFFFF);
    return g;
}

OwnGlyphRasterizer::OwnGlyphRasterizer(const FontDefinitions& defs) {
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        return;
    }
    for (const auto& f : defs.fonts) {
        if (f.icon_font && f.bytes &&
            FT_New_Memory_Face(library_, f.bytes, FT_Long(f.size), 0, &icons_) != 0)
            icons_ = nullptr;
    }
}

OwnGlyphRasterizer::~OwnGlyphRasterizer() {
    if (icons_) FT_Done_Face(icons_);
    if (library_) FT_Done_FreeType(library_);
}

OwnBitmap OwnGlyphRasterizer::render(const OwnGlyph& g) {
    if (g.width <= 0 || g.height <= 0) return {};
    if (g.kind == OwnKind::icon) return icon(g.code, g.width);
    if (g.kind == OwnKind::art && g.code < std::uint32_t(kArtCount)) {
        OwnBitmap b;
        b.coverage = rasterize_art(library_, static_cast<Art>(g.code), g.width, g.height);
        if (b.coverage.empty()) return {};
        b.width = g.width;
        b.height = g.height;
        return b;
    }
    return {};
}

// The icon's em square fills px × px. Outlines are drawn unhinted, as the
// artwork was designed, and thinned from the font's stroke to ours.
OwnBitmap OwnGlyphRasterizer::icon(char32_t code, int px) {
    if (!icons_ || FT_Set_Pixel_Sizes(icons_, 0, FT_UInt(px)) != 0) return {};
    const FT_UInt index = FT_Get_Char_Index(icons_, FT_ULong(code));
    if (index == 0 || FT_Load_Glyph(icons_, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
        icons_->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return {};
    FT_Outline* outline = &icons_->glyph->outline;
    // A negative strength narrows every stroke by its amount; FreeType keeps
    // the lower left edges in place, so half of it is moved back.
    const float thin = (kIconStroke - kIconFontStroke) * float(px) / kIconGrid * 64.0f;
    const auto strength = FT_Pos(std::lround(thin));
    FT_Outline_EmboldenXY(outline, strength, strength);
    FT_Outline_Translate(outline, -strength / 2, -strength / 2);

    OwnBitmap b;
    b.width = px;
    b.height = px;
    b.coverage.assign(std::size_t(px) * std::size_t(px), 0);
    FT_Bitmap bitmap{};
    bitmap.rows = unsigned(px);
    bitmap.width = unsigned(px);
    bitmap.pitch = px;
    bitmap.buffer = b.coverage.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(library_, outline, &bitmap) != 0) return {};
    return b;
}

}  // namespace plim::app::fonts
