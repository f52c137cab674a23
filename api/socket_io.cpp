// The POSIX side of the socket operations; the Windows side lives in
// socket_io_windows.cpp.
#ifndef _WIN32

#include "api/socket_io.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "api/local_file.hpp"

namespace plim::api::socket_io {

namespace {

std::string system_message(int err) {
    return std::error_code(err, std::generic_category()).message();
}

int fd_of(Socket s) {
    return static_cast<int>(s);
}

// A write to a socket whose peer has gone raises SIGPIPE unless the call says
// otherwise; the file-to-socket copy cannot say so, so the signal is held
// back for the call and taken off the thread again if the call raised it.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeHeld() {
        // The copy may raise it and still report the bytes it moved before
        // the peer went, so whether it is pending now is what counts.
        sigset_t pending;
        sigemptyset(&pending);
        if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            int saved = errno;
            timespec zero{};
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
            errno = saved;
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool was_pending_ = false;
};

}  // namespace

tl::expected<Ready, std::string> wait(Socket socket, bool for_reading, bool for_writing,
                                      std::chrono::milliseconds wait) {
    pollfd p{fd_of(socket),
             static_cast<short>((for_reading ? POLLIN : 0) | (for_writing ? POLLOUT : 0)), 0};
    int n = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (n < 0) {
        if (errno == EINTR) return Ready{};
        return tl::unexpected(system_message(errno));
    }
    Ready ready;
    if (n == 0) return ready;
    // A hang-up or an error shows on the next receive or send.
    ready.readable = for_reading && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    ready.writable = for_writing && (p.revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
    return ready;
}

tl::expected<std::size_t, std::string> send_some(Socket socket, const char* data,
                                                 std::size_t size) {
    for (;;) {
        ssize_t n = ::send(fd_of(socket), data, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return tl::unexpected("Send failure: " + system_message(errno));
    }
}

tl::expected<std::size_t, std::string> send_file_some(Socket socket, const LocalFile& file,
                                                      std::uint64_t offset, std::size_t size) {
    if (size == 0) return 0;
    SigpipeHeld held;
    for (;;) {
        off_t at = static_cast<off_t>(offset);
        ssize_t n = ::sendfile(fd_of(socket), static_cast<int>(file.native_handle()), &at, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return tl::unexpected(std::string("the file ended before the chunk"));
        int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) return 0;
        return tl::unexpected("Send failure: " + system_message(err));
    }
}

tl::expected<Received, std::string> receive_some(Socket socket, char* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd_of(socket), data, size, 0);
        if (n > 0) return Received{static_cast<std::size_t>(n), false, false};
        if (n == 0) return Received{0, true, false};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Received{0, false, true};
        return tl::unexpected("Recv failure: " + system_message(errno));
    }
}

}  // namespace plim::api::socket_io

#endif  // _WIN32
