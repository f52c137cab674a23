/*
 * These tests run argument lists, environment values and saved window sizes through the startup
 * functions and compare the results with exact values and exact texts. parse_command_line gives
 * either an error text or one of several outcomes, such as a version request, a help request or
 * launch options. run_options unwraps the last kind, so most tests can read the options straight
 * away. The launch plan test feeds such options to plan_launch, with a callback in place of the
 * saved settings, and counts how often that callback runs.
 */
#include <gtest/gtest.h>

#include "startup/command_line.hpp"
#include "startup/launch_plan.hpp"

namespace plim::app {
namespace {

// Gives the parsed options of an argument list that should be accepted. A parse error is recorded
// as a failure with its text, and the caller then goes on with default options, because a function
// that returns a value cannot use the ASSERT macros.
LaunchOptions run_options(const std::vector<std::string>& args) {
    auto parsed = parse_command_line(args);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    // A version or help outcome also comes back as default options, with no failure recorded, so
    // tests of those outcomes call parse_command_line directly.
    if (!parsed || !std::holds_alternative<LaunchOptions>(*parsed)) return {};
    return std::get<LaunchOptions>(*parsed);
}

// The message texts are compared exactly, so rewording one in the parser means changing it here
// too. Names and values are case-sensitive in these cases, and the --name=value form is refused as
// an unknown argument.
TEST(CommandLine, Errors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--screen"}, "--screen needs a value"},
        {{"--screenshot", "a.png", "--width"}, "--width needs a value"},
        {{"--theme"}, "--theme needs a value"},
        {{"-v"}, "unknown argument -v"},
        {{"--width=1200"}, "unknown argument --width=1200"},
        {{"--Theme", "dark"}, "unknown argument --Theme"},
        {{"--chrome", "bsd"}, "--chrome: windows, linux or macos"},
        {{"--chrome", "Linux"}, "--chrome: windows, linux or macos"},
        {{"--width", "wide"}, "invalid number: wide"},
        {{"--height", "12px"}, "invalid number: 12px"},
        {{"--height", "inf"}, "invalid number: inf"},
        {{"--width", ""}, "cannot parse a number from empty text"},
        {{"--width", "1e99"}, "number out of range: 1e99"},
        // Processing stops at the first error, even before --version.
        {{"--bogus", "--version"}, "unknown argument --bogus"},
        {{"--upload=a.mp4"}, "unknown argument --upload=a.mp4"},
        {{"--Upload", "a.mp4"}, "unknown argument --Upload"},
        {{"a.mp4"}, "unknown argument a.mp4"},
        {{"--bogus", "--upload", "a.mp4"}, "unknown argument --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto parsed = parse_command_line(c.args);
        // This has to be an ASSERT: error() may only be read when parsing failed. It also ends the
        // test at the first argument list that is wrongly accepted.
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.message);
    }
}

TEST(CommandLine, VersionAndHelpStopAtOnce) {
    // The unknown --bogus is never reached, because -V ends the parsing before it.
    auto version = parse_command_line({"-V", "--bogus"});
    ASSERT_TRUE(version.has_value());
    EXPECT_TRUE(std::holds_alternative<ShowVersion>(*version));
    // Here --width takes 900, then -h ends the parsing, so the last --screen is not reported as
    // lacking its value.
    auto help = parse_command_line({"--width", "900", "-h", "--screen"});
    ASSERT_TRUE(help.has_value());
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(*help));
    EXPECT_EQ(version_text(), "plim-desktop 0.1.7\n");
    EXPECT_EQ(usage_text(),
              "plim-desktop [--version] [--screenshot OUT.png --screen NAME --theme light|dark "
              "--chrome windows|linux|macos --width W --height H]\n"
              "env: PLIM_MOCK=1 uses an in-memory demo server\n");
}

TEST(CommandLine, DefaultsAndLastValueWins) {
    LaunchOptions none = run_options({});
    EXPECT_FALSE(none.screenshot);
    EXPECT_EQ(none.screen, "main");
    EXPECT_EQ(none.width, 1000.0f);
    EXPECT_EQ(none.height, 640.0f);
    EXPECT_EQ(none.theme, ThemeOverride::None);
    EXPECT_FALSE(none.chrome);

    // Repeated options are overwritten from left to right: the width goes from 1200 to 900.5 and
    // the screenshot from a.png to b.png. Numbers may have a leading plus or an exponent, so 7e2
    // gives 700, and mac is accepted as another spelling of macos.
    LaunchOptions o = run_options({"--screenshot", "a.png", "--screen", "about", "--width", "1200",
                                   "--width", "+900.5", "--height", "7e2", "--theme", "dark",
                                   "--theme", "Dark", "--chrome", "linux", "--chrome", "mac",
                                   "--screenshot", "b.png"});
    EXPECT_EQ(o.screenshot, std::filesystem::path("b.png"));
    EXPECT_EQ(o.screen, "about");
    EXPECT_EQ(o.width, 900.5f);
    EXPECT_EQ(o.height, 700.0f);
    EXPECT_EQ(o.theme, ThemeOverride::Light);  // "Dark" is not "dark"
    EXPECT_EQ(o.chrome, Chrome::MacOs);

    EXPECT_EQ(run_options({"--theme", "dark"}).theme, ThemeOverride::Dark);
    EXPECT_EQ(run_options({"--chrome", "macos"}).chrome, Chrome::MacOs);
    EXPECT_EQ(run_options({"--chrome", "windows"}).chrome, Chrome::Windows);
    // A value that looks like an option is still a value.
    EXPECT_EQ(run_options({"--screen", "--version"}).screen, "--version");
}

TEST(CommandLine, UploadTakesEveryArgumentAfterItAsAFile) {
    using Paths = std::vector<std::filesystem::path>;
    EXPECT_TRUE(run_options({}).upload.empty());
    EXPECT_TRUE(run_options({"--upload"}).upload.empty());  // a launcher given no files
    // Once --upload is seen, nothing after it is read as an option: -b.mp4 and --version both end
    // up in the file list, while the --theme before it still counts.
    const LaunchOptions o = run_options({"--theme", "dark", "--upload", "/v/a.mp4", "-b.mp4", "--version"});
    EXPECT_EQ(o.theme, ThemeOverride::Dark);
    EXPECT_EQ(o.upload, (Paths{"/v/a.mp4", "-b.mp4", "--version"}));
    // Options before it keep their rules: --version still stops at once.
    auto version = parse_command_line({"--version", "--upload", "a"});
    ASSERT_TRUE(version.has_value());
    EXPECT_TRUE(std::holds_alternative<ShowVersion>(*version));
    EXPECT_TRUE(run_options({"--choose-uploads"}).choose_uploads);
    EXPECT_FALSE(run_options({"--upload", "--choose-uploads"}).choose_uploads);  // a file then
    // As the value of another option it is that value.
    EXPECT_EQ(run_options({"--screen", "--upload"}).screen, "--upload");
    EXPECT_TRUE(run_options({"--screen", "--upload"}).upload.empty());
}

TEST(CommandLine, ErrorLineQuotesTheMessage) {
    EXPECT_EQ(error_line("unknown argument -v"), "Error: \"unknown argument -v\"\n");
    EXPECT_EQ(error_line("a \"b\" \\ c\n\x01"), "Error: \"a \\\"b\\\" \\\\ c\\n\\u{1}\"\n");
    EXPECT_EQ(error_line("שלום"), "Error: \"שלום\"\n");
}

TEST(LaunchPlan, DemoFlagAndWindowSize) {
    using Saved = std::optional<std::array<double, 2>>;
    // Counts the reads of the saved size, so the test can prove that a mode leaves the settings
    // alone and doesn't merely ignore their value.
    int reads = 0;
    auto saved = [&](Saved value) {
        return [&reads, value] {
            ++reads;
            return value;
        };
    };
    EXPECT_TRUE(demo_from_env("1"));
    // Only the exact text 1 turns the demo on; a trailing space or a leading zero is enough to
    // leave it off.
    for (const char* other : {"true", "1 ", "01", "", "yes"}) EXPECT_FALSE(demo_from_env(other));
    EXPECT_FALSE(demo_from_env(nullptr));

    // Normal use: --width is ignored, the saved size counts.
    LaunchOptions wide = run_options({"--width", "1200"});
    LaunchPlan plain = plan_launch(wide, nullptr, saved(std::nullopt));
    EXPECT_FALSE(plain.demo);
    EXPECT_FALSE(plain.screenshot);
    EXPECT_EQ(plain.width, 1000.0f);
    EXPECT_EQ(plain.height, 640.0f);
    LaunchPlan sized = plan_launch(wide, nullptr, saved(Saved{{1300.0, 900.0}}));
    EXPECT_FALSE(sized.demo);
    EXPECT_EQ(sized.width, 1300.0f);
    EXPECT_EQ(sized.height, 900.0f);
    // One read for each of the two normal launches above. The demo launch that follows must leave
    // the count at 2.
    EXPECT_EQ(reads, 2);
    // The demo starts from the defaults: the user's settings are not read.
    LaunchPlan demo = plan_launch(wide, "1", saved(Saved{{1300.0, 900.0}}));
    EXPECT_TRUE(demo.demo);
    EXPECT_EQ(demo.width, 1000.0f);
    EXPECT_EQ(demo.height, 640.0f);
    EXPECT_EQ(reads, 2);
    // A hand-written size below the minimum is raised to it.
    LaunchPlan tiny = plan_launch(wide, nullptr, saved(Saved{{-5.0, 10.0}}));
    // Both sides are below the minimum, so -5 by 10 becomes 800 by 520.
    EXPECT_EQ(tiny.width, 800.0f);
    EXPECT_EQ(tiny.height, 520.0f);

    // Screenshot mode: demo whatever the environment says, the settings not read.
    reads = 0;
    LaunchOptions shot = run_options({"--screenshot", "x.png", "--width", "1200", "--height", "700"});
    // The value 0 would not turn the demo on by itself, so demo being true here comes from the
    // screenshot option. Width and height now come from the command line, not from the saved 1300
    // by 900.
    LaunchPlan plan = plan_launch(shot, "0", saved(Saved{{1300.0, 900.0}}));
    EXPECT_TRUE(plan.demo);
    EXPECT_TRUE(plan.screenshot);
    EXPECT_EQ(plan.width, 1200.0f);
    EXPECT_EQ(plan.height, 700.0f);
    EXPECT_EQ(reads, 0);
}

}  // namespace
}  // namespace plim::app
