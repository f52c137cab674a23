#pragma once
// The HTTP agent every request to a site goes through: fixed settings, one
// connection pool shared by all threads, certificate checks always on.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace plim::api {

struct HttpHeader {
    std::string name;
    std::string value;  // an empty value is sent as "Name:" with nothing after it
};

// Fills buf with at most max bytes of the body and returns how many it wrote,
// or fails with a description that becomes the request's error.
using BodyReader =
    std::function<tl::expected<std::size_t, std::string>(char* buf, std::size_t max)>;

class LocalFile;

// A body that is a range of a local file. Over plain HTTP without a proxy it
// is copied by the kernel from the file to the connection, in pieces; any
// other way, the request's body_reader sends it.
struct FileBody {
    const LocalFile* file = nullptr;
    std::uint64_t offset = 0;  // of the body's first byte in the file
    // Before each piece: how many of at most `max` bytes may go now (it may
    // wait, for a pause or a rate), or a description that fails the request.
    std::function<tl::expected<std::size_t, std::string>(std::size_t max)> admit;
    // After bytes of the body went out.
    std::function<void(std::size_t)> sent;
};

struct HttpRequest {
    std::string method = "POST";  // "POST" or "PUT"
    std::string url;
    std::vector<HttpHeader> headers;  // sent in this order, after Host and User-Agent
    std::string body;                 // used when body_reader is empty
    BodyReader body_reader;           // a streamed body of exactly body_length bytes
    std::uint64_t body_length = 0;
    // The same body_length bytes as body_reader gives, when they come from a file.
    std::optional<FileBody> file_body;
    // Looked at about once a second while the request is under way: when it
    // says so, the request stops and fails with "cancelled".
    std::function<bool()> cancelled;
    // While it says so, the request is held on purpose (an upload waiting on
    // pause) and the stall limit does not run.
    std::function<bool()> paused;
    // For this request only, when not zero: the longest wait for the answer's
    // head after the request was sent, and the longest time from then to the
    // end of the answer however slowly it comes (see Settings).
    std::chrono::milliseconds head_timeout{0};
    std::chrono::milliseconds answer_deadline{0};
    // Sent on a connection of its own. A request sent on a kept connection
    // that dies before the answer is sent again by the HTTP library; a
    // request that must never go twice (an import) asks for this.
    bool fresh_connection = false;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

struct HttpFailure {
    enum class Kind {
        Transport,     // no response: connection, name resolution, proxy, TLS, time-out, body read
        BodyTooLarge,  // a response arrived but its body is over the read limit
    };
    Kind kind = Kind::Transport;
    std::string message;
};

class HttpAgent {
public:
    struct Settings {
        std::string user_agent = "Plim-Desktop/0.1.7";
        std::chrono::milliseconds connect_timeout{10'000};
        // From the moment the whole request was sent until the blank line that
        // ends the final response head.
        std::chrono::milliseconds head_timeout{30'000};
        // Longest time a request body may go unsent, or a response body unread,
        // without a single byte moving; then it fails with "the server stopped
        // answering".
        std::chrono::milliseconds stall_timeout{30'000};
        // Longest time from the moment the whole request was sent until the
        // last byte of the answer: an answer that trickles in a byte at a time
        // never trips the stall limit, but it ends here.
        std::chrono::milliseconds answer_deadline{120'000};
        long max_redirects = 10;  // followed by send(), see there
        std::size_t max_body = 10 * 1024 * 1024;
        // Proxy address; empty for a direct connection.
        std::string proxy;
        // Hosts reached without the proxy, in the form of the no_proxy
        // variable ("example.com,.lan,10.0.0.0/8", "*" for all); empty for none.
        std::string no_proxy;
        // When set, no request is sent at all: each fails at once with this
        // text (a proxy choice that cannot be used must not become a direct
        // connection).
        std::string refusal;
        // A PUT with a file body over plain HTTP and without a proxy leaves
        // the file's bytes to the kernel; off, every request goes through the
        // HTTP library (tests compare the two).
        bool direct_file_bodies = true;
    };

    // The first non-empty variable of ALL_PROXY, all_proxy, HTTPS_PROXY,
    // https_proxy, HTTP_PROXY, http_proxy, or empty.
    static std::string proxy_from_environment();
    // no_proxy, else NO_PROXY, else empty.
    static std::string no_proxy_from_environment();

    // The fixed settings, with the proxy and its exceptions read from the
    // environment now.
    HttpAgent();
    explicit HttpAgent(Settings settings);
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // The agent of the whole process: made on first use, never destroyed (so
    // detached threads may still use it while the process exits).
    static const std::shared_ptr<HttpAgent>& shared();

    // Blocking; safe to call from any number of threads at once. HTTP error
    // statuses are ordinary responses.
    //
    // Redirects (301, 302, 303, 307, 308 with a Location) are followed up to
    // max_redirects times: 303, and 301 or 302 after a POST, become a GET
    // without a body; 307 and 308 repeat the request. The request's headers
    // go only to the origin (scheme, host and port) of request.url: once a
    // redirect leaves it, only Accept is still sent. A redirect fails the
    // request when it leads from HTTPS to HTTP, to a scheme other than HTTP
    // or HTTPS, or to another origin with the body, and when a streamed body
    // would have to be sent again.
    tl::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) const;

    const Settings& settings() const { return settings_; }

    // Requests whose body went from the file to the socket without the HTTP
    // library, so far.
    std::uint64_t direct_sends() const { return direct_sends_.load(); }

private:
    struct Pool;
    Settings settings_;
    mutable std::atomic<std::uint64_t> direct_sends_{0};
    std::unique_ptr<Pool> pool_;
};

// Test-only trust of a locally generated certificate authority. While a PEM
// is set, every agent verifies servers against that authority instead of the
// system store (verification itself stays on). Nothing in the program calls
// these; tests and the fake site's users do. Pass an empty string to return
// to the system store.
namespace test_hooks {
void trust_test_ca_pem_for_tests_only(std::string pem);
}  // namespace test_hooks

}  // namespace plim::api
