#include "gui/dialogs/about_dialog.hpp"

#include <string>

#include "gui/state/about_info.hpp"
#include "gui/dialogs/dialog_frame.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

namespace {

constexpr float kLogoHeight = 28.0f;
constexpr float kLogoWidth = kLogoHeight * 219.0f / 39.0f;

void info_box(ImDrawList* painter, const AppState& app, ImVec2 min, ImVec2 max) {
    const Palette& p = palette();
    fill_rect(painter, min, max, p.surface, 8.0f);
    painter->AddRect(min, max, p.border.u32(), 8.0f, 0, 1.0f);
    const std::string rows[3][2] = {
        {"Version", "0.1.7"}, {"Build", about_build_text()}, {"Server", about_server_text(app)}};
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
    const DialogFrame f = dialog_frame(painter, box, "About", "info", 52);
    const float cx = (f.panel.Min.x + f.panel.Max.x) * 0.5f;
    const float top = f.content.Min.y;

    const float logo_cy = top + 38;
    logo(painter, cx - kLogoWidth * 0.5f, logo_cy, kLogoHeight);
    const float logo_bottom = logo_cy + kLogoHeight * 0.5f;
    paint_text(painter,
               layout(text_style("Desktop file manager and uploader", 13, Weight::semibold,
                                 p.text_secondary)),
               cx, logo_bottom + 20, Align::center);

    const ImVec2 box_min(f.panel.Min.x + 24, logo_bottom + 42);
    const ImVec2 box_max(f.panel.Max.x - 24, box_min.y + 96);
    info_box(painter, app, box_min, box_max);

    const UiClock::time_point now = app.now();
    const UpdateCheckView check = update_check_view(about, now);
    const float button_cy = box_max.y + 28;
    if (button(painter, "chk", cx - 75, button_cy, check.label, check.icon,
               ButtonVariant::secondary, ButtonSize::small, check.enabled)
            .clicked) {
        start_update_check(about, now);
    }
    if (update_check_view(about, now).running) app.request_repaint(std::chrono::milliseconds(100));

    // The links all lead to the maker's website.
    const char* links[] = {"Website", "What's new", "License", "Support"};
    float x = cx - 120;
    const float links_cy = button_cy + 40;
    for (int i = 0; i < 4; ++i) {
        const TextLayout l = layout(text_style(links[i], 12, Weight::semibold, p.accent_text));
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
    const bool close = button(painter, "about_close", f.panel.Max.x - 74, footer_cy, "Close", "",
                              ButtonVariant::secondary, ButtonSize::small)
                           .clicked;
    return close || f.close_clicked;
}

}  // namespace plim::app
