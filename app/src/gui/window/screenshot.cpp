/*
 * Brings up one named screen and saves a picture of it. prepare_screenshot sets the start-up
 * state; after that screenshot_frame counts frames, applies the late step once the data has
 * settled, and some frames later asks the shell for a capture. The capture callback turns the
 * pixels to straight alpha, writes the file, reports the result and closes the shell. The progress
 * of the run is kept in app.screenshot, and a run that passes the frame limit ends the process
 * with status 2.
 */
#include "gui/window/screenshot.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <stb_image_write.h>

#include "fonts/fonts.hpp"
#include "gui/state/menu_items.hpp"
#include "i18n/tr.hpp"
#include "mock/demo_server.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

// One table row, in plain types so that the table can be constexpr; add_demo_transfers turns it
// into a Transfer.
struct DemoTransfer {
    std::uint64_t id;
    const char* name;
    const char* folder_label;
    std::uint64_t size;
    std::uint64_t sent;
    double speed;
    TransferState state;
};

// The sent counts give fixed progress: row 1 stands at 15 % (18.6 of 124 million), row 5 failed at
// about 19 %. add_demo_transfers looks for id 4 to attach the links, so that id must stay with the
// finished row.
constexpr DemoTransfer kDemoTransfers[] = {
    {1, "rockntail.mp4", "/", 124'000'000, 18'600'000, 218'000, TransferState::Uploading},
    {2, "Prior 01.mp4", "/Folder2", 57'000'000, 18'200'000, 211'000, TransferState::Uploading},
    {3, "rockntail-extended.mp4", "/", 124'000'000, 0, 0, TransferState::Queued},
    {4, "winter-gus.mp4", "/", 16'000'000, 16'000'000, 0, TransferState::Finished},
    {5, "holiday-raw.mov", "/Test Folder", 2'100'000'000, 400'000'000, 0, TransferState::Failed},
};

// False without a screenshot request, so callers need not check for one first.
bool has_screen(const AppState& app, std::string_view name) {
    return app.screenshot && app.screenshot->screen == name;
}

// The example proxy is filled in whichever tab is opened, so the form's proxy fields hold the
// example and not the configured values.
void open_preferences(AppState& app, int tab) {
    PreferencesForm form{app.config.prefs, tab};
    form.prefs.proxy = 2;
    form.prefs.proxy_host = std::string(kExampleProxyHost);
    form.prefs.proxy_port = "8080";
    app.dialog = std::move(form);
}

// Lowers ASCII letters only, whatever the locale: "shot.PNG" gives ".png". A name without an
// extension gives an empty string, which write_image reports separately.
std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

}  // namespace

ScreenshotIo standard_screenshot_io() {
    ScreenshotIo io;
    io.out = [](const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    };
    io.err = [](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    };
    io.exit = [](int status) {
        // _Exit need not flush open streams, so it is done here first.
        std::fflush(nullptr);
        // At once: backend threads may still be running.
        std::_Exit(status);
    };
    return io;
}

void add_demo_transfers(AppState& app) {
    for (const DemoTransfer& d : kDemoTransfers) {
        Transfer t;
        t.id = d.id;
        t.name = d.name;
        t.path = std::filesystem::path("/demo") / d.name;
        t.folder_label = d.folder_label;
        t.folder = 0;
        t.size = d.size;
        t.is_public = false;
        t.state = d.state;
        // sent, done and sample_bytes all start from the same count, 18,600,000 for row 1.
        t.progress->sent.store(d.sent);
        t.progress->done.store(d.sent);
        t.speed = d.speed;
        t.sample_bytes = d.sent;
        if (d.id == 4) {
            t.link = fmt::format("https://{}/demo{}", kDemoSiteName, d.id);
            t.delete_link = t.link + "?killcode=tqwz";
        }
        app.engine.adopt(std::move(t));
    }
}

// Screens not named here, such as "add" or "upload-to", start unchanged and get their content in
// apply_late_step.
void prepare_screenshot(AppState& app) {
    if (!app.screenshot) return;
    const std::string& screen = app.screenshot->screen;
    if (screen == "main" || screen == "confirm" || screen == "menu-row" || screen == "dragover" ||
        screen == "menu-account" || screen == "quit" || screen == "toasts" ||
        screen == "confirm-many") {
        add_demo_transfers(app);
    } else if (screen == "empty") {
        app.current_folder = 4;
        app.expanded.insert(0);
        app.expanded.insert(3);
        app.transfers_open = true;
        // Asks for the listing of the folder just made current; screenshot_settled holds the later
        // steps back until a listing or its error is there.
        app.submit(cmd::LoadFolder{4});
    } else if (screen == "about") {
        app.dialog = AboutDialog{};
    } else if (screen == "sidebar") {
        add_demo_transfers(app);
        app.config.prefs.sidebar = true;
        app.expanded.insert(0);
    } else if (screen == "collapsed") {
        app.transfers_open = false;
    } else if (screen == "search-empty") {
        app.search = "zzz";
    } else if (screen == "prefs-general") {
        open_preferences(app, 0);
    } else if (screen == "prefs-uploads") {
        open_preferences(app, 1);
    } else if (screen == "prefs-network") {
        open_preferences(app, 2);
    }
}

void apply_late_step(AppState& app) {
    if (has_screen(app, "main")) {
        app.selection = {RowKey::file(2), RowKey::file(3)};
    } else if (has_screen(app, "confirm")) {
        app.selection = {RowKey::file(3)};
        app.dispatch(act::Remove{});
    } else if (has_screen(app, "confirm-many")) {
        // Selects every row before dispatching, so that the action finds the whole selection in
        // place.
        for (const Row& row : app.rows()) app.selection.insert(row.key);
        app.dispatch(act::Remove{});
    } else if (has_screen(app, "menu-row")) {
        app.selection = {RowKey::file(3)};
        file_menu(app, 520, 250);
    } else if (has_screen(app, "dragover")) {
        app.selection = {RowKey::file(3)};
        app.files_hovering = true;
    } else if (has_screen(app, "menu-account")) {
        account_menu(app, 150, 40);
    } else if (has_screen(app, "quit")) {
        app.dispatch(act::Quit{});
    } else if (has_screen(app, "upload-to")) {
        // Two files on their way into a subfolder.
        app.dialog = UploadTargetChoice{{"/home/user/Videos/holiday.mp4", "/home/user/Videos/beach.mp4"}, 4, true};
    } else if (has_screen(app, "add") || has_screen(app, "add-error")) {
        SignInForm form;
        form.server = std::string(kExampleServer);
        if (has_screen(app, "add-error")) {
            form.user = "bob";
            form.password = "tiger";
            form.error = tr("Username or password is wrong.");  // the backend's own wording
        }
        app.dialog = std::move(form);
    } else if (has_screen(app, "sign-in-again")) {
        SignInForm form;
        form.server = std::string(kExampleServer);
        form.user = "bob";
        form.again = true;
        app.dialog = std::move(form);
    }
    // Must come after the screen's own step, so that toasts raised until now are dropped, and
    // before the "toasts" screen pushes its own, which would otherwise be lost.
    app.toasts.clear();
    if (has_screen(app, "toasts")) {
        // One of each kind, the error repeated.
        app.push_info(plim::i18n::tr("Testing connection\u2026"));
        app.push_toast(plim::i18n::tr("Link copied"));
        for (int i = 0; i < 3; ++i) app.push_error("chunk 0 failed after 6 attempts: HTTP 500");
    }
}

bool screenshot_settled(const AppState& app) {
    if (auto* fonts = fonts::current(); fonts && fonts->busy()) return false;
    if (!app.active_account()) return true;  // nothing to wait for
    // A listing that failed counts as arrived, so an error does not hold the run up until the
    // frame limit.
    const bool listed = std::holds_alternative<api::Listing>(app.listing()) ||
                        std::holds_alternative<ListingError>(app.listing());
    return listed && app.tree() && app.stat;
}

void screenshot_frame(AppState& app, const ScreenshotIo& io) {
    if (!app.screenshot) return;
    ScreenshotRequest& request = *app.screenshot;
    ++request.frame;
    // Progress is counted in frames and an idle window draws none, so each frame asks for the
    // next.
    app.request_repaint(std::chrono::milliseconds(0));

    // The late step waits for the demo session to arrive, so that the
    // sign-in's reset of the view cannot undo it.
    if (request.late_step_frame == 0 && request.frame >= kLateStepFrame &&
        screenshot_settled(app)) {
        // Zero means the step has not run. The stored frame is at least kLateStepFrame, so the
        // step runs once.
        request.late_step_frame = request.frame;
        apply_late_step(app);
    }

    // With the late step at frame 8 the capture is asked for at frame 14 at the earliest. Settling
    // is checked again because the late step can bring new text for the fonts to build.
    if (!request.capture_requested && request.late_step_frame != 0 &&
        request.frame >= request.late_step_frame + kCaptureDelay && screenshot_settled(app)) {
        // Set before asking, since later frames may pass through here before the window closes.
        request.capture_requested = true;
        // The callback runs after this function has returned, so it holds copies of the path and
        // of io. The shell is held by pointer and must outlive the callback.
        const std::filesystem::path output = request.output;
        Shell* shell = &app.shell();
        ScreenshotIo report = io;
        shell->capture_next_frame([output, shell, report](FrameImage image) {
            unpremultiply(image);
            if (auto written = write_image(output, image)) {
                report.out(fmt::format("saved {}\n", output.string()));
            } else {
                report.err(fmt::format("screenshot save failed: {}\n", written.error()));
            }
            // Reached after a failed write as well, so either outcome ends the run.
            shell->close();
        });
    }

    // Frame 400 is still allowed and frame 401 gives up, even if a capture has been requested.
    if (request.frame > kScreenshotFrameLimit) {
        io.err("screenshot timed out\n");
        io.exit(2);
    }
}

void unpremultiply(FrameImage& image) {
    // The bound leaves an incomplete pixel at the end untouched and handles an empty buffer.
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const unsigned a = image.rgba[i + 3];
        // Alpha 0 would divide by zero, and at 255 both forms are the same.
        if (a == 0 || a == 255) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            // Adding 0.5 makes the truncation round: c 64 at alpha 128 gives 127.5 + 0.5, so 128.
            // A channel above its alpha would pass 255 and is clamped: 200 at alpha 100 gives 255.
            const double c = image.rgba[i + k] * 255.0 / a + 0.5;
            image.rgba[i + k] = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, c)));
        }
    }
}

tl::expected<void, std::string> write_image(const std::filesystem::path& path,
                                            const FrameImage& image) {
    // Negative sizes become 0 before the conversion, which would otherwise wrap to a huge number.
    // An 800 by 600 image needs 1,920,000 bytes; a longer buffer is accepted.
    const std::size_t needed =
        static_cast<std::size_t>(std::max(image.width, 0)) * std::max(image.height, 0) * 4;
    if (image.width <= 0 || image.height <= 0 || image.rgba.size() < needed) {
        return tl::unexpected(std::string("empty image"));
    }
    const std::string ext = lower_extension(path);
    const std::string file = path.string();
    const void* data = image.rgba.data();
    int ok = 0;
    if (ext == ".png") {
        // The last argument is the distance between rows in bytes; the rows are tightly packed.
        ok = stbi_write_png(file.c_str(), image.width, image.height, 4, data, image.width * 4);
    } else if (ext == ".bmp") {
        ok = stbi_write_bmp(file.c_str(), image.width, image.height, 4, data);
    } else if (ext == ".tga") {
        ok = stbi_write_tga(file.c_str(), image.width, image.height, 4, data);
    } else if (ext == ".jpg" || ext == ".jpeg") {
        // JPEG has no alpha: the writer ignores the fourth channel, so transparent pixels appear
        // in their plain colour. 95 is the quality, out of 100.
        ok = stbi_write_jpg(file.c_str(), image.width, image.height, 4, data, 95);
    } else if (ext.empty()) {
        return tl::unexpected(fmt::format("no image format for {} (no file extension)", file));
    } else {
        return tl::unexpected(fmt::format("unsupported image format {}", ext));
    }
    // The stb writers return 0 on failure.
    if (!ok) return tl::unexpected(fmt::format("cannot write {}", file));
    return {};
}

}  // namespace plim::app
