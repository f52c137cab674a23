// The Windows side of the socket operations.
#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>

#include "api/socket_io.hpp"

#include <system_error>

#include "api/local_file.hpp"

namespace plim::api::socket_io {

namespace {

// Winsock and Win32 error codes both go through here, as the system category on Windows looks up
// either kind.
std::string system_message(int err) {
    return std::error_code(err, std::system_category()).message();
}

SOCKET sock_of(Socket s) {
    return static_cast<SOCKET>(s);
}

// How long one file transmission may stay under way before it is called back
// and its bytes so far counted; the caller's own clocks run in between.
constexpr DWORD kTransmitSlice = 500;

}  // namespace

// Polls this one socket for at most `wait` milliseconds. Running out of time is not an error: it
// returns a `Ready` with nothing set by the poll.
tl::expected<Ready, std::string> wait(Socket socket, bool for_reading, bool for_writing,
                                      std::chrono::milliseconds wait) {
    WSAPOLLFD p{};
    p.fd = sock_of(socket);
    p.events = static_cast<SHORT>((for_reading ? POLLRDNORM : 0) | (for_writing ? POLLWRNORM : 0));
    int n = WSAPoll(&p, 1, static_cast<INT>(wait.count()));
    if (n == SOCKET_ERROR) return tl::unexpected(system_message(WSAGetLastError()));
    Ready ready;
    if (n == 0) return ready;
    // A hang-up or error counts as ready for whichever direction was asked about, so the caller's
    // next send or receive meets the failure itself instead of polling on.
    ready.readable = for_reading && (p.revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    ready.writable = for_writing && (p.revents & (POLLWRNORM | POLLHUP | POLLERR)) != 0;
    return ready;
}

// Returns how much was taken, which may be less than `size`; 0 means the socket would block. One
// call offers at most 1 GiB so that the length fits an int: of 3 GiB, the first 1 GiB is offered.
tl::expected<std::size_t, std::string> send_some(Socket socket, const char* data,
                                                 std::size_t size) {
    int want = static_cast<int>(size > 0x40000000u ? 0x40000000u : size);
    int n = ::send(sock_of(socket), data, want, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return 0;
    return tl::unexpected("Send failure: " + system_message(err));
}

tl::expected<std::size_t, std::string> send_file_some(Socket socket, const LocalFile& file,
                                                      std::uint64_t offset, std::size_t size) {
    if (size == 0) return 0;
    if (offset + size > file.identity().size)
        return tl::unexpected(std::string("the file ended before the chunk"));
    OVERLAPPED at{};
    // The start position travels in the OVERLAPPED as two halves: offset 0x140000000 (5 GiB)
    // becomes Offset 0x40000000 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // Manual-reset, so that the timed wait below does not use up the signal before the result is
    // collected.
    at.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!at.hEvent) return tl::unexpected("Send failure: " + system_message(GetLastError()));
    DWORD want = static_cast<DWORD>(size > 0x40000000u ? 0x40000000u : size);
    HANDLE handle = reinterpret_cast<HANDLE>(file.native_handle());
    BOOL done = TransmitFile(sock_of(socket), handle, want, 0, &at, nullptr, 0);
    int err = done ? 0 : WSAGetLastError();
    // Pending means the transfer has started; with any other error nothing is under way, and the
    // event can be closed at once.
    if (!done && err != WSA_IO_PENDING && err != ERROR_IO_PENDING) {
        CloseHandle(at.hEvent);
        if (err == WSAEWOULDBLOCK) return 0;
        return tl::unexpected("Send failure: " + system_message(err));
    }
    if (!done && WaitForSingleObject(at.hEvent, kTransmitSlice) != WAIT_OBJECT_0) {
        // Still under way: called back, keeping what already went out.
        CancelIoEx(reinterpret_cast<HANDLE>(sock_of(socket)), &at);
    }
    DWORD sent = 0;
    DWORD flags = 0;
    // Waits for the operation to end even after a cancel, which is only a request: `at` lives on
    // this stack frame and must outlast the transfer.
    BOOL ok = WSAGetOverlappedResult(sock_of(socket), &at, &sent, TRUE, &flags);
    err = ok ? 0 : WSAGetLastError();
    CloseHandle(at.hEvent);
    // An aborted transfer is a normal end here and reports its count, possibly 0.
    if (!ok && err != WSA_OPERATION_ABORTED && err != ERROR_OPERATION_ABORTED)
        return tl::unexpected("Send failure: " + system_message(err));
    return static_cast<std::size_t>(sent);
}

// `size` must not be 0, since a recv of no bytes returns 0 and would read as the peer having
// closed.
tl::expected<Received, std::string> receive_some(Socket socket, char* data, std::size_t size) {
    int want = static_cast<int>(size > 0x40000000u ? 0x40000000u : size);
    int n = ::recv(sock_of(socket), data, want, 0);
    if (n > 0) return Received{static_cast<std::size_t>(n), false, false};
    if (n == 0) return Received{0, true, false};
    int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return Received{0, false, true};
    return tl::unexpected("Recv failure: " + system_message(err));
}

}  // namespace plim::api::socket_io
