#pragma once
// What the benchmarks that start the real program under Xvfb share: its CPU
// time from /proc, waiting for its window and for it to go idle.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/child_process.hpp"

namespace plim::bench {

// Without a display, runs this benchmark again with its arguments inside a
// virtual X server (`marker` keeps the second run from doing the same) and
// returns only when that failed; with a display it returns at once.
inline void rerun_under_xvfb(int argc, char** argv, const char* name, const char* marker) {
    const char* display = std::getenv("DISPLAY");
    if ((display && *display) || std::getenv(marker)) return;
    setenv(marker, "1", 1);
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                            const_cast<char*>("-s"), const_cast<char*>("-screen 0 1280x1024x24")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "%s: xvfb-run could not be started\n", name);
}

// utime + stime of a process, in clock ticks; -1 when it has gone.
inline long cpu_ticks(pid_t pid) {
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

// Waits until the process has used no CPU for a second (it sleeps in its
// event queue), checking every 250 ms.
inline bool wait_idle(pid_t pid, std::chrono::seconds limit) {
    using namespace std::chrono_literals;
    long last = cpu_ticks(pid);
    int quiet = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(250ms);
        const long now = cpu_ticks(pid);
        if (now < 0) return false;
        quiet = now == last ? quiet + 1 : 0;
        last = now;
        if (quiet >= 4) return true;
    }
    return false;
}

inline std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The X id of the program's visible window, waiting up to 30 s; empty when
// none appeared.
inline std::string program_window() {
    const std::string found = run_output(
        "timeout 30 xdotool search --sync --onlyvisible --name '^Morvane Desktop$' | head -n 1");
    return found.substr(0, found.find('\n'));
}

// Demo runs save no settings, so the window's appearance is the sign that
// start-up is done; the demo sign-in (under a second), the tree, listing and
// statistics follow, and then the window stops drawing until something
// happens. Returns the window's X id, or empty when the window never appeared
// or the program never settled.
inline std::string wait_until_settled(pid_t pid) {
    using namespace std::chrono_literals;
    const std::string window = program_window();
    if (window.empty()) return {};
    std::this_thread::sleep_for(2s);
    return wait_idle(pid, 30s) ? window : std::string();
}

}  // namespace plim::bench
