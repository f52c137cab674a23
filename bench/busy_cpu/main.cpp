// busy_cpu: under Xvfb, starts plim-desktop signed in to the fake site (in
// this process, on loopback) with four files handed on its command line,
// four uploads at a time and a total speed cap low enough that none of them
// ends during the run. Once all four upload sessions are sending and the
// window shows the transfers panel, it measures the CPU time of the whole
// program process (every thread) over 10 s, as a percentage of one core.
// Goal: under 4 %.
//
// Real uploads on loopback, not the demo server: the demo pretends to send
// and starts only two at a time. The cap keeps the upload threads' own work
// small, so the figure is mostly what showing four moving uploads costs.
// The run counts as valid only when four upload sessions were started,
// chunk bytes kept arriving during the measurement and no upload ended.
//   busy_cpu [--seconds N]   (10 by default)

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/common/program_process.hpp"
#include "tools/fake_site/fake_site.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plim::bench::cpu_ticks;

constexpr int kUploads = 4;
// Total cap in KiB/s: about 100 KiB/s for each upload.
constexpr int kCapKiBs = 400;
// Far more than the cap lets through in a run.
constexpr std::uintmax_t kUploadBytes = 64ull << 20;

int fail(const fs::path& dir, const std::string& message) {
    std::fprintf(stderr, "busy_cpu: %s\n", message.c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 1;
}

// Uploads the program has started on the site.
std::size_t started_uploads(const plim::fake_site::FakeSite& site) {
    return site.requests_for("api_start_upload").size();
}

}  // namespace

int main(int argc, char** argv) {
    plim::bench::rerun_under_xvfb(argc, argv, "busy_cpu", "PLIM_BUSY_CPU_XVFB");
    if (!std::getenv("DISPLAY")) return 1;
    int measured = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds") measured = std::max(1, std::atoi(argv[i + 1]));
    }

    auto started = plim::fake_site::FakeSite::start({.keep_chunks = false});
    if (!started) {
        std::fprintf(stderr, "busy_cpu: the fake site did not start: %s\n", started.error().c_str());
        return 1;
    }
    auto& site = **started;
    site.set_account(plim::fake_site::sample_account());

    const fs::path dir = plim::testing::make_program_home("plim-busy-cpu");
    if (dir.empty()) return fail(dir, "cannot make a home folder");
    const fs::path config = dir / "config" / "MorvaneDesktop" / "config.toml";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "active = 0\n"
                          << "[prefs]\nstartup = false\ntheme = 1\nnotify = false\n"
                          << "copy_link = false\nparallel = " << kUploads << "\n"
                          << "limit = true\nspeed_kbs = \"" << kCapKiBs << "\"\n"
                          << "[[accounts]]\nhost = \"" << site.base_url() << "\"\n"
                          << "user = \"tester\"\nsession = \"" << site.open_session() << "\"\n";

    std::vector<std::string> command{PLIM_DESKTOP_PATH, "--upload"};
    for (int i = 0; i < kUploads; ++i) {
        const fs::path file = dir / "files" / ("clip-" + std::to_string(i + 1) + ".mp4");
        { std::ofstream create(file, std::ios::binary); }
        fs::resize_file(file, kUploadBytes);  // sparse: read back as zeros
        command.push_back(file.string());
    }

    auto env = plim::testing::program_env(dir);
    // Off the session bus (no keyring, no notifications), as idle_cpu runs.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/plim-busy-bus";
    if (const char* whole = std::getenv("PLIM_WHOLE_FRAMES")) env["PLIM_WHOLE_FRAMES"] = whole;
    plim::testing::ChildProcess program(command, env, dir / "program");
    if (plim::bench::program_window().empty()) {
        return fail(dir, "the program's window did not appear\n" + program.err());
    }
    // Four upload sessions started and chunk bytes arriving. (The site logs a
    // chunk request only once its body is in, which at this cap takes a
    // while, so the bytes as they arrive are what shows the sending.)
    const bool sending = plim::testing::wait_until(
        [&] {
            return started_uploads(site) >= static_cast<std::size_t>(kUploads) &&
                   site.chunk_bytes_arrived() > 0;
        },
        30s);
    if (!sending) {
        std::string asked;
        for (const auto& r : site.requests()) asked += " " + (r.op().empty() ? r.path : r.op());
        return fail(dir, "four uploads did not start (the site was asked:" + asked + ")\n" +
                             program.err());
    }
    std::this_thread::sleep_for(2s);  // past the start-up and the panel's opening

    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    const std::uint64_t bytes_before = site.chunk_bytes_arrived();
    const long before = cpu_ticks(program.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(measured));
    const long after = cpu_ticks(program.pid());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t bytes_after = site.chunk_bytes_arrived();
    const bool alive = program.running();
    const std::size_t ended = site.stored_files().size();
    program.signal(SIGTERM);
    program.wait_for(10s);
    if (before < 0 || after < 0 || !alive) return fail(dir, "the program ended during the measurement");
    if (bytes_after <= bytes_before) return fail(dir, "no upload moved during the measurement");
    if (ended != 0) return fail(dir, "an upload ended during the measurement");

    const double percent =
        100.0 * static_cast<double>(after - before) / static_cast<double>(ticks_per_second) / seconds;
    std::printf("busy_cpu: sent %.0f KiB/s in all (cap %d KiB/s, %d uploads)\n",
                static_cast<double>(bytes_after - bytes_before) / 1024.0 / seconds, kCapKiBs,
                kUploads);
    std::printf("busy_cpu: %.2f %% (goal: under 4 %% of one core)\n", percent);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
