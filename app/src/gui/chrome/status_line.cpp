#include "gui/chrome/status_line.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "gui/chrome/chrome.hpp"
#include "gui/state/format.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

std::string status_summary(const AppState& app) {
    const RowList& rows = app.rows();
    const std::size_t files = rows.file_rows();
    const std::size_t folders = rows.folder_rows();
    const std::uint64_t bytes = rows.file_bytes();
    std::string text;
    if (!app.selection.empty()) text = fmt::format("{} selected \u00B7 ", app.selection.size());
    text += fmt::format("{} file{} \u00B7 {} folder{} \u00B7 {}", files, files == 1 ? "" : "s",
                        folders, folders == 1 ? "" : "s", format_size(bytes));
    return text;
}

std::string connection_text(const AppState& app) {
    if (!app.online) return "Offline";
    const Account* account = app.active_account();
    return fmt::format("Connected \u00B7 {}", account ? account->host : std::string());
}

void draw_status_line(AppState& app, ChromeFrame& frame) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const ImRect& band = frame.status;
    const float cy = band.GetCenter().y;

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
    const float connection_right = version_right - version.size.x - 16.0f;
    paint_text(painter, connection, connection_right, cy, Align::right);
    const float dot_x = connection_right - connection.size.x - 10.0f;
    painter->AddCircleFilled(ImVec2(dot_x, cy), 3.5f, (app.online ? p.success : p.danger).u32(),
                             16);
}

}  // namespace plim::app
