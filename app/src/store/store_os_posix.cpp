// POSIX side of the settings store's file handling.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

tl::expected<void, std::string> replace_file(const fs::path& dir, const std::string& name,
                                             std::string_view text,
                                             const std::function<void()>& before_rename) {
    const fs::path target = dir / name;
    const fs::path tmp = dir / (name + ".tmp");

    // A fresh file every time: an old temporary file (or a link planted in its
    // place) must not decide where the text goes or who may read it.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
        return tl::make_unexpected(failure("remove", tmp, errno));
    }
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return tl::make_unexpected(failure("create", tmp, errno));

    int err = 0;
    std::size_t put = 0;
    while (put < text.size()) {
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    if (err == 0 && !flush_fd(fd)) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return tl::make_unexpected(failure("write", tmp, err));
    }

    if (before_rename) before_rename();

    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int rename_err = errno;
        ::unlink(tmp.c_str());
        return tl::make_unexpected(failure("replace", target, rename_err));
    }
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
