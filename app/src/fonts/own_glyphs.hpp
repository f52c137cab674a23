#pragma once
// Glyphs the atlas rasterises itself, beside the toolkit's font builder: the
// icons of the icon font (their strokes thinned to the interface's weight)
// and the program's artwork, each a rectangle of coverage in the atlas asked
// for by a key and drawn as an image of the atlas texture; and characters
// beyond the basic plane, which join every baked font under their stand-ins
// (see stand_ins.hpp), in colour where their font has colour.

#include "fonts/artwork.hpp"
#include "fonts/font_definitions.hpp"

#include <cstdint>
#include <vector>

namespace plim::app::fonts {

enum class OwnKind : std::uint8_t { icon = 1, art = 2 };

// What to rasterise and at which pixel size; packs into one number.
struct OwnGlyph {
    OwnKind kind = OwnKind::icon;
    std::uint32_t code = 0;  // icon: its character in the icon font; art: an Art
    int width = 0;           // pixels
    int height = 0;
};
std::uint64_t own_key(const OwnGlyph& g);
OwnGlyph own_glyph(std::uint64_t key);

// Icon strokes are 2 units wide on the font's 24-unit grid; the interface
// draws them 1.75 wide.
inline constexpr float kIconGrid = 24.0f;
inline constexpr float kIconStroke = 1.75f;
inline constexpr float kIconFontStroke = 2.0f;

struct OwnBitmap {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> coverage;  // width × height, top row first
    std::vector<unsigned char> rgba;      // instead, for colour: straight alpha
};

// A character beyond the basic plane at one em size.
struct CharGlyph {
    OwnBitmap bitmap;
    float left = 0;     // pen to the bitmap's left edge, pixels
    float top = 0;      // baseline up to the bitmap's top edge
    float advance = 0;  // pixels
    bool found = false; // some supplementary font has the character
};

// Rasterises own glyphs; one per atlas build (it holds FreeType state, so it
// is used by one thread at a time).
class OwnGlyphRasterizer {
public:
    explicit OwnGlyphRasterizer(const FontDefinitions& defs);
    ~OwnGlyphRasterizer();
    OwnGlyphRasterizer(const OwnGlyphRasterizer&) = delete;
    OwnGlyphRasterizer& operator=(const OwnGlyphRasterizer&) = delete;

    // Empty (zero size) when the glyph cannot be made.
    OwnBitmap render(const OwnGlyph& g);
    // `c` from the first supplementary font that has it, its em `em_px`
    // pixels tall (colour bitmaps are scaled to it).
    CharGlyph character(char32_t c, float em_px);

private:
    OwnBitmap icon(char32_t code, int px);

    const FontDefinitions& defs_;
    std::vector<FT_Face> supplementary_;
    bool supplementary_opened_ = false;

    FT_Library library_ = nullptr;
    FT_Face icons_ = nullptr;
};

}  // namespace plim::app::fonts
