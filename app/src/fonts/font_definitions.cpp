#include "fonts/font_definitions.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <fstream>
#include <system_error>

namespace plim::app::embedded {
extern const unsigned char manrope400[];
extern const std::size_t manrope400_size;
extern const unsigned char manrope600[];
extern const std::size_t manrope600_size;
extern const unsigned char manrope700[];
extern const std::size_t manrope700_size;
extern const unsigned char manrope800[];
extern const std::size_t manrope800_size;
extern const unsigned char jbmono400[];
extern const std::size_t jbmono400_size;
}  // namespace plim::app::embedded

namespace plim::app::fonts {
namespace {

std::shared_ptr<const std::vector<unsigned char>> read_candidate(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxSystemFontBytes || size == 0) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    auto bytes = std::make_shared<std::vector<unsigned char>>(size);
    in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size)) return nullptr;
    return bytes;
}

FontData embedded_font(const char* name, const unsigned char* bytes, std::size_t size) {
    FontData d;
    d.name = name;
    d.bytes = bytes;
    d.size = size;
    return d;
}

void measure_line_spans(std::vector<FontData>& fonts) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return;
    for (auto& f : fonts) {
        if (!f.bytes) continue;
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library, f.bytes, FT_Long(f.size), 0, &face) != 0) continue;
        if (face->units_per_EM > 0)
            f.line_span_per_em = float(face->ascender - face->descender) / float(face->units_per_EM);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

}  // namespace

const char* family_name(Family f) {
    switch (f) {
        case Family::mr400: return "mr400";
        case Family::mr600: return "mr600";
        case Family::mr700: return "mr700";
        case Family::mr800: return "mr800";
        case Family::mono400: return "mono400";
        case Family::proportional: return "proportional";
    }
    return "?";
}

const FontData* FontDefinitions::find(const std::string& name) const {
    for (const auto& f : fonts)
        if (f.name == name) return &f;
    return nullptr;
}

const std::vector<std::string>& system_font_candidates() {
    static const std::vector<std::string> candidates = {
        "/System/Library/Fonts/SFArabic.ttf",
        "/System/Library/Fonts/SFHebrew.ttf",
        "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
        "/System/Library/Fonts/Hiragino Sans GB.ttc",
        "/System/Library/Fonts/AppleSDGothicNeo.ttc",
        "C:\\Windows\\Fonts\\segoeui.ttf",
        "C:\\Windows\\Fonts\\arial.ttf",
        "C:\\Windows\\Fonts\\msyh.ttc",
        "C:\\Windows\\Fonts\\malgun.ttf",
        "C:\\Windows\\Fonts\\YuGothR.ttc",
        "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
        "/usr/share/fonts/noto/NotoSansArabic-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    };
    return candidates;
}

FontDefinitions build_font_definitions(const std::vector<std::string>& candidates,
                                       const std::vector<std::string>& toolkit_fonts) {
    FontDefinitions defs;
    // The toolkit's own proportional fonts start the fallback chain.
    defs.fallback_chain = toolkit_fonts;
    for (const auto& name : toolkit_fonts) {
        FontData d;
        d.name = name;
        d.toolkit_default = true;
        defs.fonts.push_back(std::move(d));
    }

    // System fonts that exist, in list order; the rest are skipped silently.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto bytes = read_candidate(candidates[i]);
        if (!bytes) continue;
        FontData d;
        d.name = "sys" + std::to_string(i);
        d.bytes = bytes->data();
        d.size = bytes->size();
        d.owned = std::move(bytes);
        defs.fallback_chain.push_back(d.name);
        defs.fonts.push_back(std::move(d));
    }

    defs.fonts.push_back(
        embedded_font("manrope400", embedded::manrope400, embedded::manrope400_size));
    defs.fonts.push_back(
        embedded_font("manrope600", embedded::manrope600, embedded::manrope600_size));
    defs.fonts.push_back(
        embedded_font("manrope700", embedded::manrope700, embedded::manrope700_size));
    defs.fonts.push_back(
        embedded_font("manrope800", embedded::manrope800, embedded::manrope800_size));
    defs.fonts.push_back(embedded_font("jbmono400", embedded::jbmono400, embedded::jbmono400_size));

    measure_line_spans(defs.fonts);

    auto chain = [&](std::vector<std::string> head) {
        head.insert(head.end(), defs.fallback_chain.begin(), defs.fallback_chain.end());
        return head;
    };
    defs.families.resize(kFamilyCount);
    defs.families[size_t(Family::mr400)] = chain({"manrope400", "jbmono400"});
    defs.families[size_t(Family::mr600)] = chain({"manrope600", "jbmono400"});
    defs.families[size_t(Family::mr700)] = chain({"manrope700", "jbmono400"});
    defs.families[size_t(Family::mr800)] = chain({"manrope800", "jbmono400"});
    defs.families[size_t(Family::mono400)] = chain({"jbmono400", "manrope400"});
    defs.families[size_t(Family::proportional)] = chain({"manrope600"});
    return defs;
}

}  // namespace plim::app::fonts
