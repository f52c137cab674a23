// The window's chrome: the band layout and the transfers band height, the
// first-frame fit, the title bar's controls and caption styles, the resize
// and move areas, the transfers splitter, and the modal dialog's slot.

#include <gtest/gtest.h>

#include <cmath>

#include "harness/chrome_test_support.hpp"
#include "gui/chrome/caption_buttons.hpp"
#include "gui/chrome/chrome.hpp"
#include "gui/overlays/drop_target.hpp"
#include "gui/overlays/modal_slot.hpp"
#include "gui/overlays/toasts.hpp"
#include "gui/chrome/resize_zones.hpp"
#include "gui/chrome/title_bar.hpp"
#include "gui/widgets/palette.hpp"

namespace plim::app {
namespace {

using chrome_test::click;
using testing::GuiHarness;
using namespace std::chrono_literals;

// The cases pin how the limits combine. The band is 38 for its header plus the rows' height, and
// closed it is just the header, whatever the override or the transfer count.
TEST(TransfersBand, HeightRule) {
    struct Case {
        const char* name;
        bool open;
        std::optional<double> override_h;
        std::size_t transfers;
        float available;
        float want;
    };
    // Automatic rows take 36 each, up to five, and then at most 30 % of the available height, a
    // share that never drops below 72. With five rows, 400 gives min(180, 120) = 120, while 200
    // gives a share of 60, raised to 72. The 72 limits the share, not the rows, so a single row
    // still takes 36. An override has 72 as a true floor: 10 becomes 72. It is also cut from
    // above: 900 in 640 becomes 364, which leaves 238 outside the band.
    const Case cases[] = {
        {"closed", false, std::nullopt, 7, 1000, 38},
        {"closed with an override", false, 300.0, 0, 1000, 38},
        {"open and empty", true, std::nullopt, 0, 640, 78},
        {"one row", true, std::nullopt, 1, 640, 38 + 36},
        {"seven rows cap at five", true, std::nullopt, 7, 1000, 38 + 180},
        {"30 % of a short window", true, std::nullopt, 5, 400, 38 + 120},
        {"never below 72 for the rows", true, std::nullopt, 5, 200, 38 + 72},
        {"override", true, 300.0, 0, 1000, 38 + 300},
        {"override below 72", true, 10.0, 3, 1000, 38 + 72},
        {"override above the room left", true, 900.0, 0, 640, 38 + 364},
        {"tiny window keeps 72", true, 500.0, 0, 300, 38 + 72},
        // Hand-edited values that are no height give the automatic rule.
        {"nan override", true, std::nan(""), 1, 640, 38 + 36},
        {"infinite override", true, HUGE_VAL, 1, 640, 38 + 36},
        {"minus infinity override", true, -HUGE_VAL, 0, 640, 78},
    };
    // The case name goes into the failure text, since the values alone would not tell which rule
    // broke.
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(panel_height(c.open, c.override_h, c.transfers, c.available), c.want)
            << c.name;
    }
}

// The bands share their edges without gaps. In a height of 640 the title takes 0 to 44, the
// toolbar ends at 92, the body at 536 and the transfers at 614, which leaves 26 for the status
// bar. A change to one band's height therefore moves several of these numbers.
TEST(Bands, LayoutAndStyleGeometry) {
    GuiHarness h;
    const ChromeFrame f = chrome_layout(*h.app, ImVec2(1000, 640), false);
    EXPECT_EQ(f.title.Min.y, 0);
    EXPECT_EQ(f.title.Max.y, 44);
    EXPECT_EQ(f.toolbar.Max.y, 92);
    EXPECT_EQ(f.body.Min.y, 92);
    EXPECT_EQ(f.status.Min.y, 614);
    EXPECT_EQ(f.transfers.Max.y, 614);
    EXPECT_EQ(f.transfers.Min.y, 614 - 78);  // open, no transfers
    EXPECT_EQ(f.body.Max.y, 536);
    EXPECT_EQ(f.radius, 8);

    struct Style {
        Chrome chrome;
        float radius, caption, logo;
    };
    // macOS has its window buttons on the left, so its caption area is 0 and the logo is pushed in
    // to 78 instead of 14. The other two styles reserve the room on the right.
    for (const Style& s : {Style{Chrome::Windows, 8, 138, 14}, Style{Chrome::MacOs, 10, 0, 78},
                           Style{Chrome::Linux, 10, 106, 14}}) {
        EXPECT_EQ(window_radius(s.chrome, false), s.radius);
        EXPECT_EQ(window_radius(s.chrome, true), 0);
        EXPECT_EQ(caption_area(s.chrome), s.caption);
        EXPECT_EQ(logo_inset(s.chrome), s.logo);
    }
}

TEST(FirstFrameFit, ShrinksToEightyFivePercentOnce) {
    EXPECT_FALSE(fitted_size(ImVec2(1000, 640), ImVec2(1920, 1080)));
    // 85 % of 1920 × 1080 is 1632 × 918, and 1900 × 1000 exceeds both. The 1000 × 640 window above
    // is within both, so it gets no new size.
    const auto fit = fitted_size(ImVec2(1900, 1000), ImVec2(1920, 1080));
    ASSERT_TRUE(fit);
    EXPECT_FLOAT_EQ(fit->x, 1632);
    EXPECT_FLOAT_EQ(fit->y, 918);
    // 85 % of 800 × 600 would be 680 × 510. Both sides are under the minimum, so the minimum wins
    // even though it is as wide as the monitor.
    const auto small = fitted_size(ImVec2(1000, 640), ImVec2(800, 600));
    ASSERT_TRUE(small);
    EXPECT_FLOAT_EQ(small->x, 800);  // never below 800 × 520
    EXPECT_FLOAT_EQ(small->y, 520);

    // The fit has to wait for the monitor size. The flag must stay false until then, or the later
    // frame that knows the monitor would not try again.
    GuiHarness h;
    h.frame();
    EXPECT_FALSE(h.app->window_fitted);  // monitor not known yet
    h.shell.monitor = std::array<float, 2>{1920, 1080};
    h.frame();
    EXPECT_TRUE(h.app->window_fitted);

    // The monitor is the same as above, so the screenshot request alone accounts for the flag
    // staying false. It is set before the first frame, as that frame could already do the fit.
    GuiHarness shot;
    shot.app->screenshot = ScreenshotRequest{.output = "x.png", .screen = "none"};
    shot.shell.monitor = std::array<float, 2>{1920, 1080};
    shot.frame();
    EXPECT_FALSE(shot.app->window_fitted);  // screenshots keep their size
}

int count_kind(const std::vector<HitRegion>& regions, HitKind kind) {
    return static_cast<int>(std::count_if(regions.begin(), regions.end(),
                                          [&](const HitRegion& r) { return r.kind == kind; }));
}

TEST(HitAreas, EdgesResizeUnlessMaximizedAndNothingMovesOnPress) {
    GuiHarness h;
    h.frame();
    const auto& regions = h.shell.hit_regions;
    // The loop below indexes from size() - 8, which is unsigned and would wrap round with fewer
    // regions, so the test has to stop here in that case.
    ASSERT_GE(regions.size(), 8u);
    // The title bar's presses reach the UI; its drags start the move.
    EXPECT_EQ(count_kind(regions, HitKind::Move), 0);
    // The eight resize zones come last, above everything else.
    const auto zones = resize_zone_regions(1000, 640);
    // The order of the zones matters as well as their presence: zone i must be region size - 8 +
    // i.
    for (std::size_t i = 0; i < 8; ++i) {
        const HitRegion& r = regions[regions.size() - 8 + i];
        EXPECT_EQ(r.kind, zones[i].kind);
        EXPECT_EQ(r.x0, zones[i].x0);
        EXPECT_EQ(r.y1, zones[i].y1);
    }
    // Corners are 12 wide and edges 6 deep. At a width of 1000 the east edge starts at 1000 - 6 =
    // 994, and the south edge ends at 1000 - 12 = 988, where the corner takes over.
    EXPECT_EQ(zones[0].x1, 12);   // north-west corner
    EXPECT_EQ(zones[4].y1, 6);    // north edge, 6 deep
    EXPECT_EQ(zones[7].x0, 994);  // east edge
    EXPECT_EQ(zones[5].x1, 988);  // south edge stops at the corner
    EXPECT_EQ(zones[3].kind, HitKind::ResizeBottomRight);

    h.shell.is_maximized = true;
    h.frame();
    EXPECT_EQ(count_kind(h.shell.hit_regions, HitKind::ResizeTop), 0);
    EXPECT_EQ(count_kind(h.shell.hit_regions, HitKind::ResizeBottomRight), 0);
    EXPECT_EQ(chrome_layout(*h.app, ImVec2(1000, 640), true).radius, 0);
}

TEST(TitleBar, CaptionButtonsActByStyle) {
    struct Case {
        Chrome chrome;
        int minimized, closed;
        bool maximized;
    };
    // Both styles use the same button indices: 0 minimizes, 1 maximizes and 2 closes. Each style
    // gets a fresh harness, so the counters start again.
    for (Chrome chrome : {Chrome::Windows, Chrome::Linux}) {
        GuiHarness h;
        h.app->chrome = chrome;
        h.frame();
        const auto rects = caption_button_rects(chrome, 1000);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(h.item("capbtn", i, "btn"));
            EXPECT_EQ(h.item("capbtn", i, "btn")->Min.x, rects[static_cast<std::size_t>(i)].Min.x);
        }
        h.click_item("capbtn", 0, "btn");
        EXPECT_EQ(h.shell.minimized, 1);
        h.click_item("capbtn", 1, "btn");
        EXPECT_TRUE(h.shell.is_maximized);
        h.click_item("capbtn", 2, "btn");
        EXPECT_EQ(h.shell.closed, 1);
    }
    // 1000 - 138 = 862, so the first Windows button starts exactly where the caption area does.
    // The bottom at 43 stays one short of the 44-high title bar.
    EXPECT_FLOAT_EQ(caption_button_rects(Chrome::Windows, 1000)[0].Min.x, 862);
    EXPECT_FLOAT_EQ(caption_button_rects(Chrome::Windows, 1000)[2].Max.y, 43);
    EXPECT_FLOAT_EQ(caption_button_rects(Chrome::Linux, 1000)[1].Min.x, 932);

    GuiHarness mac;
    mac.app->chrome = Chrome::MacOs;
    mac.frame();
    // The points lie inside the 78 that the macOS style keeps clear, half way down the title bar.
    // They are 20 apart, too far for ImGui to join two of them into a double click.
    for (float x : {20.0f, 40.0f, 60.0f}) click(mac, x, 22);
    EXPECT_EQ(mac.shell.minimized, 0);
    EXPECT_EQ(mac.shell.closed, 0);
    EXPECT_FALSE(mac.shell.is_maximized);
}

// Vertices of the frame's draw data in a colour.
int vertices_in(ImU32 colour) {
    // ImGui's draw data is valid from the end of one frame until the next begins, so this counts
    // the last frame drawn. Colours must match exactly, alpha included, so the faded vertices of
    // smoothed edges do not count.
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) n += v.col == colour;
    }
    return n;
}

TEST(TitleBar, CaptionHoverLooks) {
    struct Case {
        Chrome chrome;
        int button;
        Color fill;
    };
    const Palette& p = palette();
    const Case cases[] = {
        {Chrome::Windows, 0, p.hover},
        {Chrome::Windows, 2, p.danger},
        {Chrome::Linux, 1, p.border_control},
    };
    for (const Case& c : cases) {
        GuiHarness h;
        h.app->chrome = c.chrome;
        h.frame();
        // The fill colour may already appear elsewhere in the window, so the hover is judged by an
        // increase over this count and not by the colour being present.
        const int resting = vertices_in(c.fill.u32());
        const ImVec2 centre = caption_button_rects(c.chrome, 1000)[c.button].GetCenter();
        h.mouse_move(centre.x, centre.y);
        h.frame();
        // A second frame passes before the count, so a look that shows up one frame late is still
        // seen.
        h.frame();
        EXPECT_GT(vertices_in(c.fill.u32()), resting) << int(c.chrome) << " " << c.button;
    }
}

TEST(TitleBar, DoubleClickTogglesMaximized) {
    GuiHarness h;
    h.frame();
    h.mouse_move(600, 20);
    h.frame();
    // The second press follows the first by two frames and must fall within ImGui's double-click
    // time. One toggle is expected for the pair: if each click toggled, the window would end up
    // restored.
    for (int i = 0; i < 2; ++i) {
        h.mouse_button(0, true);
        h.frame();
        h.mouse_button(0, false);
        h.frame();
    }
    EXPECT_TRUE(h.shell.is_maximized);
}

TEST(TitleBar, OnlyADragPastTheClickDistanceMovesTheWindow) {
    Config config;
    config.accounts = {{"example.com", "user_481", "t"}};
    // A press that moves less than the click distance stays a click.
    for (auto [dx, moves] : {std::pair{0.0f, 0}, {2.0f, 0}, {40.0f, 1}}) {
        SCOPED_TRACE(dx);
        GuiHarness g(config);
        g.frame();
        g.mouse_move(600, 20);
        g.frame();
        g.mouse_button(0, true);
        g.frame();
        // The pointer also moves down by 2, so the distances tried are 2, about 2.8 and about 40.
        // Even the first case is a small movement and not a still press.
        g.mouse_move(600 + dx, 22);
        g.frame();
        g.frame();
        g.mouse_button(0, false);
        g.frame();
        // The count is capped at 1 because the test asks whether a move began, not how often it
        // was asked for while the button stayed down.
        EXPECT_EQ(std::min(g.shell.moves_begun, 1), moves);
        EXPECT_FALSE(g.shell.is_maximized);
    }
}

TEST(TitleBar, ThemeButtonFlipsAndSaves) {
    GuiHarness h;
    // The mode belongs to the process and not to the harness. It is set here for a known start and
    // put back at the end, so that other tests do not inherit it.
    set_dark_mode(false);
    h.frame();
    // Windows style: caption area 138, then 8 and the 30-wide button.
    ASSERT_TRUE(h.item("theme"));
    EXPECT_FLOAT_EQ(h.item("theme")->GetCenter().x, 1000 - 138 - 8 - 15);
    h.click_item("theme");
    EXPECT_TRUE(dark_mode());
    // The stored preference is 2 for dark and 1 for light. Each flip saves once, so a second click
    // gives a second save.
    EXPECT_EQ(h.app->config.prefs.theme, 2u);
    ASSERT_EQ(h.saves.size(), 1u);
    EXPECT_EQ(h.saves[0].prefs.theme, 2u);
    h.click_item("theme");
    EXPECT_FALSE(dark_mode());
    EXPECT_EQ(h.app->config.prefs.theme, 1u);
    EXPECT_EQ(h.saves.size(), 2u);
    set_dark_mode(false);
}

TEST(TitleBar, AccountChipOpensTheAccountMenuBelowIt) {
    Config config;
    config.accounts = {{"example.com", "user_481", "t"}};
    GuiHarness h(config);
    h.frame();
    const float x0 = account_chip_left(Chrome::Windows);
    h.click_item("acct");
    ASSERT_TRUE(h.app->menu);
    EXPECT_FLOAT_EQ(h.app->menu->x, x0);
    // 22 is the middle of the 44-high title bar. The menu opens at 41, so it overlaps the bar's
    // last 3 units.
    EXPECT_FLOAT_EQ(h.app->menu->y, 22 + 15 + 4);
    EXPECT_FLOAT_EQ(h.app->menu->width, 260);
    EXPECT_TRUE(std::holds_alternative<MenuHeading>(h.app->menu->items.front()));
}

TEST(TitleBar, AvatarInitials) {
    // The initials are the first two letters or digits in upper case, with punctuation skipped:
    // "_a-b" gives "AB". Characters are taken whole, not by byte, so a two-byte "é" becomes a
    // two-byte "É". In a new case, a letter from a to f straight after a hex escape would be read
    // as part of it.
    const std::pair<const char*, const char*> cases[] = {
        {"user_481", "US"}, {"9lives", "9L"}, {"_a-b", "AB"},
        {"x", "X"},         {"__", ""},       {"\xC3\xA9mile", "\xC3\x89M"},
        {"", ""},
    };
    for (auto [user, want] : cases) EXPECT_EQ(avatar_initials(user), want) << user;
}

TEST(Splitter, DragSetsTheOverrideSavesSparinglyAndDoubleClickClears) {
    GuiHarness h;
    h.frame();
    const float top = 640 - 26 - 78;  // open, no transfers
    h.mouse_move(500, top);
    h.frame();
    h.mouse_button(0, true);
    h.frame();
    // Each move adds to the rows' height in effect, not to the height at the press. The empty band
    // shows 40, so 20 up stores 60, which is then drawn as 72. The next move goes 30 further and
    // stores 72 + 30 = 102.
    h.mouse_move(500, top - 20);  // rows in effect 40, moved up 20
    h.frame();
    ASSERT_TRUE(h.app->config.transfers_h);
    EXPECT_DOUBLE_EQ(*h.app->config.transfers_h, 60);
    h.mouse_move(500, top - 50);  // rows in effect now 72 (never less), up 30 more
    h.frame();
    EXPECT_DOUBLE_EQ(*h.app->config.transfers_h, 102);
    EXPECT_EQ(h.saves.size(), 1u);  // the second move came within 0.2 s
    h.mouse_button(0, false);
    h.frame();
    EXPECT_EQ(h.saves.size(), 2u);  // and once when the drag ended
    EXPECT_DOUBLE_EQ(*h.saves.back().transfers_h, 102);

    // The band's top is now at 474, while the pointer was left at 486. It must be put back on the
    // splitter, or the double click would miss it.
    const float new_top = 640 - 26 - (38 + 102);
    h.mouse_move(500, new_top);
    h.frame();
    for (int i = 0; i < 2; ++i) {
        h.mouse_button(0, true);
        h.frame();
        h.mouse_button(0, false);
        h.frame();
    }
    EXPECT_FALSE(h.app->config.transfers_h);
    EXPECT_FALSE(h.saves.back().transfers_h);
}

TEST(ModalSlot, BoxSizesAndClosingRules) {
    SignInForm form;
    EXPECT_EQ(dialog_box_size(Dialog{form}).y, 74 + 298);
    // Signing in with a key swaps the body of 298 for one of 252, and an error message adds 54.
    // Dialog{form} copies the form, so each change needs a new Dialog to be measured.
    form.use_key = true;
    form.error = "wrong";
    EXPECT_EQ(dialog_box_size(Dialog{form}).y, 74 + 252 + 54);
    EXPECT_EQ(dialog_box_size(Dialog{form}).x, 480);
    EXPECT_EQ(dialog_box_size(Dialog{PreferencesForm{}}).x, 680);
    EXPECT_EQ(dialog_box_size(Dialog{AboutDialog{}}).y, 388);
    EXPECT_EQ(dialog_box_size(Dialog{RemoveConfirmation{}}).y, 200);

    GuiHarness h;
    h.app->dialog = AboutDialog{};
    h.frame();
    click(h, 500, 300);  // inside the 420 × 388 box
    EXPECT_TRUE(std::holds_alternative<AboutDialog>(h.app->dialog));
    click(h, 100, 600);  // the scrim
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));

    // A dialog drawn and put back (its slot empty while it drew): it stays
    // unless it closes, and a dialog it opened meanwhile replaces it.
    h.app->settle_dialog(AboutDialog{}, false);
    EXPECT_TRUE(std::holds_alternative<AboutDialog>(h.app->dialog));
    // The slot is emptied by hand to stand for a dialog being drawn. The call before relied on the
    // scrim click having emptied it. The flag says whether the drawn dialog closed: false puts it
    // back, true leaves the slot empty.
    h.app->dialog = std::monostate{};
    h.app->settle_dialog(AboutDialog{}, true);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    // With a dialog already in the slot, the drawn one is dropped whichever way the flag is set.
    // Both values are tried, and the slot is filled again between them.
    h.app->dialog = AboutDialog{};
    h.app->settle_dialog(RemoveConfirmation{}, true);
    EXPECT_TRUE(std::holds_alternative<AboutDialog>(h.app->dialog));
    h.app->dialog = AboutDialog{};
    h.app->settle_dialog(RemoveConfirmation{}, false);
    EXPECT_TRUE(std::holds_alternative<AboutDialog>(h.app->dialog));
}

TEST(Overlays, ToastsStackNewestLowestAndDropTargetInset) {
    // The list runs from oldest to newest. A box is its given width plus 52 and is centred: 60
    // gives 112, and (1000 - 112) / 2 = 444. Boxes are 36 high, so a step of 44 leaves a gap of 8.
    const auto boxes = toast_boxes({100, 60}, ImVec2(1000, 640));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FLOAT_EQ(boxes[1].Max.y, 594);  // newest: 46 above the bottom
    EXPECT_FLOAT_EQ(boxes[1].Min.y, 558);
    EXPECT_FLOAT_EQ(boxes[1].GetWidth(), 112);
    EXPECT_FLOAT_EQ(boxes[1].Min.x, 444);
    EXPECT_FLOAT_EQ(boxes[0].Max.y, 550);  // older: 44 higher
    EXPECT_FLOAT_EQ(boxes[0].GetWidth(), 152);

    ImVec2 min, max;
    // The target starts at the toolbar's bottom edge, 92, with no inset there. The sides are inset
    // by 8, and the bottom is 8 above the status bar at 614, so the target also spans the
    // transfers band.
    drop_target_rect(ImVec2(1000, 640), min, max);
    EXPECT_EQ(min.x, 8);
    EXPECT_EQ(min.y, 92);
    EXPECT_EQ(max.x, 992);
    EXPECT_EQ(max.y, 606);
}

}  // namespace
}  // namespace plim::app
