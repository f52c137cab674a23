#pragma once
// The program's icon in the desktop's tray while it runs: a tooltip with what
// the transfers do, a click that brings the window back, and a small menu.
// Linux and other freedesktop systems: a status notifier item on the session
// bus with its menu over the D-Bus menu interface; Windows: the notification
// area. One implementation per platform (tray_linux.cpp, tray_windows.cpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plim::app::platform {

// One size of the icon: RGBA rows from the top, not premultiplied.
struct TrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct TrayIcon {
    std::vector<TrayImage> images;  // the sizes on offer, any order
    // A name in the desktop's icon theme, offered to hosts that look it up
    // when the running program is the installed one; else the images only.
    std::string theme_name;
};

// What the icon asks of the program. Each runs on a thread of the tray's own:
// hand the request to the frame and wake it.
struct TrayRequests {
    std::function<void()> show;          // a click on the icon, "Show Morvane Desktop"
    std::function<void()> toggle_pause;  // "Pause all" / "Resume all"
    std::function<void()> quit;          // "Quit"
};

// What the menu's middle entry says and whether it can be chosen; the
// transfers panel's bulk button decides both.
struct TrayPauseEntry {
    bool pause_mode = true;  // "Pause all" (else "Resume all")
    bool enabled = false;
    bool operator==(const TrayPauseEntry&) const = default;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Whether a host shows the icon now. A desktop without a tray is normal:
    // then this stays false. Callable from any thread.
    virtual bool shown() const = 0;
    // The text shown when the pointer rests on the icon. Cheap when unchanged.
    virtual void set_tooltip(const std::string& text) = 0;
    virtual void set_pause_entry(TrayPauseEntry entry) = 0;
};

// Puts the icon up (or waits for a tray host to appear). Never fails: without
// a session or a tray the icon is simply not shown.
std::unique_ptr<Tray> make_tray(TrayIcon icon, TrayRequests requests);

}  // namespace plim::app::platform
