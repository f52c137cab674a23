// Files handed to the program by real processes under Xvfb against the fake
// site: a start with --upload adds its files as uploads, and a later start
// while that copy runs hands its files to it and ends with status 0; the
// running copy checks them and uploads the ones it can.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
using plim::testing::wait_until;

const std::string kProgram = PLIM_DESKTOP_PATH;

class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        // Short: the one-copy socket's path must fit in a socket address.
        dir_ = plim::testing::make_program_home("plimho");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::map<std::string, std::string> env() const {
        std::map<std::string, std::string> e = plim::testing::program_env(dir_);
        e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/plim-test-bus";
        return e;
    }

    void write_settings(const fake_site::FakeSite& site, const std::string& token, int upload_to) {
        const fs::path file = dir_ / "config" / "MorvaneDesktop" / "config.toml";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "active = 0\n"
                            << "[prefs]\nupload_to = " << upload_to << "\n"
                            << "[[accounts]]\nhost = \"" << site.base_url() << "\"\n"
                            << "user = \"tester\"\nsession = \"" << token << "\"\n";
    }

    fs::path file(const std::string& name, std::size_t size) {
        const fs::path path = dir_ / "files" / name;
        std::ofstream(path) << std::string(size, 'x');
        return path;
    }

    // Names of the files the site has stored so far.
    static std::vector<std::string> stored(fake_site::FakeSite& site) {
        std::vector<std::string> names;
        for (const auto& f : site.stored_files()) names.push_back(f.name);
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(HandOver, ALaterStartHandsItsFilesToTheRunningCopy) {
    auto site = fake_site::FakeSite::start({}).value();
    write_settings(*site, site->open_session(), /*upload_to=*/1);
    const fs::path first_file = file("first.bin", 3000);
    const fs::path second_file = file("second.bin", 2000);

    ChildProcess first({kProgram, "--upload", first_file.string()}, env(), dir_ / "first");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_until([&] { return !first.running() || stored(*site).size() == 1; }, 60s))
        << first.err();
    ASSERT_TRUE(first.running()) << first.err();
    EXPECT_EQ(stored(*site), (std::vector<std::string>{"first.bin"}));
    EXPECT_EQ(site->stored_files().front().folder, 0u);  // upload_to 1: the root

    // A file and a path that is none: the later start leaves at once with
    // status 0; the running copy checks the paths and uploads what it can.
    ChildProcess second({kProgram, "--upload", second_file.string(), (dir_ / "missing.bin").string()}, env(),
                        dir_ / "second");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_for(15s), 0) << second.err();
    EXPECT_EQ(second.err(), "");
    ASSERT_TRUE(wait_until([&] { return !first.running() || stored(*site).size() == 2; }, 60s))
        << first.err();
    EXPECT_EQ(stored(*site), (std::vector<std::string>{"first.bin", "second.bin"}));
    EXPECT_TRUE(first.running());

    first.signal(SIGTERM);  // the session's end: no dialog, status 0
    EXPECT_EQ(first.wait_for(10s), 0);
}

}  // namespace
}  // namespace plim::app
