#pragma once
// Screenshot mode: prepares a named screen against the demo server, lets it
// settle, captures a fully rendered frame, writes it to an image file and
// closes the window.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "gui/state/app_state.hpp"
#include "gui/state/shell.hpp"

namespace plim::app {

// The example server address of the "add" screens and the proxy host of the
// "prefs-" screens.
inline constexpr std::string_view kExampleServer = "files.example.net";
inline constexpr std::string_view kExampleProxyHost = "proxy.example.net";

// The late step runs at this frame (or later, once the demo sign-in, the
// listing, tree and statistics have arrived), the capture is asked for this
// many frames after it, and the run gives up after kScreenshotFrameLimit.
inline constexpr std::uint32_t kLateStepFrame = 8;
inline constexpr std::uint32_t kCaptureDelay = 6;
inline constexpr std::uint32_t kScreenshotFrameLimit = 400;

// Where screenshot mode reports to; the program uses the standard streams and
// exits the process, tests record.
struct ScreenshotIo {
    std::function<void(const std::string&)> out;
    std::function<void(const std::string&)> err;
    std::function<void(int status)> exit;  // ends the process at once
};
ScreenshotIo standard_screenshot_io();

// The five fixed transfers several screens show.
void add_demo_transfers(AppState& app);

// The screen's start-up step (after the demo account's session was resumed).
void prepare_screenshot(AppState& app);

// The screen's late step, then every toast dropped.
void apply_late_step(AppState& app);

// Whether the demo session, the listing, the tree and the statistics have
// arrived (and the fonts hold every text asked for), so the late step and the
// capture see the screen as it stays.
bool screenshot_settled(const AppState& app);

// The screenshot step of the drawing phase, once per frame.
void screenshot_frame(AppState& app, const ScreenshotIo& io);

// Straight alpha from premultiplied: every pixel whose alpha a is 1 to 254
// gets each colour channel c as trunc(min(255, max(0, c × 255 / a + 0.5))).
void unpremultiply(FrameImage& image);

// Writes RGBA in the format the path's extension names (.png, .bmp, .tga,
// .jpg/.jpeg; any case). The error is the writer's message.
tl::expected<void, std::string> write_image(const std::filesystem::path& path,
                                            const FrameImage& image);

}  // namespace plim::app
