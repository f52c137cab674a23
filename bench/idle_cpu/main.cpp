// idle_cpu: starts plim-desktop on the demo server under Xvfb, waits until it
// has signed in and the view has settled, then measures the CPU time it uses
// over 10 s in which nothing happens. Goal: below 1 % of one core.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/shell/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// utime + stime of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !std::getenv("PLIM_IDLE_CPU_XVFB")) {
        // Run ourselves again inside a virtual X server.
        setenv("PLIM_IDLE_CPU_XVFB", "1", 1);
        execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0],
               static_cast<char*>(nullptr));
        std::perror("idle_cpu: xvfb-run");
        return 1;
    }
    (void)argc;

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
    plim::testing::ChildProcess program({PLIM_DESKTOP_PATH}, env, dir / "program");
    const fs::path config = dir / "config" / "MorvaneDesktop" / "config.toml";
    const bool signed_in = plim::testing::wait_until(
        [&] { return plim::testing::read_file(config).find("user_481") != std::string::npos; },
        30s);
    if (!signed_in) {
        std::fprintf(stderr, "idle_cpu: the program did not sign in\n%s", program.err().c_str());
        fs::remove_all(dir);
        return 1;
    }
    // Tree, listing and statistics arrive right after the sign-in; give the
    // last repaints time to end.
    std::this_thread::sleep_for(3s);

    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    const long before = cpu_ticks(program.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const long after = cpu_ticks(program.pid());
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
    return 0;
}
