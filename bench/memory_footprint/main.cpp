// memory_footprint: under Xvfb, starts plim-desktop on the demo server with a
// 1000 × 640 main screen, waits until its window is up, it has signed in,
// drawn the listing and gone idle, and reads its resident and peak resident memory from /proc; does
// the same for a bare SDL2 + OpenGL 3.3 window of that size (bare_window, built
// beside this program) and prints the program's figures over the bare window's.
// Goals: idle at most 40 MiB and peak at most 64 MiB over the bare window.
//
// Then it picks four large files through the "Upload files" dialog (Ctrl+U,
// typed with xdotool; a stand-in zenity on PATH answers the dialog) and
// measures the program's CPU use while the four demo uploads move.
// Goal: under 8 % of a core with the software renderer.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/common/program_process.hpp"

namespace {

namespace fs = std::filesystem;
using plim::bench::cpu_ticks;
using plim::bench::wait_idle;
using plim::bench::wait_until_settled;
using namespace std::chrono_literals;

constexpr int kWidth = 1000;
constexpr int kHeight = 640;
constexpr int kUploads = 4;
// Larger than the demo server sends during the measurement (6 MB/s each).
constexpr std::uintmax_t kUploadBytes = 400'000'000;
constexpr auto kBusyWindow = 5s;

struct Memory {
    double resident_mib = 0;  // VmRSS
    double peak_mib = 0;      // VmHWM
};

std::optional<Memory> memory_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    Memory m;
    bool rss = false, hwm = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        double kib = 0;
        fields >> key >> kib;
        if (key == "VmRSS:") m.resident_mib = kib / 1024.0, rss = true;
        if (key == "VmHWM:") m.peak_mib = kib / 1024.0, hwm = true;
    }
    if (!rss || !hwm) return std::nullopt;
    return m;
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

int fail(const fs::path& dir, const std::string& message) {
    std::fprintf(stderr, "memory_footprint: %s\n", message.c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    plim::bench::rerun_under_xvfb(argc, argv, "memory_footprint", "PLIM_MEMORY_FOOTPRINT_XVFB");
    if (!std::getenv("DISPLAY")) return 1;

    const fs::path dir =
        fs::temp_directory_path() / ("plim-memory-footprint-" + std::to_string(getpid()));
    fs::create_directories(dir / "config" / "MorvaneDesktop");
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "uploads");

    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::map<std::string, std::string> env{
        {"PATH", (dir / "bin").string() + ":" + path},
        {"HOME", dir.string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-memory-bus"},
    };
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
        if (const char* value = std::getenv(name)) env[name] = value;
    }

    // The floor: a bare window with a context, idle.
    Memory bare;
    {
        plim::testing::ChildProcess window(
            {BARE_WINDOW_PATH, std::to_string(kWidth), std::to_string(kHeight)}, env,
            dir / "bare");
        const bool ready = plim::testing::wait_until(
            [&] { return plim::testing::read_file(dir / "bare.out").find("ready") != std::string::npos; },
            30s);
        if (!ready || !wait_idle(window.pid(), 30s)) {
            return fail(dir, "the bare window did not come up\n" + window.err());
        }
        auto m = memory_of(window.pid());
        if (!m) return fail(dir, "cannot read the bare window's memory");
        bare = *m;
        window.signal(SIGTERM);
        window.wait_for(10s);
    }

    // The program: light theme, four uploads at a time, nothing on the clipboard.
    write_text(dir / "config" / "MorvaneDesktop" / "config.toml",
               "window = [" + std::to_string(kWidth) + ".0, " + std::to_string(kHeight) +
                   ".0]\n\n[prefs]\ntheme = 1\nparallel = 4\ncopy_link = false\nnotify = false\n");
    std::string picked;
    for (int i = 0; i < kUploads; ++i) {
        const fs::path file = dir / "uploads" / ("clip-" + std::to_string(i + 1) + ".mp4");
        { std::ofstream create(file, std::ios::binary); }
        fs::resize_file(file, kUploadBytes);  // sparse: the demo server never reads it
        picked += file.string() + "\n";
    }
    write_text(dir / "bin" / "zenity",
               "#!/bin/sh\ntouch '" + (dir / "picked").string() + "'\nprintf '%s' '" + picked + "'\n");
    fs::permissions(dir / "bin" / "zenity", fs::perms::owner_all);

    env["PLIM_MOCK"] = "1";
    // Passed on for comparing the kept frame with whole frames.
    if (const char* whole = std::getenv("PLIM_WHOLE_FRAMES")) env["PLIM_WHOLE_FRAMES"] = whole;
    plim::testing::ChildProcess program({PLIM_DESKTOP_PATH}, env, dir / "program");
    const std::string id = wait_until_settled(program.pid());
    if (id.empty()) return fail(dir, "the program's window did not appear or settle\n" + program.err());
    const auto used = memory_of(program.pid());
    if (!used) return fail(dir, "cannot read the program's memory");

    // Four uploads: Ctrl+U opens the dialog, the stand-in answers with the files.
    // A key typed while the window is still taking focus can be lost; the
    // stand-in leaves a mark as soon as it runs, so type again until it does.
    const std::string keys = "xdotool windowfocus --sync " + id + " key --clearmodifiers ctrl+u";
    bool opened = false;
    for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
        if (std::system(keys.c_str()) != 0) return fail(dir, "xdotool could not type Ctrl+U");
        opened = plim::testing::wait_until([&] { return fs::exists(dir / "picked"); }, 3s);
    }
    if (!opened) return fail(dir, "the upload dialog was not opened");
    std::this_thread::sleep_for(1s);  // the transfers start and the panel opens
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    const long before = cpu_ticks(program.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kBusyWindow);
    const long after = cpu_ticks(program.pid());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool alive = program.running();
    program.signal(SIGTERM);
    program.wait_for(10s);
    if (before < 0 || after < 0 || !alive) return fail(dir, "the program ended during the measurement");
    const double busy =
        100.0 * static_cast<double>(after - before) / static_cast<double>(ticks_per_second) / seconds;

    std::printf(
        "memory_footprint: idle %.1f MiB, peak %.1f MiB over a bare GL window (%.1f / %.1f MiB "
        "absolute)\n",
        used->resident_mib - bare.resident_mib, used->peak_mib - bare.peak_mib, used->resident_mib,
        used->peak_mib);
    std::printf("memory_footprint: %.1f %% of a core while two demo uploads move\n", busy);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
