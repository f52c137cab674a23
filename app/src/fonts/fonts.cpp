#include "fonts/fonts.hpp"
#include "fonts/icon_font.hpp"
#include "fonts/stand_ins.hpp"

#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <cmath>
#include <tuple>
#include <utility>

namespace plim::app::fonts {

namespace {

FontSystem* g_current = nullptr;

// Characters every atlas holds: Latin-1, punctuation and the symbols the
// interface itself uses. Everything else (other scripts, the rest of Latin,
// the shaped forms of right-to-left text) joins a later atlas when a text
// asks for it, so the first atlas stays small and quick to build.
constexpr ImWchar kBaseRanges[][2] = {
    {0x0020, 0x00FF},  // Basic Latin, Latin-1
    {0x2000, 0x206F},  // General Punctuation
    {0x20A0, 0x20BF},  // Currency
    {0x2190, 0x2199},  // Arrows
    {0x2212, 0x2212},  // Minus
};

// Shown for characters that no font has. Not a base character: the toolkit
// indexes every font up to its highest character, so it joins the atlas only
// once a text needs it, and then stays.
constexpr char32_t kReplacement = 0xFFFD;

bool in_base(std::uint32_t c) {
    for (const auto& r : kBaseRanges)
        if (c >= r[0] && c <= r[1]) return true;
    return false;
}

// The sizes every atlas holds (points): those of the widget kit and the
// title bar's account initials, so that the first atlas draws the main
// window without a second build.
constexpr std::pair<Family, float> kBaseSizes[] = {
    {Family::mr400, 12.0f},  {Family::mr400, 13.0f},   {Family::mr600, 11.5f},
    {Family::mr600, 12.0f},  {Family::mr600, 13.0f},   {Family::mr700, 10.0f},
    {Family::mr700, 13.0f},  {Family::mr800, 13.0f},   {Family::mono400, 12.5f},
    {Family::proportional, 13.0f},
};

// The sizes (points) at which every icon joins the first atlas.
constexpr float kBaseIconSizes[] = {12.0f, 13.0f, 14.0f, 15.0f, 16.0f};

std::uint32_t quarter_points(float size) {
    return static_cast<std::uint32_t>(std::clamp(std::lround(size * 4.0f), 4L, 4000L));
}

std::uint32_t size_key(Family f, std::uint32_t quarters) {
    return (std::uint32_t(f) << 16) | quarters;
}

bool bit(const std::vector<std::uint64_t>& bits, std::uint32_t c) {
    return (bits[c >> 6] >> (c & 63)) & 1u;
}
void set_bit(std::vector<std::uint64_t>& bits, std::uint32_t c) { bits[c >> 6] |= 1ull << (c & 63); }
void clear_bit(std::vector<std::uint64_t>& bits, std::uint32_t c) {
    bits[c >> 6] &= ~(1ull << (c & 63));
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

struct FontSystem::Plan {
    float ppp = 1.0f;
    // Whether the system fallback fonts join the families' chains. Until a
    // text needs a character that only they have, atlases hold the program's
    // own fonts (and the toolkit's), and the system files stay unread.
    bool fallbacks = false;
    int width = 2048;
    int max_height = 4096;
    // (key, last used frame); items that carry UINT32_MAX are never dropped.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::vector<std::pair<ImWchar, std::uint32_t>> extras;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> own;  // own_key, last used
    // (stand-in, character, last used) of characters beyond the basic plane.
    std::vector<std::tuple<ImWchar, char32_t, std::uint32_t>> stand_ins;
};

struct FontSystem::Built {
    std::unique_ptr<ImFontAtlas> atlas;
    std::vector<ImWchar> ranges;
    Plan plan;  // what it actually holds
    std::unordered_map<std::uint64_t, std::pair<ImVec2, ImVec2>> own;  // own_key -> uv rectangle
    bool colour = false;  // holds colour glyphs: the texture is RGBA
    std::array<std::vector<std::pair<std::uint32_t, ImFont*>>, kFamilyCount> fonts;
    ImTextureID texture = nullptr;
    bool own_texture = false;
    double build_ms = 0;

    ~Built() {
        if (atlas) atlas->Locked = false;  // the toolkit locks it during frames
    }

    FontRef lookup(Family f, float size) const {
        const auto& list = fonts[std::size_t(f)];
        if (list.empty()) return {};
        const std::uint32_t q = quarter_points(size);
        const std::pair<std::uint32_t, ImFont*>* best = &list.front();
        for (const auto& e : list) {
            const auto d = std::abs(int(e.first) - int(q));
            if (d < std::abs(int(best->first) - int(q))) best = &e;
            // Prefer the larger of two equally near sizes: scaling down is sharper.
            else if (d == std::abs(int(best->first) - int(q)) && e.first > best->first)
                best = &e;
        }
        return FontRef{best->second, size};
    }
    bool holds_size(Family f, std::uint32_t q) const {
        for (const auto& e : fonts[std::size_t(f)])
            if (e.first == q) return true;
        return false;
    }
};

namespace {

// Adds one font entry that points at the process's one copy of the font's
// bytes. The toolkit copies the data of every entry it does not own, so the
// entry is handed over as owned (no copy is made) and taken back at once:
// ownership is only consulted when an entry is added and when the atlas
// frees its input, so the atlas never frees the shared bytes either.
ImFont* add_shared_font(ImFontAtlas& atlas, ImFontConfig cfg, const FontData& data) {
    cfg.FontData = const_cast<unsigned char*>(data.bytes);  // only ever read
    cfg.FontDataSize = int(data.size);
    cfg.FontDataOwnedByAtlas = true;
    ImFont* font = atlas.AddFont(&cfg);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    return font;
}

// Lays out and rasterises one atlas; runs on the worker thread. Only its own
// objects and the immutable definitions are touched.
std::unique_ptr<FontSystem::Built> build_once(const FontDefinitions& defs,
                                              const FontSystem::Plan& plan) {
    auto built = std::make_unique<FontSystem::Built>();
    built->plan = plan;
    for (const auto& r : kBaseRanges) {
        built->ranges.push_back(r[0]);
        built->ranges.push_back(r[1]);
    }
    std::vector<ImWchar> extras;
    for (const auto& e : plan.extras) extras.push_back(e.first);
    std::sort(extras.begin(), extras.end());
    for (std::size_t i = 0; i < extras.size();) {
        std::size_t j = i;
        while (j + 1 < extras.size() && extras[j + 1] == extras[j] + 1) ++j;
        built->ranges.push_back(extras[i]);
        built->ranges.push_back(extras[j]);
        i = j + 1;
    }
    built->ranges.push_back(0);

    auto atlas = std::make_unique<ImFontAtlas>();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    atlas->TexDesiredWidth = plan.width;
    atlas->Flags |= ImFontAtlasFlags_NoMouseCursors;

    // Line metrics of each font used, looked up once per build.
    std::vector<std::pair<const FontData*, float>> spans;
    auto span_of = [&spans](const FontData& data) {
        for (const auto& [font, span] : spans)
            if (font == &data) return span;
        // The toolkit's font is used at the asked size, whatever its metrics.
        const float span = data.toolkit_default ? 0.0f : line_span_per_em(data);
        spans.emplace_back(&data, span);
        return span;
    };

    // Every baked font with its em in pixels, for the stand-in glyphs.
    std::vector<std::pair<ImFont*, float>> baked;
    for (const auto& [key, last_used] : plan.sizes) {
        (void)last_used;
        const auto family = static_cast<Family>(key >> 16);
        const float points = float(key & 0xFFFF) / 4.0f;
        const float px = points * plan.ppp;
        ImFont* first = nullptr;
        float primary_span = 0.0f;
        for (const auto& name : defs.chain(family)) {
            const FontData* data = defs.find(name);
            if (!data || !data->bytes || (data->system && !plan.fallbacks)) continue;
            ImFontConfig cfg;
            cfg.MergeMode = first != nullptr;
            cfg.SizePixels = px;
            const float span = span_of(*data);
            if (!first) {
                primary_span = span;
            } else if (primary_span > 0 && span > 0) {
                // Same em size as the primary font, whatever the line metrics.
                cfg.SizePixels = px * span / primary_span;
            }
            cfg.GlyphRanges = built->ranges.data();
            cfg.OversampleH = 1;
            cfg.OversampleV = 1;
            cfg.PixelSnapH = true;
            if (data->toolkit_default) {
                // What the toolkit's AddFontDefault sets up, on the shared bytes.
                ImFormatString(cfg.Name, IM_ARRAYSIZE(cfg.Name), "ProggyClean.ttf, %dpx",
                               int(cfg.SizePixels));
                cfg.EllipsisChar = ImWchar(0x0085);
                cfg.GlyphOffset.y = 1.0f * IM_FLOOR(cfg.SizePixels / 13.0f);
            }
            ImFont* f = add_shared_font(*atlas, cfg, *data);
            if (!first) first = f;
        }
        if (first) {
            built->fonts[std::size_t(family)].push_back({key & 0xFFFF, first});
            // The toolkit fits the primary font's line span into whole pixels.
            const float em = primary_span > 0 ? std::floor(px) / primary_span : px;
            baked.push_back({first, em});
        }
    }

    // Own glyphs take rectangles of their own, filled once the toolkit has
    // laid out and rasterised its fonts.
    std::vector<std::tuple<std::uint64_t, int, OwnBitmap>> own;
    // Stand-in glyphs: (font, stand-in, rectangle, bitmap), placed relative
    // to the baseline until the fonts' ascents are known.
    std::vector<std::tuple<ImFont*, ImWchar, int, std::shared_ptr<const CharGlyph>>> chars;
    {
        OwnGlyphRasterizer rasterizer(defs);
        for (const auto& [key, last_used] : plan.own) {
            (void)last_used;
            OwnBitmap bitmap = rasterizer.render(own_glyph(key));
            if (bitmap.width <= 0) continue;
            const int rect = atlas->AddCustomRectRegular(bitmap.width, bitmap.height);
            own.emplace_back(key, rect, std::move(bitmap));
        }
        // One rasterisation per character and em size; fonts of one size
        // share it.
        std::map<std::pair<char32_t, int>, std::shared_ptr<const CharGlyph>> made;
        for (const auto& [stand_in, c, last_used] : plan.stand_ins) {
            (void)last_used;
            for (const auto& [font, em] : baked) {
                auto& glyph = made[{c, int(std::lround(em * 64.0f))}];
                if (!glyph) glyph = std::make_shared<const CharGlyph>(rasterizer.character(c, em));
                if (!glyph->found) continue;
                const int w = std::max(1, glyph->bitmap.width), h = std::max(1, glyph->bitmap.height);
                const int rect = atlas->AddCustomRectFontGlyph(font, stand_in, w, h, glyph->advance,
                                                               ImVec2(glyph->left, -glyph->top));
                chars.emplace_back(font, stand_in, rect, glyph);
            }
        }
    }
    if (!atlas->Build()) return nullptr;
    // The coverage bytes are what renderers upload; the toolkit keeps no
    // RGBA copy of them.
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
    for (const auto& [key, rect_index, bitmap] : own) {
        const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(rect_index);
        for (int y = 0; y < bitmap.height; ++y)
            std::copy_n(bitmap.coverage.data() + std::size_t(y) * std::size_t(bitmap.width),
                        bitmap.width, pixels + std::size_t(rect->Y + y) * std::size_t(w) + rect->X);
        ImVec2 uv0, uv1;
        atlas->CalcCustomRectUV(rect, &uv0, &uv1);
        built->own.emplace(key, std::make_pair(uv0, uv1));
    }
    for (const auto& [font, stand_in, rect_index, glyph] : chars) {
        const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(rect_index);
        const OwnBitmap& b = glyph->bitmap;
        for (int y = 0; y < b.height && !b.coverage.empty(); ++y)
            std::copy_n(b.coverage.data() + std::size_t(y) * std::size_t(b.width), b.width,
                        pixels + std::size_t(rect->Y + y) * std::size_t(w) + rect->X);
        if (!b.rgba.empty()) built->colour = true;
        // From the baseline to the top of the line.
        if (auto* g = const_cast<ImFontGlyph*>(font->FindGlyphNoFallback(stand_in))) {
            g->Y0 += font->Ascent;
            g->Y1 += font->Ascent;
            g->Colored = b.rgba.empty() ? 0 : 1;
        }
    }
    if (built->colour) {
        // Colour glyphs need the RGBA texture: the toolkit makes it from the
        // coverage (white ink), and the colour pixels go over it.
        unsigned char* rgba = nullptr;
        atlas->GetTexDataAsRGBA32(&rgba, &w, &h);
        for (const auto& [font, stand_in, rect_index, glyph] : chars) {
            const OwnBitmap& b = glyph->bitmap;
            if (b.rgba.empty()) continue;
            const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(rect_index);
            for (int y = 0; y < b.height; ++y)
                std::copy_n(b.rgba.data() + std::size_t(y) * std::size_t(b.width) * 4,
                            std::size_t(b.width) * 4,
                            rgba + (std::size_t(rect->Y + y) * std::size_t(w) + std::size_t(rect->X)) * 4);
        }
    }
    for (auto& list : built->fonts) {
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Fonts are baked at pixel size and drawn in points.
        for (auto& e : list) e.second->Scale = 1.0f / plan.ppp;
    }
    built->atlas = std::move(atlas);
    return built;
}

// Builds within the height bound: when the texture grows past it, the least
// recently used half of the on-demand items is left out and the build repeated.
std::unique_ptr<FontSystem::Built> build_atlas(const FontDefinitions& defs, FontSystem::Plan plan) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int attempt = 0;; ++attempt) {
        auto built = build_once(defs, plan);
        if (!built) return nullptr;
        if (built->atlas->TexHeight <= plan.max_height || attempt >= 16) {
            built->build_ms = ms_since(t0);
            return built;
        }
        // (stamp, kind, index) of every item that may be left out; kind 0 is a
        // size, 1 an extra character, 2 an own glyph.
        std::vector<std::tuple<std::uint32_t, int, std::size_t>> items;
        for (std::size_t i = 0; i < plan.sizes.size(); ++i)
            if (plan.sizes[i].second != UINT32_MAX) items.emplace_back(plan.sizes[i].second, 0, i);
        for (std::size_t i = 0; i < plan.extras.size(); ++i)
            if (plan.extras[i].second != UINT32_MAX) items.emplace_back(plan.extras[i].second, 1, i);
        for (std::size_t i = 0; i < plan.own.size(); ++i)
            if (plan.own[i].second != UINT32_MAX) items.emplace_back(plan.own[i].second, 2, i);
        for (std::size_t i = 0; i < plan.stand_ins.size(); ++i)
            items.emplace_back(std::get<2>(plan.stand_ins[i]), 3, i);
        if (items.empty()) {
            built->build_ms = ms_since(t0);
            return built;
        }
        std::sort(items.begin(), items.end());
        std::vector<bool> drop_size(plan.sizes.size(), false), drop_extra(plan.extras.size(), false),
            drop_own(plan.own.size(), false), drop_stand_in(plan.stand_ins.size(), false);
        for (std::size_t k = 0; k < (items.size() + 1) / 2; ++k) {
            const auto& [stamp, kind, index] = items[k];
            (kind == 0 ? drop_size : kind == 1 ? drop_extra : kind == 2 ? drop_own : drop_stand_in)[index] = true;
        }
        FontSystem::Plan next = plan;
        next.sizes.clear();
        next.extras.clear();
        next.own.clear();
        next.stand_ins.clear();
        for (std::size_t i = 0; i < plan.stand_ins.size(); ++i)
            if (!drop_stand_in[i]) next.stand_ins.push_back(plan.stand_ins[i]);
        for (std::size_t i = 0; i < plan.sizes.size(); ++i)
            if (!drop_size[i]) next.sizes.push_back(plan.sizes[i]);
        for (std::size_t i = 0; i < plan.extras.size(); ++i)
            if (!drop_extra[i]) next.extras.push_back(plan.extras[i]);
        for (std::size_t i = 0; i < plan.own.size(); ++i)
            if (!drop_own[i]) next.own.push_back(plan.own[i]);
        plan = std::move(next);
    }
}

}  // namespace

// Which characters the fonts of the definitions cover, for deciding whether a
// missing character is worth a rebuild. The system fonts are opened only when
// the program's own fonts lack a character that a text asks for.
struct FontSystem::Coverage {
    const FontDefinitions& defs;
    FT_Library library = nullptr;
    std::vector<FT_Face> program;
    std::vector<FT_Face> system;
    bool system_opened = false;

    explicit Coverage(const FontDefinitions& d) : defs(d) {
        if (FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            return;
        }
        open(false, program);
    }
    ~Coverage() {
        for (FT_Face f : program) FT_Done_Face(f);
        for (FT_Face f : system) FT_Done_Face(f);
        for (FT_Face f : supplementary) FT_Done_Face(f);
        if (library) FT_Done_FreeType(library);
    }
    Coverage(const Coverage&) = delete;
    Coverage& operator=(const Coverage&) = delete;

    void open(bool system_fonts, std::vector<FT_Face>& faces) {
        if (!library) return;
        for (const auto& d : defs.fonts) {
            if (!d.bytes || d.system != system_fonts || d.icon_font) continue;
            FT_Face face = nullptr;
            if (FT_New_Memory_Face(library, d.bytes, FT_Long(d.size), 0, &face) == 0)
                faces.push_back(face);
        }
    }
    static bool any_covers(const std::vector<FT_Face>& faces, char32_t c) {
        for (FT_Face f : faces)
            if (FT_Get_Char_Index(f, FT_ULong(c)) != 0) return true;
        return false;
    }
    bool program_covers(char32_t c) const { return any_covers(program, c); }
    std::vector<FT_Face> supplementary;
    bool supplementary_opened = false;
    bool supplementary_covers(char32_t c) {
        if (!supplementary_opened) {
            supplementary_opened = true;
            for (const auto& d : defs.supplementary) {
                FT_Face face = nullptr;
                if (library && d.bytes && FT_New_Memory_Face(library, d.bytes, FT_Long(d.size), 0, &face) == 0)
                    supplementary.push_back(face);
            }
        }
        return any_covers(supplementary, c);
    }
    bool system_covers(char32_t c) {
        if (!system_opened) {
            system_opened = true;
            open(true, system);
        }
        return any_covers(system, c);
    }
};

FontSystem::FontSystem(ImGuiContext* ctx, FontOptions options)
    : ctx_(ctx),
      options_(std::move(options)),
      ppp_(options_.pixels_per_point > 0 ? options_.pixels_per_point : 1.0f),
      char_last_used_(0x10000, 0),
      settled_(0x10000 / 64, 0) {
    defs_ = std::make_shared<const FontDefinitions>(build_font_definitions(options_.candidates, {"toolkit-default"}, options_.supplementary_candidates));
    coverage_ = std::make_unique<Coverage>(*defs_);
    // Every atlas holds the base ranges of the program's fonts; base
    // characters that only a system font has bring in the fallbacks when a
    // text uses them.
    for (std::uint32_t c = 0; c < 0x10000; ++c)
        if (in_base(c) && coverage_->program_covers(c)) set_bit(settled_, c);
    for (const auto& [family, size] : kBaseSizes)
        sizes_wanted_[size_key(family, quarter_points(size))] = UINT32_MAX;
    // The icons and the folder at the sizes the main window draws them, so
    // that the first atlas draws it whole. Until drawn they count as the
    // oldest items: the first to make way when the texture is full.
    for (const float points : kBaseIconSizes) {
        const int px = std::max(1, int(std::lround(points * ppp_)));
        for (const auto& icon : icon_codes())
            own_wanted_.emplace(own_key({OwnKind::icon, icon.code, px, px}), 0);
        own_wanted_.emplace(own_key({OwnKind::art, std::uint32_t(Art::folder), px, px}), 0);
    }

    Plan plan;
    plan.ppp = ppp_;
    plan.width = options_.texture_width;
    plan.max_height = options_.max_texture_height;
    plan.fallbacks = fallbacks_wanted_;
    for (const auto& s : sizes_wanted_) plan.sizes.push_back(s);
    for (const auto& o : own_wanted_) plan.own.push_back(o);
    auto built = build_atlas(*defs_, plan);
    builds_ = 1;
    swap_in(std::move(built));
}

FontSystem::~FontSystem() {
    if (worker_.joinable()) worker_.join();
    if (g_current == this) g_current = nullptr;
    // Leave the context without a dangling atlas.
    if (ctx_ && ImGui::GetCurrentContext() == ctx_ && current_ &&
        ImGui::GetIO().Fonts == current_->atlas.get()) {
        ImGui::GetIO().Fonts = nullptr;
        ImGui::GetIO().FontDefault = nullptr;
    }
    auto release = [this](Built* b) {
        if (b && b->own_texture && options_.release_texture) options_.release_texture(b->texture);
    };
    release(current_.get());
    release(finished_.get());
}

void FontSystem::swap_in(std::unique_ptr<Built> built) {
    if (!built) return;
    std::unique_ptr<Built> old = std::move(current_);
    current_ = std::move(built);

    // Items the new atlas had to leave out may be asked for again later.
    for (auto it = sizes_wanted_.begin(); it != sizes_wanted_.end();) {
        const auto family = static_cast<Family>(it->first >> 16);
        if (!current_->holds_size(family, it->first & 0xFFFF) && it->second != UINT32_MAX &&
            !dirty_) {
            it = sizes_wanted_.erase(it);
        } else {
            ++it;
        }
    }
    if (!dirty_) {
        std::vector<bool> held_stand_in(stood_for_.size(), false);
        for (const auto& e : current_->plan.stand_ins)
            held_stand_in[std::size_t(std::get<0>(e) - kFirstStandIn)] = true;
        for (std::size_t i = 0; i < stood_for_.size(); ++i)
            if (!held_stand_in[i]) stand_in_last_used_[i] = 0;
        for (auto it = own_wanted_.begin(); it != own_wanted_.end();) {
            if (!current_->own.count(it->first) && it->second != UINT32_MAX) {
                it = own_wanted_.erase(it);
            } else {
                ++it;
            }
        }
        std::vector<std::uint64_t> held(settled_.size(), 0);
        for (const auto& e : current_->plan.extras) set_bit(held, e.first);
        for (std::uint32_t c = 0; c < 0x10000; ++c) {
            if (char_last_used_[c] != 0 && !bit(held, c)) {
                char_last_used_[c] = 0;
                clear_bit(settled_, c);
            }
        }
    }

    point_context_at_atlas();
    if (old) {
        if (old->own_texture && options_.release_texture) options_.release_texture(old->texture);
        old.reset();
    }
}

void FontSystem::attach(ImGuiContext* ctx) {
    ctx_ = ctx;
    point_context_at_atlas();
}

void FontSystem::point_context_at_atlas() {
    if (ctx_ && current_) {
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx_);
        ImGuiIO& io = ImGui::GetIO();
        if (ctx_->FontAtlasOwnedByContext && io.Fonts) {
            // The context's own atlas goes; from now on the font system owns it.
            io.Fonts->Locked = false;
            IM_DELETE(io.Fonts);
            ctx_->FontAtlasOwnedByContext = false;
        }
        io.Fonts = current_->atlas.get();
        io.FontDefault = current_->lookup(Family::proportional, 13.0f).font;
        ImGui::SetCurrentContext(prev);
    }
}

void FontSystem::upload_current() {
    if (!current_ || current_->own_texture || !options_.upload_texture) return;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    if (current_->colour && options_.upload_colour_texture) {
        current_->atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
        current_->texture = options_.upload_colour_texture(pixels, w, h);
    } else {
        current_->atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
        current_->texture = options_.upload_texture(pixels, w, h);
    }
    current_->own_texture = true;
    current_->atlas->SetTexID(current_->texture);
    current_->atlas->ClearTexData();
}

FontRef FontSystem::font(Family family, float size) {
    const std::uint32_t q = quarter_points(size);
    const std::uint32_t key = size_key(family, q);
    auto it = sizes_wanted_.find(key);
    if (it == sizes_wanted_.end()) {
        sizes_wanted_.emplace(key, frame_);
        dirty_ = true;
    } else if (it->second != UINT32_MAX) {
        it->second = frame_;
    }
    return current_ ? current_->lookup(family, size) : FontRef{};
}

void FontSystem::require_text(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        char32_t c = 0;
        std::size_t len = 1;
        if ((b & 0xE0) == 0xC0 && i + 1 < n) {
            c = (char32_t(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
            len = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < n) {
            c = (char32_t(b & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            len = 3;
        } else {
            // Beyond the basic plane the toolkit has no glyphs to offer; it
            // shows the replacement glyph.
            i += (b & 0xF8) == 0xF0 ? 4 : 1;
            if (!bit(settled_, kReplacement)) want_char(kReplacement);
            continue;
        }
        i += len;
        if (c >= kFirstStandIn && c < kFirstStandIn + stood_for_.size()) {
            auto& stamp = stand_in_last_used_[c - kFirstStandIn];
            if (stamp == 0) dirty_ = true;
            stamp = frame_;
            continue;
        }
        if (bit(settled_, c)) {
            auto& stamp = char_last_used_[c];
            if (stamp != 0 && stamp != UINT32_MAX) stamp = frame_;
            continue;
        }
        want_char(c);
    }
}

char32_t FontSystem::stand_in(char32_t c) {
    if (auto it = stand_in_of_.find(c); it != stand_in_of_.end()) return it->second;
    if (stood_for_.size() > std::size_t(kLastStandIn - kFirstStandIn)) return 0;
    if (!coverage_->supplementary_covers(c)) return 0;
    const char32_t s = kFirstStandIn + char32_t(stood_for_.size());
    stand_in_of_.emplace(c, s);
    stood_for_.push_back(c);
    stand_in_last_used_.push_back(0);  // require_text asks for it when the text is drawn
    return s;
}

std::string FontSystem::with_stand_ins(std::string_view utf8) {
    if (!may_need_stand_ins(utf8)) return std::string(utf8);
    return fonts::with_stand_ins(utf8, [this](char32_t c) { return stand_in(c); });
}

char32_t FontSystem::stood_for(char32_t s) const {
    if (s < kFirstStandIn || s >= kFirstStandIn + stood_for_.size()) return 0;
    return stood_for_[s - kFirstStandIn];
}

std::optional<AtlasImage> FontSystem::own_image(const OwnGlyph& glyph) {
    if (glyph.width <= 0 || glyph.height <= 0 || glyph.width > 0xFFFF || glyph.height > 0xFFFF)
        return std::nullopt;
    const std::uint64_t key = own_key(glyph);
    auto wanted = own_wanted_.find(key);
    if (wanted == own_wanted_.end()) {
        own_wanted_.emplace(key, frame_);
        dirty_ = true;
    } else if (wanted->second != UINT32_MAX) {
        wanted->second = frame_;
    }
    if (!current_) return std::nullopt;
    auto it = current_->own.find(key);
    if (it == current_->own.end()) return std::nullopt;
    return AtlasImage{current_->atlas->TexID, it->second.first, it->second.second};
}

void FontSystem::want_char(char32_t c) {
    set_bit(settled_, c);
    const bool base = in_base(c);
    if (coverage_->program_covers(c)) {
        // Base characters of the program's fonts were settled from the start.
        char_last_used_[c] = c == kReplacement ? UINT32_MAX : frame_;
        dirty_ = true;
    } else if (coverage_->system_covers(c)) {
        if (!base) {
            char_last_used_[c] = c == kReplacement ? UINT32_MAX : frame_;
            dirty_ = true;
        }
        if (!fallbacks_wanted_) {
            fallbacks_wanted_ = true;
            dirty_ = true;
        }
    } else if (c != kReplacement && !bit(settled_, kReplacement)) {
        // No font has it: the text shows the replacement glyph instead.
        want_char(kReplacement);
    }
}

void FontSystem::start_build() {
    Plan plan;
    plan.ppp = ppp_;
    plan.width = options_.texture_width;
    plan.max_height = options_.max_texture_height;
    plan.fallbacks = fallbacks_wanted_;
    for (const auto& s : sizes_wanted_) plan.sizes.push_back(s);
    for (std::uint32_t c = 0; c < 0x10000; ++c)
        if (char_last_used_[c] != 0) plan.extras.push_back({ImWchar(c), char_last_used_[c]});
    for (const auto& o : own_wanted_) plan.own.push_back(o);
    for (std::size_t i = 0; i < stood_for_.size(); ++i)
        if (stand_in_last_used_[i] != 0)
            plan.stand_ins.emplace_back(ImWchar(kFirstStandIn + i), stood_for_[i], stand_in_last_used_[i]);
    dirty_ = false;
    ++builds_;

    if (!options_.background_builds) {
        swap_in(build_atlas(*defs_, std::move(plan)));
        return;
    }
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard lock(mu_);
        building_ = true;
    }
    worker_ = std::thread([this, defs = defs_, plan = std::move(plan)]() mutable {
        auto built = build_atlas(*defs, std::move(plan));
        std::lock_guard lock(mu_);
        finished_ = std::move(built);
        building_ = false;
    });
}

bool FontSystem::new_frame() {
    ++frame_;
    bool swapped = false;
    std::unique_ptr<Built> done;
    {
        std::lock_guard lock(mu_);
        if (!building_ && finished_) done = std::move(finished_);
    }
    if (done) {
        swap_in(std::move(done));
        swapped = true;
    }
    bool idle = false;
    {
        std::lock_guard lock(mu_);
        idle = !building_;
    }
    if (dirty_ && idle) {
        start_build();
        if (!options_.background_builds) swapped = true;
    }
    upload_current();
    return swapped;
}

bool FontSystem::busy() const {
    std::lock_guard lock(mu_);
    return dirty_ || building_ || finished_ != nullptr;
}

void FontSystem::finish_pending_builds() {
    for (int guard = 0; guard < 16 && busy(); ++guard) {
        if (worker_.joinable()) worker_.join();
        new_frame();
    }
    if (worker_.joinable()) worker_.join();
    new_frame();
}

void FontSystem::set_pixels_per_point(float ppp) {
    if (ppp <= 0 || ppp == ppp_) return;
    ppp_ = ppp;
    dirty_ = true;
}

bool FontSystem::has_glyph(Family family, char32_t c) const {
    if (!current_ || c > 0xFFFF) return false;
    for (const auto& e : current_->fonts[std::size_t(family)])
        if (e.second->FindGlyphNoFallback(ImWchar(c)) != nullptr) return true;
    return false;
}

AtlasStats FontSystem::stats() const {
    AtlasStats s;
    if (!current_) return s;
    s.width = current_->atlas->TexWidth;
    s.height = current_->atlas->TexHeight;
    s.texture_bytes = std::size_t(s.width) * std::size_t(s.height);
    for (const auto& list : current_->fonts) s.baked_fonts += list.size();
    s.extra_glyphs = current_->plan.extras.size();
    s.own_glyphs = current_->own.size();
    s.stand_ins = current_->plan.stand_ins.size();
    s.colour = current_->colour;
    if (s.colour) s.texture_bytes *= 4;
    s.system_fallbacks = current_->plan.fallbacks;
    s.last_build_ms = current_->build_ms;
    s.builds = builds_;
    return s;
}

ImFontAtlas* FontSystem::atlas() const { return current_ ? current_->atlas.get() : nullptr; }

std::unique_ptr<FontSystem> install_fonts(ImGuiContext* ctx, FontOptions options) {
    auto system = std::make_unique<FontSystem>(ctx, std::move(options));
    g_current = system.get();
    return system;
}

std::future<std::unique_ptr<FontSystem>> prepare_fonts(FontOptions options) {
    return std::async(std::launch::async, [options = std::move(options)]() mutable {
        return std::make_unique<FontSystem>(nullptr, std::move(options));
    });
}

std::unique_ptr<FontSystem> install_fonts(ImGuiContext* ctx, std::unique_ptr<FontSystem> prepared) {
    if (!prepared) return prepared;
    prepared->attach(ctx);
    g_current = prepared.get();
    return prepared;
}

FontSystem* current() { return g_current; }

}  // namespace plim::app::fonts
