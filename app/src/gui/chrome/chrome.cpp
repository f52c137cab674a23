#include "gui/chrome/chrome.hpp"

#include <algorithm>
#include <cmath>

#include "gui/chrome/resize_zones.hpp"
#include "gui/state/row_heights.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

namespace {

// Space kept for the rest of the window when the transfers panel has a height
// override: title bar, toolbar, status line, panel header and 120 of body.
constexpr float kKeptForRest =
    kTitleBarHeight + kToolbarHeight + kStatusLineHeight + kTransfersHeaderHeight + 120.0f;
constexpr float kMinRows = 72.0f;

constexpr ImGuiWindowFlags kRootFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoFocusOnAppearing;

}  // namespace

float window_radius(Chrome chrome, bool maximized) {
    if (maximized) return 0.0f;
    return chrome == Chrome::Windows ? 8.0f : 10.0f;
}

float caption_area(Chrome chrome) {
    switch (chrome) {
        case Chrome::Windows:
            return 138.0f;
        case Chrome::MacOs:
            return 0.0f;
        case Chrome::Linux:
            return 106.0f;
    }
    return 138.0f;
}

float logo_inset(Chrome chrome) {
    return chrome == Chrome::MacOs ? 78.0f : 14.0f;
}

float panel_height(bool open, std::optional<double> height_override, std::size_t transfers,
                   float available) {
    if (!open) return kTransfersHeaderHeight;
    // A hand-edited nan or infinity is no height: the automatic rule applies.
    if (height_override && std::isfinite(*height_override)) {
        const float h = static_cast<float>(*height_override);
        return kTransfersHeaderHeight +
               std::min(std::max(available - kKeptForRest, kMinRows), std::max(h, kMinRows));
    }
    if (transfers == 0) return 78.0f;
    const float rows = std::min(kTransferRowHeight * static_cast<float>(transfers), 5 * kTransferRowHeight);
    return kTransfersHeaderHeight + std::min(rows, std::max(0.3f * available, kMinRows));
}

std::optional<ImVec2> fitted_size(ImVec2 current, ImVec2 monitor) {
    const float max_w = 0.85f * monitor.x;
    const float max_h = 0.85f * monitor.y;
    if (current.x <= max_w && current.y <= max_h) return std::nullopt;
    return ImVec2(std::max(std::min(current.x, max_w), 800.0f),
                  std::max(std::min(current.y, max_h), 520.0f));
}

ChromeFrame chrome_layout(const AppState& app, ImVec2 size, bool maximized) {
    ChromeFrame f;
    f.size = size;
    f.maximized = maximized;
    f.radius = window_radius(app.chrome, maximized);
    const float w = size.x;
    const float h = size.y;
    const float panel =
        panel_height(app.transfers_open, app.config.transfers_h, app.transfers().size(), h);
    f.title = ImRect(0, 0, w, kTitleBarHeight);
    f.toolbar = ImRect(0, kTitleBarHeight, w, kTitleBarHeight + kToolbarHeight);
    f.status = ImRect(0, h - kStatusLineHeight, w, h);
    f.transfers = ImRect(0, f.status.Min.y - panel, w, f.status.Min.y);
    f.body = ImRect(0, f.toolbar.Max.y, w, std::max(f.toolbar.Max.y, f.transfers.Min.y));
    return f;
}

ChromeFrame begin_chrome(AppState& app) {
    Shell& shell = app.shell();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const bool maximized = shell.maximized();

    // Once, when the monitor is known: keep the window within 85 % of it.
    if (!app.screenshot && !app.window_fitted) {
        if (auto monitor = shell.monitor_size()) {
            app.window_fitted = true;
            if (!maximized) {
                if (auto fit = fitted_size(display, ImVec2((*monitor)[0], (*monitor)[1]))) {
                    shell.set_inner_size(fit->x, fit->y);
                }
            }
        }
    }

    ChromeFrame f = chrome_layout(app, display, maximized);

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##window", nullptr, kRootFlags);
    ImGui::PopStyleVar(3);

    // The clear colour is transparent: outside the rounded corners the
    // desktop shows through.
    fill_rect(ImGui::GetWindowDrawList(), ImVec2(0, 0), display, palette().surface, f.radius);
    return f;
}

void end_chrome(AppState& app, ChromeFrame& frame) {
    if (!frame.maximized) {
        // The painter centres the 1-wide stroke half a point inside the
        // rectangle, so the outline covers the outermost row of pixels.
        ImGui::GetForegroundDrawList()->AddRect(
            ImVec2(0, 0), frame.size, palette().border_control.u32(), frame.radius, 0, 1.0f);
        resize_zones(frame);
    }
    ImGui::End();  // the root window of begin_chrome
    app.shell().set_hit_regions(std::move(frame.hits));
    frame.hits.clear();
}

}  // namespace plim::app
