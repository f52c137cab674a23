/*
 * Checks when a remembered window place may be used again: the screens must be the same as when it
 * was kept, in whatever order they are listed, and enough of the title band must lie on one of
 * them. Each case stores a place with keep_placement and reads it back with restore_placement
 * against the screens present now.
 */
#include "store/window_placement.hpp"

#include <gtest/gtest.h>

namespace plim::app {
namespace {

const ScreenRect kLeft{0, 0, 1920, 1080};
const ScreenRect kRight{1920, 0, 1280, 1024};

// The width is fixed at 1000, which decides the edge cases: at x = -900 a strip of 100 pixels
// stays on kLeft and is accepted, while at x = 1900 only 20 remain before its right edge at 1920
// and the place is refused.
Config kept_on(std::vector<ScreenRect> screens, std::array<int, 2> pos, bool maximized) {
    Config c;
    keep_placement(c, pos, {1000, 640}, maximized, screens);
    return c;
}

TEST(WindowPlacement, KeptPlaceAppliesOnlyOnTheSameLayoutAndOnScreen) {
    struct Case {
        const char* name;
        Config kept;
        std::vector<ScreenRect> now;
        std::optional<std::array<int, 2>> position;
        bool maximized;
    };
    const Case cases[] = {
        {"same layout", kept_on({kLeft, kRight}, {2000, 100}, false), {kLeft, kRight},
         std::array<int, 2>{2000, 100}, false},
        {"same layout listed in another order", kept_on({kLeft, kRight}, {50, 60}, false),
         {kRight, kLeft}, std::array<int, 2>{50, 60}, false},
        {"maximized on the same layout", kept_on({kLeft}, {50, 60}, true), {kLeft},
         std::array<int, 2>{50, 60}, true},
        {"second monitor gone", kept_on({kLeft, kRight}, {2000, 100}, true), {kLeft},
         std::nullopt, false},
        {"monitor of another size", kept_on({kLeft}, {50, 60}, true), {{0, 0, 1280, 1024}},
         std::nullopt, false},
        {"off every screen", kept_on({kLeft}, {5000, 100}, false), {kLeft}, std::nullopt,
         false},
        {"above the top: title band unreachable", kept_on({kLeft}, {100, -200}, false),
         {kLeft}, std::nullopt, false},
        {"mostly off the left edge, band still grabbable", kept_on({kLeft}, {-900, 10}, false),
         {kLeft}, std::array<int, 2>{-900, 10}, false},
        {"only a sliver of band left", kept_on({kLeft}, {1900, 10}, false), {kLeft},
         std::nullopt, false},
        {"nothing kept", Config{}, {kLeft}, std::nullopt, false},
        {"no monitors known", kept_on({kLeft}, {50, 60}, true), {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowPlacement p = restore_placement(c.kept, c.now);
        EXPECT_EQ(p.position, c.position);
        // A refused place takes the maximized flag with it, even where true was kept.
        EXPECT_EQ(p.maximized, c.maximized);
    }
}

TEST(WindowPlacement, KeepingRecordsTheNormalSizeBesideThePlace) {
    Config c;
    // The size passed is the unmaximized one, stored unchanged although the flag is true.
    keep_placement(c, {10, 20}, {1100, 700}, true, {kRight, kLeft});
    EXPECT_EQ(c.window, (std::array<double, 2>{1100, 700}));
    EXPECT_EQ(c.window_pos, (std::array<double, 2>{10, 20}));
    EXPECT_TRUE(c.window_max);
    EXPECT_EQ(c.window_screens.size(), 2u);
}

}  // namespace
}  // namespace plim::app
