#pragma once
// What the command line asks of one run of the program.

#include <filesystem>
#include <optional>
#include <string>

namespace plim::app {

// Title-bar style drawn by the program itself.
enum class Chrome { Windows, MacOs, Linux };

enum class ThemeOverride { None, Light, Dark };

struct LaunchOptions {
    std::optional<std::filesystem::path> screenshot;  // output path; none in normal use
    std::string screen = "main";
    float width = 1000.0f;
    float height = 640.0f;
    ThemeOverride theme = ThemeOverride::None;
    std::optional<Chrome> chrome;  // none draws the Windows style
};

}  // namespace plim::app
