// One running copy on Linux: an advisory lock on a file in the user's runtime
// folder (the kernel drops it when the holder dies, however it dies) and a
// local socket beside it on which the running copy hears "raise", or
// "upload" with the paths of files a later start hands over.

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "api/named_logger.hpp"
#include "platform/desktop_integration.hpp"

namespace plim::app::platform {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kRaise = "raise\n";
constexpr std::string_view kChoose = "choose\n";
// Followed by each path and a NUL; the sender then closes its side.
constexpr std::string_view kUpload = "upload\n";
// A hand-over longer than this is not ours.
constexpr std::size_t kMessageLimit = 1 << 20;

std::shared_ptr<spdlog::logger> logger() { return named_logger("plim_desktop::platform"); }

// A folder only this user can reach: owned by the user and closed to everyone
// else (a lock or socket planted by another user could otherwise stop this
// program from starting, or hear what it says).
bool private_folder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// The folder for the lock and the socket: $XDG_RUNTIME_DIR when it is
// private, else a folder of our own under /tmp that only this user may use.
std::optional<fs::path> runtime_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat st{};
        if (stat(runtime, &st) == 0 && private_folder(st)) return fs::path(runtime);
        logger()->warn("the runtime folder {} is not private to this user; not using it", runtime);
    }
    fs::path own = fmt::format("/tmp/plim-desktop-{}", getuid());
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Someone else's folder, a link or one others can write into is refused.
    struct stat st{};
    if (lstat(own.c_str(), &st) != 0 || !private_folder(st)) return std::nullopt;
    return own;
}

// FNV-1a: a short stable name for a long path.
std::string key_hash(std::string_view key) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return fmt::format("{:016x}", h);
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

class Guard final : public InstanceGuard {
public:
    Guard(int lock_fd, int listen_fd, fs::path socket_path, InstanceRequests requests)
        : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)),
          requests_(std::move(requests)) {
        if (listen_fd_ < 0) return;
        if (pipe2(stop_, O_CLOEXEC) != 0) {
            // Without a way to stop it, no listener is started.
            stop_[0] = stop_[1] = -1;
            return;
        }
        listener_ = std::thread([this] { listen(); });
    }
    ~Guard() override {
        if (stop_[1] >= 0) {
            char byte = 0;
            (void)!write(stop_[1], &byte, 1);
        }
        if (listener_.joinable()) listener_.join();
        for (int fd : {stop_[0], stop_[1], listen_fd_}) {
            if (fd >= 0) close(fd);
        }
        unlink(socket_path_.c_str());
        close(lock_fd_);  // last: the socket is gone before the next copy may start
    }

private:
    void listen() {
        for (;;) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            serve(client);
            close(client);
        }
    }

    // One request per connection, from this user: "raise", or "upload" and
    // its paths up to the end of the stream. Anything else is ignored.
    void serve(int client) {
        if (!same_user(client)) return;
        std::string message;
        char buffer[4096];
        for (;;) {
            pollfd fd{client, POLLIN, 0};
            if (poll(&fd, 1, 1000) <= 0) return;
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n < 0) return;
            if (n == 0) break;  // the sender is done
            message.append(buffer, static_cast<std::size_t>(n));
            if (message.size() > kMessageLimit) return;
            if (message == kRaise || message == kChoose) break;  // complete; the sender waits
        }
        if (message == kRaise) {
            if (requests_.raise) requests_.raise();
        } else if (message == kChoose) {
            if (requests_.choose) {
                requests_.choose();
            } else if (requests_.raise) {
                requests_.raise();
            }
        } else if (message.starts_with(kUpload) && message.ends_with('\0')) {
            std::vector<fs::path> paths;
            std::string_view rest = std::string_view(message).substr(kUpload.size());
            while (!rest.empty()) {
                const std::size_t end = rest.find('\0');
                if (end > 0) paths.emplace_back(std::string(rest.substr(0, end)));
                rest.remove_prefix(end + 1);
            }
            if (requests_.upload) {
                requests_.upload(std::move(paths));
            } else if (requests_.raise) {
                requests_.raise();
            }
        } else {
            return;
        }
        (void)!write(client, "ok\n", 3);
    }

    int lock_fd_;
    int listen_fd_;
    fs::path socket_path_;
    InstanceRequests requests_;
    int stop_[2] = {-1, -1};
    std::thread listener_;
};

// The request for the running copy: raise its window, or take these files.
std::string request_message(const HandOver& hand_over) {
    if (hand_over.upload.empty()) return std::string(hand_over.choose ? kChoose : kRaise);
    std::string message(kUpload);
    for (const fs::path& path : hand_over.upload) {
        const std::string text = path.string();
        if (text.empty() || text.find('\0') != std::string::npos) continue;
        message += text;
        message += '\0';
    }
    return message;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Hands the request to the running copy. It may be starting and not
// listening yet, so a refused connection is tried again for a while.
bool ask_running_copy(const sockaddr_un& address, const std::string& message) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < give_up) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            bool ok = write_all(fd, message);
            if (message != kRaise && message != kChoose) shutdown(fd, SHUT_WR);
            char reply[4] = {};
            pollfd p{fd, POLLIN, 0};
            ok = ok && poll(&p, 1, 2000) > 0 && read(fd, reply, sizeof reply) > 0;
            close(fd);
            return ok;
        }
        close(fd);
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace

InstanceClaim claim_single_instance(std::string_view key, std::function<void()> on_raise) {
    return claim_single_instance(key, HandOver{}, InstanceRequests{std::move(on_raise), nullptr, nullptr});
}

InstanceClaim claim_single_instance(std::string_view key, const HandOver& hand_over,
                                    InstanceRequests requests) {
    InstanceClaim claim;
    const auto dir = runtime_dir();
    if (!dir) {
        logger()->warn("no private runtime folder: running without the one-copy lock");
        claim.unguarded = true;
        return claim;
    }
    const std::string stem = "plim-desktop-" + key_hash(key);
    const fs::path lock_path = *dir / (stem + ".lock");
    const fs::path socket_path = *dir / (stem + ".sock");
    // A runtime folder with a very long path leaves no room for the socket's
    // name: the lock still keeps to one copy, only the raising is lost.
    const auto address = socket_address(socket_path);
    if (!address) logger()->warn("socket path too long: {}", socket_path.string());

    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) {
        logger()->warn("cannot open {}: {}; running without the one-copy lock", lock_path.string(),
                       std::strerror(errno));
        claim.unguarded = true;
        return claim;
    }
    int rc;
    do {
        rc = flock(lock_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        close(lock_fd);
        if (err != EWOULDBLOCK) {
            logger()->warn("cannot lock {}: {}; running without the one-copy lock",
                           lock_path.string(), std::strerror(err));
            claim.unguarded = true;
            return claim;
        }
        // Held by a live process: that copy runs.
        claim.raised = address && ask_running_copy(*address, request_message(hand_over));
        if (!claim.raised) logger()->warn("the running copy did not answer");
        claim.other_running = true;
        return claim;
    }
    // We hold the lock, so a socket file left here belongs to a copy that died.
    unlink(socket_path.c_str());
    int listen_fd = address ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (listen_fd >= 0 &&
        (bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
         ::listen(listen_fd, 4) != 0)) {
        close(listen_fd);
        listen_fd = -1;
    }
    // Without a socket a later start cannot raise this window, but the lock
    // still keeps it from running a second copy.
    if (address && listen_fd < 0) logger()->warn("cannot listen on {}: {}", socket_path.string(), std::strerror(errno));
    claim.guard = std::make_unique<Guard>(lock_fd, listen_fd, socket_path, std::move(requests));
    return claim;
}

}  // namespace plim::app::platform

#endif  // _WIN32
