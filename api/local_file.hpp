#pragma once
// A local file opened once for a whole upload. The final path component is
// never followed when it is a link, every chunk is read from this one handle
// (positioned reads, so streams share it safely), and the file's identity is
// kept so the upload can tell that the file is still the one it started with.

#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace plim::api {

// What names one version of one file: where it lives, its size and its
// last modification.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // nanoseconds since 1970 (Windows: its own epoch)
    bool operator==(const FileIdentity&) const = default;
};

class LocalFile {
public:
    // Fails with the system's description; a link, a folder or any other
    // non-regular file is refused.
    static tl::expected<LocalFile, std::string> open(const std::filesystem::path& path);

    LocalFile(LocalFile&& other) noexcept;
    LocalFile& operator=(LocalFile&& other) noexcept;
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    ~LocalFile();

    const FileIdentity& identity() const { return identity_; }

    // Up to `max` bytes from `offset`; 0 at the end of the file. Safe to call
    // from several threads at once.
    tl::expected<std::size_t, std::string> read_at(char* buf, std::size_t max,
                                                   std::uint64_t offset) const;

    // True when both the open handle and what the path names now (without
    // following a final link) still have the identity the file was opened with.
    bool unchanged(const std::filesystem::path& path) const;

    // The system's handle (a descriptor, or a HANDLE on Windows), for a copy
    // the kernel makes straight from the file; the file keeps owning it.
    std::intptr_t native_handle() const {
#ifdef _WIN32
        return reinterpret_cast<std::intptr_t>(handle_);
#else
        return fd_;
#endif
    }

private:
    LocalFile() = default;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    FileIdentity identity_;
};

}  // namespace plim::api
