#pragma once
// Choosing between the light and dark palette and installing the chosen one
// into the toolkit's style.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace plim::app {

// The `theme` preference: 0 follows the system, 1 light, 2 dark.
inline constexpr std::uint64_t kThemeSystem = 0;
inline constexpr std::uint64_t kThemeLight = 1;
inline constexpr std::uint64_t kThemeDark = 2;

// Asks the window system for its theme: true dark, false light, nullopt when
// it does not say. The platform layer installs one; without it the system
// theme is unknown.
using SystemThemeQuery = std::function<std::optional<bool>()>;
void set_system_theme_query(SystemThemeQuery query);

// Whether `theme_pref` asks for the dark palette right now (System asks the
// window system; light or unknown gives light).
bool wants_dark(std::uint64_t theme_pref);

// The start-up decision: a theme forced by the screenshot mode wins, then the
// preference. Sets the dark flag and returns it.
bool choose_startup_theme(std::optional<bool> forced_dark, std::uint64_t theme_pref);

// Installs the current palette into the context's style.
void apply_theme(ImGuiContext* ctx);

// After the `theme` preference changed: flips the dark flag and applies the
// palette only when the wanted value differs. Returns whether it changed.
bool sync_theme(ImGuiContext* ctx, std::uint64_t theme_pref);

// A scrolling child region whose bars float in the foreground colour: hidden
// at rest, shown while the pointer is over the area, full while dragged.
// Always pair with end_scroll_area(), whatever begin returned.
bool begin_scroll_area(const char* id, ImVec2 size, ImGuiWindowFlags flags = 0);
void end_scroll_area();

}  // namespace plim::app
