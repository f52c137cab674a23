/*
 * Lays out and draws the three window buttons in the title bar, in the arrangement of the chosen
 * platform style. One function computes the rectangles, and drawing, hit areas and clicks all work
 * from them, with index 0 to minimise, 1 to maximise or restore and 2 to close throughout. In the
 * Windows and Linux styles a click is noted while drawing and acted on afterwards; in the macOS
 * style the buttons are only painted.
 */
#include "gui/chrome/caption_buttons.hpp"

#include <string>

#include "gui/chrome/chrome.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

namespace {

// The order must match the indexes handled in press_caption and the rectangles, left to right.
constexpr const char* kIcons[3] = {"minus", "maximize", "x"};
constexpr Color kWhite{255, 255, 255, 255};

void press_caption(AppState& app, int index) {
    Shell& shell = app.shell();
    switch (index) {
        case 0:
            shell.minimize();
            break;
        case 1:
            shell.toggle_maximized();
            break;
        default:
            app.dispatch(act::CloseWindow{});
            break;
    }
}

// Interaction ids "capbtn" with the button's index.
Response press_area(int index, const ImRect& r) {
    // The index in the id stack keeps the three buttons apart, since they share the name "btn".
    // Each push needs its pop, or later widgets would get different ids.
    ImGui::PushID("capbtn");
    ImGui::PushID(index);
    Response response = interact("btn", r.Min, r.Max);
    ImGui::PopID();
    ImGui::PopID();
    return response;
}

}  // namespace

std::vector<ImRect> caption_button_rects(Chrome chrome, float width) {
    std::vector<ImRect> rects;
    const float cy = kTitleBarHeight * 0.5f;
    switch (chrome) {
        case Chrome::Windows:
            for (int i = 0; i < 3; ++i) {
                // Three buttons of 46 make up the 138: at width 1000 they start at 862, 908 and
                // 954, and the last ends flush with the window edge.
                const float x = width - 138.0f + 46.0f * static_cast<float>(i);
                rects.emplace_back(x, 0.0f, x + 46.0f, kTitleBarHeight - 1.0f);
            }
            break;
        case Chrome::MacOs:
            for (int i = 0; i < 3; ++i) {
                const float cx = 20.0f + 20.0f * static_cast<float>(i);
                rects.emplace_back(cx - 6.0f, cy - 6.0f, cx + 6.0f, cy + 6.0f);
            }
            break;
        case Chrome::Linux:
            for (int i = 0; i < 3; ++i) {
                // Buttons 24 wide at a step of 34 leave gaps of 10: at width 1000 they start at
                // 898, 932 and 966, and the last ends at 990, 10 short of the edge.
                const float x = width - 102.0f + 34.0f * static_cast<float>(i);
                rects.emplace_back(x, cy - 12.0f, x + 24.0f, cy + 12.0f);
            }
            break;
    }
    return rects;
}

void draw_caption_buttons(AppState& app, ChromeFrame& frame) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const std::vector<ImRect> rects = caption_button_rects(app.chrome, frame.size.x);

    if (app.chrome == Chrome::MacOs) {
        // Traffic-light circles: drawn only, they do nothing.
        const Color fills[3] = {rgb(0xFF5F57), rgb(0xFEBC2E), rgb(0x28C840)};
        for (int i = 0; i < 3; ++i) {
            const ImVec2 c = rects[static_cast<std::size_t>(i)].GetCenter();
            painter->AddCircleFilled(c, 6.0f, fills[i].u32(), 24);
            painter->AddCircle(c, 6.0f, IM_COL32(0, 0, 0, 30), 24, 0.5f);
        }
        return;
    }

    int clicked = -1;
    for (int i = 0; i < 3; ++i) {
        const ImRect& r = rects[static_cast<std::size_t>(i)];
        const Response response = press_area(i, r);
        if (response.clicked) clicked = i;
        // Recorded for each button whether or not it is hovered; the macOS branch returns earlier
        // and records none.
        frame.hits.push_back({r.Min.x, r.Min.y, r.Max.x, r.Max.y, HitKind::Normal});
        const ImVec2 centre = r.GetCenter();
        if (app.chrome == Chrome::Windows) {
            Color tint = p.text_secondary;
            if (response.hovered) {
                if (i == 2) {
                    // The close button follows the window's top-right corner.
                    painter->AddRectFilled(r.Min, r.Max, p.danger.u32(), frame.radius,
                                           ImDrawFlags_RoundCornersTopRight);
                    tint = kWhite;
                } else {
                    fill_rect(painter, r.Min, r.Max, p.hover);
                }
            }
            icon(painter, kIcons[i], centre, 14.0f, tint);
        } else {
            painter->AddCircleFilled(centre, 12.0f,
                                     (response.hovered ? p.border_control : p.sunken).u32(), 32);
            icon(painter, kIcons[i], centre, 12.0f, p.text_secondary);
        }
    }
    // Acting after the loop means all three buttons are drawn and their hit areas recorded before
    // the window changes.
    if (clicked >= 0) press_caption(app, clicked);
}

}  // namespace plim::app
