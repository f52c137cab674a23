#include "fonts/fonts.hpp"
#include "tests/gui/harness/headless.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace plim::app::fonts {
namespace {

namespace fs = std::filesystem;

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kNotoArabic = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
const char* kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("plim-fonts-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

TEST(FontDefinitions, ChainKeepsListOrderAndSkipsMissingUnreadableAndOversizedFiles) {
    TempDir dir;
    const auto big = dir / "big.ttf";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(90'000'000 - 1);
        out.put('\0');
    }
    const auto unreadable = dir / "a-directory.ttf";
    fs::create_directories(unreadable);
    const std::vector<std::string> candidates = {
        (dir / "missing.ttf").string(),  // 0: missing
        kNotoArabic,                     // 1
        big.string(),                    // 2: 90 MB, skipped
        unreadable.string(),             // 3: not a readable file
        kDejaVu,                         // 4
    };
    const FontDefinitions defs = build_font_definitions(candidates);
    EXPECT_EQ(defs.fallback_chain, (std::vector<std::string>{"toolkit-default", "sys1", "sys4"}));
    EXPECT_EQ(defs.chain(Family::mr400),
              (std::vector<std::string>{"manrope400", "jbmono400", "toolkit-default", "sys1", "sys4"}));
    EXPECT_EQ(defs.chain(Family::mr800).front(), "manrope800");
    EXPECT_EQ(defs.chain(Family::mono400),
              (std::vector<std::string>{"jbmono400", "manrope400", "toolkit-default", "sys1", "sys4"}));
    EXPECT_EQ(defs.chain(Family::proportional),
              (std::vector<std::string>{"manrope600", "toolkit-default", "sys1", "sys4"}));
    EXPECT_EQ(defs.find("sys2"), nullptr);
    ASSERT_NE(defs.find("sys4"), nullptr);
    EXPECT_EQ(defs.find("sys4")->size, fs::file_size(kDejaVu));
    // The program's own fonts are embedded, whatever the system has.
    ASSERT_NE(defs.find("manrope600"), nullptr);
    EXPECT_GT(defs.find("manrope600")->size, 10000u);
    EXPECT_GT(defs.find("jbmono400")->size, 10000u);
}

TEST(FontDefinitions, SeventeenCandidatesInOrder) {
    const auto& c = system_font_candidates();
    ASSERT_EQ(c.size(), 17u);
    EXPECT_EQ(c[5], "C:\\Windows\\Fonts\\segoeui.ttf");
    EXPECT_EQ(c[6], "C:\\Windows\\Fonts\\arial.ttf");
    EXPECT_EQ(c[15], "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST(FontSystem, WithOnlyDejaVuArabicFallsBackToIt) {
    std::vector<std::string> candidates(17, "/nonexistent/font.ttf");
    candidates[15] = kDejaVu;
    test::HeadlessGui gui({.font_candidates = candidates});
    FontSystem& fonts = *gui.fonts();
    EXPECT_EQ(fonts.definitions().fallback_chain.back(), "sys15");
    // The first atlas holds only the program's fonts; Latin needs no more.
    EXPECT_FALSE(fonts.stats().system_fallbacks);
    EXPECT_TRUE(fonts.has_glyph(Family::mr400, 'A'));
    EXPECT_FALSE(fonts.has_glyph(Family::mr400, 0xFEB3));
    // Arabic and Hebrew texts bring the fallback chain into the next atlas.
    gui.frame({}, [&] {
        fonts.require_text("\xEF\xBA\xB3");  // seen, initial form
        fonts.require_text("\xD7\x90");      // alef
    });
    fonts.finish_pending_builds();
    EXPECT_TRUE(fonts.stats().system_fallbacks);
    // Not in Manrope or JetBrains Mono, present in DejaVu.
    EXPECT_TRUE(fonts.has_glyph(Family::mr400, 0xFEB3));
    EXPECT_TRUE(fonts.has_glyph(Family::mr600, 0x05D0));
}

// Every entry of every atlas points at the process's one copy of its font:
// an atlas that copied font data again (the toolkit's default for data it
// does not own) fails here, whatever the fonts, sizes and builds.
TEST(FontSystem, AtlasEntriesShareTheProcessCopyOfEachFont) {
    std::vector<std::string> candidates(17, "/nonexistent/font.ttf");
    candidates[10] = kNotoArabic;
    candidates[13] = kNotoCjk;
    candidates[15] = kDejaVu;
    test::HeadlessGui gui({.font_candidates = candidates});
    FontSystem& fonts = *gui.fonts();
    const FontDefinitions& defs = fonts.definitions();
    ASSERT_NE(defs.find("sys15"), nullptr);

    // Entries of the current atlas, checked against the definitions; returns
    // how many point into system fonts.
    auto check_entries = [&] {
        int system_entries = 0;
        const ImFontAtlas* atlas = fonts.atlas();
        EXPECT_GT(atlas->ConfigData.Size, int(defs.fonts.size()));
        for (const ImFontConfig& cfg : atlas->ConfigData) {
            EXPECT_FALSE(cfg.FontDataOwnedByAtlas);
            const FontData* owner = nullptr;
            for (const auto& f : defs.fonts)
                if (cfg.FontData == f.bytes) owner = &f;
            if (!owner) {
                ADD_FAILURE() << "an entry of " << cfg.Name << " holds a copy of its font";
                continue;
            }
            EXPECT_EQ(std::size_t(cfg.FontDataSize), owner->size);
            system_entries += owner->system;
        }
        return system_entries;
    };
    EXPECT_EQ(check_entries(), 0) << "the first atlas reads no system font";
    EXPECT_EQ(defs.find("toolkit-default")->bytes, toolkit_default_font().data());

    // Fallbacks and more sizes, in two further builds.
    gui.frame({}, [&] {
        fonts.require_text("\xEF\xBA\xB3 漢");
        fonts.font(Family::mr400, 17.0f);
        fonts.font(Family::mono400, 21.0f);
    });
    fonts.finish_pending_builds();
    gui.frame({}, [&] { fonts.font(Family::mr700, 26.0f); });
    fonts.finish_pending_builds();
    EXPECT_GE(fonts.stats().builds, 3u);
    EXPECT_GT(check_entries(), 3 * 10);

    // Once per process: other definitions of the same files share the mapping.
    const FontDefinitions again = build_font_definitions(candidates);
    for (const char* name : {"sys10", "sys13", "sys15", "manrope400", "toolkit-default"}) {
        ASSERT_NE(again.find(name), nullptr) << name;
        EXPECT_EQ(again.find(name)->bytes, defs.find(name)->bytes) << name;
    }
}

TEST(FontSystem, WithoutFallbacksLatinStillRenders) {
    test::HeadlessGui gui({.font_candidates = {"/nonexistent/a.ttf"}});
    FontSystem& fonts = *gui.fonts();
    EXPECT_TRUE(fonts.has_glyph(Family::mr400, 'A'));
    EXPECT_FALSE(fonts.has_glyph(Family::mr400, 0xFEB3));
    // Characters that no font has ask for nothing but the replacement glyph,
    // which joins the next atlas once and stays.
    EXPECT_FALSE(fonts.has_glyph(Family::mr400, 0xFFFD));
    fonts.require_text("\xEF\xBA\xB3");  // U+FEB3, which only fallbacks have
    fonts.require_text("\xE4\xB8\x80");  // U+4E00
    EXPECT_TRUE(fonts.busy());
    fonts.finish_pending_builds();
    EXPECT_TRUE(fonts.has_glyph(Family::mr400, 0xFFFD));
    EXPECT_FALSE(fonts.stats().system_fallbacks);
    fonts.require_text("\xE4\xB8\x81 \xF0\x9F\x98\x80");  // U+4E01, an emoji
    EXPECT_FALSE(fonts.busy());
    // Far more sizes than fit push out the least recently used items, never
    // the replacement glyph.
    const std::size_t baked = fonts.stats().baked_fonts;
    for (int i = 0; i < 40; ++i) fonts.font(Family::mr400, 20.0f + 2.0f * float(i));
    fonts.finish_pending_builds();
    ASSERT_LT(fonts.stats().baked_fonts, baked + 40);
    EXPECT_TRUE(fonts.has_glyph(Family::mono400, 0xFFFD));
}

TEST(FontSystem, MissingCharactersAndSizesArriveWithTheNextAtlas) {
    if (!fs::exists(kNotoCjk)) GTEST_SKIP() << "no CJK font installed";
    test::HeadlessGui gui;
    FontSystem& fonts = *gui.fonts();
    const unsigned builds = fonts.stats().builds;
    EXPECT_FALSE(fonts.has_glyph(Family::mr400, 0x6F22));  // 漢
    gui.frame({}, [&] {
        fonts.require_text("漢字");
        const FontRef f = fonts.font(Family::mr700, 21.0f);
        // Meanwhile the nearest baked size stands in, drawn at the asked size.
        ASSERT_NE(f.font, nullptr);
        EXPECT_EQ(f.size, 21.0f);
        EXPECT_NE(f.font->FontSize, 21.0f);
    });
    EXPECT_TRUE(fonts.busy());
    fonts.finish_pending_builds();
    EXPECT_FALSE(fonts.busy());
    EXPECT_TRUE(fonts.has_glyph(Family::mr400, 0x6F22));
    EXPECT_TRUE(fonts.has_glyph(Family::mono400, 0x5B57));
    EXPECT_EQ(fonts.font(Family::mr700, 21.0f).font->FontSize, 21.0f);
    EXPECT_GT(fonts.stats().builds, builds);
    // The context draws with the new atlas.
    EXPECT_EQ(ImGui::GetIO().Fonts, fonts.atlas());
    gui.frame({}, [] { ImGui::TextUnformatted("漢字"); });
}

TEST(FontSystem, BackgroundBuildDoesNotBlockTheFrame) {
    ImGuiContext* ctx = ImGui::CreateContext();
    FontOptions options;
    options.background_builds = true;
    int uploads = 0, releases = 0;
    options.upload_texture = [&](const unsigned char* alpha, int w, int h) {
        EXPECT_NE(alpha, nullptr);
        EXPECT_GT(w * h, 0);
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(++uploads));
    };
    options.release_texture = [&](ImTextureID) { ++releases; };
    {
        auto fonts = install_fonts(ctx, options);
        EXPECT_EQ(current(), fonts.get());
        fonts->new_frame();
        EXPECT_EQ(uploads, 1);
        ImFontAtlas* first = fonts->atlas();
        fonts->font(Family::mr400, 17.0f);
        fonts->new_frame();  // starts the build and returns
        EXPECT_EQ(fonts->atlas(), first);
        fonts->finish_pending_builds();
        EXPECT_NE(fonts->atlas(), first);
        EXPECT_EQ(uploads, 2);
        EXPECT_EQ(releases, 1);
        const AtlasStats s = fonts->stats();
        EXPECT_EQ(s.width, 2048);
        EXPECT_LE(s.height, 4096);
        EXPECT_EQ(s.texture_bytes, std::size_t(s.width) * s.height);
    }
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(current(), nullptr);
    ImGui::DestroyContext(ctx);
}

TEST(FontSystem, AtlasStaysWithinItsHeightBound) {
    ImGuiContext* ctx = ImGui::CreateContext();
    FontOptions options;
    options.background_builds = false;
    options.max_texture_height = 256;  // what the widget kit's own sizes need
    auto fonts = install_fonts(ctx, options);
    ASSERT_LE(fonts->stats().height, 256);
    const std::size_t base = fonts->stats().baked_fonts;
    // Far more sizes than fit: some are left out of the next atlas.
    for (int i = 0; i < 12; ++i) fonts->font(Family::mr400, 20.0f + 2.0f * float(i));
    fonts->new_frame();
    const AtlasStats s = fonts->stats();
    EXPECT_LE(s.height, 256);
    EXPECT_GT(s.baked_fonts, base);
    EXPECT_LT(s.baked_fonts, base + 12);
    // Every size still gets a font to draw with.
    EXPECT_NE(fonts->font(Family::mr400, 42.0f).font, nullptr);
    fonts.reset();
    ImGui::DestroyContext(ctx);
}

TEST(FontSystem, PreparedOffTheThreadMatchesOneBuiltInPlace) {
    // The first atlas built on its own thread before the context exists is
    // the one install_fonts would build: same pixels, same fonts.
    FontOptions options;
    options.background_builds = false;
    auto pending = prepare_fonts(options);
    ImGuiContext* ctx = ImGui::CreateContext();
    auto prepared = install_fonts(ctx, pending.get());
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(current(), prepared.get());
    ImGui::SetCurrentContext(ctx);
    EXPECT_EQ(ImGui::GetIO().Fonts, prepared->atlas());
    EXPECT_EQ(ImGui::GetIO().FontDefault, prepared->font(Family::proportional, 13.0f).font);

    ImGuiContext* other = ImGui::CreateContext();
    auto in_place = install_fonts(other, options);
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    int aw = 0, ah = 0, bw = 0, bh = 0;
    prepared->atlas()->GetTexDataAsAlpha8(&a, &aw, &ah);
    in_place->atlas()->GetTexDataAsAlpha8(&b, &bw, &bh);
    ASSERT_EQ(std::make_pair(aw, ah), std::make_pair(bw, bh));
    EXPECT_TRUE(std::equal(a, a + std::size_t(aw) * std::size_t(ah), b));
    EXPECT_EQ(prepared->stats().baked_fonts, in_place->stats().baked_fonts);
    EXPECT_EQ(prepared->stats().own_glyphs, in_place->stats().own_glyphs);
    in_place.reset();
    prepared.reset();
    ImGui::DestroyContext(other);
    ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace plim::app::fonts
