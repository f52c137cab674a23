/*
 * Turns icons, artwork and characters of the supplementary fonts into pixel buffers through
 * FreeType. A request packs into one number and back; render sends it to the icon path or to
 * rasterize_art, while character searches the supplementary faces and resizes what it finds to the
 * wanted em. Calls share one FreeType library and its open faces, and loading a glyph overwrites
 * that face's slot, so pixels are copied out before returning. Failures come back as empty
 * bitmaps.
 */
#include "fonts/own_glyphs.hpp"

#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

namespace plim::app::fonts {

// From the top: 8 bits of kind, 24 of code, 16 of width, 16 of height. An icon 0xE001 at 20 × 20
// gives 0x0100E00100140014. Sizes above 65535 lose their high bits, so they would share a key with
// a smaller glyph.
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

// Keeps a reference to `defs`, and FreeType reads faces straight from the font bytes without
// copying them, so both must outlive this object. If an open fails the handle stays null, which
// icon() and character() test for.
OwnGlyphRasterizer::OwnGlyphRasterizer(const FontDefinitions& defs) : defs_(defs) {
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
    // Faces go first: FT_Done_FreeType also destroys the faces still open, so closing one
    // afterwards would touch freed memory.
    if (icons_) FT_Done_Face(icons_);
    for (FT_Face f : supplementary_) FT_Done_Face(f);
    if (library_) FT_Done_FreeType(library_);
}

OwnBitmap OwnGlyphRasterizer::render(const OwnGlyph& g) {
    if (g.width <= 0 || g.height <= 0) return {};
    // Icons are square, so the width alone sets their size; the height only has to be positive.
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
    // Embedded bitmaps are refused because the thinning below needs an outline to work on.
    if (index == 0 || FT_Load_Glyph(icons_, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
        icons_->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return {};
    FT_Outline* outline = &icons_->glyph->outline;
    // A negative strength narrows every stroke by its amount; FreeType keeps
    // the lower left edges in place, so half of it is moved back.
    const float thin = (kIconStroke - kIconFontStroke) * float(px) / kIconGrid * 64.0f;
    // In 1/64 pixel: at px = 24 this is (1.75 - 2) * 24 / 24 * 64 = -16, a quarter pixel off each
    // stroke, and the shift back is +8 on both axes.
    const auto strength = FT_Pos(std::lround(thin));
    FT_Outline_EmboldenXY(outline, strength, strength);
    FT_Outline_Translate(outline, -strength / 2, -strength / 2);

    OwnBitmap b;
    b.width = px;
    b.height = px;
    // Zeroed first, since FreeType draws into the given buffer without clearing it. The positive
    // pitch below makes the first row the top one.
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

namespace plim::app::fonts {
namespace {

// Area-averaged resize of premultiplied BGRA rows into straight-alpha RGBA.
std::vector<unsigned char> colour_bitmap(const FT_Bitmap& src, int width, int height) {
    std::vector<unsigned char> out(std::size_t(width) * std::size_t(height) * 4, 0);
    const int sw = int(src.width), sh = int(src.rows);
    for (int y = 0; y < height; ++y) {
        // Source rows y0 up to but not including y1 feed this output row: 5 rows into 2 give 0–1
        // and 2–4. The max keeps at least one row when enlarging, so `count` below is never zero.
        const int y0 = y * sh / height, y1 = std::max(y0 + 1, (y + 1) * sh / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = x * sw / width, x1 = std::max(x0 + 1, (x + 1) * sw / width);
            unsigned sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const unsigned char* row = src.buffer + std::ptrdiff_t(sy) * src.pitch;
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += row[sx * 4 + c];
            }
            const unsigned count = unsigned((y1 - y0) * (x1 - x0));
            const unsigned a = sum[3] / count;
            unsigned char* px = out.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            // Leaves the pixel transparent black, and keeps the divisions below from dividing by
            // zero.
            if (a == 0) continue;
            // BGRA premultiplied to RGBA straight.
            px[0] = static_cast<unsigned char>(std::min(255u, sum[2] * 255u / (a * count)));
            // The clamp is needed because `a` was rounded down: two opaque white and two clear
            // pixels sum to 510, so a = 127 and 510 * 255 / (127 * 4) = 256.
            px[1] = static_cast<unsigned char>(std::min(255u, sum[1] * 255u / (a * count)));
            px[2] = static_cast<unsigned char>(std::min(255u, sum[0] * 255u / (a * count)));
            px[3] = static_cast<unsigned char>(a);
        }
    }
    return out;
}

// The same averaging for one byte a pixel. At an unchanged size each box is a single pixel, so
// this is a plain copy without the row padding.
std::vector<unsigned char> grey_bitmap(const FT_Bitmap& src, int width, int height) {
    std::vector<unsigned char> out(std::size_t(width) * std::size_t(height), 0);
    const int sw = int(src.width), sh = int(src.rows);
    for (int y = 0; y < height; ++y) {
        const int y0 = y * sh / height, y1 = std::max(y0 + 1, (y + 1) * sh / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = x * sw / width, x1 = std::max(x0 + 1, (x + 1) * sw / width);
            unsigned sum = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) sum += src.buffer[std::ptrdiff_t(sy) * src.pitch + sx];
            out[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                static_cast<unsigned char>(sum / unsigned((y1 - y0) * (x1 - x0)));
        }
    }
    return out;
}

}  // namespace

// `found` turns true once a face has the character, even if sizing or rendering then fails;
// callers must check the bitmap's size separately.
CharGlyph OwnGlyphRasterizer::character(char32_t c, float em_px) {
    CharGlyph g;
    if (!library_ || em_px <= 0) return g;
    if (!supplementary_opened_) {
        // Set before the loop so that fonts that fail to open are not tried again on each call.
        supplementary_opened_ = true;
        for (const auto& f : defs_.supplementary) {
            FT_Face face = nullptr;
            if (f.bytes && FT_New_Memory_Face(library_, f.bytes, FT_Long(f.size), 0, &face) == 0)
                supplementary_.push_back(face);
        }
    }
    FT_Face face = nullptr;
    FT_UInt index = 0;
    for (FT_Face f : supplementary_) {
        index = FT_Get_Char_Index(f, FT_ULong(c));
        if (index != 0) {
            face = f;
            break;
        }
    }
    if (!face) return g;
    g.found = true;

    float scale = 1.0f;
    if (FT_IS_SCALABLE(face)) {
        // At 72 dpi a point is a pixel, so the em is passed as pixels in 1/64 units: 13.5 becomes
        // 864.
        if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(em_px * 64.0f)), 72, 72) != 0) return g;
    } else if (face->num_fixed_sizes > 0) {
        // A bitmap font (colour emoji): the nearest strike not smaller than
        // the em, scaled down to it.
        int best = 0;
        for (int i = 1; i < face->num_fixed_sizes; ++i) {
            const auto have = face->available_sizes[best].y_ppem, next = face->available_sizes[i].y_ppem;
            const FT_Pos want = FT_Pos(em_px * 64.0f);
            // Moves up while the strike is too small, then down only to one that still covers the
            // em. With strikes of 20, 32 and 128 and an em of 24 it settles on 32, and scale is
            // 0.75. If all are too small the largest wins and is enlarged.
            if ((have < want && next > have) || (next >= want && next < have)) best = i;
        }
        if (FT_Select_Size(face, best) != 0) return g;
        scale = em_px / (float(face->available_sizes[best].y_ppem) / 64.0f);
    } else {
        return g;
    }
    FT_Int32 flags = FT_LOAD_TARGET_LIGHT;
    if (FT_HAS_COLOR(face)) flags |= FT_LOAD_COLOR;
    if (FT_Load_Glyph(face, index, flags) != 0) return g;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return g;
    const FT_Bitmap& bm = face->glyph->bitmap;
    // The advance is in 1/64 pixel but bitmap_left and bitmap_top are whole pixels, so only the
    // advance is divided.
    g.advance = float(face->glyph->advance.x) / 64.0f * scale;
    g.left = float(face->glyph->bitmap_left) * scale;
    g.top = float(face->glyph->bitmap_top) * scale;
    // A blank such as a space ends here with its advance set and no bitmap.
    if (bm.width == 0 || bm.rows == 0) return g;
    // At least one pixel, so a thin mark does not round away to nothing when scaled down.
    const int w = std::max(1, int(std::lround(float(bm.width) * scale)));
    const int h = std::max(1, int(std::lround(float(bm.rows) * scale)));
    if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
        g.bitmap.rgba = colour_bitmap(bm, w, h);
    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        g.bitmap.coverage = grey_bitmap(bm, w, h);
    } else {
        return g;
    }
    g.bitmap.width = w;
    g.bitmap.height = h;
    return g;
}

}  // namespace plim::app::fonts
