// The Windows side of LocalFile.
#include <windows.h>

#include "api/local_file.hpp"

#include <system_error>
#include <utility>

namespace plim::api {

namespace {

std::string system_message(DWORD err) {
    // Win32 codes need the system category; the generic one would read them as errno values.
    return std::error_code(static_cast<int>(err), std::system_category()).message();
}

// Identity of an open handle, or false when it cannot be read.
bool identity_of(HANDLE h, FileIdentity& out, DWORD& attributes) {
    BY_HANDLE_FILE_INFORMATION info{};
    // On failure nothing has been written to out or attributes, and the caller can still ask
    // GetLastError for the reason.
    if (!GetFileInformationByHandle(h, &info)) return false;
    attributes = info.dwFileAttributes;
    out.device = info.dwVolumeSerialNumber;
    // Each half is widened before the shift, since shifting a 32-bit value by 32 is undefined. A
    // high half of 1 and a low half of 5 give 4294967301.
    out.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // File times count 100-nanosecond ticks, so 10,000,000 ticks become 1,000,000,000 ns, one
    // second.
    out.mtime_ns = static_cast<std::int64_t>(
        ((std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
         info.ftLastWriteTime.dwLowDateTime) *
        100);
    return true;
}

// Opens without following a final reparse point (a link), sharing with
// writers so that a change stays visible rather than blocked.
HANDLE open_no_follow(const std::filesystem::path& path) {
    // A link is opened as itself, so its reparse attribute shows up for plain_file to refuse.
    return CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

bool plain_file(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace

tl::expected<LocalFile, std::string> LocalFile::open(const std::filesystem::path& path) {
    HANDLE h = open_no_follow(path);
    if (h == INVALID_HANDLE_VALUE) return tl::unexpected(system_message(GetLastError()));
    LocalFile file;
    // From here the destructor closes the handle on each early return. The error text is built
    // before that happens, so closing cannot disturb the code it reads.
    file.handle_ = h;
    DWORD attributes = 0;
    if (!identity_of(h, file.identity_, attributes))
        return tl::unexpected(system_message(GetLastError()));
    if (!plain_file(attributes)) return tl::unexpected(std::string("not a regular file"));
    return file;
}

LocalFile::LocalFile(LocalFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), identity_(other.identity_) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    // Without this check a self-move would close the handle and then keep using it.
    if (this != &other) {
        if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
        identity_ = other.identity_;
    }
    return *this;
}

LocalFile::~LocalFile() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

tl::expected<std::size_t, std::string> LocalFile::read_at(char* buf, std::size_t max,
                                                          std::uint64_t offset) const {
    // The offset travels with the call, so concurrent readers do not depend on a shared file
    // position.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // ReadFile takes a 32-bit count: an uncapped 4 GiB request would turn into 0 and look like the
    // end of the file. Larger requests come back short, at most 1 GiB.
    DWORD want = static_cast<DWORD>(max > 0x40000000u ? 0x40000000u : max);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), buf, want, &got, &at)) {
        DWORD err = GetLastError();
        // With an explicit offset, a read starting at or past the end fails with this code;
        // callers expect 0 instead.
        if (err == ERROR_HANDLE_EOF) return 0;
        return tl::unexpected(system_message(err));
    }
    return static_cast<std::size_t>(got);
}

bool LocalFile::unchanged(const std::filesystem::path& path) const {
    FileIdentity held;
    DWORD attributes = 0;
    // The held handle reveals edits made in place; the second open below reveals a path that now
    // leads to another file.
    if (!identity_of(static_cast<HANDLE>(handle_), held, attributes) || held != identity_)
        return false;
    HANDLE h = open_no_follow(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    FileIdentity named;
    bool ok = identity_of(h, named, attributes) && plain_file(attributes) && named == identity_;
    // This handle belongs to no LocalFile, so it is closed by hand once the comparison is done.
    CloseHandle(h);
    return ok;
}

}  // namespace plim::api
