#pragma once
// The program's tray icon tied to the application state: the icon's tooltip
// and menu follow the transfers, and its requests (show the window, pause or
// resume everything, quit) reach the frame through flags set on the tray's
// thread and taken in the logic phase.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/tray.hpp"

namespace plim::app {

class AppState;
class AppWindow;

// Sizes of the icon offered to the tray, made from the embedded window icon.
platform::TrayIcon tray_icon_from_png(std::span<const std::uint8_t> png);

class TrayLink {
public:
    // `wake` asks for a frame from any thread.
    TrayLink(platform::TrayIcon icon, std::function<void()> wake);
    ~TrayLink();
    TrayLink(const TrayLink&) = delete;
    TrayLink& operator=(const TrayLink&) = delete;

    // Once per logic phase.
    void frame(AppState& app, AppWindow& window);

private:
    struct Requests {
        std::atomic<bool> show{false};
        std::atomic<bool> toggle_pause{false};
        std::atomic<bool> quit{false};
    };
    std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
    std::unique_ptr<platform::Tray> tray_;
};

}  // namespace plim::app
