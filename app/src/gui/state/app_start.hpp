#pragma once
// The application creator's last steps, once the state exists: the demo
// account when the demo runs without saved accounts, then either resuming the
// active account or asking the user to sign in.

#include "gui/state/app_state.hpp"

namespace plim::app {

inline constexpr const char* kDemoUser = "user_481";

// Adds the demo account when needed (kept in memory until the next save) and
// submits ResumeSession for the active account, or opens the empty sign-in
// form when `active` designates none.
void begin_session(AppState& app);

}  // namespace plim::app
