#pragma once
// What start-up decides before any window exists: demo or real site, and the
// window's inner size.

#include <array>
#include <functional>
#include <optional>

#include "startup/launch_options.hpp"

namespace plim::app {

inline constexpr float kDefaultWidth = 1000.0f;
inline constexpr float kDefaultHeight = 640.0f;
inline constexpr float kMinWidth = 800.0f;
inline constexpr float kMinHeight = 520.0f;

struct LaunchPlan {
    bool demo = false;        // the demo server serves the session
    bool screenshot = false;  // --screenshot was given
    float width = kDefaultWidth;
    float height = kDefaultHeight;
};

// The demo server is used only when PLIM_MOCK is exactly "1".
bool demo_from_env(const char* plim_mock);

// `saved_window` reads the settings file for the saved size; it is called only
// in normal use (neither screenshot nor demo mode reads the settings file).
LaunchPlan plan_launch(const LaunchOptions& options, const char* plim_mock,
                       const std::function<std::optional<std::array<double, 2>>()>& saved_window);

}  // namespace plim::app
