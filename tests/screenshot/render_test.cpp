// plim-desktop --screenshot under Xvfb: every named screen renders an image of
// the requested size in both themes, the rounded corners stay transparent,
// the chrome's bands and caption styles have the palette's colours where the
// layout puts them, and an unknown extension is reported.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/shell/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plim::testing::ChildProcess;

// Screens drawn from the main window's own state, and screens with a dialog.
const std::vector<std::string> kWindowScreens = {
    "main", "empty", "sidebar", "menu-row", "dragover", "collapsed", "menu-account", "search-empty",
    "toasts",
};
// The last name belongs to no screen. It must still render an image of the right size and exit
// with status 0.
const std::vector<std::string> kDialogScreens = {
    "about",         "confirm", "prefs-general", "prefs-uploads",
    "prefs-network", "add",     "add-error",     "quit",
    "upload-to",     "sign-in-again", "confirm-many", "no-such-screen",
};

// Plain ints, so that a difference of two channels can be negative and std::to_string prints
// numbers.
struct Pixel {
    int r = 0, g = 0, b = 0, a = 0;
};

std::string show(Pixel p) {
    return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) +
           ", " + std::to_string(p.a) + ")";
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    // Rows are stored top down with four bytes a pixel: in an image 900 wide, (2, 1) starts at
    // byte (900 + 2) × 4 = 3608. The position is not checked, so callers assert the image size
    // first.
    Pixel at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

// A file that cannot be opened gives an image of size 0 by 0, which the callers' size assertions
// stop at before reading a pixel. Asking for four channels makes the data RGBA whatever the file
// holds.
Image load_png(const fs::path& path) {
    Image image;
    int channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 4);
    if (!data) return image;
    image.rgba.assign(data, data + static_cast<std::size_t>(image.width) * image.height * 4);
    stbi_image_free(data);
    return image;
}

// An opaque palette colour, with a little room for the renderer's rounding.
::testing::AssertionResult has_colour(const Image& image, int x, int y, std::uint32_t hex) {
    const Pixel p = image.at(x, y);
    // Splits 0xRRGGBB into channels: 0xFF5F57 becomes 255, 95, 87.
    const Pixel want{static_cast<int>(hex >> 16) & 0xFF, static_cast<int>(hex >> 8) & 0xFF,
                     static_cast<int>(hex) & 0xFF, 255};
    // Each channel may be off by 2, so 253 still passes for 255, but alpha must be exactly 255.
    if (std::abs(p.r - want.r) <= 2 && std::abs(p.g - want.g) <= 2 && std::abs(p.b - want.b) <= 2 &&
        p.a == 255) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << show(p) << ", wanted " << show(want);
}

struct Render {
    std::vector<std::string> args;  // after --screenshot PATH
    fs::path output;
    // -100 stays in place if the process gives no exit status in time, so it cannot pass for
    // success.
    int status = -100;
    std::string out;
    std::string err;
};

class Screenshots : public ::testing::Test {
protected:
    // Process id and test name together keep tests that run side by side apart. Removing the
    // directory first clears what an earlier process with the same id may have left.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("plim-screenshot-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "config");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // HOME and the configuration directory point into the test's own directory, so the user's
    // settings neither affect the images nor get changed. The session bus address names a socket
    // that does not exist, which keeps the child off the desktop's bus.
    std::map<std::string, std::string> env() const {
        std::map<std::string, std::string> e{
            {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
            {"HOME", dir_.string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-screenshot-bus"},
        };
        for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
            // Copied only when set, since a std::string cannot be made from a null pointer.
            // Without DISPLAY the child could not find the X server.
            if (const char* value = std::getenv(name)) e[name] = value;
        }
        return e;
    }

    // Runs the renders two at a time (the machine has two cores).
    void run_all(std::vector<Render>& renders) {
        for (std::size_t first = 0; first < renders.size(); first += 2) {
            std::vector<std::unique_ptr<ChildProcess>> running;
            // std::min covers an odd count, where the last round has one render.
            for (std::size_t i = first; i < std::min(first + 2, renders.size()); ++i) {
                std::vector<std::string> argv{PLIM_DESKTOP_PATH, "--screenshot",
                                              renders[i].output.string()};
                argv.insert(argv.end(), renders[i].args.begin(), renders[i].args.end());
                // The directory is numbered by render, so two children running together do not
                // share one.
                running.push_back(std::make_unique<ChildProcess>(
                    argv, env(), dir_ / ("run-" + std::to_string(i))));
            }
            // Both children are already running, so waiting for them in order costs no time. The
            // next pair starts only after both waits have returned.
            for (std::size_t k = 0; k < running.size(); ++k) {
                Render& r = renders[first + k];
                r.status = running[k]->wait_for(60s).value_or(-100);
                r.out = running[k]->out();
                r.err = running[k]->err();
            }
        }
    }

    // Renders the whole list first and checks the images afterwards. An image of the wrong size
    // ends the checks, because the pixel reads after it would go out of range.
    void every_screen(const std::vector<std::string>& screens, const std::string& theme) {
        std::vector<Render> renders;
        for (const std::string& screen : screens) {
            Render r;
            r.args = {"--screen", screen, "--theme", theme, "--width", "900", "--height", "600"};
            r.output = dir_ / (screen + "-" + theme + ".png");
            renders.push_back(r);
        }
        run_all(renders);
        for (const Render& r : renders) {
            SCOPED_TRACE(r.output.filename().string());
            EXPECT_EQ(r.status, 0) << r.err;
            // The whole output is compared, so any extra line on standard output fails the test.
            EXPECT_EQ(r.out, "saved " + r.output.string() + "\n");
            const Image image = load_png(r.output);
            ASSERT_EQ(image.width, 900);
            ASSERT_EQ(image.height, 600);
            // Outside the rounded corners the window is fully transparent...
            for (auto [x, y] : {std::pair{0, 0}, {899, 0}, {0, 599}, {899, 599}}) {
                const Pixel p = image.at(x, y);
                EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0)
                    << "corner (" << x << ", " << y << ") is " << show(p);
            }
            // ...and inside it opaque.
            EXPECT_EQ(image.at(450, 300).a, 255);
        }
    }

    fs::path dir_;
};

using Light = Screenshots;
using Dark = Screenshots;
using Pixels = Screenshots;

// Light, Dark and Pixels are aliases of one fixture class. They give the tests separate suite
// names, which a test filter can pick out.
TEST_F(Light, WindowScreensRenderAtTheRequestedSize) {
    every_screen(kWindowScreens, "light");
}
TEST_F(Light, DialogScreensRenderAtTheRequestedSize) {
    every_screen(kDialogScreens, "light");
}
TEST_F(Dark, WindowScreensRenderAtTheRequestedSize) {
    every_screen(kWindowScreens, "dark");
}
TEST_F(Dark, DialogScreensRenderAtTheRequestedSize) {
    every_screen(kDialogScreens, "dark");
}

// Palette entries the chrome is drawn with.
struct Colours {
    // Colours are written as 0xRRGGBB, the form that has_colour splits.
    std::uint32_t surface, sunken, border, border_control;
};
constexpr Colours kLight{0xFFFFFF, 0xF1F3F6, 0xE4E7EC, 0xD5D9E0};
constexpr Colours kDark{0x161B24, 0x11161E, 0x262D3A, 0x343C4B};

TEST_F(Pixels, BandsAndCaptionStylesHaveThePaletteColours) {
    const int w = 1000, h = 640;
    std::vector<Render> renders;
    for (const char* chrome : {"windows", "linux", "macos"}) {
        for (const char* theme : {"light", "dark"}) {
            Render r;
            // No size is passed, so the 1000 by 640 asserted below is the program's default. The
            // order of these arguments matters: the checks read the theme from args[3] and the
            // chrome from args[5].
            r.args = {"--screen", "main", "--theme", theme, "--chrome", chrome};
            r.output = dir_ / (std::string(chrome) + "-" + theme + ".png");
            renders.push_back(r);
        }
    }
    run_all(renders);

    for (std::size_t i = 0; i < renders.size(); ++i) {
        const Render& r = renders[i];
        SCOPED_TRACE(r.output.filename().string());
        ASSERT_EQ(r.status, 0) << r.err;
        const Image image = load_png(r.output);
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, h);
        const std::string chrome = r.args[5];
        const Colours& c = r.args[3] == "dark" ? kDark : kLight;

        // Title bar: surface, with its bottom line (row 43) in `border`.
        EXPECT_TRUE(has_colour(image, 600, 8, c.surface));
        EXPECT_TRUE(has_colour(image, 600, 43, c.border));
        // Toolbar: its bottom line (row 91).
        EXPECT_TRUE(has_colour(image, 600, 91, c.border));
        // Status line: the top line (row 614) and the `sunken` band below it.
        EXPECT_TRUE(has_colour(image, 500, h - 26, c.border));
        // Row 634, well inside the band that begins under the line at 614.
        EXPECT_TRUE(has_colour(image, 500, h - 6, c.sunken));
        // The outline along the top edge.
        EXPECT_TRUE(has_colour(image, 500, 0, c.border_control));

        if (chrome == "windows") {
            // Radius 8: (1, 4) is inside the corner; no circles at the right.
            EXPECT_EQ(image.at(1, 4).a, 255);
            // Column 919 is where the linux style has its minimize circle (1000 − 102 + 12 + 9),
            // so plain surface here shows that no circle was drawn.
            EXPECT_TRUE(has_colour(image, w - 81, 22, c.surface));
        } else {
            // Radius 10: (1, 4) is outside the corner.
            EXPECT_LT(image.at(1, 4).a, 128);
        }
        if (chrome == "linux") {
            // The minimize circle (left edge right − 102, diameter 24), beside its icon.
            EXPECT_TRUE(has_colour(image, w - 102 + 12 + 9, 22, c.sunken));
            EXPECT_TRUE(has_colour(image, w - 34 + 12 + 9, 22, c.sunken));
        }
        if (chrome == "macos") {
            // The three window buttons are 20 pixels apart in the title bar. The last one's green
            // also serves below to show that the other styles do not draw them.
            EXPECT_TRUE(has_colour(image, 22, 22, 0xFF5F57));
            EXPECT_TRUE(has_colour(image, 42, 22, 0xFEBC2E));
            EXPECT_TRUE(has_colour(image, 62, 22, 0x28C840));
        } else {
            EXPECT_FALSE(has_colour(image, 62, 22, 0x28C840));
        }
    }
}

TEST_F(Pixels, UnknownExtensionIsReportedAndNothingWritten) {
    std::vector<Render> renders(1);
    renders[0].args = {"--screen", "main"};
    renders[0].output = dir_ / "main.xyz";
    run_all(renders);
    // A failed save does not change the exit status. It shows only in the message on standard
    // error and in the missing "saved" line.
    EXPECT_EQ(renders[0].status, 0);
    EXPECT_EQ(renders[0].out, "");
    EXPECT_EQ(renders[0].err.rfind("screenshot save failed: ", 0), 0u) << renders[0].err;
    EXPECT_EQ(renders[0].err.back(), '\n');
    EXPECT_FALSE(fs::exists(renders[0].output));
}

}  // namespace
