// screenshot_time: renders the "main" screen at 1000 × 640 five times with
// `plim-desktop --screenshot` under Xvfb and prints the median wall time of a
// run, from starting the process to its exit. Goal: under 1.0 s.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/common/program_process.hpp"
#include "tests/shell/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Kept odd so that one run sits in the middle once the times are sorted.
constexpr int kRuns = 5;

}  // namespace

int main(int argc, char** argv) {
    plim::bench::rerun_under_xvfb(argc, argv, "screenshot_time", "PLIM_SCREENSHOT_TIME_XVFB");
    if (!std::getenv("DISPLAY")) return 1;

    // The process id in the name keeps benchmarks running at the same time out of each other's
    // folders.
    const fs::path dir =
        fs::temp_directory_path() / ("plim-screenshot-time-" + std::to_string(getpid()));
    fs::create_directories(dir / "config");
    std::map<std::string, std::string> env{
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", dir.string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-screenshot-bus"},
    };
    // Copied only when set, since building a std::string from a null pointer is undefined.
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
        if (const char* value = std::getenv(name)) env[name] = value;
    }

    std::vector<double> seconds;
    for (int run = 0; run < kRuns; ++run) {
        // Each run gets its own image name, so the existence check below cannot be met by an
        // earlier run's picture.
        const fs::path out = dir / ("main-" + std::to_string(run) + ".png");
        // Read before the child is constructed, so that the cost of creating the process counts
        // too.
        const auto start = std::chrono::steady_clock::now();
        plim::testing::ChildProcess program(
            {PLIM_DESKTOP_PATH, "--screenshot", out.string(), "--screen", "main", "--width", "1000",
             "--height", "640"},
            env, dir / ("run-" + std::to_string(run)));
        const auto status = program.wait_for(60s);
        const auto end = std::chrono::steady_clock::now();
        // The empty status is ruled out before it is dereferenced; the message prints it as -1.
        // One failed run ends the benchmark without a figure.
        if (!status || *status != 0 || !fs::exists(out)) {
            std::fprintf(stderr, "screenshot_time: run %d failed (status %d)\n%s", run,
                         status ? *status : -1, program.err().c_str());
            fs::remove_all(dir);
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    fs::remove_all(dir);

    std::sort(seconds.begin(), seconds.end());
    // With five runs the index is 5 / 2 = 2, the third smallest: 0.7, 0.8, 0.9, 1.0, 2.5 gives
    // 0.90, untouched by the slow outlier.
    std::printf("screenshot_time: %.2f s\n", seconds[seconds.size() / 2]);
    return 0;
}
