// Whole-program runs of plim-desktop: the command line without a display, and
// under Xvfb the demo start-up and resuming a saved account on the fake site.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/shell/child_process.hpp"
#include "tools/fake_site/fake_site.hpp"

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plim::testing::ChildProcess;
using plim::testing::read_file;
using plim::testing::wait_until;

const std::string kProgram = PLIM_DESKTOP_PATH;

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("plim-program-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "config");
        fs::create_directories(dir_ / "data");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A clean environment: our own configuration and data directories, and a
    // session bus address that leads nowhere, so no keyring of the machine is
    // touched (tokens are sealed with the key-file scheme).
    std::map<std::string, std::string> env(bool display) const {
        std::map<std::string, std::string> e{
            {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
            {"HOME", dir_.string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-test-bus"},
        };
        if (display) {
            for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
                if (const char* value = std::getenv(name)) e[name] = value;
            }
        }
        return e;
    }
    fs::path config_file() const { return dir_ / "config" / "MorvaneDesktop" / "config.toml"; }

    fs::path dir_;
};

TEST_F(ProgramRun, CommandLineWithoutADisplay) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string usage =
        "plim-desktop [--version] [--screenshot OUT.png --screen NAME --theme light|dark "
        "--chrome windows|linux|macos --width W --height H]\n"
        "env: PLIM_MOCK=1 uses an in-memory demo server\n";
    const Case cases[] = {
        {{"--version"}, 0, "plim-desktop 0.1.7\n", ""},
        {{"-V", "--bogus"}, 0, "plim-desktop 0.1.7\n", ""},
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"-v"}, 1, "", "Error: \"unknown argument -v\"\n"},
        {{"--width=1200"}, 1, "", "Error: \"unknown argument --width=1200\"\n"},
        {{"--screenshot", "x.png", "--screen"}, 1, "", "Error: \"--screen needs a value\"\n"},
        {{"--chrome", "bsd"}, 1, "", "Error: \"--chrome: windows, linux or macos\"\n"},
        {{"--chrome", "mac", "--width", "wide"}, 1, "", "Error: \"invalid number: wide\"\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess child(argv, env(false), dir_ / std::to_string(n++));
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.wait_for(10s), c.status);
        EXPECT_EQ(child.out(), c.out);
        EXPECT_EQ(child.err(), c.err);
    }
    // A valid command line goes on to open the window, which fails without a
    // display, and status 1. --width alone is accepted (it only sizes
    // screenshots).
    ChildProcess child({kProgram, "--width", "1200"}, env(false), dir_ / "nodisplay");
    EXPECT_EQ(child.wait_for(10s), 1);
    EXPECT_EQ(child.err(), "Error: \"no display available\"\n");
    EXPECT_EQ(child.out(), "");
    EXPECT_FALSE(fs::exists(config_file()));
}

bool have_display() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// Every file below a directory with its bytes, to compare before and after.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        files[fs::relative(entry.path(), root).string()] =
            entry.is_regular_file() ? read_file(entry.path()) : std::string("<dir>");
    }
    return files;
}

// The demo never touches the user's settings or secrets: it neither reads a
// saved account nor writes the demo account anywhere, with or without a
// settings file in place.
TEST_F(ProgramRun, DemoLeavesTheUsersSettingsAndSecretsUntouched) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    for (bool with_settings : {false, true}) {
        SCOPED_TRACE(with_settings ? "with a settings file" : "without settings");
        fs::remove_all(dir_ / "config");
        fs::remove_all(dir_ / "data");
        fs::create_directories(dir_ / "config");
        fs::create_directories(dir_ / "data");
        if (with_settings) {
            fs::create_directories(config_file().parent_path());
            std::ofstream(config_file()) << "active = 0\n[[accounts]]\nhost = \"files.example.test\"\n"
                                            "user = \"alice\"\nsession = \"tok-plain-0123\"\n";
        }
        const auto config_before = snapshot(dir_ / "config");
        const auto data_before = snapshot(dir_ / "data");
        auto e = env(true);
        e["PLIM_MOCK"] = "1";
        ChildProcess child({kProgram}, e, dir_ / (with_settings ? "demo-settings" : "demo"));
        ASSERT_TRUE(child.started());
        // The demo sign-in answers after 900 ms and used to save at once.
        EXPECT_FALSE(child.wait_for(4s)) << child.err();
        child.signal(SIGTERM);  // like closing the window
        EXPECT_EQ(child.wait_for(10s), 0) << child.err();
        EXPECT_EQ(snapshot(dir_ / "config"), config_before);
        EXPECT_EQ(snapshot(dir_ / "data"), data_before);
    }
}

TEST_F(ProgramRun, DemoFlagNeedsExactlyOne) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    auto e = env(true);
    e["PLIM_MOCK"] = "true";  // the real site: no account, so the sign-in form waits
    ChildProcess child({kProgram}, e, dir_ / "notdemo");
    ASSERT_TRUE(child.started());
    EXPECT_FALSE(child.wait_for(1500ms)) << child.err();  // still running
    EXPECT_FALSE(fs::exists(config_file()));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait_for(10s), 0);
}

TEST_F(ProgramRun, ResumesTheSavedAccountAndSealsItsToken) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    auto site = fake_site::FakeSite::start({}).value();
    const std::string token = site->open_session();
    fs::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << "active = 0\n"
                                 << "[prefs]\nparallel = 3\n"
                                 << "[[accounts]]\nhost = \"" << site->base_url() << "\"\n"
                                 << "user = \"tester\"\nsession = \"" << token << "\"\n";

    ChildProcess child({kProgram}, env(true), dir_ / "resume");
    ASSERT_TRUE(child.started());
    // Resume (stat), then tree, root listing and statistics; the sign-in saves
    // the settings with the token sealed.
    const bool settled = wait_until(
        [&] {
            if (!child.running()) return true;
            return site->requests_for("api_get_files").size() >= 1 &&
                   site->requests_for("api_get_stat").size() >= 2 &&
                   site->requests_for("api_get_folders").size() >= 1 &&
                   read_file(config_file()).find(token) == std::string::npos;
        },
        30s);
    ASSERT_TRUE(settled && child.running()) << child.err();

    auto log = site->requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().op(), "api_get_stat");  // ResumeSession checks the token first
    for (const auto& request : log) {
        SCOPED_TRACE(request.op());
        EXPECT_EQ(request.path, "/cgi-bin/uapi_desktop.cgi");
        EXPECT_EQ(request.header("X-Session-Id"), token);
    }
    EXPECT_EQ(site->requests_for("api_get_files").front().field("folder_id"), "0");

    const std::string saved = read_file(config_file());
    EXPECT_NE(saved.find("tester"), std::string::npos) << saved;
    EXPECT_NE(saved.find(site->base_url()), std::string::npos) << saved;
    EXPECT_NE(saved.find("parallel = 3"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(token), std::string::npos);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait_for(10s), 0);
}

}  // namespace
}  // namespace plim::app
