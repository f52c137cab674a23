// The kill soak: the real program (under Xvfb, against the fake site on
// loopback) uploads files of up to 200 MiB and is killed with SIGKILL at
// random moments, 20 times, each time started again with no files handed
// to it: its kept queue brings the uploads back and they go on with their
// server sessions. The site answers each chunk only after a pause, which
// keeps the files unfinished through the kills; the last start runs without
// it. At the end every file is stored exactly once with its exact bytes, and
// the bytes the site received are at most the file sizes plus, for each
// kill, the chunks in flight (one upload of four streams, chunks of at most
// 16 MiB) and as many again accepted in the moment before the kill that the
// program may not have written down yet.
// The seed is printed; PLIM_KILL_SOAK_SEED repeats a run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "tests/shell/child_process.hpp"
#include "tools/fake_site/fake_site.hpp"

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plim::testing::ChildProcess;
using plim::testing::named_bytes;
using plim::testing::wait_until;

const std::string kProgram = PLIM_DESKTOP_PATH;
constexpr std::uint64_t kMiB = 1 << 20;
constexpr int kKills = 20;
constexpr std::uint64_t kParallel = 1, kStreams = 4, kMaxChunk = 16 * kMiB;

// The most of one file that can be on the wire at once: files up to 64 MiB
// go as four chunks sent together (the whole file), larger ones in chunks of
// at most 16 MiB, four at a time.
std::uint64_t in_flight_at_most(std::uint64_t size) {
    return size <= 64 * kMiB ? size : kStreams * kMaxChunk;
}
constexpr auto kChunkPause = std::chrono::milliseconds(4000);  // during the kills

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(KillSoak, EveryFileIsStoredOnceWhateverMomentTheProgramDies) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    std::uint64_t seed = std::random_device{}();
    if (const char* s = std::getenv("PLIM_KILL_SOAK_SEED")) seed = std::strtoull(s, nullptr, 10);
    std::printf("kill soak: seed %llu (PLIM_KILL_SOAK_SEED repeats it)\n",
                static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    // Sanitizer builds run the same kills over smaller files.
    const std::uint64_t scale = std::getenv("PLIM_KILL_SOAK_SMALL") ? 8 : 1;

    const fs::path dir = plim::testing::make_program_home("plimks");
    ASSERT_FALSE(dir.empty());
    std::map<std::string, std::string> env = plim::testing::program_env(dir);
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/plim-test-bus";

    auto site = fake_site::FakeSite::start({}).value();
    const fs::path config = dir / "config" / "MorvaneDesktop" / "config.toml";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "active = 0\n[prefs]\nupload_to = 1\nparallel = " << kParallel << "\n"
                          << "[[accounts]]\nhost = \"" << site->base_url() << "\"\n"
                          << "user = \"tester\"\nsession = \"" << site->open_session() << "\"\n";

    // Sizes: the largest, sizes off any chunk boundary, exactly 64 MiB (the
    // last size cut into four chunks) and a small one.
    const std::vector<std::uint64_t> sizes{200 * kMiB / scale, 97 * kMiB / scale + 12345, 64 * kMiB / scale,
                                           21 * kMiB / scale + 7, 5'000'003 / scale, 700'001 / scale};
    std::map<std::string, std::uint64_t> files;
    std::vector<std::string> args{kProgram, "--upload"};
    std::uint64_t file_bytes = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "soak-" + std::to_string(i) + ".bin";
        std::ofstream(dir / "files" / name, std::ios::binary) << named_bytes(name, sizes[i]);
        files[name] = sizes[i];
        file_bytes += sizes[i];
        args.push_back((dir / "files" / name).string());
    }

    // Stored files are checked as they come and then dropped by the site.
    std::map<std::string, int> stored;
    std::vector<std::string> problems;
    auto collect = [&] {
        for (const auto& f : site->take_stored_files()) {
            ++stored[f.name];
            auto it = files.find(f.name);
            if (it == files.end()) {
                problems.push_back("unknown file stored: " + f.name);
            } else if (f.size != it->second || f.bytes != named_bytes(f.name, it->second)) {
                problems.push_back("wrong bytes stored for " + f.name);
            }
        }
    };
    auto all_stored = [&] {
        collect();
        return std::all_of(files.begin(), files.end(), [&](const auto& f) { return stored[f.first] > 0; });
    };

    auto report = [&](ChildProcess& p) {
        std::string r = "stored:";
        for (const auto& [name, size] : files) r += " " + name + "=" + std::to_string(stored[name]);
        r += "\nqueue:";
        for (const auto& e : fs::directory_iterator(dir / "state" / "plim-desktop")) {
            r += "\n" + e.path().filename().string() + ": " + read_text(e.path()).substr(0, 4000);
        }
        return r + "\nprogram: " + p.err();
    };
    // Uploads listed in the kept queue files.
    auto kept_uploads = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "state" / "plim-desktop", ec)) {
            if (e.path().extension() != ".json") continue;
            const std::string text = read_text(e.path());
            for (auto at = text.find("\"path\":"); at != std::string::npos; at = text.find("\"path\":", at + 1)) ++n;
        }
        return n;
    };
    // Each kill may cost what was on the wire, and as much again accepted
    // by the site but not yet written to the kept queue.
    std::uint64_t per_kill = 0;
    for (const auto& [name, size] : files) per_kill = std::max(per_kill, 2 * kParallel * in_flight_at_most(size));
    std::uint64_t bound = file_bytes;
    fake_site::Fault pause;
    pause.delay = kChunkPause;
    site->script("put_chunk", pause);
    int kills = 0;
    for (int run = 0; run < kKills; ++run) {
        const auto spawned = std::chrono::steady_clock::now();
        site->clear_log();
        ChildProcess program(run == 0 ? args : std::vector<std::string>{kProgram}, env,
                             dir / ("run" + std::to_string(run)));
        ASSERT_TRUE(program.started());
        if (run == 0) {
            // Files handed in are the program's to keep only once they are in
            // its queue; a kill before that loses the hand-over, not an upload.
            ASSERT_TRUE(wait_until([&] { return !program.running() || kept_uploads() == files.size(); }, 90s))
                << "the handed files never reached the queue: " << report(program);
        }
        std::uniform_int_distribution<int> early(100, 1500), later(0, 2500);
        if (rng() % 4 == 0) {
            // Any moment of the start: before the queue is back, during it.
            std::this_thread::sleep_for(std::chrono::milliseconds(early(rng)));
        } else {
            // Some moment once the uploads are going again.
            ASSERT_TRUE(wait_until(
                [&] { return !program.running() || !site->requests_for("put_chunk").empty(); }, 90s))
                << "run " << run << " sent nothing: " << report(program);
            const auto waited = std::chrono::steady_clock::now() - spawned;
            if (std::getenv("PLIM_KILL_SOAK_TRACE")) {
                std::string ops;
                for (const auto& r : site->requests()) ops += r.op() + " ";
                std::printf("run %d: first chunk sent after %lld ms; requests: %s\n", run,
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
                            ops.c_str());
                std::fflush(stdout);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(later(rng)));
        }
        ASSERT_TRUE(program.running()) << "run " << run << " ended: " << program.err();
        program.signal(SIGKILL);
        ASSERT_EQ(program.wait_for(30s), -SIGKILL);
        ++kills;
        bound += per_kill;
        collect();
    }

    // The last start, with prompt answers, finishes everything.
    site->clear_faults();
    ChildProcess last({kProgram}, env, dir / "last");
    ASSERT_TRUE(wait_until([&] { return !last.running() || all_stored(); }, 240s)) << report(last);
    ASSERT_TRUE(last.running()) << last.err();
    last.signal(SIGTERM);
    EXPECT_EQ(last.wait_for(30s), 0);
    collect();

    for (const auto& p : problems) ADD_FAILURE() << p;
    for (const auto& [name, size] : files) EXPECT_EQ(stored[name], 1) << name << " stored " << stored[name] << " times";
    const std::uint64_t received = site->chunk_bytes_received();
    const std::uint64_t resent = received > file_bytes ? received - file_bytes : 0;
    std::printf("kill soak: %d kills, %zu files, %.1f MiB of files, %.1f MiB received, %.1f MiB re-sent "
                "(%.3f of the file bytes), bound %.1f MiB\n",
                kills, files.size(), double(file_bytes) / kMiB, double(received) / kMiB, double(resent) / kMiB,
                double(resent) / double(file_bytes), double(bound) / kMiB);
    EXPECT_LE(received, bound);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace plim::app
