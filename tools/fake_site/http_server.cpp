/*
 * Runs a loopback HTTP/1.1 server with one accept thread plus one thread per connection. start()
 * builds the TLS context and the listener, then launches the accept loop, which hands a new socket
 * to a Slot and a thread running serve(). There a Conn alternates between reading a head, calling
 * the handler and draining the unread body until the connection ends. The slot list and the
 * stopping flag are shared under one mutex. stop() shuts the sockets down to unblock the threads
 * and then joins them.
 */
#include "tools/fake_site/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace plim::fake_site {

const std::string* RequestHead::find(std::string_view name) const {
    for (const auto& h : headers) {
        if (h.name.size() == name.size() &&
            strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
            return &h.value;
        }
    }
    return nullptr;
}

// Grows out once by the whole remaining length, then fills it in place. If the peer goes away
// midway, out is cut back to what did arrive: with 3 bytes already in out and 4 of 10 body bytes
// received, it ends at 7 bytes and the result is false.
bool Connection::read_body_all(std::string& out) {
    std::uint64_t left = body_left();
    std::size_t at = out.size();
    out.resize(at + left);
    while (left > 0) {
        long n = read_body(out.data() + at, left);
        if (n <= 0) {
            out.resize(at);
            return false;
        }
        at += std::size_t(n);
        left -= std::uint64_t(n);
    }
    return true;
}

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
// Has to stay below kBufferSize: a head still incomplete at this size is refused, so fill() can
// make at least 192 KiB of room whenever read_head() asks for more.
constexpr std::size_t kMaxHead = 64 * 1024;

const char* reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

struct HttpServer::Impl {
    int listen_fd = -1;
    SSL_CTX* ssl_ctx = nullptr;
    Handler handler;
    std::thread accept_thread;
    std::atomic<std::uint64_t> accepted{0};

    std::mutex mutex;
    std::condition_variable stop_cv;
    bool stopping = false;
    // Lives in a std::list because the connection thread keeps a reference to its slot, and list
    // nodes stay put while others are added or erased.
    struct Slot {
        int fd = -1;
        std::thread thread;
        // Set as the thread's last act, after its final use of the mutex, so reap_finished() can
        // join while holding that mutex without a deadlock.
        std::atomic<bool> finished{false};
    };
    std::list<Slot> connections;

    ~Impl() {
        if (ssl_ctx) SSL_CTX_free(ssl_ctx);
    }

    void accept_loop();
    void serve(Slot& slot);
    void reap_finished();
};

namespace {

// One connection's buffered reader and writer. It owns the SSL object but not the descriptor,
// which serve() closes after this object is gone.
class Conn final : public Connection {
public:
    Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl), buf_(kBufferSize) {}
    ~Conn() override {
        if (ssl_) SSL_free(ssl_);
    }

    bool closed() const { return closed_; }
    bool responded() const { return responded_; }
    void reset_for_next() { responded_ = false; }

    // Reads the request head; false when the peer closed or sent garbage.
    bool read_head(RequestHead& head) {
        std::string_view text;
        for (;;) {
            std::string_view avail(buf_.data() + begin_, end_ - begin_);
            // The search restarts over all buffered bytes after each fill, so a terminator split
            // between two reads is still found.
            std::size_t pos = avail.find("\r\n\r\n");
            if (pos != std::string_view::npos) {
                text = avail.substr(0, pos);
                // Bytes past the blank line stay buffered; they are the start of the body or of
                // the next request, and read_body() takes them first.
                begin_ += pos + 4;
                break;
            }
            if (avail.size() >= kMaxHead) return false;
            if (!fill()) return false;
        }
        std::size_t line_end = text.find("\r\n");
        std::string_view request_line = text.substr(0, line_end);
        std::size_t sp1 = request_line.find(' ');
        std::size_t sp2 = request_line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) return false;
        // serve() reuses one RequestHead for the whole connection, so headers and length from the
        // previous request must be cleared here.
        head = RequestHead{};
        head.method = std::string(request_line.substr(0, sp1));
        head.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::string_view target = head.target;
        // A proxy forwards the absolute form; keep only the path and query.
        for (std::string_view scheme : {"http://", "https://"}) {
            if (target.starts_with(scheme)) {
                target.remove_prefix(scheme.size());
                std::size_t slash = target.find('/');
                target =
                    slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            }
        }
        std::size_t q = target.find('?');
        head.path = std::string(target.substr(0, q));
        if (q != std::string_view::npos) head.query = std::string(target.substr(q + 1));
        std::string_view rest = line_end == std::string_view::npos ? "" : text.substr(line_end + 2);
        while (!rest.empty()) {
            std::size_t e = rest.find("\r\n");
            std::string_view line = rest.substr(0, e);
            rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return false;
            head.headers.push_back(
                {std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
        }
        // Bodies are measured by Content-Length alone, so a request with a transfer coding ends
        // the connection instead of having its body misread as the next head.
        if (const std::string* te = head.find("Transfer-Encoding"); te && !te->empty())
            return false;
        if (const std::string* cl = head.find("Content-Length")) {
            auto [p, ec] =
                std::from_chars(cl->data(), cl->data() + cl->size(), head.content_length);
            // The number must fill the whole value: "12" passes, while "12x", "-1", an empty value
            // or one too big for 64 bits is refused.
            if (ec != std::errc() || p != cl->data() + cl->size()) return false;
        }
        left_ = head.content_length;
        return true;
    }

    std::uint64_t body_left() const override { return left_; }

    // May return fewer bytes than asked. With 300 bytes buffered and 1000 wanted, the first call
    // gives 300 and the next one reads from the socket.
    long read_body(char* out, std::size_t n) override {
        if (closed_) return -1;
        // Capping at the body's remainder keeps a read from swallowing a following request that
        // the client has already sent.
        n = std::size_t(std::min<std::uint64_t>(n, left_));
        if (n == 0) return 0;
        std::size_t buffered = end_ - begin_;
        long got;
        if (buffered > 0) {
            got = long(std::min(n, buffered));
            std::memcpy(out, buf_.data() + begin_, std::size_t(got));
            begin_ += std::size_t(got);
        } else {
            // Large reads go straight into the caller's storage.
            got = raw_read(out, n);
            if (got <= 0) return -1;
        }
        left_ -= std::uint64_t(got);
        return got;
    }

    bool respond(int status, std::string_view content_type, std::string_view body,
                 const std::vector<Header>& extra) override {
        if (closed_) return false;
        // Set before writing, so serve() does not add its own 500 after an answer that was begun
        // but failed.
        responded_ = true;
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
        if (!content_type.empty()) head += "Content-Type: " + std::string(content_type) + "\r\n";
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        for (const auto& h : extra) head += h.name + ": " + h.value + "\r\n";
        head += "\r\n";
        // A small body joins the head in a single write, since TCP_NODELAY could otherwise send
        // the two as separate packets; a larger one is written apart to avoid copying it.
        if (body.size() < 64 * 1024) {
            head.append(body);
            return write_all(head);
        }
        return write_all(head) && write_all(body);
    }

    // Leaves responded_ alone because an interim 100 is not the answer; the handler still owes a
    // final one.
    bool send_continue() { return write_all("HTTP/1.1 100 Continue\r\n\r\n"); }

    bool send_raw(std::string_view bytes) override {
        if (closed_) return false;
        responded_ = true;
        return write_all(bytes);
    }

    // Shuts the socket down without closing it. The descriptor stays reserved until serve() closes
    // it under the mutex, so its number cannot be reused while the slot still refers to it.
    void drop() override {
        if (closed_) return;
        closed_ = true;
        ::shutdown(fd_, SHUT_RDWR);
    }

    // Reads and throws away what is left of the body.
    bool drain() {
        char scratch[16 * 1024];
        while (left_ > 0) {
            if (read_body(scratch, sizeof scratch) <= 0) return false;
        }
        return true;
    }

private:
    // Folds an orderly close and an error into -1, so callers see either a positive count or the
    // end. OpenSSL takes an int length, hence the cap at 1 << 30.
    long raw_read(char* out, std::size_t n) {
        if (ssl_) {
            int r = SSL_read(ssl_, out, int(std::min<std::size_t>(n, 1 << 30)));
            return r > 0 ? r : -1;
        }
        for (;;) {
            ssize_t r = ::recv(fd_, out, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 ? long(r) : -1;
        }
    }

    // Rewinds when the buffer is empty and moves the unread bytes to the front only once the end
    // is reached, so most calls copy nothing.
    bool fill() {
        if (begin_ == end_) begin_ = end_ = 0;
        if (end_ == buf_.size()) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        long r = raw_read(buf_.data() + end_, buf_.size() - end_);
        if (r <= 0) return false;
        end_ += std::size_t(r);
        return true;
    }

    // Loops because a send may accept only part of the data. A failure marks the connection
    // closed, which makes later responses return false and ends the loop in serve().
    bool write_all(std::string_view data) {
        while (!data.empty()) {
            long w;
            if (ssl_) {
                w = SSL_write(ssl_, data.data(), int(std::min<std::size_t>(data.size(), 1 << 30)));
            } else {
                w = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
            }
            if (w <= 0) {
                closed_ = true;
                return false;
            }
            data.remove_prefix(std::size_t(w));
        }
        return true;
    }

    int fd_;
    SSL* ssl_;
    std::vector<char> buf_;
    // Unread input is the range from begin_ up to end_ in buf_; the two being equal means nothing
    // is buffered.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // Body bytes of the current request not yet handed out, whether they are in buf_ or still on
    // the socket.
    std::uint64_t left_ = 0;
    bool closed_ = false;
    bool responded_ = false;
};

}  // namespace

void HttpServer::Impl::reap_finished() {
    std::lock_guard lock(mutex);
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->finished.load()) {
            it->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void HttpServer::Impl::accept_loop() {
    for (;;) {
        int fd = ::accept(listen_fd, nullptr, nullptr);
        if (fd < 0) {
            // Neither error concerns the listener: a signal interrupted the wait, or a client left
            // before it was accepted.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listener was shut down
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        accepted.fetch_add(1);
        // Called before taking the lock, since it locks the same non-recursive mutex. Ended
        // threads are therefore collected when the next connection arrives, or at the latest by
        // stop().
        reap_finished();
        std::lock_guard lock(mutex);
        // stop() may have gone through the list between accept() and this lock; a connection added
        // now would miss that shutdown.
        if (stopping) {
            ::close(fd);
            return;
        }
        Slot& slot = connections.emplace_back();
        slot.fd = fd;
        // The thread is assigned under the lock, so no other holder of the mutex sees a slot whose
        // thread is not yet in place.
        slot.thread = std::thread([this, &slot] { serve(slot); });
    }
}

// Takes one connection from the optional TLS handshake through its keep-alive requests to the
// closing of its descriptor.
void HttpServer::Impl::serve(Slot& slot) {
    // A peer that vanishes must not kill the process through SIGPIPE (TLS writes).
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    SSL* ssl = nullptr;
    bool ok = true;
    if (ssl_ctx) {
        ssl = SSL_new(ssl_ctx);
        if (!ssl || SSL_set_fd(ssl, slot.fd) != 1 || SSL_accept(ssl) != 1) ok = false;
        ERR_clear_error();
    }
    if (ok) {
        Conn conn(slot.fd, ssl);
        // Conn frees the SSL object from here on; clearing the pointer prevents a second free
        // below, which serves only a failed handshake.
        ssl = nullptr;
        RequestHead head;
        while (conn.read_head(head)) {
            conn.reset_for_next();
            if (const std::string* expect = head.find("Expect");
                expect && strcasecmp(expect->c_str(), "100-continue") == 0) {
                // A client that sent Expect may hold its body back until it sees this, so it has
                // to go out before the handler tries to read.
                if (!conn.send_continue()) break;
            }
            handler(head, conn);
            if (conn.closed()) break;
            if (!conn.responded()) conn.respond(500, "text/plain", "no answer", {});
            // Body bytes the handler left unread would otherwise be parsed as the next request
            // head.
            if (!conn.drain()) break;
            if (const std::string* c = head.find("Connection");
                c && strcasecmp(c->c_str(), "close") == 0)
                break;
        }
        ERR_clear_error();
    }
    if (ssl) SSL_free(ssl);
    ::shutdown(slot.fd, SHUT_RDWR);
    {
        std::lock_guard lock(mutex);
        ::close(slot.fd);
        // Closing and clearing happen under one lock, so stop() never shuts down a number the
        // system has since given to another socket.
        slot.fd = -1;
    }
    slot.finished.store(true);
}

tl::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::start(
    std::uint16_t port, std::optional<TlsIdentity> tls, Handler handler) {
    std::unique_ptr<HttpServer> server(new HttpServer());
    server->impl_ = std::make_unique<Impl>();
    Impl& impl = *server->impl_;
    impl.handler = std::move(handler);

    if (tls) {
        impl.ssl_ctx = SSL_CTX_new(TLS_server_method());
        if (!impl.ssl_ctx) return tl::unexpected(std::string("cannot create a TLS context"));
        BIO* cert_bio = BIO_new_mem_buf(tls->cert_pem.data(), int(tls->cert_pem.size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        BIO_free(cert_bio);
        BIO* key_bio = BIO_new_mem_buf(tls->key_pem.data(), int(tls->key_pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        BIO_free(key_bio);
        bool ok = cert && key && SSL_CTX_use_certificate(impl.ssl_ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(impl.ssl_ctx, key) == 1;
        // The context holds its own references after a successful load, so the local ones are
        // released on success and failure alike; both calls accept null.
        X509_free(cert);
        EVP_PKEY_free(key);
        if (!ok) return tl::unexpected(std::string("cannot load the TLS certificate or key"));
    }

    impl.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl.listen_fd < 0) return tl::unexpected(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(impl.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(impl.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl.listen_fd, 64) != 0) {
        // Saved first because close() may overwrite errno.
        std::string err = std::strerror(errno);
        ::close(impl.listen_fd);
        // Returning an error destroys the server, whose destructor runs stop(); the reset keeps
        // that from closing the old number again.
        impl.listen_fd = -1;
        return tl::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + err);
    }
    // Asks the system for the bound address, which is how port 0 becomes the real port.
    socklen_t len = sizeof addr;
    ::getsockname(impl.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    server->port_ = ntohs(addr.sin_port);
    // Started last, because the loop and its connection threads read the handler, context and
    // listener without locking. The reference stays valid as Impl sits on the heap.
    impl.accept_thread = std::thread([&impl] { impl.accept_loop(); });
    return server;
}

// Must not be called from a handler, since its thread would then be joining itself. Repeated calls
// return early, which lets the destructor follow an explicit stop.
void HttpServer::stop() {
    if (!impl_) return;
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.stopping) return;
        impl.stopping = true;
        for (auto& c : impl.connections) {
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
        }
    }
    impl.stop_cv.notify_all();
    ::shutdown(impl.listen_fd, SHUT_RDWR);
    if (impl.accept_thread.joinable()) impl.accept_thread.join();
    ::close(impl.listen_fd);
    // No new connections now; wake and join the ones still open.
    {
        std::lock_guard lock(impl.mutex);
        for (auto& c : impl.connections) {
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
        }
    }
    // Joined without the lock: each ending thread needs the mutex to close its descriptor. The
    // list no longer changes, as the accept thread has been joined.
    for (auto& c : impl.connections) c.thread.join();
    impl.connections.clear();
}

bool HttpServer::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(impl_->mutex);
    // wait_for() releases the mutex while waiting and returns the predicate's value, so a timeout
    // gives true and a stop, even one made before the call, gives false.
    return !impl_->stop_cv.wait_for(lock, duration, [&] { return impl_->stopping; });
}

std::uint64_t HttpServer::connections_accepted() const {
    return impl_->accepted.load();
}

HttpServer::~HttpServer() {
    stop();
}

}  // namespace plim::fake_site
