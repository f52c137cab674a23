#pragma once
// The program's own artwork as outlines: the filled folder and the three
// layers of the logo, rasterised by FreeType to one byte of coverage a pixel.

#include <cstdint>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace plim::app::fonts {

enum class Art : std::uint8_t {
    folder,      // the filled folder of the file list and the tree (24 × 24 grid)
    logo_badge,  // the logo's rounded square (219 × 39 grid, like the layers below)
    logo_mark,   // the letter on the square
    logo_word,   // the word beside it
};
inline constexpr int kArtCount = 4;

// Coverage of `art` fitted into width × height pixels (uniformly scaled and
// centred, as an image keeps its aspect), row by row from the top; empty when
// the size is not positive or FreeType fails.
std::vector<unsigned char> rasterize_art(FT_Library library, Art art, int width, int height);

}  // namespace plim::app::fonts
