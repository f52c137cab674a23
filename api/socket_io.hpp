#pragma once
// The few socket operations the direct file sender needs, on a connected
// non-blocking socket it does not own: waiting with a bound, sending bytes,
// sending a range of a file with the kernel's file-to-socket copy, and
// receiving. The POSIX side is socket_io.cpp, the Windows side
// socket_io_windows.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace plim::api {

class LocalFile;

namespace socket_io {

// A socket as the system names it (a descriptor, or a SOCKET on Windows).
using Socket = std::uintptr_t;

struct Ready {
    bool readable = false;  // bytes to read, or the peer closed
    bool writable = false;
};

// Waits at most `wait` until the socket is readable (when `for_reading`) or
// writable (when `for_writing`). Neither set: the wait ran out.
tl::expected<Ready, std::string> wait(Socket socket, bool for_reading, bool for_writing,
                                      std::chrono::milliseconds wait);

// Bytes taken by the system (0 when it has no room now). Failures read
// "Send failure: <system text>".
tl::expected<std::size_t, std::string> send_some(Socket socket, const char* data, std::size_t size);

// Up to `size` bytes of the file from `offset`, copied by the kernel without
// passing through this process; 0 when the socket has no room now. A file
// that ends early fails with "the file ended before the chunk".
tl::expected<std::size_t, std::string> send_file_some(Socket socket, const LocalFile& file,
                                                      std::uint64_t offset, std::size_t size);

struct Received {
    std::size_t size = 0;
    bool closed = false;       // the peer ended the stream
    bool would_block = false;  // nothing there yet
};

// Failures read "Recv failure: <system text>".
tl::expected<Received, std::string> receive_some(Socket socket, char* data, std::size_t size);

}  // namespace socket_io
}  // namespace plim::api
