#pragma once
// The status line along the bottom: what the file list shows (and what is
// selected), the connection and the version.

#include <string>

#include "gui/state/app_state.hpp"

namespace plim::app {

struct ChromeFrame;

inline constexpr const char* kVersionLabel = "v0.1.7";

// With a selection, how many rows are selected and the size of the selected
// files; otherwise the counts of the file list's visible rows and the size of
// their files (no size when no file shows).
std::string status_summary(const AppState& app);

// "Connected · {host}" while online, "Offline" when not, and "Not signed in"
// before there is an account.
std::string connection_text(const AppState& app);

void draw_status_line(AppState& app, ChromeFrame& frame);

}  // namespace plim::app
