/*
 * Draws the About dialog anew each frame from top to bottom, each block placed from the bottom or
 * centre line of the one above: logo, tagline, info box, update button, links, footer. The state
 * that outlives a frame is in AboutDialog, which the update check reads and writes. Clicks are
 * handled where the control is drawn, and the close button is reported to the caller through the
 * return value.
 */
#include "gui/dialogs/about_dialog.hpp"

#include <algorithm>

#include <string>

#include "gui/state/about_info.hpp"
#include "gui/dialogs/dialog_frame.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

constexpr float kLogoHeight = 28.0f;
// Keeps the logo's 219:39 proportions: 28 high gives about 157 wide, which is used to centre it.
constexpr float kLogoWidth = kLogoHeight * 219.0f / 39.0f;

// Expects a box 96 high: three rows of 32, with a dividing line above each row but the first.
void info_box(ImDrawList* painter, const AppState& app, ImVec2 min, ImVec2 max) {
    const Palette& p = palette();
    fill_rect(painter, min, max, p.surface, 8.0f);
    painter->AddRect(min, max, p.border.u32(), 8.0f, 0, 1.0f);
    const std::string rows[3][2] = {
        {tr("Version"), "0.1.7"}, {tr("Build"), about_build_text()}, {tr("Server"), about_server_text(app)}};
    const float box_w = max.x - min.x;
    for (int i = 0; i < 3; ++i) {
        const float top = min.y + 32.0f * static_cast<float>(i);
        const float cy = top + 16.0f;
        if (i > 0) hline(painter, min.x, max.x, top, p.border);
        const TextLayout caption =
            layout(text_style(rows[i][0], 12, Weight::semibold, p.text_muted));
        paint_text(painter, caption, min.x + 12, cy);
        // A long server name is cut rather than running over its caption.
        const float room = box_w - 24 - caption.size.x - 16;
        paint_text(painter, label(painter, rows[i][1], 13, Weight::semibold, p.text, room),
                   max.x - 12, cy, Align::right);
    }
}

}  // namespace

bool about_dialog(AppState& app, AboutDialog& about, const ImRect& box) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const DialogFrame f = dialog_frame(painter, box, tr("About"), "info", 52);
    const float cx = (f.panel.Min.x + f.panel.Max.x) * 0.5f;
    const float top = f.content.Min.y;

    const float logo_cy = top + 38;
    logo(painter, cx - kLogoWidth * 0.5f, logo_cy, kLogoHeight);
    const float logo_bottom = logo_cy + kLogoHeight * 0.5f;
    paint_text(painter,
               layout(text_style(tr("Desktop file manager and uploader"), 13, Weight::semibold,
                                 p.text_secondary)),
               cx, logo_bottom + 20, Align::center);

    const ImVec2 box_min(f.panel.Min.x + 24, logo_bottom + 42);
    const ImVec2 box_max(f.panel.Max.x - 24, box_min.y + 96);
    info_box(painter, app, box_min, box_max);

    // One time is used for the whole frame, so the view and a check started by the click below
    // agree on when it began.
    const UiClock::time_point now = app.now();
    const UpdateCheckView check = update_check_view(about, now);
    const float button_cy = box_max.y + 28;
    // A label too long for its place is centred instead.
    const float check_w = button_width(tr(check.label), check.icon, ButtonSize::small);
    // The button normally starts 75 left of the centre line, and is centred only if its right end
    // would pass the 24 margin.
    const float check_x = cx - 75 + check_w > f.panel.Max.x - 24 ? cx - check_w * 0.5f : cx - 75;
    if (button(painter, "chk", check_x, button_cy, tr(check.label), check.icon,
               ButtonVariant::secondary, ButtonSize::small, check.enabled)
            .clicked) {
        start_update_check(about, now);
    }
    // The view is taken again because the click above may just have started a check. While one
    // runs, a repaint is requested every 100 ms so that its progress shows without any input.
    if (update_check_view(about, now).running) app.request_repaint(std::chrono::milliseconds(100));

    // The links all lead to the maker's website.
    const char* links[] = {tr("Website"), tr("What's new"), tr("License"), tr("Support")};
    // A row too long for its place is centred instead.
    float row_width = 3 * 18.0f;
    // Starts from the three gaps of 18 between the four links, then adds each link's width in the
    // same style as it is painted in below.
    for (const char* link : links) row_width += layout(text_style(link, 12, Weight::semibold, p.accent_text)).size.x;
    // With the centre at 200 and the panel's right at 400, the limit is 376. A row of 250 starts
    // at 80 and ends at 330; a row of 300 would end at 380, so it starts at 200 - 150 = 50.
    float x = cx - 120 + row_width > f.panel.Max.x - 24 ? cx - row_width * 0.5f : cx - 120;
    const float links_cy = button_cy + 40;
    for (int i = 0; i < 4; ++i) {
        const TextLayout l = layout(text_style(links[i], 12, Weight::semibold, p.accent_text));
        // The links share the id "lnk"; the index keeps their hover and click states apart.
        ImGui::PushID(i);
        const Response r =
            interact("lnk", ImVec2(x, links_cy - 9), ImVec2(x + l.size.x, links_cy + 9));
        ImGui::PopID();
        paint_text(painter, l, x, links_cy);
        if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (r.clicked) app.shell().open_url(kMakerWebsite);
        x += l.size.x + 18;
    }

    const float footer_cy = (f.footer.Min.y + f.footer.Max.y) * 0.5f;
    paint_text(painter, layout(text_style(kMakerNotice, 12, Weight::regular, p.text_muted)),
               f.panel.Min.x + 18, footer_cy);
    const bool close = button(painter, "about_close",
                              std::min(f.panel.Max.x - 74,
                                       f.panel.Max.x - 14 - button_width(tr("Close"), "", ButtonSize::small)),
                              footer_cy, tr("Close"), "",
                              ButtonVariant::secondary, ButtonSize::small)
                           .clicked;
    return close || f.close_clicked;
}

}  // namespace plim::app
