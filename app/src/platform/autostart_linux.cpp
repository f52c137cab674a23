// Launch at sign-in on freedesktop systems: an entry in the user's autostart
// folder, written whole to a temporary file and renamed into place.

#ifndef _WIN32

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "desktop/autostart_entry.hpp"
#include "platform/desktop_integration.hpp"

#ifndef PLIM_INSTALLED_PROGRAM
#define PLIM_INSTALLED_PROGRAM "/usr/bin/plim-desktop"
#endif

namespace plim::app::platform {

namespace {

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
    const auto exec = desktop::exec_value(desktop::autostart_program(running, PLIM_INSTALLED_PROGRAM));
    if (!exec) return tl::unexpected(fmt::format("cannot start {} from an autostart entry", running.string()));

    fs::create_directories(*dir, ec);
    if (ec) return tl::unexpected(fmt::format("cannot create {}: {}", dir->string(), ec.message()));
    const fs::path temporary = entry.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << desktop::autostart_entry(*exec);
        out.flush();
        if (!out) {
            const std::string why = std::strerror(errno);
            fs::remove(temporary, ec);
            return tl::unexpected(fmt::format("cannot write {}: {}", temporary.string(), why));
        }
    }
    fs::rename(temporary, entry, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(temporary, ec);
        return tl::unexpected(fmt::format("cannot write {}: {}", entry.string(), why));
    }
    return {};
}

}  // namespace plim::app::platform

#endif  // _WIN32
