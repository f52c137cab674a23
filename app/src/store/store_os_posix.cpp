// POSIX side of the settings store's file handling.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "store/store_os.hpp"

namespace plim::app::store_os {
namespace {

namespace fs = std::filesystem;

// Only absolute values count; a relative one is treated as unset.
std::optional<fs::path> env_dir(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::string failure(std::string_view what, const fs::path& path, int err) {
    return fmt::format("cannot {} {}: {}", what, path_text(path),
                       std::generic_category().message(err));
}

bool flush_fd(int fd) {
#ifdef __APPLE__
    // fsync alone does not reach the medium on macOS.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
    return ::fsync(fd) == 0;
}

// 0 once all of `text` is written, else the error number.
int write_all(int fd, std::string_view text) {
    std::size_t put = 0;
    while (put < text.size()) {
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        put += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::optional<fs::path> user_config_base() {
#ifdef __APPLE__
    if (auto home = env_dir("HOME")) return *home / "Library" / "Application Support";
    return std::nullopt;
#else
    if (auto xdg = env_dir("XDG_CONFIG_HOME")) return xdg;
    if (auto home = env_dir("HOME")) return *home / ".config";
    return std::nullopt;
#endif
}

std::optional<fs::path> user_state_base() {
#ifdef __APPLE__
    if (auto home = env_dir("HOME")) return *home / "Library" / "Application Support";
    return std::nullopt;
#else
    if (auto xdg = env_dir("XDG_STATE_HOME")) return xdg;
    if (auto home = env_dir("HOME")) return *home / ".local" / "state";
    return std::nullopt;
#endif
}

tl::expected<std::optional<std::string>, std::string> read_small_file(const fs::path& path,
                                                                       std::size_t limit) {
    // Non-blocking, so that opening a FIFO returns at once; fstat then tells
    // what was opened, links followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return tl::make_unexpected(failure("open", path, errno));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return tl::make_unexpected(failure("examine", path, errno));
    if (!S_ISREG(st.st_mode)) {
        return tl::make_unexpected(fmt::format("{} is not a regular file", path_text(path)));
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        return tl::make_unexpected(
            fmt::format("{} is larger than {} bytes", path_text(path), limit));
    }
    // The size may change while reading: never take more than one byte past the limit.
    std::string text(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tl::make_unexpected(failure("read", path, errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) {
        return tl::make_unexpected(
            fmt::format("{} is larger than {} bytes", path_text(path), limit));
    }
    text.resize(got);
    return std::optional<std::string>(std::move(text));
}

void remove_stale_temporaries(const fs::path& dir, const std::string& name,
                              std::chrono::seconds min_age) {
    // mkostemp's suffix: six letters or digits.
    auto ours = [&name](std::string_view entry) {
        if (entry.size() != name.size() + 7 || !entry.starts_with(name) ||
            entry[name.size()] != '.') {
            return false;
        }
        for (char c : entry.substr(name.size() + 1)) {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum) return false;
        }
        return true;
    };
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* listing = ::fdopendir(dfd);
    if (!listing) {
        ::close(dfd);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    while (const dirent* e = ::readdir(listing)) {
        if (!ours(e->d_name)) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - changed > min_age) ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(listing);  // closes dfd too
}

tl::expected<void, std::string> move_aside(const fs::path& dir, const std::string& from,
                                           const std::string& to) {
    if (::rename((dir / from).c_str(), (dir / to).c_str()) != 0) {
        return tl::make_unexpected(failure("move aside", dir / from, errno));
    }
    return {};
}

tl::expected<void, std::string> replace_file(const fs::path& dir, const std::string& name,
                                             std::string_view text, const SaveStepHook& at_step) {
    const fs::path target = dir / name;
    auto step = [&at_step](SaveStep s) {
        if (at_step) at_step(s);
    };

    // A fresh file of its own name every time: neither an old temporary file
    // (or a link planted in its place) nor another program saving at the same
    // moment decides where the text goes or who may read it. mkstemp creates
    // it with mode 0600 and O_EXCL.
    std::string pattern = (dir / (name + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    const fs::path tmp = pattern;
    if (fd < 0) return tl::make_unexpected(failure("create", tmp, errno));
    step(SaveStep::temp_created);

    // With a step hook the text goes in two halves, so that a test can stop
    // the save with half of it written.
    const std::size_t half = at_step ? text.size() / 2 : text.size();
    int err = write_all(fd, text.substr(0, half));
    if (err == 0) step(SaveStep::temp_partial);
    if (err == 0) err = write_all(fd, text.substr(half));
    if (err == 0) step(SaveStep::temp_written);
    if (err == 0 && !flush_fd(fd)) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return tl::make_unexpected(failure("write", tmp, err));
    }
    step(SaveStep::temp_flushed);

    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int rename_err = errno;
        ::unlink(tmp.c_str());
        return tl::make_unexpected(failure("replace", target, rename_err));
    }
    step(SaveStep::renamed);
    // The rename itself lives in the directory; flush it so that it survives
    // a power loss.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return tl::make_unexpected(failure("open", dir, errno));
    const bool flushed = flush_fd(dfd) || errno == EINVAL;  // EINVAL: cannot be flushed at all
    const int flush_err = errno;
    ::close(dfd);
    if (!flushed) return tl::make_unexpected(failure("flush", dir, flush_err));
    return {};
}

}  // namespace plim::app::store_os
