#pragma once
// Linux only: whether a session bus is there to talk to.

#include <string_view>

namespace plim::app::platform {

// The session bus address set when there is no session bus: one that every
// D-Bus library reads and fails on at once, where an absent address would
// make it launch a bus daemon of its own that outlives the program. Nothing
// listens there.
inline constexpr std::string_view kNoSessionBusAddress =
    "unix:path=/nonexistent/plim-desktop/no-session-bus";

// Without a session bus address GIO would try to autolaunch a bus daemon that
// outlives the program; only talk to a bus that is already there.
bool session_bus_present();

}  // namespace plim::app::platform
