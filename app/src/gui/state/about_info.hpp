#pragma once
// What the About dialog shows that does not need drawing: its information
// rows and the simulated update check.

#include <chrono>
#include <string>

#include "gui/state/app_state.hpp"

namespace plim::app {

// How long "Checking…" shows after a click on the update button.
inline constexpr std::chrono::milliseconds kUpdateCheckTime{1100};

// "0.1.7 · " and the processor architecture the program was built for.
std::string about_build_text();
// The active account's server, or "—" without one.
std::string about_server_text(const AppState& app);

// The update button at one instant.
struct UpdateCheckView {
    const char* label;
    const char* icon;
    bool enabled;
    bool running;  // the frame repaints every 0.1 s meanwhile
};
UpdateCheckView update_check_view(const AboutDialog& about, UiClock::time_point now);

// A click on the update button: the check (re)starts from now. Nothing is sent
// anywhere; there is nothing to check against.
void start_update_check(AboutDialog& about, UiClock::time_point now);

}  // namespace plim::app
