/*
 * Runs single widgets in a headless GUI and judges them by the response they return, the caller's
 * variables they change and the colours found in the frame's vertices. Widgets take the value they
 * edit by reference, so state such as a toggle's value or a text buffer stays in the test between
 * frames. Input is fed through frames, and where a look depends on hovering, a first frame lets
 * the widget notice the pointer before a second one is judged.
 */
#include "gui/widgets/theme.hpp"
#include "gui/widgets/widgets.hpp"
#include "tests/gui/harness/headless.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plim::app {
namespace {

// Whether any vertex of the frame's draw data carries `colour`.
bool drew_colour(ImDrawData* data, Color colour) {
    // The packed colours must be equal, alpha included, so a faded colour is found only when the
    // same fade is asked for. One matching vertex is enough, whatever shape it belongs to.
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.col == colour.u32()) return true;
    }
    return false;
}

TEST(Button, DisabledNeitherHighlightsNorReportsClicks) {
    test::HeadlessGui gui;
    const Palette& p = palette();
    // `enabled` is copied because it is this lambda's own parameter and is gone when the returned
    // lambda runs. `out` refers to the caller's Response, which lives on.
    auto draw = [&](bool enabled, Response& out) {
        return [&, enabled] {
            out = button(gui.painter(), "b", 100, 100, "Upload", "upload", ButtonVariant::secondary,
                         ButtonSize::regular, enabled);
        };
    };
    Response r;
    // Hovering an enabled button fills it with the hover colour...
    gui.hover({110, 100}, draw(true, r));
    ImDrawData* data = gui.frame({.mouse = {110, 100}}, draw(true, r));
    EXPECT_TRUE(r.hovered);
    EXPECT_TRUE(drew_colour(data, p.hover));
    bool clicked = false;
    // A click takes more than one step and `r` is overwritten on each draw, so the flag gathers
    // the result with |= instead of reading `r` afterwards.
    gui.click({110, 100}, [&] {
        draw(true, r)();
        clicked |= r.clicked;
    });
    EXPECT_TRUE(clicked);

    // ...a disabled one keeps its resting look with a half-transparent label.
    data = gui.frame({.mouse = {110, 100}}, draw(false, r));
    EXPECT_FALSE(r.hovered);
    EXPECT_FALSE(drew_colour(data, p.hover));
    EXPECT_TRUE(drew_colour(data, faded(p.surface, 0.5f)));
    EXPECT_TRUE(drew_colour(data, faded(p.text, 0.5f)));
    clicked = false;
    // Hovering is gathered into the same flag, so a disabled button must report neither at any
    // point of the click.
    bool pressed = false;
    gui.click({110, 100}, [&] {
        draw(false, r)();
        clicked |= r.clicked;
        pressed |= r.pressed || r.hovered;
    });
    EXPECT_FALSE(clicked);
    EXPECT_FALSE(pressed);
}

TEST(Button, GeometryFollowsSizeAndContent) {
    test::HeadlessGui gui;
    gui.frame({}, [&] {
        const Response icon_only = button(gui.painter(), "i", 10, 50, "", "plus",
                                          ButtonVariant::ghost, ButtonSize::small);
        EXPECT_FLOAT_EQ(icon_only.max.x - icon_only.min.x, 26);
        EXPECT_FLOAT_EQ(icon_only.max.y - icon_only.min.y, 26);
        // The y passed in is the vertical centre: 50 - 26 / 2 = 37.
        EXPECT_FLOAT_EQ(icon_only.min.y, 37);
        const float text_w = text_width("Save", 13, Weight::semibold);
        const Response labelled = button(gui.painter(), "l", 10, 50, "Save", "save",
                                         ButtonVariant::primary, ButtonSize::regular);
        // Beside the text the width is 24 + 16 + 6 = 46. The text is measured with the font size
        // and weight the button is expected to use, and the tolerance absorbs float rounding in
        // the sum.
        EXPECT_NEAR(labelled.max.x - labelled.min.x, 2 * 12 + text_w + 16 + 6, 0.01);
        EXPECT_FLOAT_EQ(labelled.max.y - labelled.min.y, 30);
    });
}

TEST(Toggle, ClickFlipsTheValue) {
    test::HeadlessGui gui;
    bool value = false;
    auto draw = [&] { toggle(gui.painter(), "t", 200, 100, value); };
    gui.click({185, 100}, draw);
    EXPECT_TRUE(value);
    gui.click({185, 100}, draw);
    EXPECT_FALSE(value);
    // The value is false before this click, so a hit by mistake would turn it true and be seen.
    gui.click({240, 100}, draw);  // outside the pill
    EXPECT_FALSE(value);
}

TEST(Label, CutWithEllipsisToItsMaximumWidth) {
    test::HeadlessGui gui;
    gui.frame({}, [&] {
        const std::string text = "A rather long file name that cannot fit.pdf";
        const TextLayout full = label(gui.painter(), text, 13, Weight::regular, palette().text, 1000);
        EXPECT_EQ(full.text, text);
        const TextLayout cut = label(gui.painter(), text, 13, Weight::regular, palette().text, 120);
        EXPECT_LE(cut.size.x, 120.0f);
        // The lower bound keeps the cut from dropping far more text than the 120 limit demands.
        EXPECT_GT(cut.size.x, 90.0f);
        // The checks below subtract 3 from the size, which would wrap around on a shorter string
        // and make substr throw.
        ASSERT_GE(cut.text.size(), 3u);
        EXPECT_EQ(cut.text.substr(cut.text.size() - 3), "\xE2\x80\xA6");
        // The ellipsis takes three bytes in UTF-8. What stands before it must be an unchanged
        // prefix of the text, which rfind with position 0 tests by matching at the start only.
        EXPECT_EQ(text.rfind(cut.text.substr(0, cut.text.size() - 3), 0), 0u);
        // Below 10 the maximum acts as 10.
        const TextLayout tiny = label(gui.painter(), text, 13, Weight::regular, palette().text, 2);
        const TextLayout ten = label(gui.painter(), text, 13, Weight::regular, palette().text, 10);
        EXPECT_EQ(tiny.text, ten.text);
        EXPECT_LE(ten.size.x, 10.0f);
    });
}

TEST(SortHeader, ClickReversesOrSelectsTheColumn) {
    test::HeadlessGui gui;
    int column = 0;
    bool ascending = true;
    // Both headers share `column` and `ascending`. Clicking the active column 0 turns ascending to
    // false, while clicking column 1 selects it and starts again at ascending.
    auto draw = [&] {
        sort_header(gui.painter(), 0, "Name", 0, 0, 200, false, column, ascending);
        sort_header(gui.painter(), 1, "Size", 200, 0, 100, true, column, ascending);
    };
    gui.click({50, 15}, draw);
    EXPECT_EQ(column, 0);
    EXPECT_FALSE(ascending);
    gui.click({250, 15}, draw);
    EXPECT_EQ(column, 1);
    EXPECT_TRUE(ascending);
}

TEST(Select, ClickHandsTheBoxAndOptionsBackToTheCaller) {
    test::HeadlessGui gui;
    SelectRequest seen;
    int calls = 0;
    const std::vector<std::string> options = {"System", "Light", "Dark"};
    gui.click({300, 100}, [&] {
        // The request is present only when the box was clicked, so counting it shows that one
        // click asks for one popup, not one per frame.
        if (auto r = select(gui.painter(), "theme", 400, 100, 160, "Light", options, 1).request) {
            seen = *r;
            ++calls;
        }
    });
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(seen.id, "theme");
    EXPECT_EQ(seen.options, options);
    EXPECT_EQ(seen.current, 1u);
    // The x passed in is the right edge, so the box starts at 400 - 160 = 240. It is centred on y
    // 100 and ends at 115, and the popup begins 4 below that, at 119.
    EXPECT_FLOAT_EQ(seen.min.x, 240);
    EXPECT_FLOAT_EQ(seen.max.y, 115);
    EXPECT_FLOAT_EQ(seen.popup_pos.x, 240);
    EXPECT_FLOAT_EQ(seen.popup_pos.y, 119);
    EXPECT_FLOAT_EQ(seen.popup_width, 160);
}

TEST(TextField, TypingEditsTheBufferAndEnterSubmits) {
    test::HeadlessGui gui;
    std::string buffer;
    TextFieldResponse r;
    auto draw = [&] {
        r = text_field(gui.painter(), "name", {20, 20}, {300, 52}, buffer,
                       {.icon = "search", .placeholder = "Search files"});
    };
    // The click gives the field focus, without which the text of the next frame would not reach
    // it. Enter comes in a frame of its own, so `r` then describes the submit alone.
    gui.click({100, 36}, draw);
    gui.frame({.mouse = {100, 36}, .text = "héllo"}, draw);
    EXPECT_EQ(buffer, "héllo");
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(r.focused);
    gui.frame({.mouse = {100, 36}, .keys = {ImGuiKey_Enter}}, draw);
    EXPECT_TRUE(r.submitted);
}

TEST(StatusPill, WidthIsTextPlusPadding) {
    test::HeadlessGui gui;
    gui.frame({}, [&] {
        const Palette& p = palette();
        const float w = status_pill(gui.painter(), 10, 10, "Done", p.success_soft, p.success_border,
                                    p.success_text, p.success);
        EXPECT_NEAR(w, text_width("Done", 11.5f, Weight::semibold) + 25, 0.01);
    });
}

TEST(ScrollArea, BarsShowOnlyWhileThePointerIsOverTheArea) {
    test::HeadlessGui gui;
    const Color handle = faded(palette().text, 0.6f);
    auto draw = [&] {
        ImGui::SetCursorScreenPos(ImVec2(0, 0));
        // The content is 600 high in an area of 100, so there is something to scroll. The end call
        // is made whatever begin returns, as with ImGui's child windows.
        if (begin_scroll_area("area", ImVec2(200, 100))) ImGui::Dummy(ImVec2(10, 600));
        end_scroll_area();
    };
    gui.frame({.mouse = {600, 600}}, draw);
    EXPECT_FALSE(drew_colour(gui.frame({.mouse = {600, 600}}, draw), handle));
    gui.frame({.mouse = {50, 50}}, draw);  // the area learns it is hovered
    EXPECT_TRUE(drew_colour(gui.frame({.mouse = {50, 50}}, draw), handle));
    // Leaving also takes a frame to be noticed, so the bar is judged on the one after.
    gui.frame({.mouse = {600, 600}}, draw);
    EXPECT_FALSE(drew_colour(gui.frame({.mouse = {600, 600}}, draw), handle));
}

}  // namespace
}  // namespace plim::app
