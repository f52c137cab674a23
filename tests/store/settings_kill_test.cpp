// Settings that survive a kill: a child process saves ever-changing settings
// in a loop and is killed with SIGKILL at random moments. After every kill
// the next load must give either the settings of the last finished save or
// those of the save that was under way, complete: never the defaults, never
// a mix of the two, never the text of a half-written temporary file.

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
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

[[noreturn]] void save_forever(Progress& progress, const StoreOptions& options) {
    for (std::uint64_t n = progress.first.load();; ++n) {
        progress.started.store(n);
        save(settings(n), options);
        progress.done.store(n);
    }
}

TEST(SettingsUnderKill, EveryLoadAfterAKillGivesTheOldOrTheNewSettingsWhole) {
    ScratchDir scratch;
    StoreOptions options;
    options.dir = scratch.path() / "config" / "MorvaneDesktop";
    options.secrets.use_os_store = false;
    options.secrets.data_dir = scratch.path() / "data" / "MorvaneDesktop";

    void* shared = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* progress = new (shared) Progress{};

    // The first save makes the key file; what is on disk is settings 0.
    save(settings(0), options);
    ASSERT_EQ(load(options), settings(0));
    std::uint64_t on_disk = 0;

    // Kill moments spread over a few saves' time, measured here.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) save(settings(0), options);
    const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - t0)
                             .count() /
                         5;
    std::mt19937_64 rng(std::random_device{}());
    std::uniform_int_distribution<long> moment(0, std::max<long>(4 * save_us, 2000));

    int old_settings = 0, new_settings = 0;
    for (int kill = 0; kill < 200; ++kill) {
        SCOPED_TRACE(fmt::format("kill {}", kill));
        progress->first.store(on_disk + 1);
        progress->started.store(on_disk);
        progress->done.store(on_disk);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_forever(*progress, options);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended on its own: " << status;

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
    // Kills must have landed on both sides of the rename, or the test showed little.
    EXPECT_GE(old_settings, 10);
    EXPECT_GE(new_settings, 10);
    std::printf("200 kills during saves: %d left the previous settings, %d the new ones; "
                "%d temporary files left in the directory; a save takes about %ld us\n",
                old_settings, new_settings, temp_files_left, long(save_us));
    ::munmap(shared, sizeof(Progress));
}

}  // namespace
}  // namespace plim::app
