// The autostart entry's place and text, and which upload notices go out when.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/autostart_entry.hpp"
#include "desktop/upload_notices.hpp"

namespace plim::app::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AutostartDir, PrefersAnAbsoluteXdgConfigHomeThenHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {"/x/config", "/home/u", fs::path("/x/config/autostart")},
        {nullptr, "/home/u", fs::path("/home/u/.config/autostart")},
        {"", "/home/u", fs::path("/home/u/.config/autostart")},
        {"relative/config", "/home/u", fs::path("/home/u/.config/autostart")},  // invalid: ignored
        {nullptr, nullptr, std::nullopt},
        {"relative", "also-relative", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " / " + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(autostart_dir(c.xdg, c.home), c.want);
    }
}

TEST(AutostartProgram, InstalledProgramGoesByNameOthersByPath) {
    struct Case {
        const char* running;
        const char* want;
    };
    const Case cases[] = {
        {"/usr/bin/plim-desktop", "plim-desktop"},
        {"/usr/bin/../bin/plim-desktop", "plim-desktop"},
        {"/home/u/src/build/plim-desktop", "/home/u/src/build/plim-desktop"},
        // Replaced while running (a package upgrade): the system marks the path.
        {"/usr/bin/plim-desktop (deleted)", "plim-desktop"},
        {"/home/u/src/build/plim-desktop (deleted)", "/home/u/src/build/plim-desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running);
        EXPECT_EQ(autostart_program(c.running, "/usr/bin/plim-desktop"), c.want);
    }
}

// Entries are UTF-8 text: a path that is not cannot be written into one, and
// is refused (and named readably) rather than written raw.
TEST(ExecValue, RefusesPathsThatAreNotUtf8) {
    EXPECT_EQ(exec_value("/home/u/\xd7\xa9/plim-desktop"), "/home/u/\xd7\xa9/plim-desktop");
    EXPECT_EQ(exec_value("/home/u/caf\xe9/plim-desktop"), std::nullopt);
    EXPECT_EQ(exec_value("/home/u/\xc0\xaf/plim-desktop"), std::nullopt);  // overlong
    EXPECT_EQ(printable_path("/home/u/caf\xe9/x"), "/home/u/caf\\xE9/x");
    EXPECT_EQ(printable_path("/home/u/\xd7\xa9"), "/home/u/\xd7\xa9");
}

TEST(ExecValue, QuotesAndEscapesByTheDesktopEntryRules) {
    struct Case {
        std::string path;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"plim-desktop", "plim-desktop"},
        {"/opt/plim/bin/plim-desktop", "/opt/plim/bin/plim-desktop"},
        {"/home/u/My Apps/plim-desktop", "\"/home/u/My Apps/plim-desktop\""},
        {"/tmp/100%/plim", "/tmp/100%%/plim"},                       // a field code otherwise
        {"/tmp/a$b/plim", "\"/tmp/a\\\\$b/plim\""},                  // \$ inside quotes, \ doubled by the file
        {"/tmp/say \"hi\"/p", "\"/tmp/say \\\\\"hi\\\\\"/p\""},
        {"/tmp/back\\slash", "\"/tmp/back\\\\\\\\slash\""},          // four backslashes for one
        {"/tmp/new\nline", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(exec_value(c.path), c.want);
    }
}

// The entry the program writes passes the desktop's own validator, including
// with a program path that needs quoting.
TEST(AutostartEntry, PassesDesktopFileValidate) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "desktop-file-validate missing (scripts/install-deps installs desktop-file-utils)";
    }
    const fs::path file = fs::temp_directory_path() / ("plim-autostart-" + std::to_string(::getpid()) + ".desktop");
    for (const char* program : {"plim-desktop", "/home/u/My $Apps/100% \"x\"/plim-desktop"}) {
        SCOPED_TRACE(program);
        const auto exec = exec_value(program);
        ASSERT_TRUE(exec);
        const std::string text = autostart_entry(*exec);
        EXPECT_NE(text.find("\nExec=" + *exec + "\n"), std::string::npos);
        std::ofstream(file) << text;
        EXPECT_EQ(std::system(("desktop-file-validate '" + file.string() + "'").c_str()), 0) << text;
    }
    fs::remove(file);
}

UploadOutcome done(std::string name, std::string folder = "/") {
    return {std::move(name), true, std::move(folder), {}};
}
UploadOutcome failed(std::string name, std::string error) { return {std::move(name), false, "/", std::move(error)}; }

TEST(ComposeNotice, OneOutcomeSpeaksForItselfSeveralAreCounted) {
    struct Case {
        const char* what;
        std::vector<UploadOutcome> outcomes;
        Notice want;
    };
    const Case cases[] = {
        {"one finished", {done("a.pdf", "/Docs/2024")}, {"Upload finished", "a.pdf uploaded to /Docs/2024"}},
        {"one failed", {failed("b.iso", "network error: timed out")}, {"Upload failed", "b.iso: network error: timed out"}},
        {"burst", {done("a"), done("b"), done("c")}, {"3 uploads finished", "a, b, c"}},
        {"long burst", {done("a"), done("b"), done("c"), done("d"), done("e")}, {"5 uploads finished", "a, b, c and 2 more"}},
        {"burst with a failure", {done("a"), failed("x", "e"), done("b")}, {"2 uploads finished", "a, b\n1 failed: x"}},
        {"one of each", {failed("x", "e"), done("a", "/D")}, {"Upload finished", "a uploaded to /D\n1 failed: x"}},
        {"failures only", {failed("x", "e"), failed("y", "e")}, {"2 uploads failed", "x, y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compose_notice(c.outcomes), c.want);
    }
}

TEST(NoticeGate, KeepsOnlyWhatTheUserWantsToHearAbout) {
    const auto t0 = NoticeGate::Clock::time_point{} + 100s;
    NoticeGate gate;
    gate.settled(done("off"), /*notify_on=*/false, /*window_focused=*/false);
    gate.settled(done("focused"), true, true);
    EXPECT_EQ(gate.take(t0, false), std::nullopt);
    EXPECT_EQ(gate.due_in(t0), std::nullopt);

    // Settled while away, but the user came back before it went out.
    gate.settled(done("late"), true, false);
    EXPECT_EQ(gate.take(t0, /*window_focused=*/true), std::nullopt);
    EXPECT_EQ(gate.take(t0 + 5s, false), std::nullopt);
}

TEST(NoticeGate, AtMostOneASecondAndABurstBecomesOne) {
    const auto t0 = NoticeGate::Clock::time_point{} + 100s;
    NoticeGate gate;
    // Three finish within one frame: one notice counts them.
    for (const char* name : {"a", "b", "c"}) gate.settled(done(name), true, false);
    EXPECT_EQ(gate.due_in(t0), NoticeGate::Clock::duration::zero());
    auto first = gate.take(t0, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->summary, "3 uploads finished");
    EXPECT_EQ(gate.take(t0, false), std::nullopt);  // nothing left

    // Two more within the next second wait for it to pass, then go as one.
    gate.settled(done("d"), true, false);
    EXPECT_EQ(gate.take(t0 + 300ms, false), std::nullopt);
    EXPECT_EQ(gate.due_in(t0 + 300ms), std::chrono::duration_cast<NoticeGate::Clock::duration>(700ms));
    gate.settled(done("e"), true, false);
    EXPECT_EQ(gate.take(t0 + 999ms, false), std::nullopt);
    auto second = gate.take(t0 + 1s, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (Notice{"2 uploads finished", "d, e"}));

    // A lone one long after goes at once, on its own.
    gate.settled(failed("f", "api said no"), true, false);
    EXPECT_EQ(gate.take(t0 + 10s, false), (Notice{"Upload failed", "f: api said no"}));
}

}  // namespace
}  // namespace plim::app::desktop
