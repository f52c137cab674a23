#pragma once
// What the command line asks of one run of the program.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
    // Files to upload, as typed (every argument after --upload; none: a plain
    // start, as a launcher sends when given no files).
    std::vector<std::filesystem::path> upload;
    // Open the file chooser for uploads once the window is up (--choose-uploads).
    bool choose_uploads = false;
};

}  // namespace plim::app
