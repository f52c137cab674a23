// ApiClient against the fake site over real loopback sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/http_agent.hpp"
#include "tests/api/test_proxy.hpp"
#include "tools/fake_site/fake_site.hpp"

namespace plim::api {
namespace {

using fake_site::FakeSite;
using fake_site::Fault;
using fake_site::LoggedRequest;
using Kind = ApiError::Kind;

// Starts a fake site loaded with the sample account, the one that the tests sign in to as tester
// with the password secret. The caller owns the site and can still change its account, sessions
// and scripted faults while clients talk to it.
std::unique_ptr<FakeSite> start_site(fake_site::Options options = {}) {
    auto site = FakeSite::start(std::move(options));
    EXPECT_TRUE(site) << (site ? "" : site.error());
    (*site)->set_account(fake_site::sample_account());
    return std::move(*site);
}

// Keeps the names in logged order, with repeats, so that a test can compare positions and not just
// presence.
std::vector<std::string> header_names(const LoggedRequest& r) {
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.name);
    return names;
}

TEST(ApiClientRequests, SignInSendsTheExactFormAndHeaders) {
    auto site = start_site();
    // These credentials use characters that mean something in a form. Sent raw, the login would be
    // split at & into login=a and a second field b, and its + would be read as a space, so a
    // sign-in that succeeds already shows that the encoding survives the trip.
    site->update_account([](fake_site::Account& a) {
        a.login = "a&b=c+d e";
        a.password = "p\xC3\xA4ss/word~*";
    });
    ApiClient client(site->base_url());
    auto session = client.sign_in_password("a&b=c+d e", "p\xC3\xA4ss/word~*");
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->site_name, "Fake Site");
    // The client has taken over the token by itself; the caller does not have to pass the result
    // to set_session.
    EXPECT_EQ(client.session(), session->session_id);

    auto log = site->requests();
    ASSERT_EQ(log.size(), 1u);
    const LoggedRequest& r = log[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/cgi-bin/uapi_desktop.cgi?format=json");
    // The two bytes of the umlaut become %C3%A4 and the slash %2F, while ~ and * are in the
    // unreserved set and stay as they are.
    EXPECT_EQ(r.body, "op=api_get_limits&login=a%26b%3Dc%2Bd%20e&password=p%C3%A4ss%2Fword~*");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("X-Session-Id"), "");  // present, and empty before sign-in
    EXPECT_EQ(r.header("User-Agent"), "Plim-Desktop/0.1.7");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    // Expect: 100-continue would make the sender wait for an interim answer before it sends the
    // body, so the header must be absent.
    EXPECT_FALSE(r.header("Expect"));
    auto names = header_names(r);
    auto accept_at = std::find(names.begin(), names.end(), "Accept");
    auto session_at = std::find(names.begin(), names.end(), "X-Session-Id");
    // The order on the wire is part of the check: Accept goes out before X-Session-Id.
    EXPECT_LT(accept_at, session_at);

    // Every later request carries the token.
    ASSERT_TRUE(client.api_get_stat());
    EXPECT_EQ(site->requests().back().header("X-Session-Id"), session->session_id);
}

TEST(ApiClientRequests, FailedSignInKeepsTheOldToken) {
    auto site = start_site();
    ApiClient client(site->base_url());
    // A recognisable token that the site did not issue, so the checks below can tell whether a
    // failed sign-in cleared or replaced it.
    client.set_session("old-token");
    auto wrong = client.sign_in_password("tester", "wrong");
    ASSERT_FALSE(wrong);
    // The site's own error text reaches the caller unchanged, as an API error and not as an
    // unexpected answer.
    EXPECT_EQ(wrong.error(), ApiError::api("Wrong login or password"));
    EXPECT_EQ(client.session(), "old-token");

    // An accepted answer that is not a Session also leaves it alone.
    site->script("api_get_limits", Fault{.body = R"({"ok":true,"site_name":"S"})"});
    auto undecodable = client.sign_in_key("0123456789abcdef0123456789abcdef");
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error(), ApiError::unexpected("missing field `session_id`"));
    EXPECT_EQ(client.session(), "old-token");
    // The scripted answer has to go, or the next sign-in with the same key might not be answered
    // from the account.
    site->clear_faults();

    auto by_key = client.sign_in_key("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(by_key) << by_key.error().display();
    EXPECT_EQ(client.session(), by_key->session_id);
    EXPECT_EQ(site->requests().back().body,
              "op=api_get_limits&key=0123456789abcdef0123456789abcdef");
    // The sign-in that replaces the token is itself still sent with the old one, since the new
    // token is known only once the answer has been decoded.
    EXPECT_EQ(site->requests().back().header("X-Session-Id"), "old-token");
}

TEST(ApiClientRequests, EveryOperationSendsItsFieldsInOrder) {
    auto site = start_site();
    ApiClient client(site->base_url());
    // The session comes straight from the site, so no sign-in request is needed before the
    // operations.
    client.set_session(site->open_session());
    struct Case {
        const char* body;
        // Runs one operation and returns true when it ended as the row expects, which for the
        // oversized upload means that it failed.
        std::function<bool()> call;
    };
    // The rows run in order against one account and change it: file 101 is renamed and made public
    // before it is deleted, and folder 2 is renamed before it is deleted, so the deletions must
    // stay last. The upload size is 2^64 - 1, the largest unsigned 64-bit value; the site turns it
    // down, but it must still be sent in full, without a sign or rounding. For folder links, false
    // is sent as an empty bb field and not left out.
    const Case cases[] = {
        {"op=api_get_stat", [&] { return client.api_get_stat().has_value(); }},
        {"op=api_get_folders", [&] { return client.api_get_folders().has_value(); }},
        {"op=api_get_files&folder_id=1", [&] { return client.api_get_files(1).has_value(); }},
        {"op=api_folder_create&fld_parent_id=1&fld_name=New%20%26%20old",
         [&] { return client.api_folder_create(1, "New & old").has_value(); }},
        {"op=api_folder_rename&fld_id=2&fld_name=Jobs",
         [&] { return client.api_folder_rename(2, "Jobs").has_value(); }},
        {"op=api_file_rename&file_id=101&file_name=hello.txt",
         [&] { return client.api_file_rename(101, "hello.txt").has_value(); }},
        {"op=api_change_public&file_id=101&public=0",
         [&] { return client.api_change_public(101, false).has_value(); }},
        {"op=api_change_public&file_id=101&public=1",
         [&] { return client.api_change_public(101, true).has_value(); }},
        {"op=api_get_folder_links&fld_id=1&bb=",
         [&] { return client.api_get_folder_links(1, false).has_value(); }},
        {"op=api_get_folder_links&fld_id=1&bb=1",
         [&] { return client.api_get_folder_links(1, true).has_value(); }},
        {"op=api_start_upload&file_name=a%20b.bin&file_size=18446744073709551615",
         [&] { return !client.api_start_upload("a b.bin", 18446744073709551615ull).has_value(); }},
        {"op=api_delete_file&file_id=101", [&] { return client.api_delete_file(101).has_value(); }},
        {"op=api_folder_delete&fld_id=2", [&] { return client.api_folder_delete(2).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Emptying the log first makes the count below cover this one call, so an extra request or
        // a silent retry would show up.
        site->clear_log();
        EXPECT_TRUE(c.call());
        auto log = site->requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].body, c.body);
    }
}

TEST(ApiClientRequests, ResultsAreDecodedFromTheAnswers) {
    auto site = start_site();
    ApiClient client(site->base_url());
    ASSERT_TRUE(client.sign_in_password("tester", "secret"));

    auto listing = client.api_get_files(1);
    ASSERT_TRUE(listing) << listing.error().display();
    ASSERT_EQ(listing->folders.size(), 1u);
    EXPECT_EQ(listing->folders[0].name, "Lisbon");
    ASSERT_EQ(listing->files.size(), 2u);
    EXPECT_EQ(listing->files[0].name, "beach day.mp4");

    // The name holds a two-byte character, so it must survive both the form encoding on the way
    // out and the JSON decoding on the way back.
    auto created = client.api_folder_create(0, "Caf\xC3\xA9");
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_EQ(created->name, "Caf\xC3\xA9");
    auto folders = client.api_get_folders();
    ASSERT_TRUE(folders);
    // Reading the folders again shows that the site stored the new one, and that both answers
    // decode to equal values.
    EXPECT_EQ(folders->back(), *created);

    auto links = client.api_get_folder_links(1, true);
    ASSERT_TRUE(links);
    ASSERT_EQ(links->size(), 2u);
    // With the flag set, a link comes wrapped in BBCode with the file name as its text, not as a
    // bare address.
    EXPECT_EQ((*links)[0], "[URL=https://fake.example/aa102]beach day.mp4[/URL]");

    auto target = client.api_start_upload("x.bin", 10);
    ASSERT_TRUE(target) << target.error().display();
    EXPECT_EQ(target->url, site->base_url() + "/");
    EXPECT_EQ(target->disk_id, "disk1");

    // The account has no file 999, so this checks an error that the site reports for a well-formed
    // request in a valid session.
    auto missing = client.api_file_rename(999, "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ApiError::api("No such file"));
}

TEST(ApiClientSession, ExpiryIsReportedAsSessionExpired) {
    auto site = start_site();
    ApiClient client(site->base_url());
    ASSERT_TRUE(client.sign_in_password("tester", "secret"));
    // The site drops its sessions while the client still holds its token, so the client learns of
    // the expiry from the next answer.
    site->expire_sessions();
    EXPECT_EQ(client.api_get_stat().error(), ApiError::session_expired());

    // A fresh session makes sure that the next two errors come from the scripted answers and not
    // from the expiry above.
    client.set_session(site->open_session());
    site->script("api_get_stat", Fault{.status = 401, .body = R"({"ok":true})", .times = 1});
    // The status outranks the body here: a 401 means an expired session even though the JSON says
    // ok.
    EXPECT_EQ(client.api_get_stat().error(), ApiError::session_expired());
    site->script("api_get_stat", Fault{.status = 401, .body = "<html>401</html>", .times = 1});
    // A 401 whose body is not JSON is not taken for an expiry. It might come from something in
    // front of the site, and the caller should not be told to sign in again because of it.
    EXPECT_EQ(client.api_get_stat().error().kind, Kind::Unexpected);
    // Both scripted answers are used up, and the token still works: a reported expiry does not
    // make the client drop it.
    EXPECT_TRUE(client.api_get_stat());
}

TEST(ApiClientSession, CopiesAndThreadsShareOneToken) {
    auto site = start_site();
    ApiClient client(site->base_url());
    ApiClient copy = client;
    // The token is set on the copy and read through the original, which works only if both refer
    // to the same stored token.
    copy.set_session(site->open_session());
    EXPECT_EQ(client.session(), copy.session());

    // Many threads at once over the shared pool, while the token is replaced.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            ApiClient mine = client;
            for (int i = 0; i < 15; ++i) {
                // One thread swaps the token halfway through its 15 calls while the other five may
                // be sending with the old one. Both sessions are valid on the site, so a failure
                // would point to a token read while it was being written.
                if (t == 0 && i == 7) mine.set_session(site->open_session());
                if (!mine.api_get_stat()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // 6 threads with 15 calls each make 90 requests; a lost or repeated one would change the
    // count.
    EXPECT_EQ(site->requests_for("api_get_stat").size(), 90u);
    // At most one connection per thread that ever ran at the same time.
    EXPECT_LE(site->connections_accepted(), 6u);
}

TEST(ApiClientSession, ConnectionsAreReusedAcrossCopiesAndThreads) {
    auto site = start_site();
    ApiClient client(site->base_url());
    client.set_session(site->open_session());
    ASSERT_TRUE(client.api_get_stat());
    for (int t = 0; t < 3; ++t) {
        // Each thread is joined before the next one starts, so a connection is idle at every call.
        // The thread and its copy of the client are gone by then, so the connection must belong to
        // the shared pool and not to either of them.
        std::thread([copy = client] { EXPECT_TRUE(copy.api_get_stat()); }).join();
    }
    // Four requests, one from this thread and three from others, over a single connection.
    EXPECT_EQ(site->connections_accepted(), 1u);
}

TEST(ApiClientAnswers, BodiesOverTenMebibytesFailToRead) {
    auto site = start_site();
    ApiClient client(site->base_url());
    client.set_session(site->open_session());
    // The limit is inclusive: a body of exactly 10485760 bytes is still read, and one byte more is
    // refused.
    const std::size_t limit = 10 * 1024 * 1024;
    std::string exact = R"({"ok":true,"files":[]})";
    // The JSON text has 22 bytes, so 10485738 blanks fill it up to the limit without changing what
    // it means.
    exact.append(limit - exact.size(), ' ');  // JSON allows trailing blanks
    site->script("api_get_files", Fault{.body = exact, .times = 1});
    auto at_limit = client.api_get_files(0);
    ASSERT_TRUE(at_limit) << at_limit.error().display();

    site->script("api_get_files", Fault{.body = exact + " ", .times = 1});
    auto over = client.api_get_files(0);
    ASSERT_FALSE(over);
    // The connection itself worked, so an oversized body counts as an unexpected answer and not as
    // a network error.
    EXPECT_EQ(over.error().kind, Kind::Unexpected);

    // The connection pool still works afterwards.
    EXPECT_TRUE(client.api_get_files(0));
}

TEST(ApiClientAnswers, HtmlErrorPageIsUnexpectedNotNetwork) {
    auto site = start_site();
    ApiClient client(site->base_url());
    client.set_session(site->open_session());
    site->script(
        "api_get_stat",
        Fault{.status = 502, .body = "<html><head><title>502 Bad Gateway</title></head></html>"});
    auto result = client.api_get_stat();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::Unexpected);
    // Calling rfind with position 0 tests for a prefix: it can match only at the very start, so
    // the result is 0 or npos.
    EXPECT_EQ(result.error().display().rfind("unexpected response: ", 0), 0u);
}

// Finds a port on which nothing listens. The port in addr is 0, so bind lets the system pick a
// free one, getsockname reads back which it was, and closing the socket frees it again. Connecting
// to it is then refused at once.
std::uint16_t unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname reads this as the size of the buffer and writes the size of the address back
    // into it, so it has to be set beforehand.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(ApiClientTransport, RefusedOrDroppedConnectionsAreNetworkErrors) {
    // The connection is refused before a request can be sent, whereas the drop scripted below hits
    // a connection that the site had accepted. Both must end up as the same kind of error.
    ApiClient refused("http://127.0.0.1:" + std::to_string(unused_port()));
    auto r = refused.api_get_stat();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Network);
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_EQ(r.error().display().rfind("network error: ", 0), 0u);

    auto site = start_site();
    ApiClient client(site->base_url());
    site->script("api_get_stat", Fault{.drop = true, .times = 1});
    auto dropped = client.api_get_stat();
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().kind, Kind::Network);
}

TEST(ApiClientTransport, SlowResponseHeadTimesOut) {
    auto site = start_site();
    HttpAgent::Settings settings;
    // The site waits 5 s before it answers and the test allows 4 s, so a call that returns in time
    // was ended by this 300 ms limit and not by the late answer.
    settings.head_timeout = std::chrono::milliseconds(300);
    auto agent = std::make_shared<HttpAgent>(settings);
    // Directly, and after a redirect (the clock starts again for the new request).
    for (std::string base : {site->base_url(), site->base_url() + "/hops/1"}) {
        SCOPED_TRACE(base);
        ApiClient client(base, agent);
        client.set_session(site->open_session());
        site->script("api_get_stat", Fault{.delay = std::chrono::seconds(5), .times = 1});
        auto start = std::chrono::steady_clock::now();
        auto result = client.api_get_stat();
        auto waited = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::Network);
        EXPECT_LT(waited, std::chrono::seconds(4));
    }
}

// An answer that trickles in a byte at a time never looks stalled; the
// deadline for the whole answer ends it.
TEST(ApiClientTransport, TricklingAnswerEndsAtTheDeadline) {
    auto site = start_site();
    HttpAgent::Settings settings;
    // At 200 ms a step the answer stays far inside the 5 s stall limit, so the 1 s deadline is the
    // limit that can end it. The check on the message makes sure that it was this one.
    settings.stall_timeout = std::chrono::milliseconds(5'000);
    settings.answer_deadline = std::chrono::milliseconds(1'000);
    auto agent = std::make_shared<HttpAgent>(settings);
    ApiClient client(site->base_url(), agent);
    client.set_session(site->open_session());
    site->script("api_get_stat", Fault{.trickle = std::chrono::milliseconds(200), .times = 1});
    auto result = client.api_get_stat();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::Network);
    EXPECT_NE(result.error().message.find("no complete answer within 1 s"), std::string::npos)
        << result.error().message;
}

// Servers that go silent part way: each request fails within its limit
// instead of hanging, as a Network error.
TEST(ApiClientTransport, StalledServersFailWithinTheirLimit) {
    auto site = start_site();
    HttpAgent::Settings settings;
    // Both limits have the same length, so the time taken cannot tell which one ended a request;
    // the message in each row does.
    settings.head_timeout = std::chrono::milliseconds(500);
    settings.stall_timeout = std::chrono::milliseconds(500);
    auto agent = std::make_shared<HttpAgent>(settings);
    using Stall = Fault::Stall;
    struct Case {
        const char* what;
        Stall stall;
        const char* message;
    };
    // A status line alone is not a complete response head, so the head limit still runs in the
    // first row. In the second row the head has arrived, and the stall limit watches the body
    // instead.
    const Case cases[] = {
        {"status line, then silence", Stall::AfterStatusLine, "no response within"},
        {"whole head, then the body stalls", Stall::MidBody, "the server stopped answering"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The agent is shared by all passes and by the upload below, so it must stay usable after
        // a request that failed on a limit.
        ApiClient client(site->base_url(), agent);
        site->script("api_get_stat", Fault{.times = 1, .stall = c.stall});
        auto start = std::chrono::steady_clock::now();
        auto result = client.api_get_stat();
        auto waited = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::Network);
        EXPECT_NE(result.error().message.find(c.message), std::string::npos)
            << result.error().message;
        EXPECT_LT(waited, std::chrono::seconds(4));
    }

    // A server that stops reading a request body: the body stops moving.
    // Far more than the socket buffers hold, so the sender really is stuck.
    site->script("put_chunk", Fault{.times = 1, .stall = Stall::Unread});
    // This request goes to the agent directly, because the body has to be streamed from a reader
    // and not built as a form.
    HttpRequest put;
    put.method = "PUT";
    put.url = site->base_url() + "/put_chunk_mt.cgi";
    put.headers = {{"X-Upload-SID", "1"}, {"X-Seek-To", "0"}};
    // 256 << 20 is 268435456 bytes, or 256 MiB.
    put.body_length = 256ull << 20;
    std::uint64_t given = 0;
    // The reader fills whatever buffer it is offered and does not report an error, so the data
    // source cannot be what holds the upload up. It also counts the bytes handed out for the check
    // below.
    put.body_reader = [&](char* buf, std::size_t max) -> tl::expected<std::size_t, std::string> {
        std::memset(buf, 'x', max);
        given += max;
        return max;
    };
    auto start = std::chrono::steady_clock::now();
    auto response = agent->send(put);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, "the server stopped answering");
    // Fewer bytes were asked for than announced, which shows that the upload stopped part way and
    // did not fail after the whole body had been sent.
    EXPECT_LT(given, put.body_length);
    EXPECT_LT(waited, std::chrono::seconds(4));
}

// A request stuck on a silent server stops within about a second of cancel.
TEST(ApiClientTransport, CancelStopsARequestStuckOnASilentServer) {
    auto site = start_site();
    ApiClient client(site->base_url());  // the program's 30 s limits
    client.set_session(site->open_session());
    // Cancelling has to work both while the client waits for the head and while it waits for the
    // rest of the body.
    for (auto stall : {Fault::Stall::AfterStatusLine, Fault::Stall::MidBody}) {
        SCOPED_TRACE(static_cast<int>(stall));
        site->script("api_start_upload", Fault{.times = 1, .stall = stall});
        // The flag is written by the canceller and read by the callback on the requesting thread,
        // so it must be atomic.
        std::atomic<bool> cancel{false};
        std::thread canceller([&] {
            // The pause lets the request reach the silent server first, so the cancel meets a call
            // that is already waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancel = true;
        });
        auto start = std::chrono::steady_clock::now();
        auto result = client.api_start_upload("a.bin", 10, [&] { return cancel.load(); });
        auto waited = std::chrono::steady_clock::now() - start;
        // The join has to come before the ASSERT below: a failed ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the whole program. The thread also
        // refers to the local cancel flag.
        canceller.join();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ApiError::network("cancelled"));
        // The time includes the 200 ms before the cancel, so 1.6 s remain for the request to
        // notice it, far less than the 30 s limits.
        EXPECT_LT(waited, std::chrono::milliseconds(1800));
    }
}

TEST(ApiClientTransport, FollowsUpToTenRedirects) {
    auto site = start_site();
    // The typed address starts with a scheme, so its path is kept in the base and the API request
    // goes to the first hop.
    ApiClient ten(site->base_url() + "/hops/10");
    ten.set_session(site->open_session());
    auto ok = ten.api_get_stat();
    ASSERT_TRUE(ok) << ok.error().display();
    auto log = site->requests();
    // Ten redirected requests and the final one that reaches the API.
    ASSERT_EQ(log.size(), 11u);
    // 307 keeps the method, the body and our headers.
    EXPECT_EQ(log.back().body, "op=api_get_stat");
    EXPECT_EQ(log.back().header("X-Session-Id"), ten.session());

    ApiClient eleven(site->base_url() + "/hops/11");
    auto too_many = eleven.api_get_stat();
    ASSERT_FALSE(too_many);
    // One redirect past the limit is a network error, although every server involved did answer.
    EXPECT_EQ(too_many.error().kind, Kind::Network);
}

// Resets the trusted test authority when it goes out of scope. The setting belongs to no single
// client, so it would otherwise carry over into later tests; the destructor also runs when a
// failed ASSERT leaves the test early.
struct TrustReset {
    ~TrustReset() { test_hooks::trust_test_ca_pem_for_tests_only(""); }
};

TEST(ApiClientTls, VerifiesCertificatesAgainstTheTrustedAuthority) {
    TrustReset reset;
    auto site = start_site({.https = true});
    ASSERT_TRUE(site->base_url().starts_with("https://"));
    // The same client is used before and after the authority is trusted, so the change must also
    // reach a client that already exists.
    ApiClient client(site->base_url());

    // The system store does not know the test authority.
    auto untrusted = client.sign_in_password("tester", "secret");
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, Kind::Network);

    test_hooks::trust_test_ca_pem_for_tests_only(site->ca_pem());
    auto trusted = client.sign_in_password("tester", "secret");
    ASSERT_TRUE(trusted) << trusted.error().display();

    // A certificate from another authority is refused.
    auto other = fake_site::make_test_certificates();
    ASSERT_TRUE(other);
    // This replaces the site's own authority with an unrelated one, so the certificate that was
    // accepted a moment ago no longer has a trusted issuer.
    test_hooks::trust_test_ca_pem_for_tests_only(other->ca_pem);
    auto wrong_ca = ApiClient(site->base_url()).api_get_stat();
    ASSERT_FALSE(wrong_ca);
    EXPECT_EQ(wrong_ca.error().kind, Kind::Network);
}

// Where a redirect may take the request, and what it still carries there.
TEST(ApiClientTransport, RedirectsKeepTheSessionOnItsOwnSite) {
    TrustReset reset;
    auto plain = start_site();
    auto other = start_site();  // another port: another origin
    auto secure = start_site({.https = true});
    // With this authority trusted, the rows that start at the https site can fail because of the
    // redirect rules but not because of the certificate.
    test_hooks::trust_test_ca_pem_for_tests_only(secure->ca_pem());
    const std::string endpoint = "/cgi-bin/uapi_desktop.cgi?format=json";
    enum class Lands { Nowhere, Start, Other };
    struct Case {
        const char* name;
        // Not owned: the unique_ptrs above keep the sites alive for longer than the table.
        FakeSite* start;
        int status;
        // Either a full address or, as in the 303 row, just a path that is resolved against the
        // site that sent it.
        std::string location;
        std::optional<Kind> error;  // nullopt: the call succeeds
        Lands lands;                // which site gets the request after the redirect
        // The method expected after the redirect; empty when the redirect must not be followed.
        std::string method;
        bool session_sent;
    };
    // Two rules meet in these rows. A 307 or 308 repeats the POST with its body, while 301, 302
    // and 303 turn it into a GET without one. The session goes along only within the same origin,
    // so another port is enough to lose it. A redirect from https down to http, to another scheme,
    // or with a body to another origin is not followed.
    const Case cases[] = {
        {"same origin 307", plain.get(), 307, plain->base_url() + endpoint, std::nullopt,
         Lands::Start, "POST", true},
        {"same origin over https", secure.get(), 308, secure->base_url() + endpoint, std::nullopt,
         Lands::Start, "POST", true},
        // The API wants a POST, so the GET that a 303 makes gets a 404 page.
        {"same origin 303 becomes a GET", plain.get(), 303, endpoint, Kind::Unexpected,
         Lands::Start, "GET", true},
        {"other port, 302 becomes a GET", plain.get(), 302, other->base_url() + endpoint,
         Kind::Unexpected, Lands::Other, "GET", false},
        {"same host name, other port", plain.get(), 301,
         "http://localhost:" + std::to_string(other->port()) + endpoint, Kind::Unexpected,
         Lands::Other, "GET", false},
        // 307 would repeat the form, which may hold a password, on the other site.
        {"other port, 307 with the body", plain.get(), 307, other->base_url() + endpoint,
         Kind::Network, Lands::Nowhere, "", false},
        {"https to http", secure.get(), 302, other->base_url() + endpoint, Kind::Network,
         Lands::Nowhere, "", false},
        {"not http", plain.get(), 302, "ftp://127.0.0.1:" + std::to_string(other->port()) + "/",
         Kind::Network, Lands::Nowhere, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The logs of all three sites are emptied, because the checks below count requests and the
        // rows share the sites.
        for (FakeSite* s : {plain.get(), other.get(), secure.get()}) s->clear_log();
        ApiClient client(c.start->base_url());
        client.set_session(c.start->open_session());
        // The fault applies once, so a redirect back to the same site gets a normal answer there
        // and does not loop.
        c.start->script("api_get_stat",
                        Fault{.status = c.status, .location = c.location, .times = 1});

        auto result = client.api_get_stat();
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, *c.error) << result.error().display();
            if (c.lands == Lands::Nowhere) {
                // A failed connection would be a network error too; the word in the message shows
                // that the client itself turned the redirect down.
                EXPECT_NE(result.error().display().find("refused"), std::string::npos)
                    << result.error().display();
            }
        } else {
            EXPECT_TRUE(result) << result.error().display();
        }

        auto first = c.start->requests();
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first[0].header("X-Session-Id"), client.session());
        // Leaves out the request that was answered with the redirect; what remains at the starting
        // site was sent because of it.
        std::vector<LoggedRequest> after(first.begin() + 1, first.end());
        auto elsewhere = other->requests();
        // Adds what reached the other site. If that site were also the start, its requests would
        // already be in the list and would be counted twice.
        if (c.start != other.get()) after.insert(after.end(), elsewhere.begin(), elsewhere.end());
        if (c.lands == Lands::Nowhere) {
            // The refusal must come before anything is sent, so an error alone is not enough: no
            // second request may have arrived.
            EXPECT_TRUE(after.empty());
            continue;
        }
        ASSERT_EQ(after.size(), 1u);
        const LoggedRequest& next = c.lands == Lands::Other ? elsewhere.at(0) : first.at(1);
        EXPECT_EQ(next.method, c.method);
        // This checks for the header itself and not for its value, because a client without a
        // session sends it empty. On another origin it must be missing altogether.
        EXPECT_EQ(next.header("X-Session-Id").has_value(), c.session_sent);
        EXPECT_EQ(next.header("Accept"), "application/json");
        // The change to GET must drop the form together with the header that describes it.
        if (c.method == "GET") {
            EXPECT_EQ(next.body_size, 0u);
            EXPECT_FALSE(next.header("Content-Type"));
        } else {
            EXPECT_EQ(next.body, "op=api_get_stat");
        }
    }
}

TEST(ApiClientProxy, UsesTheFirstProxyVariableThatIsSet) {
    test::ProxyEnvironment env;
    // With env in place none of the proxy variables is set, so the checks start from a known state
    // whatever the machine uses.
    EXPECT_EQ(HttpAgent::proxy_from_environment(), "");
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:2", 1);
    // HTTPS_PROXY wins although http_proxy was set first: the rank of the name decides, not the
    // order of setting. Below, all_proxy outranks both.
    EXPECT_EQ(HttpAgent::proxy_from_environment(), "http://127.0.0.1:2");
    ::setenv("all_proxy", "http://127.0.0.1:3", 1);
    EXPECT_EQ(HttpAgent::proxy_from_environment(), "http://127.0.0.1:3");

    // A plain HTTP site through the proxy named by all_proxy; the others point nowhere.
    auto site = start_site();
    test::TestProxy proxy;
    ::setenv("all_proxy", proxy.url().c_str(), 1);
    // The agent is created after the variables are set, so that it can pick up the proxy from
    // them.
    ApiClient client(site->base_url(), std::make_shared<HttpAgent>());
    ASSERT_TRUE(client.sign_in_password("tester", "secret"));
    auto lines = proxy.request_lines();
    ASSERT_FALSE(lines.empty());
    // A proxy for plain HTTP gets the full address in the request line and not just the path,
    // since that is how it learns where to forward the request.
    EXPECT_EQ(lines[0],
              "POST " + site->base_url() + "/cgi-bin/uapi_desktop.cgi?format=json HTTP/1.1");
    EXPECT_EQ(site->requests().size(), 1u);

    // HTTPS goes through a CONNECT tunnel, and the site's certificate is still checked.
    TrustReset reset;
    auto secure = start_site({.https = true});
    test_hooks::trust_test_ca_pem_for_tests_only(secure->ca_pem());
    ::unsetenv("all_proxy");
    ::setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
    // all_proxy was removed first, because it outranks HTTPS_PROXY and would otherwise still
    // decide. The new agent then has to take the proxy from HTTPS_PROXY.
    ApiClient tunnelled(secure->base_url(), std::make_shared<HttpAgent>());
    ASSERT_TRUE(tunnelled.sign_in_password("tester", "secret"));
    lines = proxy.request_lines();
    // The proxy sees just the host and port in the CONNECT line; the path and the form with the
    // password travel encrypted inside the tunnel.
    EXPECT_EQ(lines.back(), "CONNECT 127.0.0.1:" + std::to_string(secure->port()) + " HTTP/1.1");
}

TEST(ApiClientTransport, SlowResponseHeadTimesOutThroughATunnel) {
    // The proxy's answer to CONNECT is not the response head of the request.
    TrustReset reset;
    auto secure = start_site({.https = true});
    test_hooks::trust_test_ca_pem_for_tests_only(secure->ca_pem());
    test::TestProxy proxy;
    HttpAgent::Settings settings;
    settings.head_timeout = std::chrono::milliseconds(300);
    // The proxy is given in the settings here, so this test does not depend on the environment
    // variables.
    settings.proxy = proxy.url();
    ApiClient client(secure->base_url(), std::make_shared<HttpAgent>(settings));
    client.set_session(secure->open_session());
    secure->script("api_get_stat", Fault{.delay = std::chrono::seconds(5), .times = 1});
    auto start = std::chrono::steady_clock::now();
    auto result = client.api_get_stat();
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::Network);
    // If the proxy's answer to CONNECT counted as the response head, the 300 ms limit would be met
    // at once and the call would wait out the 5 s delay, past this bound.
    EXPECT_LT(waited, std::chrono::seconds(4));
    // Confirms that the request really went by way of the tunnel, without which the timeout would
    // say nothing about it.
    EXPECT_EQ(proxy.request_lines().back(),
              "CONNECT 127.0.0.1:" + std::to_string(secure->port()) + " HTTP/1.1");
}

}  // namespace
}  // namespace plim::api
