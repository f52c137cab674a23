#pragma once
// Starts the program (or any executable) as a child process with a chosen
// environment and its output sent to files; for whole-program tests and the
// idle benchmark.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace plim::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls `condition` every 20 ms until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Bytes that follow from a file's name, so that a stored copy can be checked
// exactly without keeping the original.
inline std::string named_bytes(const std::string& name, std::size_t size) {
    std::uint64_t x = 1469598103934665603ull;
    for (char c : name) x = (x ^ std::uint8_t(c)) * 1099511628211ull;
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 8 == 0) x = x * 6364136223846793005ull + 1442695040888963407ull;
        out[i] = static_cast<char>(x >> (8 * (i % 8)));
    }
    return out;
}

// A fresh scratch home for a started program under the temporary directory,
// named `prefix` and a random tail, with the config, data, state, run (0700)
// and files folders it and its test use; empty when it cannot be made.
inline std::filesystem::path make_program_home(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    const std::filesystem::path home = pattern;
    for (const char* sub : {"config", "data", "state", "run", "files"}) {
        std::filesystem::create_directories(home / sub);
    }
    ::chmod((home / "run").c_str(), 0700);
    return home;
}

// The whole environment of a program living in `home`: PATH, HOME and the
// per-user folders pointing into it, and the test's own display and session
// bus (a test that keeps the program off the bus sets its own address).
inline std::map<std::string, std::string> program_env(const std::filesystem::path& home) {
    std::map<std::string, std::string> env{
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_STATE_HOME", (home / "state").string()},
        {"XDG_RUNTIME_DIR", (home / "run").string()},
    };
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
        if (const char* value = std::getenv(name)) env[name] = value;
    }
    return env;
}

class ChildProcess {
public:
    // `env` is the child's whole environment. Standard output and error go to
    // `<out_prefix>.out` and `<out_prefix>.err`.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::filesystem::path& out_prefix)
        : out_(out_prefix.string() + ".out"), err_(out_prefix.string() + ".err") {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (running()) {
            kill(pid_, SIGKILL);
            wait_for(std::chrono::seconds(5));
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) status_ = status;
        return !status_;
    }
    void signal(int sig) {
        if (running()) kill(pid_, sig);
    }
    // The exit status, or none when it has not ended in time (or died of a signal: -signal).
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        if (!wait_until([this] { return !running(); }, limit)) return std::nullopt;
        if (!status_) return std::nullopt;
        if (WIFEXITED(*status_)) return WEXITSTATUS(*status_);
        if (WIFSIGNALED(*status_)) return -WTERMSIG(*status_);
        return std::nullopt;
    }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace plim::testing
