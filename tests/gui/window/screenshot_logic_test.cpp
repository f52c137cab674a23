// Screenshot mode without a display: each screen's start-up and late steps,
// the demo transfers, the frame steps (late step once settled, toasts gone,
// capture six frames later, time-out after 400 frames), un-premultiplying and
// writing by extension.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>
#include <fstream>

#include "harness/chrome_test_support.hpp"
#include "gui/window/screenshot.hpp"
#include "mock/demo_server.hpp"

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using testing::GuiHarness;
using testing::file_of;
using testing::listing_of;

// A shell that keeps the capture callback, to deliver a frame by hand.
class CaptureShell final : public Shell {
public:
    // Empty until capture_next_frame stores the callback. Calling it earlier would throw
    // std::bad_function_call, so a test checks captures_asked before it delivers a frame.
    std::function<void(FrameImage)> capture;
    int captures_asked = 0;
    int closed = 0;
    int repaints = 0;

    // The delay is ignored and only the call is counted, which is how a test sees that the
    // screenshot steps keep asking for frames.
    void request_repaint(std::chrono::milliseconds) override { ++repaints; }
    void set_clipboard(const std::string&) override {}
    void open_url(const std::string&) override {}
    void pick_files(std::string, platform::PickedFiles) override {}
    bool files_hovering() const override { return false; }
    std::vector<std::filesystem::path> take_dropped_files() override { return {}; }
    void minimize() override {}
    void toggle_maximized() override {}
    bool maximized() const override { return false; }
    void close() override { ++closed; }
    void set_inner_size(float, float) override {}
    std::optional<std::array<float, 2>> monitor_size() const override { return std::nullopt; }
    void set_hit_regions(std::vector<HitRegion>) override {}
    // Returns a callable that does nothing rather than an empty std::function, so whoever calls
    // the waker does not get an exception.
    std::function<void()> waker() const override {
        return [] {};
    }
    // Nothing is drawn here. A second request would replace the stored callback, while
    // captures_asked would still count both.
    void capture_next_frame(std::function<void(FrameImage)> on_frame) override {
        ++captures_asked;
        capture = std::move(on_frame);
    }
};

// Collects what the screenshot code prints and the exit statuses it asks for. The lambdas from
// io() hold a pointer to this object, so the Recorder must stay in place and outlive every
// ScreenshotIo made from it. The exit lambda only notes the status and returns, so the test
// process carries on.
struct Recorder {
    std::string out, err;
    std::vector<int> exits;
    ScreenshotIo io() {
        ScreenshotIo io;
        io.out = [this](const std::string& s) { out += s; };
        io.err = [this](const std::string& s) { err += s; };
        io.exit = [this](int status) { exits.push_back(status); };
        return io;
    }
};

// With an account configured, the late step has a session to wait for. A plain Config{} has no
// account and so nothing to wait for.
Config demo_config() {
    Config config;
    config.accounts = {{std::string(kDemoSiteName), "user_481", "demo-tkn-007"}};
    return config;
}

// Supplies the listing, folder tree and stat that stand for an arrived session. File ids 2 and 3
// matter: the test of the "main" screen expects its late step to select exactly those two rows.
void settle(AppState& app) {
    app.set_listing(listing_of({{1, "Folder1"}}, {file_of(2, "Prior 01.mp4"), file_of(3, "r.mp4")}));
    app.set_tree(std::vector<api::Folder>{});
    app.stat = api::Stat{};
}

class ScreenshotRun : public ::testing::Test {
protected:
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    fs::path dir = fs::temp_directory_path() / ("plim-shot-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

// Follows one run by frame number: frames 1 to 9 wait, frame 10 runs the late step, frame 16 asks
// for the capture, and the delivered image is then saved and the shell closed.
TEST_F(ScreenshotRun, LateStepWaitsForTheSessionThenCaptureSixFramesLater) {
    CaptureShell shell;
    AppState app(demo_config(), AppServices{}, shell);
    app.screenshot = ScreenshotRequest{.output = dir / "main.png", .screen = "main"};
    prepare_screenshot(app);
    Recorder rec;
    const ScreenshotIo io = rec.io();

    // The late step must not run while the session is missing, and late_step_frame stays 0 to show
    // that. Each of the nine frames must still ask for a repaint, or a window without input would
    // stop drawing and the wait would never end.
    for (int i = 0; i < 9; ++i) screenshot_frame(app, io);  // the session has not arrived
    EXPECT_EQ(app.screenshot->late_step_frame, 0u);
    EXPECT_TRUE(app.selection.empty());
    EXPECT_EQ(shell.repaints, 9);  // frames keep coming without input

    settle(app);
    // Pushed just before the late step, so the empty toast list below shows that the step removed
    // it.
    app.push_toast("Upload finished");
    screenshot_frame(app, io);  // frame 10
    EXPECT_EQ(app.screenshot->late_step_frame, 10u);
    EXPECT_EQ(app.selection, (std::set<RowKey>{RowKey::file(2), RowKey::file(3)}));
    EXPECT_TRUE(app.toasts.empty());

    // Frames 11 to 15. The capture is due at 10 + 6 = 16, so none may be asked for yet.
    for (int i = 0; i < 5; ++i) screenshot_frame(app, io);
    EXPECT_EQ(shell.captures_asked, 0);
    screenshot_frame(app, io);  // frame 16
    EXPECT_EQ(shell.captures_asked, 1);
    screenshot_frame(app, io);
    EXPECT_EQ(shell.captures_asked, 1);  // asked once

    // Two pixels: the first half transparent, so that its colours must change on saving, the
    // second opaque, so that its colours must stay.
    FrameImage image{2, 1, {100, 50, 0, 128, 10, 20, 30, 255}};
    // The callback saves the file and closes the shell before it returns, so the results can be
    // checked on the next lines.
    shell.capture(image);
    EXPECT_EQ(rec.out, "saved " + (dir / "main.png").string() + "\n");
    EXPECT_EQ(rec.err, "");
    EXPECT_EQ(shell.closed, 1);
    int w = 0, h = 0, n = 0;
    // Asking for four channels makes the indexes below hold whatever the file stores: px[0] to
    // px[3] are the first pixel, and px[6] is the blue of the second.
    stbi_uc* px = stbi_load((dir / "main.png").c_str(), &w, &h, &n, 4);
    ASSERT_TRUE(px);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(px[0], 199);  // 100 × 255 / 128 + 0.5, truncated
    // 50 × 255 / 128 is about 99.6, and adding 0.5 before truncating gives 100.
    EXPECT_EQ(px[1], 100);
    EXPECT_EQ(px[3], 128);
    EXPECT_EQ(px[6], 30);
    stbi_image_free(px);
    // A finished save ends through close(), not through the exit callback, which the time-out test
    // sees used with status 2.
    EXPECT_TRUE(rec.exits.empty());
}

TEST_F(ScreenshotRun, UnknownExtensionReportsAndStillCloses) {
    CaptureShell shell;
    AppState app(Config{}, AppServices{}, shell);  // no account: nothing to wait for
    app.screenshot = ScreenshotRequest{.output = dir / "shot.xyz", .screen = "main"};
    Recorder rec;
    // Fourteen frames are enough for the late step and the six frames after it. Making a new io
    // each time changes nothing, because all of its lambdas write to the same rec.
    for (int i = 0; i < 14; ++i) screenshot_frame(app, rec.io());
    ASSERT_EQ(shell.captures_asked, 1);
    shell.capture(FrameImage{1, 1, {0, 0, 0, 0}});
    EXPECT_EQ(rec.out, "");
    EXPECT_EQ(rec.err, "screenshot save failed: unsupported image format .xyz\n");
    // A failed save must still close the window, or a scripted run would hang.
    EXPECT_EQ(shell.closed, 1);
    EXPECT_FALSE(fs::exists(dir / "shot.xyz"));
}

TEST_F(ScreenshotRun, TimesOutAfterFrame400) {
    CaptureShell shell;
    AppState app(demo_config(), AppServices{}, shell);  // never settles
    app.screenshot = ScreenshotRequest{.output = dir / "x.png", .screen = "main"};
    Recorder rec;
    // Pins the limit on both sides: after 400 frames nothing has been reported, and the 401st
    // reports the time-out with status 2.
    for (int i = 0; i < 400; ++i) screenshot_frame(app, rec.io());
    EXPECT_TRUE(rec.exits.empty());
    screenshot_frame(app, rec.io());
    EXPECT_EQ(rec.exits, std::vector<int>{2});
    EXPECT_EQ(rec.err, "screenshot timed out\n");
    EXPECT_EQ(shell.captures_asked, 0);
}

// Checks the state right after prepare_screenshot, before any frame has run. The harness is new
// for each screen, so one screen's dialog or transfers cannot show up in the next.
TEST(ScreenshotScreens, StartUpSteps) {
    struct Check {
        const char* screen;
        std::function<void(GuiHarness&)> check;
    };
    const Check checks[] = {
        {"main", [](GuiHarness& h) { EXPECT_EQ(h.app->transfers().size(), 5u); }},
        {"empty",
         [](GuiHarness& h) {
             EXPECT_EQ(h.app->current_folder, 4u);
             EXPECT_EQ(h.app->expanded, (std::set<std::uint64_t>{0, 3}));
             // An ASSERT inside a lambda returns from that lambda only. It guards the index on the
             // next line, and the loop still goes on to the other screens.
             ASSERT_EQ(h.commands.size(), 1u);
             EXPECT_EQ(std::get<cmd::LoadFolder>(h.commands[0]).folder_id, 4u);
             EXPECT_TRUE(h.app->transfers().empty());
         }},
        {"about",
         [](GuiHarness& h) { EXPECT_TRUE(std::holds_alternative<AboutDialog>(h.app->dialog)); }},
        {"sidebar",
         [](GuiHarness& h) {
             EXPECT_TRUE(h.app->config.prefs.sidebar);
             EXPECT_EQ(h.app->transfers().size(), 5u);
         }},
        {"collapsed", [](GuiHarness& h) { EXPECT_FALSE(h.app->transfers_open); }},
        {"search-empty", [](GuiHarness& h) { EXPECT_EQ(h.app->search, "zzz"); }},
        {"prefs-network",
         [](GuiHarness& h) {
             const auto* form = std::get_if<PreferencesForm>(&h.app->dialog);
             ASSERT_TRUE(form);
             EXPECT_EQ(form->tab, 2);
             EXPECT_EQ(form->prefs.proxy, 2u);
             EXPECT_EQ(form->prefs.proxy_host, kExampleProxyHost);
             EXPECT_EQ(form->prefs.proxy_port, "8080");
         }},
        {"prefs-uploads",
         [](GuiHarness& h) { EXPECT_EQ(std::get<PreferencesForm>(h.app->dialog).tab, 1); }},
        {"elsewhere",
         [](GuiHarness& h) {
             // A name without a start-up step of its own ends with no transfers and no dialog.
             EXPECT_TRUE(h.app->transfers().empty());
             EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
         }},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.screen);
        GuiHarness h;
        h.app->screenshot = ScreenshotRequest{.output = "x.png", .screen = c.screen};
        prepare_screenshot(*h.app);
        c.check(h);
    }
}

// Fixes the five demo transfers in their order. The "quit" screen depends on their states: its
// count of 3 unfinished ones comes from two uploading and one queued.
TEST(ScreenshotScreens, DemoTransfers) {
    GuiHarness h;
    add_demo_transfers(*h.app);
    const auto& t = h.app->transfers();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].name, "rockntail.mp4");
    EXPECT_EQ(t[0].state, TransferState::Uploading);
    EXPECT_EQ(t[0].progress->sent.load(), 18'600'000u);
    EXPECT_DOUBLE_EQ(t[0].speed, 218'000);
    EXPECT_EQ(t[1].folder_label, "/Folder2");
    EXPECT_EQ(t[2].state, TransferState::Queued);
    EXPECT_EQ(t[3].link, "https://example.com/demo4");
    EXPECT_EQ(t[3].delete_link, "https://example.com/demo4?killcode=tqwz");
    EXPECT_EQ(t[3].code, "");
    EXPECT_EQ(t[4].size, 2'100'000'000u);
    EXPECT_EQ(t[4].state, TransferState::Failed);
    EXPECT_EQ(t[4].path, "/demo/holiday-raw.mov");
    // Five transfers have taken their ids, so the next one is 6.
    EXPECT_EQ(h.app->next_transfer_id(), 6u);
}

// Calls apply_late_step directly, without counting frames or waiting for a session, and checks
// what each screen shows afterwards.
TEST(ScreenshotScreens, LateSteps) {
    struct Check {
        const char* screen;
        std::function<void(GuiHarness&)> check;
    };
    const Check checks[] = {
        {"confirm",
         [](GuiHarness& h) {
             const auto* confirm = std::get_if<RemoveConfirmation>(&h.app->dialog);
             ASSERT_TRUE(confirm);
             // The listing below holds files 2 and 3, and the dialog must name just the second.
             EXPECT_EQ(confirm->rows, std::vector<RowKey>{RowKey::file(3)});
         }},
        {"menu-row",
         [](GuiHarness& h) {
             ASSERT_TRUE(h.app->menu);
             EXPECT_EQ(h.app->menu->x, 520);
             EXPECT_EQ(h.app->menu->y, 250);
             EXPECT_EQ(h.app->menu->width, 240);
         }},
        {"dragover", [](GuiHarness& h) { EXPECT_TRUE(h.app->files_hovering); }},
        {"menu-account",
         [](GuiHarness& h) {
             ASSERT_TRUE(h.app->menu);
             EXPECT_EQ(h.app->menu->x, 150);
             EXPECT_EQ(h.app->menu->width, 260);
         }},
        {"quit",
         [](GuiHarness& h) {
             const auto* confirm = std::get_if<QuitConfirmation>(&h.app->dialog);
             ASSERT_TRUE(confirm);
             EXPECT_EQ(confirm->unfinished, 3u);  // two uploading, one queued
             // With uploads unfinished, quitting must stop at the question and leave the shell
             // open.
             EXPECT_EQ(h.shell.closed, 0);
         }},
        {"upload-to",
         [](GuiHarness& h) {
             const auto* choice = std::get_if<UploadTargetChoice>(&h.app->dialog);
             ASSERT_TRUE(choice);
             EXPECT_EQ(choice->files.size(), 2u);
             EXPECT_EQ(choice->folder, 4u);
         }},
        {"add-error",
         [](GuiHarness& h) {
             const auto* form = std::get_if<SignInForm>(&h.app->dialog);
             ASSERT_TRUE(form);
             EXPECT_EQ(form->server, kExampleServer);
             EXPECT_EQ(form->user, "bob");
             // Only the length is compared, so the text of the password is not fixed by this test.
             EXPECT_EQ(form->password.size(), 5u);
             EXPECT_EQ(form->error, "Username or password is wrong.");
         }},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.screen);
        GuiHarness h(demo_config());
        // Must be set before the late step, since "confirm" expects a row from this listing.
        h.app->set_listing(listing_of({}, {file_of(2, "a"), file_of(3, "b")}));
        h.app->screenshot = ScreenshotRequest{.output = "x.png", .screen = c.screen};
        // Without a toast to remove, the check for an empty list after the step would prove
        // nothing.
        h.app->push_toast("Link copied");
        // The quit screen's uploads come from its early step.
        if (std::string_view(c.screen) == "quit") add_demo_transfers(*h.app);
        apply_late_step(*h.app);
        EXPECT_TRUE(h.app->toasts.empty());
        c.check(h);
    }
}

// Each colour becomes c × 255 / a + 0.5, truncated and capped at 255. For 64 with alpha 128 that
// is 127.5 + 0.5 = 128, and for 200 with alpha 100 it is 510, capped to 255. Alpha 0 is left
// alone, as it cannot be divided by.
TEST(ImageOutput, UnpremultiplyFormula) {
    struct Case {
        std::uint8_t c, a, want;
    };
    const Case cases[] = {
        {64, 128, 128}, {200, 100, 255}, {1, 3, 85},
        {0, 50, 0},     {254, 254, 255}, {77, 0, 77},  // alpha 0 stays as it is
        {77, 255, 77},                                 // and so does alpha 255
    };
    for (const Case& c : cases) {
        FrameImage image{1, 1, {c.c, c.c, c.c, c.a}};
        unpremultiply(image);
        EXPECT_EQ(image.rgba[0], c.want) << int(c.c) << "/" << int(c.a);
        EXPECT_EQ(image.rgba[3], c.a);
    }
}

TEST(ImageOutput, FormatFollowsTheExtension) {
    const fs::path dir = fs::temp_directory_path() / ("plim-img-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const FrameImage image{2, 2, std::vector<std::uint8_t>(16, 200)};
    // The upper-case extension shows that letter case does not matter when the format is chosen.
    EXPECT_TRUE(write_image(dir / "a.PNG", image));
    EXPECT_TRUE(write_image(dir / "a.bmp", image));
    std::ifstream png(dir / "a.PNG", std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    // A PNG file starts with the byte 0x89 followed by the letters PNG, so the first byte is
    // skipped.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");

    auto unknown = write_image(dir / "a.webp", image);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unsupported image format .webp");
    EXPECT_FALSE(fs::exists(dir / "a.webp"));
    auto missing_dir = write_image(dir / "no" / "such" / "a.png", image);
    ASSERT_FALSE(missing_dir);
    // rfind with position 0 tests for a prefix. The rest of the message is left open.
    EXPECT_EQ(missing_dir.error().rfind("cannot write ", 0), 0u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace plim::app
