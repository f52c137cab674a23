/*
 * Builds the tray icon's images and carries requests and state between the tray and the
 * application. The callbacks handed to the tray only set an atomic flag and call wake; frame()
 * takes the flags and acts on them, so application state is touched there alone. After the
 * requests, frame() sends the tooltip and pause entry back.
 */
#include "tray_link.hpp"

#include <stb_image.h>

#include <algorithm>
#include <chrono>

#include "gui/state/transfers_model.hpp"
#include "gui/state/app_state.hpp"
#include "gui/window/window.hpp"

namespace plim::app {

namespace {

// Box filter over premultiplied colour, so transparent pixels lend no colour
// to the edges.
platform::TrayImage scaled(const unsigned char* rgba, int width, int height, int side) {
    platform::TrayImage out{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4)};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Source columns [x0, x1) feed this pixel. The max keeps the box at least one wide
            // when enlarging: from 16 to 64, x = 1 gives 0 to 0, widened to 0 to 1.
            const int x0 = x * width / side, x1 = std::max(x0 + 1, (x + 1) * width / side);
            const int y0 = y * height / side, y1 = std::max(y0 + 1, (y + 1) * height / side);
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    const unsigned char* p = rgba + (static_cast<std::size_t>(sy) * width + sx) * 4;
                    const double alpha = p[3] / 255.0;
                    r += p[0] * alpha;
                    g += p[1] * alpha;
                    b += p[2] * alpha;
                    a += p[3];
                }
            }
            const double n = static_cast<double>((x1 - x0) * (y1 - y0));
            std::uint8_t* o = out.rgba.data() + (static_cast<std::size_t>(y) * side + x) * 4;
            const double alpha = a / n;
            // Divides the mean colour by the mean alpha again; 0 avoids dividing by zero for a
            // fully transparent box. An opaque red and a transparent pixel give alpha 127.5,
            // factor 2 and red 127.5 * 2 = 255, stored with alpha 128.
            const double unpremultiply = alpha > 0 ? 255.0 / alpha : 0;
            o[0] = static_cast<std::uint8_t>(std::min(255.0, r / n * unpremultiply + 0.5));
            o[1] = static_cast<std::uint8_t>(std::min(255.0, g / n * unpremultiply + 0.5));
            o[2] = static_cast<std::uint8_t>(std::min(255.0, b / n * unpremultiply + 0.5));
            o[3] = static_cast<std::uint8_t>(alpha + 0.5);
        }
    }
    return out;
}

}  // namespace

platform::TrayIcon tray_icon_from_png(std::span<const std::uint8_t> png) {
    platform::TrayIcon icon;
    icon.theme_name = "plim-desktop";
    int width = 0, height = 0, channels = 0;
    unsigned char* rgba = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height,
                                                &channels, 4);
    // An image that cannot be decoded leaves an icon with a theme name and no sizes.
    if (!rgba) return icon;
    // The sizes trays ask for most; they scale the nearest one.
    for (int side : {16, 22, 24, 32, 48, 64}) icon.images.push_back(scaled(rgba, width, height, side));
    stbi_image_free(rgba);
    return icon;
}

TrayLink::TrayLink(platform::TrayIcon icon, std::function<void()> wake) {
    // Each callback holds its own shared_ptr to the flags, so they stay valid however long the
    // tray keeps the callback. The flag is set before wake, so the frame it causes finds it.
    auto flag = [requests = requests_, wake](std::atomic<bool> Requests::*which) {
        return [requests, wake, which] {
            ((*requests).*which) = true;
            wake();
        };
    };
    tray_ = platform::make_tray(std::move(icon), platform::TrayRequests{flag(&Requests::show),
                                                                       flag(&Requests::toggle_pause),
                                                                       flag(&Requests::quit)});
}

TrayLink::~TrayLink() = default;

void TrayLink::frame(AppState& app, AppWindow& window) {
    app.tray_shown = tray_->shown();
    // An icon that went away must not leave the window out of reach.
    if (window.hidden()) {
        if (!app.tray_shown) window.raise();
        // Nothing else wakes a hidden, idle window when the icon goes.
        app.request_repaint(std::chrono::seconds(1));
    }

    // exchange reads and clears in one step, so a request arriving meanwhile is kept for the next
    // frame; repeated ones before a frame count once.
    if (requests_->show.exchange(false)) window.raise();
    if (requests_->toggle_pause.exchange(false)) {
        // Pause or resume is chosen from the transfers as they are now, not from what the menu
        // showed when clicked.
        const BulkButtons bulk = bulk_buttons(app.transfers());
        if (bulk.all_enabled) {
            if (bulk.pause_mode) {
                app.engine.pause_all();
            } else {
                app.engine.resume_all();
            }
        }
    }
    if (requests_->quit.exchange(false)) app.dispatch(act::Quit{});

    tray_->set_tooltip(transfers_header_text(app.transfers()));
    // Computed anew, since the toggle above may have changed the transfers.
    const BulkButtons bulk = bulk_buttons(app.transfers());
    tray_->set_pause_entry(platform::TrayPauseEntry{bulk.pause_mode, bulk.all_enabled});
}

}  // namespace plim::app
