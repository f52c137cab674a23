#include "startup/launch_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plim::app {

namespace {

// A size written by hand into the settings file may be anything; keep the
// window creatable. The minimum is the window's own minimum inner size.
float usable(double value, float fallback, float minimum) {
    if (!std::isfinite(value)) return fallback;
    return static_cast<float>(std::clamp(value, static_cast<double>(minimum), 16384.0));
}

}  // namespace

bool demo_from_env(const char* plim_mock) {
    return plim_mock != nullptr && std::strcmp(plim_mock, "1") == 0;
}

LaunchPlan plan_launch(const LaunchOptions& options, const char* plim_mock,
                       const std::function<std::optional<std::array<double, 2>>()>& saved_window) {
    LaunchPlan plan;
    if (options.screenshot) {
        plan.demo = true;
        plan.screenshot = true;
        plan.width = usable(options.width, kDefaultWidth, 1.0f);
        plan.height = usable(options.height, kDefaultHeight, 1.0f);
        return plan;
    }
    // --width and --height only size screenshots.
    plan.demo = demo_from_env(plim_mock);
    // The demo starts from the defaults, as screenshots do: the user's own
    // settings are neither read nor written.
    if (plan.demo) return plan;
    if (auto window = saved_window ? saved_window() : std::nullopt) {
        plan.width = usable((*window)[0], kDefaultWidth, kMinWidth);
        plan.height = usable((*window)[1], kDefaultHeight, kMinHeight);
    }
    return plan;
}

}  // namespace plim::app
