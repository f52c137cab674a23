// Settings that survive a kill: a child process saves new settings and is
// killed with SIGKILL, first stopped at each step of the save in turn (so
// every run covers both sides of the rename), then at random moments of a
// loop of saves. After every kill the next load must give either the settings
// of the last finished save or those of the save that was under way,
// complete: never the defaults, never a mix of the two, never the text of a
// half-written temporary file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "store/store.hpp"
#include "store_test_util.hpp"

namespace plim::app {
namespace {

using test::ScratchDir;
namespace fs = std::filesystem;

// No Secret Service: tokens are sealed with the key file, as on a headless machine.
[[maybe_unused]] const bool no_session_bus = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-test-no-bus", 1);
    return true;
}();

// Settings number n: every key differs from its neighbours' and from the
// defaults, so a mix of two saves or a fall back to the defaults shows.
Config settings(std::uint64_t n) {
    Config c;
    for (std::uint64_t i = 0; i < 1 + n % 3; ++i) {
        c.accounts.push_back({fmt::format("https://h{}-{}.example.test", n, i),
                              fmt::format("user {} {}", n, i), fmt::format("tok-{}-{}", n, i)});
    }
    c.active = n % 4;
    Prefs& p = c.prefs;
    p.startup = n & 1;
    p.tray = n & 2;
    p.notify = n & 4;
    p.theme = n % 3;
    p.lang = n % 6;
    p.sidebar = n & 8;
    p.upload_to = n % 3;
    p.parallel = 1 + n % 5;
    p.limit = n & 16;
    p.speed_kbs = std::to_string(100 + n);
    p.make_public = n & 32;
    p.copy_link = n & 64;
    p.retry = n & 128;
    p.proxy = n % 4;
    p.proxy_host = fmt::format("proxy{}.example.test", n);
    p.proxy_port = std::to_string(1000 + n);
    c.window = std::array<double, 2>{800.0 + double(n), 520.0 + double(n % 97)};
    c.transfers_h = 100.5 + double(n);
    if (n % 2) c.tree_w = 200.25 + double(n);
    return c;
}

// Written by the child, read by the parent after the kill.
struct Progress {
    std::atomic<std::uint64_t> first;    // the number the child starts saving from
    std::atomic<std::uint64_t> started;  // the save under way (or last begun)
    std::atomic<std::uint64_t> done;     // the last save that returned
    std::atomic<int> stopped_at;         // the step the child stopped at, -1 before
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

[[noreturn]] void save_forever(Progress& progress, const StoreOptions& options) {
    for (std::uint64_t n = progress.first.load();; ++n) {
        progress.started.store(n);
        save(settings(n), options);
        progress.done.store(n);
    }
}

const char* step_name(SaveStep step) {
    switch (step) {
        case SaveStep::temp_created:
            return "temporary file created";
        case SaveStep::temp_partial:
            return "temporary file half written";
        case SaveStep::temp_written:
            return "temporary file written";
        case SaveStep::temp_flushed:
            return "temporary file flushed";
        case SaveStep::renamed:
            return "renamed, directory not flushed";
    }
    return "?";
}

class SettingsUnderKill : public ::testing::Test {
protected:
    void SetUp() override {
        options.dir = scratch.path() / "config" / "MorvaneDesktop";
        options.secrets.use_os_store = false;
        options.secrets.data_dir = scratch.path() / "data" / "MorvaneDesktop";
        void* shared = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        progress = new (shared) Progress{};

        // The first save makes the key file; what is on disk is settings 0.
        save(settings(0), options);
        ASSERT_EQ(load(options), settings(0));
    }
    void TearDown() override {
        if (progress) ::munmap(progress, sizeof(Progress));
    }

    // Kills `child` (stopped or running) and checks that it died of the kill.
    static void kill_child(pid_t child) {
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended on its own: " << status;
    }

    ScratchDir scratch;
    StoreOptions options;
    Progress* progress = nullptr;
    std::uint64_t on_disk = 0;
};

// A save stopped at each of its steps and killed there: up to the flushed
// temporary file the previous settings stay, from the rename on the new ones
// load, whatever the machine's speed.
TEST_F(SettingsUnderKill, KilledAtEveryStepOfASaveLoadsThePreviousOrTheNewSettingsAsTheStepSays) {
    const std::vector<std::pair<SaveStep, bool>> steps{
        {SaveStep::temp_created, false}, {SaveStep::temp_partial, false},
        {SaveStep::temp_written, false}, {SaveStep::temp_flushed, false},
        {SaveStep::renamed, true},
    };
    for (int round = 0; round < 12; ++round) {
        for (const auto& [target, gives_new] : steps) {
            SCOPED_TRACE(fmt::format("round {}, killed at: {}", round, step_name(target)));
            const std::uint64_t next = on_disk + 1;
            progress->stopped_at.store(-1);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                StoreOptions stopping = options;
                stopping.at_step = [this, target = target](SaveStep step) {
                    if (step != target) return;
                    progress->stopped_at.store(static_cast<int>(step));
                    // Stopped for good: the parent sees it through waitpid and kills it.
                    for (;;) ::raise(SIGSTOP);
                };
                save(settings(next), stopping);
                ::_exit(0);  // the step never came: the parent reports it
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
            if (!WIFSTOPPED(status)) {
                ADD_FAILURE() << "the save never reached the step (child status " << status << ")";
                return;
            }
            ASSERT_EQ(progress->stopped_at.load(), static_cast<int>(target));
            kill_child(child);
            if (HasFatalFailure()) return;

            const Config loaded = load(options);
            if (gives_new) {
                ASSERT_TRUE(loaded == settings(next))
                    << "the rename was done, yet the load gave "
                    << (loaded == settings(on_disk) ? "the previous settings" : "other settings");
                on_disk = next;
            } else {
                ASSERT_TRUE(loaded == settings(on_disk))
                    << "the rename was not done, yet the load gave "
                    << (loaded == settings(next) ? "the new settings" : "other settings");
            }
        }
    }
}

// Kills at random moments of a loop of saves land anywhere, also between the
// steps above (sealing tokens, building the text, between two saves).
TEST_F(SettingsUnderKill, KilledAtRandomMomentsLoadsTheOldOrTheNewSettingsWhole) {
    // Kill moments spread over a few saves' time, measured here; where they
    // land changes only the tally, never the verdict.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) save(settings(0), options);
    const auto save_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count() /
        5;
    std::mt19937_64 rng(std::random_device{}());
    std::uniform_int_distribution<long> moment(0, std::max<long>(4 * save_us, 2000));

    int old_settings = 0, new_settings = 0;
    for (int kill = 0; kill < 60; ++kill) {
        SCOPED_TRACE(fmt::format("kill {}", kill));
        progress->first.store(on_disk + 1);
        progress->started.store(on_disk);
        progress->done.store(on_disk);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_forever(*progress, options);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
        kill_child(child);
        if (HasFatalFailure()) return;

        const std::uint64_t done = progress->done.load(), started = progress->started.load();
        const Config loaded = load(options);
        if (loaded == settings(done)) {
            on_disk = done;
            old_settings += started != done;  // killed before the new file took its place
        } else if (started != done && loaded == settings(started)) {
            on_disk = started;  // the rename landed just before the kill
            ++new_settings;
        } else {
            ADD_FAILURE() << "after a kill during save " << started << " (last finished " << done
                          << ") the load gave neither: "
                          << (loaded == Config{} ? "the defaults" : "other settings");
            return;
        }
    }
    // Temporary files of killed saves are never read (checked above); how many
    // are left lying in the directory is reported.
    int temp_files_left = 0;
    for (const auto& entry : fs::directory_iterator(options.dir)) {
        temp_files_left += entry.path().filename() != "config.toml";
    }
    std::printf(
        "60 kills at random moments: %d during a save left the previous settings, "
        "%d the new ones; %d temporary files left; a save takes about %ld us\n",
        old_settings, new_settings, temp_files_left, long(save_us));
}

}  // namespace
}  // namespace plim::app
