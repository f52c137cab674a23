// idle_cpu: starts plim-desktop on the demo server under Xvfb, waits until its
// window is up and it has signed in and settled, then measures the CPU time it uses
// over 10 s in which nothing happens. Goal: below 1 % of one core.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/common/program_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using plim::bench::cpu_ticks;

// How often the program's main (UI) thread went to sleep of its own accord
// and woke again: its voluntary context switches; -1 when it has gone.
long wake_ups(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    plim::bench::rerun_under_xvfb(argc, argv, "idle_cpu", "PLIM_IDLE_CPU_XVFB");
    if (!std::getenv("DISPLAY")) return 1;

    const fs::path dir = fs::temp_directory_path() / ("plim-idle-cpu-" + std::to_string(getpid()));
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "data");
    std::map<std::string, std::string> env{
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", dir.string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-idle-bus"},
        {"DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""},
        {"XAUTHORITY", std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : ""},
        {"PLIM_MOCK", "1"},
    };
    // Passed on for comparing the kept frame with whole frames.
    if (const char* whole = std::getenv("PLIM_WHOLE_FRAMES")) env["PLIM_WHOLE_FRAMES"] = whole;
    plim::testing::ChildProcess program({PLIM_DESKTOP_PATH}, env, dir / "program");
    if (plim::bench::wait_until_settled(program.pid()).empty()) {
        std::fprintf(stderr, "idle_cpu: the program's window did not appear or settle\n%s",
                     program.err().c_str());
        fs::remove_all(dir);
        return 1;
    }

    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    const long before = cpu_ticks(program.pid());
    const long woke_before = wake_ups(program.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const long after = cpu_ticks(program.pid());
    const long woke_after = wake_ups(program.pid());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool alive = program.running();
    program.signal(SIGTERM);
    program.wait_for(10s);
    fs::remove_all(dir);
    if (before < 0 || after < 0 || !alive) {
        std::fprintf(stderr, "idle_cpu: the program ended during the measurement\n");
        return 1;
    }
    const double percent =
        100.0 * static_cast<double>(after - before) / static_cast<double>(ticks_per_second) / seconds;
    std::printf("idle_cpu: %.2f %%\n", percent);
    std::printf("idle_wake_ups: %.1f per second of the UI thread\n",
                static_cast<double>(woke_after - woke_before) / seconds);
    return 0;
}
