#include "fonts/fonts.hpp"
#include "fonts/stand_ins.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/text.hpp"
#include "tests/gui/harness/headless.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <vector>

namespace plim::app::fonts {
namespace {

// The characters the toolkit decodes from `utf8`, as it does when drawing.
std::vector<unsigned> toolkit_chars(const std::string& utf8) {
    std::vector<unsigned> out;
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        unsigned c = 0;
        // The return value is the number of bytes used; at zero p would not move and the loop
        // would not end.
        const int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        out.push_back(c);
        p += n;
    }
    return out;
}

TEST(StandIns, EveryCharacterKeepsItsPlace) {
    // Stand-ins handed out in order of first use.
    std::vector<char32_t> seen;
    // The list outlives a single case, so numbering runs on through the table: U+1F600 comes first
    // and gets U+E000, U+20BB7 gets U+E001, and the later emoji case finds U+E000 again. A new
    // character in an earlier case would shift these.
    auto stand_in = [&](char32_t c) -> char32_t {
        if (c == 0x10FFFD) return 0;  // no font has it
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == c) return kFirstStandIn + char32_t(i);
        seen.push_back(c);
        return kFirstStandIn + char32_t(seen.size() - 1);
    };
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"basic plane untouched", "Файл (1) 漢字.txt", "Файл (1) 漢字.txt"},
        {"emoji and extension-B between spaces", "a \xF0\x9F\x98\x80 \xF0\xA0\xAE\xB7 b",
         "a \xEE\x80\x80 \xEE\x80\x81 b"},
        {"same character, same stand-in", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", "\xEE\x80\x80\xEE\x80\x80x"},
        {"no font has it", "x\xF4\x8F\xBF\xBDy", "x\xEF\xBF\xBDy"},
        {"variation selector left out", "\xE2\x9D\xA4\xEF\xB8\x8F ok", "\xE2\x9D\xA4 ok"},
        {"private use of the stand-in range", "\xEE\x80\x80!", "\xEF\xBF\xBD!"},
        {"truncated sequence keeps what follows", "a\xF0\x9F\x98 b", "a\xEF\xBF\xBD\x9F\x98 b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(with_stand_ins(c.in, stand_in), c.out);
    }
}

TEST(StandIns, NamesWithEmojiAndRareHanKeepEveryNeighbourAndGetGlyphs) {
    if (!std::filesystem::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf") ||
        !std::filesystem::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"))
        GTEST_SKIP() << "Noto emoji and CJK fonts are not installed";
    test::HeadlessGui gui;
    FontSystem* fs = gui.fonts();
    const std::string name = "trip \xF0\x9F\x98\x80 \xF0\xA0\xAE\xB7 2024.jpg";  // U+1F600, U+20BB7
    std::string display;
    gui.frame({}, [&] { display = layout(text_style(name, 13, Weight::regular, palette().text)).text; });
    const auto chars = toolkit_chars(display);
    // 5 for "trip ", then emoji, space, Han character, space, and 8 for "2024.jpg" make 17. The
    // fixed indexes below rely on this.
    ASSERT_EQ(chars.size(), 17u);
    EXPECT_EQ(std::string(display.begin(), display.begin() + 5), "trip ");
    EXPECT_EQ(fs->stood_for(chars[5]), U'\U0001F600');
    EXPECT_EQ(chars[6], unsigned(' '));
    EXPECT_EQ(fs->stood_for(chars[7]), U'\U00020BB7');
    EXPECT_EQ(chars[8], unsigned(' '));
    EXPECT_EQ(display.substr(display.size() - 8), "2024.jpg");

    // The next atlas draws both: the emoji in colour, the Han character as ink.
    gui.frame({}, [&] { layout(text_style(name, 13, Weight::regular, palette().text)); });
    const FontRef font = fs->font(Family::mr400, 13);
    ASSERT_NE(font.font, nullptr);
    const ImFontGlyph* emoji = font.font->FindGlyphNoFallback(ImWchar(chars[5]));
    const ImFontGlyph* han = font.font->FindGlyphNoFallback(ImWchar(chars[7]));
    ASSERT_NE(emoji, nullptr);
    ASSERT_NE(han, nullptr);
    EXPECT_TRUE(emoji->Colored);
    EXPECT_FALSE(han->Colored);
    EXPECT_TRUE(fs->stats().colour);
    // About one em wide, sitting on the line like the letters around it.
    const ImFontGlyph* letter = font.font->FindGlyphNoFallback('p');
    ASSERT_NE(letter, nullptr);
    // Y grows downwards, so these say that the glyph starts above the top of the 'p' and ends
    // below that top.
    for (const ImFontGlyph* g : {emoji, han}) {
        EXPECT_GT(g->AdvanceX, letter->AdvanceX);
        EXPECT_LT(g->AdvanceX, 3 * letter->AdvanceX);
        EXPECT_LT(g->Y0, letter->Y0);
        EXPECT_GT(g->Y1, letter->Y0);
    }
}

}  // namespace
}  // namespace plim::app::fonts
