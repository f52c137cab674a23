// start_to_window: under Xvfb, the time from starting a program to its first
// frame on screen, once for plim-desktop on the demo server (the first frame
// that shows the demo listing's rows) and once for a bare SDL2 + OpenGL 3.3
// window of the same size (bare_window, built beside memory_footprint), and
// the ratio of the two. Goal: the program within 1.15 x the bare window.
//
// Both say when their frame was on screen through PLIM_REPORT_FIRST_FRAME=1
// (a line with the monotonic clock's reading after the buffer swap), so the
// figure holds no polling delay of this program. The demo server's pretended
// sign-in delay (900 ms) is turned off with PLIM_DEMO_SIGN_IN_MS=0: what is
// left is the program's own start-up, sign-in and listing, and first frames.
// One run each, the bare window first.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/common/program_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 1000;
constexpr int kHeight = 640;

// The nanoseconds on the line that starts with `tag` in `out_file`, once it
// is there (up to 60 s).
std::optional<long long> reported_at(const fs::path& out_file, const std::string& tag) {
    std::optional<long long> at;
    plim::testing::wait_until(
        [&] {
            const std::string text = plim::testing::read_file(out_file);
            const auto pos = text.find(tag + " ");
            if (pos == std::string::npos) return false;
            const auto end = text.find('\n', pos);
            if (end == std::string::npos) return false;  // not written whole yet
            at = std::stoll(text.substr(pos + tag.size() + 1, end - pos - tag.size() - 1));
            return true;
        },
        60s);
    return at;
}

long long now_ns() {
    return std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds from exec to the first frame `command` reports with `tag`; nullopt
// when none came.
std::optional<double> time_to_frame(const std::vector<std::string>& command,
                                    const std::map<std::string, std::string>& env,
                                    const fs::path& out_prefix, const std::string& tag,
                                    std::string& err) {
    const long long start = now_ns();
    plim::testing::ChildProcess child(command, env, out_prefix);
    const auto at = reported_at(fs::path(out_prefix.string() + ".out"), tag);
    child.signal(SIGTERM);
    child.wait_for(10s);
    if (!at) {
        err = child.err();
        return std::nullopt;
    }
    return static_cast<double>(*at - start) / 1e9;
}

int fail(const fs::path& dir, const std::string& message) {
    std::fprintf(stderr, "start_to_window: %s\n", message.c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    plim::bench::rerun_under_xvfb(argc, argv, "start_to_window", "PLIM_START_TO_WINDOW_XVFB");
    if (!std::getenv("DISPLAY")) return 1;

    const fs::path dir = plim::testing::make_program_home("plim-start-to-window");
    if (dir.empty()) return fail(dir, "cannot make a home folder");
    auto env = plim::testing::program_env(dir);
    // Off the session bus, as idle_cpu runs.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/plim-start-bus";
    env["PLIM_REPORT_FIRST_FRAME"] = "1";

    std::string err;
    const auto bare = time_to_frame({BARE_WINDOW_PATH, std::to_string(kWidth), std::to_string(kHeight)},
                                    env, dir / "bare", "first_frame", err);
    if (!bare) return fail(dir, "the bare window showed no frame\n" + err);

    env["PLIM_MOCK"] = "1";
    env["PLIM_DEMO_SIGN_IN_MS"] = "0";
    const auto program =
        time_to_frame({PLIM_DESKTOP_PATH}, env, dir / "program", "first_frame_with_listing", err);
    if (!program) return fail(dir, "the program showed no frame with the listing\n" + err);

    std::printf("start_to_window: program %.3f s, bare window %.3f s (exec to first frame; demo "
                "sign-in delay off)\n",
                *program, *bare);
    std::printf("start_to_window: %.2f x the bare window (goal: within 1.15 x)\n", *program / *bare);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
