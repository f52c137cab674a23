#pragma once
// A small HTTP/1.1 server on loopback for the fake site: keeps request headers
// in the order they arrived, lets a handler read the body itself (so chunk
// bodies go straight to their storage and a connection can be dropped half
// way), and speaks TLS through OpenSSL when given a certificate.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

namespace plim::fake_site {

struct Header {
    std::string name;
    std::string value;
};

struct RequestHead {
    std::string method;
    std::string target;           // as sent (absolute form from a proxy included)
    std::string path;             // without scheme, host and query
    std::string query;            // after "?", empty when none
    std::vector<Header> headers;  // in the order received
    std::uint64_t content_length = 0;

    // First header with that name, compared without regard to case.
    const std::string* find(std::string_view name) const;
};

class Connection {
public:
    virtual ~Connection() = default;
    // Bytes of the request body not read yet.
    virtual std::uint64_t body_left() const = 0;
    // Reads up to n bytes of the body; 0 at its end, -1 when the peer is gone.
    virtual long read_body(char* buf, std::size_t n) = 0;
    // Reads the rest of the body into out (appending); false when the peer is gone.
    bool read_body_all(std::string& out);
    // Sends a complete response. Returns false when the peer is gone.
    virtual bool respond(int status, std::string_view content_type, std::string_view body,
                         const std::vector<Header>& extra = {}) = 0;
    // Closes the connection without an answer.
    virtual void drop() = 0;
    // Sends bytes as they are (a partial answer); false when the peer is gone.
    virtual bool send_raw(std::string_view bytes) = 0;
};

using Handler = std::function<void(const RequestHead&, Connection&)>;

struct TlsIdentity {
    std::string cert_pem;
    std::string key_pem;
};

class HttpServer {
public:
    // Listens on 127.0.0.1:port (0 picks a free port).
    static tl::expected<std::unique_ptr<HttpServer>, std::string> start(
        std::uint16_t port, std::optional<TlsIdentity> tls, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Connections accepted so far (each keep-alive connection counts once).
    std::uint64_t connections_accepted() const;
    // Closes the listener and every connection, then joins all threads.
    void stop();
    // Sleeps, but returns early (false) when the server stops.
    bool sleep_for(std::chrono::milliseconds duration);

    struct Impl;

private:
    HttpServer() = default;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace plim::fake_site
