#pragma once
// Which fonts make up each text family: the program's own fonts first, then
// the toolkit's default font, then whichever system fonts of a fixed list of
// candidates exist, in list order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plim::app::fonts {

// Families of the interface. `proportional` is the toolkit's default family.
enum class Family : std::uint8_t { mr400, mr600, mr700, mr800, mono400, proportional };
inline constexpr std::size_t kFamilyCount = 6;
const char* family_name(Family f);

// One font's bytes under its name ("manrope400", "sys13", ...). A collection
// (.ttc) contributes its first face. The bytes exist once per process: the
// program's fonts are part of the executable, a system font file is mapped
// read-only once (see map_font_file) and the toolkit's built-in font is
// unpacked once. Every atlas entry of the font, at every size and in every
// atlas, points at these bytes; no atlas owns or copies them.
struct FontData {
    std::string name;
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    std::shared_ptr<const void> storage;  // keeps a system font's mapping alive
    bool toolkit_default = false;         // the toolkit's built-in font
    bool system = false;                  // one of the system fallback candidates
    bool icon_font = false;               // the icon font: in no family, drawn as own glyphs
};

struct FontDefinitions {
    std::vector<FontData> fonts;
    // Ordered font names per family, indexed by Family.
    std::vector<std::vector<std::string>> families;
    // The toolkit's default fonts followed by the system fonts that were read.
    std::vector<std::string> fallback_chain;
    // System fonts for characters beyond the basic plane, in the order they
    // are tried; in no family (the atlas draws these characters itself).
    std::vector<FontData> supplementary;

    const FontData* find(const std::string& name) const;
    const std::vector<std::string>& chain(Family f) const {
        return families[static_cast<std::size_t>(f)];
    }
};

// The seventeen fallback candidates, in the order they are tried.
const std::vector<std::string>& system_font_candidates();

// The fonts tried for characters beyond the basic plane: colour emoji, Han
// characters of the extension blocks, symbols, mathematical letters, music.
const std::vector<std::string>& supplementary_font_candidates();

// Files larger than this are skipped: reading them would stall start-up.
inline constexpr std::uint64_t kMaxSystemFontBytes = 83886080;  // 80 MiB

// A font file's bytes, mapped read-only. While any holder keeps the result,
// asking again for the same path gives the same mapping. Null when the file is
// missing, not a regular file, empty, larger than kMaxSystemFontBytes or
// cannot be mapped.
struct MappedFont {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
};
std::shared_ptr<const MappedFont> map_font_file(const std::string& path);

// The toolkit's built-in font, unpacked once per process.
const std::vector<unsigned char>& toolkit_default_font();

// (ascender - descender) / units per em of a font, 0 when unknown. The
// toolkit sizes a font so that this span fills the asked pixel height, so
// fallbacks with tall line metrics are enlarged by the ratio to match the
// primary font's em. Reads only the font's header tables.
float line_span_per_em(const FontData& font);

// Builds the definitions from `candidates` (missing, unreadable and oversized
// files are skipped; the font mapped from position i is named "sys" + i) and
// the toolkit's default proportional fonts `toolkit_fonts` (their names start
// the fallback chain; the toolkit's built-in font is named "toolkit-default").
// `supplementary` lists the fonts for characters beyond the basic plane
// (skipped like the candidates when missing).
FontDefinitions build_font_definitions(const std::vector<std::string>& candidates,
                                       const std::vector<std::string>& toolkit_fonts = {
                                           "toolkit-default"},
                                       const std::vector<std::string>& supplementary = {});

}  // namespace plim::app::fonts
