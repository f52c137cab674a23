// The POSIX side of LocalFile; the Windows side lives in local_file_windows.cpp.
#ifndef _WIN32

#include "api/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace plim::api {

namespace {

std::string system_message(int err) {
    return std::error_code(err, std::generic_category()).message();
}

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

tl::expected<LocalFile, std::string> LocalFile::open(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO planted at the path from holding the open; the
    // regular-file check below refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) return tl::unexpected(std::string("the file is a symbolic link"));
        return tl::unexpected(system_message(errno));
    }
    LocalFile file;
    file.fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return tl::unexpected(system_message(errno));
    if (!S_ISREG(st.st_mode)) return tl::unexpected(std::string("not a regular file"));
    file.identity_ = identity_of(st);
    // Chunks are read front to back: a wider read-ahead means fewer, larger
    // reads from the disk. Only a hint; nothing depends on it.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

LocalFile::LocalFile(LocalFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), identity_(other.identity_) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        identity_ = other.identity_;
    }
    return *this;
}

LocalFile::~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
}

tl::expected<std::size_t, std::string> LocalFile::read_at(char* buf, std::size_t max,
                                                          std::uint64_t offset) const {
    for (;;) {
        ssize_t got = ::pread(fd_, buf, max, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return tl::unexpected(system_message(errno));
    }
}

bool LocalFile::unchanged(const std::filesystem::path& path) const {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    return S_ISREG(named.st_mode) && identity_of(held) == identity_ &&
           identity_of(named) == identity_;
}

}  // namespace plim::api

#endif  // _WIN32
