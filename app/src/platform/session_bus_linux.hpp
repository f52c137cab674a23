#pragma once
// Linux only: whether a session bus is there to talk to.

namespace plim::app::platform {

// Without a session bus address GIO would try to autolaunch a bus daemon that
// outlives the program; only talk to a bus that is already there.
bool session_bus_present();

}  // namespace plim::app::platform
