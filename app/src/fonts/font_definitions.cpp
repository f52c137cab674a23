/*
 * Gathers every font the program can draw with and decides in which order each family falls back
 * from one to the next. build_font_definitions joins three sources: the toolkit's default font,
 * unpacked once; system font files, mapped only if present; and fonts linked into the program.
 * Mapped files are shared through a cache that does not own them, so a mapping lives exactly as
 * long as some holder of it. Families refer to fonts by name, which FontDefinitions::find
 * resolves.
 */
#include "fonts/font_definitions.hpp"

#include <imgui.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plim::app::embedded {
// These arrays last for the whole run, so a FontData pointing at them needs no storage to keep
// them alive.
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
extern const unsigned char icons[];
extern const std::size_t icons_size;
}  // namespace plim::app::embedded

namespace plim::app::fonts {
namespace {

#ifdef _WIN32
// Read once into memory; the platform's file mapping would do as well.
struct FileBytes : MappedFont {
    // Owns the bytes that the base's pointer refers to; both go when the last shared_ptr does.
    std::vector<unsigned char> data;
};

std::shared_ptr<const MappedFont> map_now(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxSystemFontBytes || size == 0) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    auto file = std::make_shared<FileBytes>();
    file->data.resize(size);
    in.read(reinterpret_cast<char*>(file->data.data()), static_cast<std::streamsize>(size));
    // A short read, for instance when the file shrank after its size was taken, counts as no font
    // at all.
    if (in.gcount() != static_cast<std::streamsize>(size)) return nullptr;
    // Set only after the vector has its final size, since a resize could move the data and leave
    // the pointer dangling.
    file->bytes = file->data.data();
    file->size = file->data.size();
    return file;
}
#else
// Owns one mapping and unmaps it on destruction. Copying is ruled out because two copies would
// unmap the same pages twice. The shared_ptr made by make_shared remembers this type, so the
// destructor runs even though callers hold a pointer to the base.
struct FileMapping : MappedFont {
    FileMapping() = default;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping() {
        if (bytes) munmap(const_cast<unsigned char*>(bytes), size);
    }
};

std::shared_ptr<const MappedFont> map_now(const std::string& path) {
    struct stat st {};
    // Folders, devices, empty files and oversized ones are turned away before opening; mmap would
    // also refuse a length of zero.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxSystemFontBytes) {
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    const auto size = static_cast<std::size_t>(st.st_size);
    // Pages are read in when a glyph or table is first looked at, and are
    // shared with every other process that maps the same file.
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    // mmap reports failure with MAP_FAILED, which is not null, so a null test would miss it. The
    // descriptor is already closed by then, on success as well, because a mapping does not need it
    // to stay open.
    if (p == MAP_FAILED) return nullptr;
    auto file = std::make_shared<FileMapping>();
    file->bytes = static_cast<const unsigned char*>(p);
    file->size = size;
    return file;
}
#endif

FontData embedded_font(const char* name, const unsigned char* bytes, std::size_t size) {
    FontData d;
    d.name = name;
    d.bytes = bytes;
    d.size = size;
    return d;
}

}  // namespace

// Returns the mapping already in use for a path, or makes one. The cache holds weak pointers, so
// it never keeps a file mapped by itself. The lock is held while mapping too, so two threads
// asking for the same path cannot both map it. The key is the path as spelled: two spellings of
// one file give two mappings.
std::shared_ptr<const MappedFont> map_font_file(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<const MappedFont>> mapped;
    std::lock_guard lock(mutex);
    if (auto it = mapped.find(path); it != mapped.end()) {
        // An expired entry falls through and is mapped again, which replaces it below.
        if (auto held = it->second.lock()) return held;
    }
    auto file = map_now(path);
    if (file) {
        mapped[path] = file;
    } else {
        // A failure is not remembered: a font installed later is found on the next call.
        mapped.erase(path);
    }
    return file;
}

const std::vector<unsigned char>& toolkit_default_font() {
    // Initialised on first use, and only once even when several threads arrive together. The
    // returned reference stays valid for the rest of the run.
    static const std::vector<unsigned char> bytes = [] {
        // The toolkit keeps its font compressed and unpacks it into every
        // atlas entry; unpack it once through a throw-away atlas.
        ImFontAtlas unpack;
        ImFontConfig cfg;
        unpack.AddFontDefault(&cfg);
        const ImFontConfig& added = unpack.ConfigData[0];
        const auto* p = static_cast<const unsigned char*>(added.FontData);
        // Copied out here because the atlas frees its own data when it goes out of scope.
        return std::vector<unsigned char>(p, p + added.FontDataSize);
    }();
    return bytes;
}

// Line height from ascender to descender for a font size of 1; 0 when the font cannot be read or
// has no em size. FreeType's descender is normally negative, so subtracting adds it: 1000 and -300
// at 1000 units per em give 1.3. For a collection, only its first face is measured.
float line_span_per_em(const FontData& font) {
    if (!font.bytes || font.size == 0) return 0.0f;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return 0.0f;
    float span = 0.0f;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, font.bytes, FT_Long(font.size), 0, &face) == 0) {
        if (face->units_per_EM > 0)
            span = float(face->ascender - face->descender) / float(face->units_per_EM);
        // The face goes before the library that owns it, and font.bytes must stay in place until
        // then, since FreeType reads memory faces without copying them.
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return span;
}

const char* family_name(Family f) {
    switch (f) {
        case Family::mr400: return "mr400";
        case Family::mr600: return "mr600";
        case Family::mr700: return "mr700";
        case Family::mr800: return "mr800";
        case Family::mono400: return "mono400";
        case Family::proportional: return "proportional";
    }
    // Reached only by a value outside the enum.
    return "?";
}

// Searches only the main list, not the supplementary one. The pointer leads into the vector, so it
// goes stale once fonts is changed or the definitions are destroyed.
const FontData* FontDefinitions::find(const std::string& name) const {
    for (const auto& f : fonts)
        if (f.name == name) return &f;
    return nullptr;
}

// Order matters twice: it sets the order of fallback, and a font's position here gives it its name
// in build_font_definitions. Paths of all platforms stand together, as those that do not exist are
// skipped.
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

// Some paths are in the main list too; map_font_file then hands out the same mapping, so the file
// is not mapped twice.
const std::vector<std::string>& supplementary_font_candidates() {
    static const std::vector<std::string> candidates = {
        "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
        "/usr/share/fonts/noto/NotoColorEmoji.ttf",
        "/usr/share/fonts/google-noto-emoji/NotoColorEmoji.ttf",
        "C:\\Windows\\Fonts\\seguiemj.ttf",
        "/System/Library/Fonts/Apple Color Emoji.ttc",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc",
        "C:\\Windows\\Fonts\\simsunb.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansSymbols-Regular.ttf",
        "C:\\Windows\\Fonts\\seguisym.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansMath-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoMusic-Regular.ttf",
    };
    return candidates;
}

namespace {

// A system font file mapped under the given name, or nothing when it is absent.
std::optional<FontData> system_font(const std::string& path, std::string name) {
    auto file = map_font_file(path);
    if (!file) return std::nullopt;
    FontData d;
    d.name = std::move(name);
    d.bytes = file->bytes;
    d.size = file->size;
    // Moved last, after bytes and size were read through it. Holding the pointer here keeps the
    // mapping alive for as long as the font data is in use.
    d.storage = std::move(file);
    d.system = true;
    return d;
}

}  // namespace

// Fills the fonts first and the families last, because each family takes a copy of the fallback
// chain as it stands at that point. A system font added after that step would be missing from
// every family.
FontDefinitions build_font_definitions(const std::vector<std::string>& candidates,
                                       const std::vector<std::string>& toolkit_fonts,
                                       const std::vector<std::string>& supplementary) {
    FontDefinitions defs;
    // The toolkit's own proportional fonts start the fallback chain.
    defs.fallback_chain = toolkit_fonts;
    for (const auto& name : toolkit_fonts) {
        // Each toolkit name points at the same bytes, which are static and so need no storage.
        const auto& bytes = toolkit_default_font();
        FontData d;
        d.name = name;
        d.bytes = bytes.data();
        d.size = bytes.size();
        d.toolkit_default = true;
        defs.fonts.push_back(std::move(d));
    }

    // System fonts that exist, in list order; the rest are skipped silently.
    // They are only mapped here: nothing reads them until an atlas needs them.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // The number is the position in the list, not a running count: if only the first and third
        // files exist, they are named sys0 and sys2.
        auto d = system_font(candidates[i], "sys" + std::to_string(i));
        if (!d) continue;
        // The name is copied before the next line moves the font away.
        defs.fallback_chain.push_back(d->name);
        defs.fonts.push_back(std::move(*d));
    }
    for (std::size_t i = 0; i < supplementary.size(); ++i) {
        auto d = system_font(supplementary[i], "sup" + std::to_string(i));
        // Kept out of both the fonts list and the fallback chain.
        if (d) defs.supplementary.push_back(std::move(*d));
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
    FontData icons = embedded_font("icons", embedded::icons, embedded::icons_size);
    icons.icon_font = true;
    defs.fonts.push_back(std::move(icons));

    // Puts a family's own fonts before the shared chain: with one toolkit font "t" and sys0 found,
    // mr400 becomes manrope400, jbmono400, t, sys0. The text fonts come first so that a system
    // font only supplies what they lack.
    auto chain = [&](std::vector<std::string> head) {
        head.insert(head.end(), defs.fallback_chain.begin(), defs.fallback_chain.end());
        return head;
    };
    // Sized before the assignments, which index by enum value; a new family needs its own line
    // here, or its list stays empty.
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
