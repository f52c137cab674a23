/*
 * Listens on a loopback port and relays each accepted connection to the target named in its
 * request, keeping a log that tests read back. One thread accepts; every connection then gets a
 * thread of its own that parses the request, logs it, connects upstream and copies bytes both ways
 * until one side ends. The log, the list of open sockets and the growth of the thread list share
 * one mutex. Destruction stops the accepting thread first, then wakes and joins the connection
 * threads. A separate guard class takes the proxy variables out of the process environment while
 * it lives.
 */
#pragma once
// A tiny forwarding proxy on loopback for tests. As an HTTP proxy it answers
// CONNECT with a tunnel and forwards absolute-form HTTP requests, recording
// each request line; as a SOCKS5 proxy (no authentication, CONNECT only) it
// records "SOCKS5 name host:port" or "SOCKS5 ip host:port" for each request,
// telling a host name the client left to the proxy from an address.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plim::test {

// The log gets at most one line per connection, not per HTTP request: once the first head is
// forwarded, the rest is copied unparsed. A client that reuses its connection therefore adds
// nothing to the log.
class TestProxy {
public:
    enum class Protocol { Http, Socks5 };

    // The socket is already listening when the constructor returns, so a client may connect at
    // once.
    explicit TestProxy(Protocol protocol = Protocol::Http) : protocol_(protocol) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 16);
        // Port 0 was bound, which lets the kernel pick a free port; getsockname reads back which
        // one, so several proxies can run side by side.
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, when every member is constructed and the listening socket is ready for the
        // loop to use.
        accept_thread_ = std::thread([this] { accept_loop(); });
    }

    // The order matters. Shutting down the listening socket makes accept fail and ends the loop;
    // only after that join is it certain that no thread or socket will be added. The listening
    // descriptor is closed after the join, so the loop can't call accept on a number the kernel
    // has handed out again.
    ~TestProxy() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        accept_thread_.join();
        ::close(listen_fd_);
        {
            std::lock_guard lock(mutex_);
            // Shutdown wakes threads blocked in poll or recv but leaves the close to the thread
            // that owns the socket. The lock is released before the joins below, because those
            // threads need it in track() to finish.
            for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : threads_) t.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }

    // Returns a copy, since connection threads may append while the caller reads.
    std::vector<std::string> request_lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static int connect_to(const std::string& host_port) {
        std::size_t colon = host_port.rfind(':');
        if (colon == std::string::npos) return -1;
        std::string host = host_port.substr(0, colon);
        if (host != "127.0.0.1" && host != "localhost") return -1;  // loopback only
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // "localhost" is never looked up; both accepted names lead to the same IPv4 address.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(host_port.substr(colon + 1))));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static bool send_all(int fd, const char* data, std::size_t n) {
        while (n > 0) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
            // closed peer into an error return instead of a SIGPIPE that would end the test
            // process.
            ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            data += w;
            n -= std::size_t(w);
        }
        return true;
    }

    // Blocks until either side closes or fails, then returns with both sockets still open for the
    // caller to close.
    static void pipe_both(int a, int b) {
        char buf[64 * 1024];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) <= 0) return;
            for (int i = 0; i < 2; ++i) {
                // poll reports hang-ups and errors without being asked. They must lead to the recv
                // below, which then returns 0 or -1 and ends the loop; skipping them would make it
                // spin.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (r <= 0 || !send_all(fds[1 - i].fd, buf, std::size_t(r))) return;
            }
        }
    }

    // A socket must be removed here before it is closed. Otherwise the destructor could shut down
    // an unrelated descriptor that got the same number.
    void track(int fd, bool add) {
        std::lock_guard lock(mutex_);
        if (add) {
            open_fds_.push_back(fd);
        } else {
            open_fds_.remove(fd);
        }
    }

    // Reads exactly n bytes, however TCP splits them; n of 0 succeeds without reading.
    static bool recv_all(int fd, unsigned char* data, std::size_t n) {
        while (n > 0) {
            ssize_t r = ::recv(fd, data, n, 0);
            if (r <= 0) return false;
            data += r;
            n -= std::size_t(r);
        }
        return true;
    }

    // The SOCKS5 greeting and CONNECT request; the upstream socket, or -1.
    int socks_handshake(int client) {
        unsigned char head[2];
        if (!recv_all(client, head, 2) || head[0] != 5) return -1;
        unsigned char methods[255];
        // The method list has to be consumed even though its content isn't used, so that the
        // request starts at the next byte read. Its length is one byte, so 255 entries always fit.
        if (!recv_all(client, methods, head[1])) return -1;
        const unsigned char no_auth[2] = {5, 0};
        if (!send_all(client, reinterpret_cast<const char*>(no_auth), 2)) return -1;
        unsigned char req[4];
        if (!recv_all(client, req, 4) || req[0] != 5 || req[1] != 1) return -1;
        std::string host, kind;
        // Address type 1 is four raw bytes, type 3 a name preceded by its length in one byte.
        if (req[3] == 1) {
            unsigned char ip[4];
            if (!recv_all(client, ip, 4)) return -1;
            host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                   std::to_string(ip[2]) + "." + std::to_string(ip[3]);
            kind = "ip";
        } else if (req[3] == 3) {
            unsigned char len;
            if (!recv_all(client, &len, 1)) return -1;
            host.resize(len);
            if (!recv_all(client, reinterpret_cast<unsigned char*>(host.data()), len)) return -1;
            kind = "name";
        } else {
            return -1;  // IPv6 is not needed on loopback
        }
        unsigned char port[2];
        if (!recv_all(client, port, 2)) return -1;
        // The port arrives high byte first: bytes 31 and 144 give 31 * 256 + 144 = 8080.
        std::string target = host + ":" + std::to_string(port[0] * 256 + port[1]);
        {
            // Logged before connecting, so a target that refuses is logged too, and a client that
            // has its reply can count on the line being there.
            std::lock_guard lock(mutex_);
            lines_.push_back("SOCKS5 " + kind + " " + target);
        }
        int upstream = connect_to(target);
        // Succeeded, or "connection refused"; the bound address is not used by clients.
        const unsigned char status = upstream >= 0 ? 0 : 5;
        const unsigned char reply[10] = {5, status, 0, 1, 0, 0, 0, 0, 0, 0};
        if (!send_all(client, reinterpret_cast<const char*>(reply), sizeof reply)) {
            // The caller only sees -1 and couldn't close this socket, so it is closed here.
            if (upstream >= 0) ::close(upstream);
            return -1;
        }
        return upstream;
    }

    // Runs on the connection's own thread and owns the client socket, which it untracks and closes
    // on both ways out.
    void serve(int client) {
        if (protocol_ == Protocol::Socks5) {
            int upstream = socks_handshake(client);
            if (upstream >= 0) {
                track(upstream, true);
                pipe_both(client, upstream);
                track(upstream, false);
                ::close(upstream);
            }
            track(client, false);
            ::close(client);
            return;
        }
        std::string head;
        char c;
        // One byte at a time, so nothing beyond the blank line is taken: a body or early tunnel
        // data stays in the socket for pipe_both. The size limit ends a head that never finishes.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            if (::recv(client, &c, 1, 0) != 1) break;
            head.push_back(c);
        }
        std::string line = head.substr(0, head.find("\r\n"));
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        int upstream = -1;
        if (line.rfind("CONNECT ", 0) == 0) {
            std::string target = line.substr(8, line.find(' ', 8) - 8);
            upstream = connect_to(target);
            std::string reply = upstream >= 0
                                    ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                    : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            send_all(client, reply.data(), reply.size());
        } else {
            std::size_t start = line.find("http://");
            if (start != std::string::npos) {
                std::size_t host_start = start + 7;
                std::size_t host_end = line.find('/', host_start);
                upstream = connect_to(line.substr(host_start, host_end - host_start));
                // The head was already read from the client, so it has to be sent on here,
                // unchanged; pipe_both carries only what follows.
                if (upstream >= 0) send_all(upstream, head.data(), head.size());
            }
        }
        if (upstream >= 0) {
            track(upstream, true);
            pipe_both(client, upstream);
            track(upstream, false);
            ::close(upstream);
        }
        track(client, false);
        ::close(client);
    }

    void accept_loop() {
        for (;;) {
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) return;
            // Has to come before the lock below, since track() takes the same non-recursive mutex,
            // and before the thread starts, so that the thread's own removal comes later.
            track(fd, true);
            std::lock_guard lock(mutex_);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    Protocol protocol_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread accept_thread_;
    // Guards open_fds_, lines_ and additions to threads_; mutable so that the const
    // request_lines() can lock it.
    mutable std::mutex mutex_;
    std::list<int> open_fds_;
    // Finished threads stay here until the destructor joins them.
    std::vector<std::thread> threads_;
    std::vector<std::string> lines_;
};

// Clears the proxy variables for the life of a test and puts them back after.
class ProxyEnvironment {
public:
    ProxyEnvironment() {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            // The value is copied before unsetenv, which may invalidate the pointer from getenv. A
            // variable that was unset is kept as nullopt, apart from one set to an empty string.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~ProxyEnvironment() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    static constexpr const char* kNames[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                             "https_proxy", "HTTP_PROXY", "http_proxy"};

private:
    // The names point at the string literals in kNames, so they stay valid without a copy.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace plim::test
