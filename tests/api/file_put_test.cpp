// Request bodies sent from a file straight to the socket, against scripted
// servers on loopback, each case run through both senders: the direct one and
// the HTTP library's.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/file_put.hpp"
#include "api/http_agent.hpp"
#include "api/local_file.hpp"
#include "tests/api/test_proxy.hpp"

namespace plim::api {
namespace {

using namespace std::chrono_literals;

// A server that takes one connection at a time, keeps each request's head and
// hands the connection to the case's behaviour. Behaviours that wait do so
// until the server stops.
class ScriptedServer {
public:
    using Behaviour = std::function<void(ScriptedServer&, int fd)>;

    // The constructor returns with the socket already listening, so a client may connect at once,
    // even before the thread reaches its first accept.
    explicit ScriptedServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small window, so a server that stops reading soon stops the sender.
        int small = 4096;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // The zeroed address leaves the port at 0, which lets the kernel pick a free one;
        // getsockname below reads it back for url().
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because serve() uses the listening socket. By the time the constructor's
        // body runs all members exist, including the mutex declared after the thread.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag lets serve() and any waiting behaviour return, the join waits
    // for that, and the socket is closed once no thread polls it.
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }
    // Holds what the latest read_body() kept, since each call replaces the text of the one before.
    std::string body() {
        std::lock_guard lock(mutex_);
        return body_;
    }

    // Helpers for behaviours.
    bool stopped() const { return stop_; }
    // Keeps the connection open without reading or answering, because serve() closes it as soon as
    // the behaviour returns.
    void wait_until_stopped() {
        while (!stop_) std::this_thread::sleep_for(10ms);
    }
    void write(int fd, const std::string& text) {
        std::size_t at = 0;
        while (at < text.size() && !stop_) {
            // One send may take just a part of the text, hence the loop. MSG_NOSIGNAL turns a
            // client that has already gone into an error return; otherwise SIGPIPE would end the
            // whole test process.
            ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += std::size_t(n);
        }
    }
    // Reads up to n body bytes (the bytes after the head first) and keeps them.
    void read_body(int fd, std::size_t n) {
        // Held until the read is over, so heads() and body() called from another thread wait for
        // the complete body.
        std::lock_guard lock(mutex_);
        // The receive that completed the head may have brought the first body bytes too. With n =
        // 1000 and 300 bytes in extra_, 300 come from there and 700 are still to be read from the
        // socket.
        std::size_t from_head = std::min(n, extra_.size());
        body_ = extra_.substr(0, from_head);
        n -= from_head;
        char buf[65536];
        while (n > 0 && !stop_) {
            pollfd p{fd, POLLIN, 0};
            // The wait is 20 ms at a time, so that stop_ is noticed even when the client sends
            // nothing.
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t got = ::recv(fd, buf, std::min(n, sizeof buf), 0);
            // A client that closes or fails ends the read early, and body_ keeps what had arrived
            // by then.
            if (got <= 0) return;
            body_.append(buf, std::size_t(got));
            n -= std::size_t(got);
        }
    }

private:
    // Handles one request per connection and closes the socket after the behaviour returns. That
    // close is also what ends an answer sent without a length.
    void serve() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            std::string head;
            char buf[4096];
            std::size_t end = std::string::npos;
            while (!stop_ && end == std::string::npos && head.size() < 65536) {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 20) <= 0) continue;
                ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                // Leaves `end` at npos, so a connection that closes before its head is complete is
                // dropped without being recorded or handed to the behaviour.
                if (got <= 0) break;
                head.append(buf, std::size_t(got));
                // Searches from the start each time, because the blank line may be split between
                // two receives.
                end = head.find("\r\n\r\n");
            }
            if (end != std::string::npos) {
                {
                    // The inner scope releases the lock before the behaviour runs. read_body()
                    // takes the same mutex, which is not recursive, so holding it across the call
                    // would deadlock.
                    std::lock_guard lock(mutex_);
                    // The 4 skips the blank line's "\r\n\r\n", which stays with the head.
                    extra_ = head.substr(end + 4);
                    heads_.push_back(head.substr(0, end + 4));
                }
                behaviour_(*this, fd);
            }
            ::close(fd);
        }
    }

    Behaviour behaviour_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> heads_;
    // Body bytes that arrived together with the head, waiting for read_body().
    std::string extra_;
    std::string body_;
};

// Gives each test an 8 MiB file of known bytes, an open LocalFile on it and a request builder. The
// two counters at the end are atomic; `cancel` is set on the server's thread while the sender
// reads it.
class FilePutTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = std::filesystem::path(::testing::TempDir()) /
               ("plim-file-put-" + std::to_string(::getpid()) + ".bin");
        bytes.resize(8 << 20);
        // A fixed seed gives the same bytes on each run, and random content makes a read from a
        // wrong offset show up in a comparison.
        std::mt19937_64 rng(3);
        for (auto& b : bytes) b = static_cast<char>(rng());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is opened below.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        auto opened = LocalFile::open(path);
        ASSERT_TRUE(opened) << opened.error();
        file.emplace(std::move(*opened));
    }
    void TearDown() override {
        // Lets go of the open file before its path is removed.
        file.reset();
        std::filesystem::remove(path);
    }

    // A chunk PUT of `length` bytes from `offset`, as the upload sends it;
    // `sent` counts the bytes the body handed out.
    HttpRequest put(const std::string& url, std::uint64_t offset, std::uint64_t length) {
        HttpRequest r;
        r.method = "PUT";
        r.url = url;
        r.headers = {{"Content-Type", "application/octet-stream"},
                     {"X-Upload-SID", "1234567890123456"},
                     {"X-Seek-To", std::to_string(offset)},
                     {"Content-Length", std::to_string(length)}};
        r.body_length = length;
        // Shared between the two body sources below and any copies of their closures, so all of
        // them advance a single position within the chunk.
        auto given = std::make_shared<std::uint64_t>(0);
        r.file_body =
            FileBody{&*file, offset,
                     [](std::size_t max) -> tl::expected<std::size_t, std::string> { return max; },
                     [this, given](std::size_t n) {
                         *given += n;
                         sent += n;
                     }};
        // The same chunk in pull form, for the sender that asks for bytes instead of reading the
        // file itself. It knows the start but not the length, so the sender must ask for no more
        // than body_length.
        r.body_reader = [this, given, offset](
                            char* buf, std::size_t max) -> tl::expected<std::size_t, std::string> {
            // The position comes from the count so far: with offset 1,000,003 and 65,536 bytes
            // given, the next read starts at 1,065,539. A failed read leaves the count alone.
            auto got = file->read_at(buf, max, offset + *given);
            if (got && *got > 0) {
                *given += *got;
                sent += *got;
            }
            return got;
        };
        // Refers to the fixture, as the other callbacks do, so the request must not outlive the
        // test.
        r.cancelled = [this] { return cancel.load(); };
        return r;
    }

    std::filesystem::path path;
    std::string bytes;
    std::optional<LocalFile> file;
    std::atomic<std::uint64_t> sent{0};
    std::atomic<bool> cancel{false};
};

const std::string kOk = R"({"status":"OK"})";

// Derives Content-Length from the body, so the two always agree; for kOk it is 15. Cases that need
// a wrong or absent length write their answer by hand.
std::string answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(FilePutTest, SendsTheRequestTheHttpLibrarySends) {
    // A range from the middle of the file, so the offset shows in the bytes.
    const std::uint64_t offset = 1'000'003, length = 3 << 20;
    // Filled on the server's thread; the socket's ordering is invisible to
    // race checkers, so the list has a lock of its own.
    std::mutex bodies_mutex;
    std::vector<std::string> bodies;
    // Declared after the list and its mutex, so it is destroyed first and its thread has ended
    // before they go away.
    ScriptedServer server([&](ScriptedServer& s, int fd) {
        s.read_body(fd, length);
        {
            std::lock_guard lock(bodies_mutex);
            bodies.push_back(s.body());
        }
        s.write(fd, answer(200, kOk));
    });
    std::vector<std::uint64_t> direct;
    // The direct sender goes first, so index 0 of `direct`, `heads` and `bodies` belongs to it and
    // index 1 to the HTTP library.
    for (bool on : {true, false}) {
        HttpAgent::Settings settings;
        settings.direct_file_bodies = on;
        HttpAgent agent(settings);
        sent = 0;
        auto response = agent.send(put(server.url("/up/01/put_chunk_mt.cgi?a=1"), offset, length));
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, kOk);
        EXPECT_EQ(sent.load(), length);
        direct.push_back(agent.direct_sends());
    }
    EXPECT_EQ(direct, (std::vector<std::uint64_t>{1, 0}));
    auto heads = server.heads();
    ASSERT_EQ(heads.size(), 2u);
    // Both requests went to the same server and port, so even the Host header has to match.
    EXPECT_EQ(heads[0], heads[1]);  // byte for byte
    EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")),
              "PUT /up/01/put_chunk_mt.cgi?a=1 HTTP/1.1");
    std::lock_guard lock(bodies_mutex);
    ASSERT_EQ(bodies.size(), 2u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(bodies[0] == bytes.substr(offset, length));
    EXPECT_TRUE(bodies[1] == bodies[0]);
}

// Every case, through both senders: the same status and body, or a failure
// of the same kind.
TEST_F(FilePutTest, ServersThatMisbehaveGetTheSameOutcomeFromBothSenders) {
    // The whole file, far more than the server's 4096-byte receive buffer setting, so a server
    // that stops reading leaves the sender with data it cannot hand over.
    const std::uint64_t length = 8 << 20;
    struct Case {
        const char* name;
        ScriptedServer::Behaviour behaviour;
        std::function<void(HttpAgent::Settings&, HttpRequest&)> limits;
        std::optional<long> status;  // else the request fails
        std::string body;
        // An empty text is found in any message, so a row without one checks the kind and that
        // some message exists.
        const char* failure = "";  // a part of the failure's text, when the texts agree
        HttpFailure::Kind kind = HttpFailure::Kind::Transport;
    };
    auto whole_body = [&](ScriptedServer& s, int fd) { s.read_body(fd, length); };
    auto none = [](HttpAgent::Settings&, HttpRequest&) {};
    const Case cases[] = {
        {"answer of announced length",
         [&](ScriptedServer& s, int fd) {
             whole_body(s, fd);
             s.write(fd, answer(200, kOk));
         },
         none, 200, kOk},
        {"interim head, then a chunked answer",
         [&](ScriptedServer& s, int fd) {
             whole_body(s, fd);
             // The interim head must be skipped, and the chunk sizes are hexadecimal: 4 for `{"st`
             // and B, which is 11, for `atus":"OK"}`. The extension after the semicolon and the
             // trailer after the last chunk must not reach the body.
             s.write(fd,
                     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: "
                     "chunked\r\n\r\n"
                     "4\r\n{\"st\r\nB;x=y\r\natus\":\"OK\"}\r\n0\r\nTrailer: t\r\n\r\n");
         },
         none, 200, kOk},
        {"chunked answer a byte at a time",
         [&](ScriptedServer& s, int fd) {
             whole_body(s, fd);
             // Without TCP_NODELAY the kernel could merge the single bytes into larger segments,
             // and the reader would not meet a size line or a line end cut in two.
             int one = 1;
             ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
             // The size f is 15, the length of kOk.
             std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nf\r\n" + kOk +
                                "\r\n0\r\n\r\n";
             for (char ch : text) s.write(fd, std::string(1, ch));
         },
         none, 200, kOk},
        {"answer that ends when the server closes",
         [&](ScriptedServer& s, int fd) {
             whole_body(s, fd);
             // With neither a length nor chunks, the close that follows marks the end of the body.
             // A 500 is still a complete response, not a failure of the request.
             s.write(fd, "HTTP/1.1 500 Oops\r\n\r\nbroken");
         },
         none, 500, "broken"},
        {"closed in the middle of the body",
         [&](ScriptedServer& s, int fd) { s.read_body(fd, length / 2); }, none, std::nullopt, "",
         ""},
        {"refused before the body was read",
         [&](ScriptedServer& s, int fd) {
             s.write(fd, answer(413, "too large"));
             // Keeps the connection open with the body unread, so the sender has to notice the
             // answer while it still has data to send.
             s.wait_until_stopped();
         },
         none, 413, "too large"},
        {"never an answer",
         [&](ScriptedServer& s, int fd) {
             whole_body(s, fd);
             s.wait_until_stopped();
         },
         [](HttpAgent::Settings&, HttpRequest& r) { r.head_timeout = 300ms; }, std::nullopt, "",
         "no response within"},
        {"stops reading the body", [&](ScriptedServer& s, int) { s.wait_until_stopped(); },
         [](HttpAgent::Settings& settings, HttpRequest&) { settings.stall_timeout = 300ms; },
         std::nullopt, "", "the server stopped answering"},
        {"cancelled while the server is silent",
         [&](ScriptedServer& s, int) {
             // Set on the server's thread once the head has arrived, so the request is already
             // under way when it is cancelled.
             cancel = true;
             s.wait_until_stopped();
         },
         none, std::nullopt, "", "cancelled"},
        {"answer body over the limit",
         [&](ScriptedServer& s, int fd) {
             whole_body(s, fd);
             s.write(fd, answer(200, std::string(5000, 'x')));
         },
         [](HttpAgent::Settings& settings, HttpRequest&) { settings.max_body = 1000; },
         std::nullopt, "", "response body is larger than 1000 bytes",
         HttpFailure::Kind::BodyTooLarge},
        {"answer shorter than announced",
         [&](ScriptedServer& s, int fd) {
             whole_body(s, fd);
             // Five of the 100 announced bytes arrive before the close, which leaves the 95 in the
             // expected text.
             s.write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
         },
         none, std::nullopt, "", "transfer closed with 95 bytes remaining to read"},
        {"a head that never ends",
         [&](ScriptedServer& s, int fd) {
             whole_body(s, fd);
             s.write(fd, "HTTP/1.1 200 OK\r\n");
             std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
             // Each line has 1012 bytes, so up to about 2 MB of headers go out with no blank line
             // to end them.
             for (int i = 0; i < 2000 && !s.stopped(); ++i) s.write(fd, line);
             s.wait_until_stopped();
         },
         none, std::nullopt, "", "Too large response headers: "},
        {"not an HTTP answer",
         [&](ScriptedServer& s, int fd) {
             whole_body(s, fd);
             // There is no HTTP status line, so the text reads as an HTTP/0.9 answer, which both
             // senders refuse.
             s.write(fd, "SSH-2.0-server\r\n\r\n");
         },
         none, std::nullopt, "", "Received HTTP/0.9 when not allowed"},
        {"redirect after the body",
         [&](ScriptedServer& s, int fd) {
             whole_body(s, fd);
             // A 307 asks for the same method and body at the new address, but the body has
             // already been consumed.
             s.write(fd, "HTTP/1.1 307 Again\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
         },
         none, std::nullopt, "", "cannot send the request body again after a redirect"},
    };
    for (const auto& c : cases) {
        for (bool direct : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (direct ? ", direct" : ", HTTP library"));
            // A fresh server for each run. It is declared before the agent and so destroyed after
            // it, at the end of the iteration, which releases a behaviour that is still waiting.
            ScriptedServer server(c.behaviour);
            HttpAgent::Settings settings;
            settings.direct_file_bodies = direct;
            auto request = put(server.url("/put_chunk_mt.cgi"), 0, length);
            // Has to come before the agent is built, since the agent takes its settings in the
            // constructor.
            c.limits(settings, request);
            HttpAgent agent(settings);
            // The cancelling case leaves the flag set, which would stop the next request at once.
            cancel = false;
            auto response = agent.send(request);
            // Counted for failed requests too, which proves that the outcome came from the
            // intended sender and not from a fallback.
            EXPECT_EQ(agent.direct_sends(), direct ? 1u : 0u);
            if (c.status) {
                ASSERT_TRUE(response) << response.error().message;
                EXPECT_EQ(response->status, *c.status);
                EXPECT_EQ(response->body, c.body);
            } else {
                ASSERT_FALSE(response) << response->status;
                EXPECT_EQ(response.error().kind, c.kind);
                EXPECT_NE(response.error().message.find(c.failure), std::string::npos)
                    << response.error().message;
                EXPECT_FALSE(response.error().message.empty());
            }
        }
    }
}

// The HTTP library keeps every request the direct sender cannot make as it would.
TEST_F(FilePutTest, OtherAddressesAndProxiesGoThroughTheHttpLibrary) {
    ScriptedServer server([&](ScriptedServer& s, int fd) {
        s.read_body(fd, 1000);
        s.write(fd, answer(200, kOk));
    });
    test::TestProxy proxy;
    struct Case {
        const char* name;
        std::string url;
        std::string proxy;
        bool direct;
    };
    // The two addresses on port 1 are there just to see which sender is chosen. The loop
    // recognises them by ":1/" and does not judge how their requests end.
    const Case cases[] = {
        {"plain HTTP", server.url("/a"), "", true},
        {"through a proxy", server.url("/a"), proxy.url(), false},
        {"HTTPS", "https://127.0.0.1:1/a", "", false},
        {"a user name in the address", "http://me:pw@127.0.0.1:1/a", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpAgent::Settings settings;
        settings.proxy = c.proxy;
        settings.connect_timeout = 2000ms;
        HttpAgent agent(settings);
        auto response = agent.send(put(c.url, 0, 1000));
        EXPECT_EQ(agent.direct_sends(), c.direct ? 1u : 0u);
        if (c.url.find(":1/") == std::string::npos) {
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ(response->body, kOk);
        }
    }
    // One of the four cases uses the proxy, so a second line would mean that another request had
    // strayed there.
    EXPECT_EQ(proxy.request_lines().size(), 1u);
}

TEST(PlainTarget, RequestTargetAndHostHeader) {
    struct Case {
        const char* url;
        std::optional<detail::PlainTarget> want;
    };
    // Default port 80 is dropped from the host while other ports stay, IPv6 brackets are kept,
    // "/a/../b" is reduced to "/b", an absent path becomes "/", and "%20" remains escaped. No
    // value means that the address is not one for the direct sender: HTTPS, a user name or another
    // scheme.
    const Case cases[] = {
        {"http://127.0.0.1:8080/up/put_chunk_mt.cgi",
         detail::PlainTarget{"127.0.0.1:8080", "/up/put_chunk_mt.cgi"}},
        {"http://up.example.com/put_chunk_mt.cgi?x=1",
         detail::PlainTarget{"up.example.com", "/put_chunk_mt.cgi?x=1"}},
        {"http://up.example.com:80/a/../b", detail::PlainTarget{"up.example.com", "/b"}},
        {"http://[::1]:8080/a", detail::PlainTarget{"[::1]:8080", "/a"}},
        {"http://up.example.com", detail::PlainTarget{"up.example.com", "/"}},
        {"https://up.example.com/a", std::nullopt},
        {"http://me:pw@up.example.com/a", std::nullopt},
        {"http://up.example.com/a%20b", detail::PlainTarget{"up.example.com", "/a%20b"}},
        {"ftp://up.example.com/a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(detail::plain_target(c.url), c.want);
    }
}

}  // namespace
}  // namespace plim::api
