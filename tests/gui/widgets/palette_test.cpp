/*
 * Pins colours of the light and dark palettes to literal values and checks the helpers that derive
 * translucent colours. The palettes are compared through references, so address checks can show
 * which palette is active and which field an index reaches. The dark mode flag is shared state
 * that outlives a test.
 */
#include "gui/widgets/palette.hpp"

#include <gtest/gtest.h>

namespace plim::app {
namespace {

TEST(Palette, SpotChecksInBothThemes) {
    const Palette& l = light_palette();
    const Palette& d = dark_palette();
    EXPECT_FALSE(l.is_dark);
    EXPECT_TRUE(d.is_dark);
    EXPECT_EQ(l.backdrop, rgb(0xC9CFD9));
    EXPECT_EQ(d.backdrop, rgb(0x05070A));
    EXPECT_EQ(l.accent, rgb(0x2468E8));
    EXPECT_EQ(d.accent, rgb(0x2F74F0));
    EXPECT_EQ(l.on_accent, rgb(0xFFFFFF));
    EXPECT_EQ(d.on_accent, rgb(0x151A24));
    EXPECT_EQ(l.danger_text, rgb(0xB42318));
    EXPECT_EQ(d.danger_text, rgb(0xFF8F8F));
    EXPECT_EQ(d.folder_bottom, rgb(0xE8A93B));
    // Roles by table index.
    EXPECT_EQ(&l.at(0), &l.backdrop);
    // Comparing addresses proves that at() returns the field itself, where equal colours could
    // hide a wrong index.
    EXPECT_EQ(&l.at(17), &l.accent);
    EXPECT_EQ(&d.at(38), &d.neutral_text);
    EXPECT_EQ(&d.at(41), &d.shadow);
}

TEST(Palette, TranslucentEntriesAreUnmultiplied) {
    const Palette& l = light_palette();
    const Palette& d = dark_palette();
    // #071324 premultiplied at alpha 36 is the accent blue at about 14 %.
    EXPECT_EQ(d.accent_soft, (Color{50, 135, 255, 36}));
    // #050609 at alpha 97: 5*255/97 = 13.1, 6*255/97 = 15.8, 9*255/97 = 23.7
    EXPECT_EQ(l.scrim, (Color{13, 16, 24, 97}));
    EXPECT_EQ(d.scrim, (Color{0, 0, 0, 153}));
    EXPECT_EQ(l.shadow, (Color{14, 21, 43, 36}));
    EXPECT_EQ(d.danger_border, (Color{208, 33, 33, 115}));
    // Premultiplying back gives the table's bytes within rounding.
    const Color c = d.accent_selection;
    // The table's bytes are whole numbers, so half a step is the most that rounding may cost.
    EXPECT_NEAR(c.r * c.a / 255.0, 0x0C, 0.5);
    EXPECT_NEAR(c.g * c.a / 255.0, 0x1D, 0.5);
    EXPECT_NEAR(c.b * c.a / 255.0, 0x38, 0.5);
    EXPECT_EQ(c.a, 56);
}

TEST(Palette, DarkFlagSelectsThePalette) {
    set_dark_mode(false);
    EXPECT_EQ(&palette(), &light_palette());
    set_dark_mode(true);
    EXPECT_EQ(&palette(), &dark_palette());
    // Puts the light theme back for tests that run later in the same process.
    set_dark_mode(false);
}

TEST(Palette, OpacityHelpers) {
    // 0.4 * 255 = 102; factors outside 0 to 1 are clamped, as the next two checks show.
    EXPECT_EQ(opacity(0.4f), (Color{255, 255, 255, 102}));
    EXPECT_EQ(opacity(2.0f), (Color{255, 255, 255, 255}));
    EXPECT_EQ(opacity(-1.0f), (Color{255, 255, 255, 0}));
    // 0.5 * 255 = 127.5, which rounds up to 128 while the colour bytes stay as they are.
    EXPECT_EQ(faded(rgb(0x2468E8), 0.5f), (Color{0x24, 0x68, 0xE8, 128}));
}

}  // namespace
}  // namespace plim::app
