#pragma once
// The interface's fonts: installation into the toolkit and the glyph atlas.
//
// The toolkit bakes every font at fixed pixel sizes into one texture and has
// no incremental glyph loading, so this keeps an atlas of (family, size)
// fonts at the display's pixel density plus the characters that texts have
// asked for. When a text needs a size or a character that the atlas lacks
// (and some font of the family's chain covers it), a new atlas is built on a
// worker thread and swapped in at the start of a later frame; until then the
// nearest baked size is scaled and missing characters show the replacement
// glyph. No frame waits for rasterisation.
//
// The first atlas holds only the program's own fonts (and the toolkit's);
// the system fallback fonts join the next atlas once a text asks for a
// character that only they have. Font bytes exist once per process and every
// atlas entry points at them (see FontData).
//
// Frame protocol (main thread):
//   auto fonts = install_fonts(ctx, options);   // once, before the first frame
// or, to build the first atlas while the window comes up:
//   auto pending = prepare_fonts(options);      // any time before
//   auto fonts = install_fonts(ctx, pending.get());
//   every frame: fonts->new_frame();  then ImGui::NewFrame() ...
// With a renderer, set options.upload_texture / release_texture: the font
// system uploads every atlas it builds, the first one included, and frees the
// CPU copy afterwards. The renderer's own font texture (if its backend made
// one at start-up) should be destroyed once install_fonts has run.

#include "fonts/font_definitions.hpp"
#include "fonts/own_glyphs.hpp"

#include <imgui.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plim::app::fonts {

// A baked font and the size in points to draw it at (pass both to the
// painter's text calls). `font` is valid until the next new_frame().
struct FontRef {
    ImFont* font = nullptr;
    float size = 13.0f;
};

// A rectangle of the atlas texture: an own glyph, drawn as an image.
struct AtlasImage {
    ImTextureID texture = nullptr;
    ImVec2 uv0{0, 0};
    ImVec2 uv1{0, 0};
};

struct FontOptions {
    // Fallback candidates in order; tests inject their own files.
    std::vector<std::string> candidates = system_font_candidates();
    float pixels_per_point = 1.0f;
    // Uploads an atlas and returns its id for the toolkit, and frees one. The
    // atlas is one byte a pixel, the glyphs' coverage: the renderer draws it
    // as white ink whose alpha is that byte.
    std::function<ImTextureID(const unsigned char* alpha, int width, int height)> upload_texture;
    std::function<void(ImTextureID)> release_texture;
    // Uploads an atlas that holds colour glyphs: straight-alpha RGBA, the
    // other glyphs white with their coverage as alpha. Without it colour
    // glyphs go through upload_texture as their alpha only.
    std::function<ImTextureID(const unsigned char* rgba, int width, int height)> upload_colour_texture;
    // The fonts tried for characters beyond the basic plane.
    std::vector<std::string> supplementary_candidates = supplementary_font_candidates();
    // Texture width and the height an atlas may grow to; over it, the least
    // recently used sizes and characters are left out of the next atlas.
    int texture_width = 2048;
    int max_texture_height = 4096;
    // false: new atlases are built inside new_frame() (tests, screenshots).
    bool background_builds = true;
};

struct AtlasStats {
    int width = 0;
    int height = 0;
    std::size_t texture_bytes = 0;  // one byte a pixel
    std::size_t baked_fonts = 0;    // (family, size) pairs
    std::size_t extra_glyphs = 0;   // characters added on demand
    std::size_t own_glyphs = 0;     // icons and artwork rasterised by the atlas
    std::size_t stand_ins = 0;      // characters beyond the basic plane it holds
    bool colour = false;            // the texture is RGBA (it holds colour glyphs)
    bool system_fallbacks = false;  // whether the system fallback fonts are baked in
    double last_build_ms = 0;
    unsigned builds = 0;
};

class FontSystem {
public:
    FontSystem(ImGuiContext* ctx, FontOptions options);
    ~FontSystem();
    FontSystem(const FontSystem&) = delete;
    FontSystem& operator=(const FontSystem&) = delete;

    // The font of `family` for `size` points; asks for the size when the
    // atlas lacks it (meanwhile the nearest baked size is scaled).
    FontRef font(Family family, float size);
    // Asks for the characters of `utf8` that the atlas lacks and some font covers.
    void require_text(std::string_view utf8);
    // An own glyph (an icon of the icon font, a piece of artwork) at its pixel
    // size; asks for it when the atlas lacks it (meanwhile: nothing).
    std::optional<AtlasImage> own_image(const OwnGlyph& glyph);
    // `utf8` with its characters beyond the basic plane replaced by their
    // stand-ins (see stand_ins.hpp); asks the atlas for the ones it lacks.
    // Characters no font has become U+FFFD.
    std::string with_stand_ins(std::string_view utf8);
    // The character a stand-in stands for, 0 when it is none.
    char32_t stood_for(char32_t stand_in) const;

    // Start of a frame, before the toolkit's NewFrame: swaps in a finished
    // atlas, uploads textures and starts the next build when one is wanted.
    // Returns true when a new atlas was swapped in.
    bool new_frame();
    // Whether a build is wanted or running.
    bool busy() const;
    // Blocks until no build is wanted or running, swapping in the result
    // (screenshots and tests).
    void finish_pending_builds();

    void set_pixels_per_point(float ppp);
    float pixels_per_point() const { return ppp_; }
    bool background_builds() const { return options_.background_builds; }

    // Whether the atlas holds a glyph for `c` in `family` (at any size).
    bool has_glyph(Family family, char32_t c) const;
    AtlasStats stats() const;
    const FontDefinitions& definitions() const { return *defs_; }
    ImFontAtlas* atlas() const;

    struct Built;  // an atlas with its fonts by (family, size)
    struct Plan;

    // Makes `ctx` draw with this system's atlas (a system made without a
    // context, see prepare_fonts).
    void attach(ImGuiContext* ctx);

private:
    void point_context_at_atlas();
    void want_char(char32_t c);
    void start_build();
    void swap_in(std::unique_ptr<Built> built);
    void upload_current();

    ImGuiContext* ctx_;
    FontOptions options_;
    float ppp_;
    std::shared_ptr<const FontDefinitions> defs_;
    std::unique_ptr<Built> current_;
    std::uint32_t frame_ = 1;

    // What the next atlas should hold, with the frame each item was last used.
    std::unordered_map<std::uint32_t, std::uint32_t> sizes_wanted_;  // key: family<<16 | quarter points
    std::vector<std::uint32_t> char_last_used_;                     // per BMP code point, 0 = not wanted
    std::vector<std::uint64_t> settled_;  // in the plan, or covered by no font
    std::unordered_map<std::uint64_t, std::uint32_t> own_wanted_;  // own_key -> last used frame
    // Stand-ins handed out, in order from kFirstStandIn, with the frame each
    // was last used (0: the atlas need not hold it).
    std::unordered_map<char32_t, char32_t> stand_in_of_;
    std::vector<char32_t> stood_for_;
    std::vector<std::uint32_t> stand_in_last_used_;
    char32_t stand_in(char32_t c);
    bool fallbacks_wanted_ = false;       // a text needs a system fallback font
    bool dirty_ = false;

    // Coverage of every font of the definitions, for deciding whether a
    // missing character is worth a rebuild (main thread only).
    struct Coverage;
    std::unique_ptr<Coverage> coverage_;

    mutable std::mutex mu_;
    std::thread worker_;
    bool building_ = false;
    std::unique_ptr<Built> finished_;
    unsigned builds_ = 0;
};

// Builds the definitions, the first atlas (synchronously) and installs it as
// the context's font atlas and default font. The result is also the
// process-wide current font system until it is destroyed.
std::unique_ptr<FontSystem> install_fonts(ImGuiContext* ctx, FontOptions options = {});

// Builds the definitions and the first atlas on a thread of their own, with
// no toolkit context: start it early and hand the result to install_fonts.
std::future<std::unique_ptr<FontSystem>> prepare_fonts(FontOptions options);

// Installs a system made by prepare_fonts as the context's font atlas and
// default font, and as the process-wide current font system.
std::unique_ptr<FontSystem> install_fonts(ImGuiContext* ctx, std::unique_ptr<FontSystem> prepared);

// The installed font system, or null.
FontSystem* current();

}  // namespace plim::app::fonts
