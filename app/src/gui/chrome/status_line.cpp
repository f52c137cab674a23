/*
 * Builds the two texts of the bottom band from the application state and paints them with the
 * version label. The text functions only read the state and return strings, so they can be called
 * without drawing; draw_status_line lays those strings out and places them. The summary hangs from
 * the left edge, while the version, the connection and its dot are placed from the right edge
 * inwards, each using the measured width of the one before.
 */
#include "gui/chrome/status_line.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "gui/chrome/chrome.hpp"
#include "gui/state/format.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

std::string status_summary(const AppState& app) {
    const RowList& rows = app.rows();
    if (!app.selection.empty()) {
        const std::uint64_t bytes = app.selected_file_bytes();
        // The pattern comes from the translation at run time, hence fmt::runtime; a translated
        // text with a placeholder that does not fit its argument makes fmt throw here instead of
        // failing the build.
        return fmt::format(fmt::runtime(tr_n("{} selected \u00B7 {}", "{} selected \u00B7 {}", app.selection.size())),
                           format_count(app.selection.size()), format_size(bytes));
    }
    const std::size_t files = rows.file_rows();
    const std::size_t folders = rows.folder_rows();
    std::string text =
        fmt::format(fmt::runtime(tr_n("{} file", "{} files", files)), format_count(files)) +
        " \u00B7 " +
        fmt::format(fmt::runtime(tr_n("{} folder", "{} folders", folders)), format_count(folders));
    // An empty result has nothing to weigh.
    if (files > 0) text += " \u00B7 " + format_size(rows.file_bytes());
    return text;
}

std::string connection_text(const AppState& app) {
    const Account* account = app.active_account();
    // The account is tested before the online flag, so without an account the flag has no effect
    // on the text. The dot's colour in draw_status_line follows the same order.
    if (!account) return tr("Not signed in");
    if (!app.online) return tr("Offline");
    return fmt::format(fmt::runtime(tr("Connected \u00B7 {}")), account->host);
}

void draw_status_line(AppState& app, ChromeFrame& frame) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const ImRect& band = frame.status;
    const float cy = band.GetCenter().y;

    // The band is filled over the window background, so its bottom corners need the window's own
    // radius or they would cover the transparent area outside the curve.
    painter->AddRectFilled(band.Min, band.Max, p.sunken.u32(), frame.radius,
                           ImDrawFlags_RoundCornersBottom);
    hline(painter, band.Min.x, band.Max.x, band.Min.y + 0.5f, p.border);

    paint_text(painter, layout(text_style(status_summary(app), 12, Weight::regular, p.text_muted)),
               band.Min.x + 14.0f, cy);

    const TextLayout version = layout(text_style(kVersionLabel, 12, Weight::regular, p.text_muted));
    const float version_right = band.Max.x - 14.0f;
    paint_text(painter, version, version_right, cy, Align::right);

    const TextLayout connection =
        layout(text_style(connection_text(app), 12, Weight::regular, p.text_muted));
    // With the band ending at 1000, a version 40 wide and a connection text 100 wide, the version
    // ends at 986, the connection at 930, and the dot is centred at 820.
    const float connection_right = version_right - version.size.x - 16.0f;
    paint_text(painter, connection, connection_right, cy, Align::right);
    const float dot_x = connection_right - connection.size.x - 10.0f;
    // Without an account there is no connection to colour.
    const Color dot = !app.active_account() ? p.text_muted : app.online ? p.success : p.danger;
    painter->AddCircleFilled(ImVec2(dot_x, cy), 3.5f, dot.u32(), 16);
}

}  // namespace plim::app
