// Launch at sign-in on freedesktop systems: an entry in the user's autostart
// folder, written whole to a temporary file and renamed into place.

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "desktop/autostart_entry.hpp"
#include "platform/desktop_integration.hpp"

#ifndef PLIM_INSTALLED_PROGRAM
// Only a fallback: a build that defines the path itself keeps its own.
#define PLIM_INSTALLED_PROGRAM "/usr/bin/plim-desktop"
#endif

namespace plim::app::platform {

namespace {

// Follows the kernel's link to this process's executable. An empty path means failure, which the
// caller must check.
std::filesystem::path running_program() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : path;
}

}  // namespace

tl::expected<void, std::string> set_launch_at_sign_in(bool on) {
    namespace fs = std::filesystem;
    const auto dir = desktop::autostart_dir(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!dir) return tl::unexpected(std::string("no home folder to put the autostart entry in"));
    const fs::path entry = *dir / desktop::kAutostartFileName;
    std::error_code ec;
    if (!on) {
        fs::remove(entry, ec);  // gone already is fine
        if (ec) return tl::unexpected(fmt::format("cannot remove {}: {}", entry.string(), ec.message()));
        return {};
    }
    const fs::path running = running_program();
    if (running.empty()) return tl::unexpected(std::string("cannot find the running program"));
    // Worked out before anything is written, so a failure here leaves an existing entry as it was.
    const auto exec = desktop::exec_value(desktop::autostart_program(running, PLIM_INSTALLED_PROGRAM));
    if (!exec) {
        return tl::unexpected(fmt::format("cannot start {} from an autostart entry",
                                          desktop::printable_path(running)));
    }

    fs::create_directories(*dir, ec);
    if (ec) return tl::unexpected(fmt::format("cannot create {}: {}", dir->string(), ec.message()));
    // A name of its own, created exclusively: a link or file planted at a
    // fixed temporary name never decides where the text goes.
    std::string pattern = entry.string() + ".XXXXXX";
    // mkostemp replaces the X's in place, so pattern then holds the real name. The file sits
    // beside the entry because a rename cannot cross file systems.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return tl::unexpected(fmt::format("cannot create {}: {}", pattern, std::strerror(errno)));
    const fs::path temporary = pattern;
    const std::string text = desktop::autostart_entry(*exec);
    // mkostemp creates the file readable by its owner only; fchmod sets the usual mode whatever
    // the umask. From here err keeps the first failure, and the descriptor is closed either way.
    int err = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    for (std::size_t put = 0; err == 0 && put < text.size();) {
        // write may take only part of the text, so put advances by what was accepted. A result of
        // 0 becomes EIO, or the loop could spin forever.
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    // close can report a late write error, but an earlier error takes precedence.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        fs::remove(temporary, ec);
        return tl::unexpected(fmt::format("cannot write {}: {}", temporary.string(), std::strerror(err)));
    }
    // The rename replaces an old entry in one step, so a reader sees either the old text or the
    // new.
    fs::rename(temporary, entry, ec);
    if (ec) {
        // Copied first, because the removal below overwrites ec.
        const std::string why = ec.message();
        fs::remove(temporary, ec);
        return tl::unexpected(fmt::format("cannot write {}: {}", entry.string(), why));
    }
    return {};
}

}  // namespace plim::app::platform

#endif  // _WIN32
