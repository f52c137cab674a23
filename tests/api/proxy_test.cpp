// The proxy chosen in the preferences: which address each choice gives, and
// that API calls and upload chunks really travel through it.

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/http_agent.hpp"
#include "api/proxy.hpp"
#include "api/transfer_control.hpp"
#include "api/upload.hpp"
#include "tests/api/test_proxy.hpp"
#include "tools/fake_site/fake_site.hpp"

namespace plim::api {
namespace {

using fake_site::FakeSite;
using test::ProxyEnvironment;
using test::TestProxy;

// Calls the trust hook again when the fixture goes away. As a member's destructor it runs even if
// SetUp stopped at a failed assertion.
struct TrustReset {
    ~TrustReset() { test_hooks::trust_test_ca_pem_for_tests_only(""); }
};

// A loopback port on which nothing listens.
std::string closed_port() {
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads it back. The
    // socket never listens and is closed before the number is returned, so a connection to it is
    // refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return std::to_string(ntohs(addr.sin_port));
}

TEST(ProxyPlan, EachChoiceGivesItsAddressOrSaysWhyNot) {
    ProxyEnvironment env;
    ::setenv("https_proxy", "http://10.0.0.1:3128", 1);
    struct Case {
        std::uint64_t kind;
        const char* host;
        const char* port;
        const char* address;
        const char* problem;
    };
    // Kinds 0 and 1 ignore the host and port fields. For the others both are trimmed and the port
    // is rewritten as a number, so " 08080 " gives 8080; a bare IPv6 address gets brackets and one
    // that has them keeps a single pair. The port must lie from 1 to 65535. In the socks5h scheme
    // the proxy, not this machine, resolves host names.
    const Case cases[] = {
        {0, "proxy.lan", "8080", "", ""},  // no proxy, whatever the environment says
        {1, "proxy.lan", "8080", "http://10.0.0.1:3128", ""},  // the environment's
        {2, "proxy.lan", "8080", "http://proxy.lan:8080", ""},
        {3, "proxy.lan", "1080", "socks5h://proxy.lan:1080", ""},
        {7, "proxy.lan", "1080", "socks5h://proxy.lan:1080", ""},  // past the list: SOCKS5
        {2, "  proxy.lan ", " 08080 ", "http://proxy.lan:8080", ""},
        {2, "10.1.2.3", "1", "http://10.1.2.3:1", ""},
        {3, "::1", "65535", "socks5h://[::1]:65535", ""},
        {3, "[::1]", "1080", "socks5h://[::1]:1080", ""},
        {2, "", "8080", "", "no proxy host given"},
        {3, "   ", "8080", "", "no proxy host given"},
        {2, "proxy.lan", "", "", "no proxy port given"},
        {2, "proxy.lan", "0", "", "the port must be a number from 1 to 65535"},
        {2, "proxy.lan", "65536", "", "the port must be a number from 1 to 65535"},
        {3, "proxy.lan", "80a", "", "the port must be a number from 1 to 65535"},
        {3, "proxy.lan", "-80", "", "the port must be a number from 1 to 65535"},
        {2, "proxy.lan", "123456", "", "the port must be a number from 1 to 65535"},
        {2, "http://proxy.lan", "8080", "", "\"http://proxy.lan\" is not a host name"},
        {2, "proxy.lan:3128", "8080", "", "\"proxy.lan:3128\" is not a host name"},
        {3, "user@proxy.lan", "1080", "", "\"user@proxy.lan\" is not a host name"},
        {3, "pro xy", "1080", "", "\"pro xy\" is not a host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kind << " '" << c.host << "' '" << c.port << "'");
        ProxyPlan plan = plan_proxy({c.kind, c.host, c.port});
        // Both fields are checked for each row, so a rejected choice must also leave the address
        // empty.
        EXPECT_EQ(plan.address, c.address);
        EXPECT_EQ(plan.problem, c.problem);
    }
}

TEST(ProxyPlan, AgentsFollowTheChoice) {
    // Compares pointers: the system choice gives the shared agent itself, not an equal one.
    EXPECT_EQ(agent_for({1, "", ""}), HttpAgent::shared());
    auto http = agent_for({2, "proxy.lan", "8080"});
    EXPECT_EQ(http->settings().proxy, "http://proxy.lan:8080");
    EXPECT_EQ(agent_for({2, " proxy.lan", "08080"}), http);  // same address, same pool
    EXPECT_EQ(agent_for({3, "proxy.lan", "8080"})->settings().proxy, "socks5h://proxy.lan:8080");
    EXPECT_EQ(agent_for({0, "proxy.lan", "8080"})->settings().proxy, "");
    EXPECT_EQ(agent_for({0, "proxy.lan", "8080"})->settings().refusal, "");
    EXPECT_EQ(agent_for({2, "", "8080"})->settings().proxy, "");
    // An unusable choice has the same empty proxy setting as "no proxy". The refusal text is what
    // tells them apart and keeps requests from going out directly.
    EXPECT_EQ(agent_for({2, "", "8080"})->settings().refusal, "Proxy not used: no proxy host given");
}

// An HTTPS site whose upload server is named "localhost", so that the proxy's
// log tells the API calls (to 127.0.0.1) from the chunks and the import.
class ProxiedSite : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = FakeSite::start({.https = true});
        // A failed assertion in SetUp makes GoogleTest skip the test's body, so the tests may use
        // `site` without checking it.
        ASSERT_TRUE(started) << started.error();
        site = std::move(*started);
        site->set_account(fake_site::sample_account());
        // Has to come before the first HTTPS request, which would otherwise meet a certificate
        // from an unknown authority.
        test_hooks::trust_test_ca_pem_for_tests_only(site->ca_pem());
        // The port is known only after the start. Both names lead to the same server, so just the
        // host part differs in the proxy's log.
        site->set_upload_url("https://localhost:" + std::to_string(site->port()) + "/");
        file = std::filesystem::path(::testing::TempDir()) /
               ("plim-proxy-" + std::to_string(::getpid()) + ".bin");
        // 2,097,159 bytes, seven more than 2 MiB, so the size is not a round one. The proxy test
        // below expects two chunk requests for it.
        std::ofstream(file, std::ios::binary) << std::string(2 * 1024 * 1024 + 7, 'x');
    }
    void TearDown() override { std::filesystem::remove(file); }

    std::string api_target() const { return "127.0.0.1:" + std::to_string(site->port()); }
    std::string upload_target() const { return "localhost:" + std::to_string(site->port()); }

    // Declared first and therefore destroyed last, after the site has gone.
    TrustReset reset;
    std::unique_ptr<FakeSite> site;
    std::filesystem::path file;
};

TEST_F(ProxiedSite, HttpAndSocksProxiesCarryApiCallsAndChunks) {
    struct Case {
        std::uint64_t kind;
        TestProxy::Protocol protocol;
        std::string api_line, upload_line;
    };
    // Built inside the test because the expected lines contain the port, which differs from run to
    // run.
    const Case cases[] = {
        {2, TestProxy::Protocol::Http, "CONNECT " + api_target() + " HTTP/1.1",
         "CONNECT " + upload_target() + " HTTP/1.1"},
        // The upload host goes to the SOCKS proxy as a name: the proxy resolves it.
        {3, TestProxy::Protocol::Socks5, "SOCKS5 ip " + api_target(),
         "SOCKS5 name " + upload_target()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TestProxy proxy(c.protocol);
        // The site serves both rounds and its counter keeps growing, so the check below uses the
        // difference.
        const auto before = site->connections_accepted();
        ApiClient client(site->base_url(),
                         agent_for({c.kind, "127.0.0.1", std::to_string(proxy.port())}));
        ASSERT_TRUE(client.sign_in_password("tester", "secret"));
        ASSERT_TRUE(client.api_get_stat());
        TransferControl control;
        auto done = upload(client, UploadRequest{file, 0, 2, 0, false}, control);
        ASSERT_TRUE(done) << done.error().display();
        EXPECT_EQ(site->requests_for("put_chunk").size(), 2u);
        // Empties the request log so that the next round counts its own two chunks, not four.
        site->clear_log();

        auto lines = proxy.request_lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.api_line), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.upload_line), lines.end());
        // Every connection the site accepted came through the proxy.
        EXPECT_EQ(site->connections_accepted() - before, lines.size());
        // Together with the count above, this rules out a connection to any other destination.
        for (const auto& line : lines) EXPECT_TRUE(line == c.api_line || line == c.upload_line);
    }
}

TEST_F(ProxiedSite, NoProxyIgnoresTheEnvironment) {
    ProxyEnvironment env;
    TestProxy proxy;
    for (const char* name : ProxyEnvironment::kNames) ::setenv(name, proxy.url().c_str(), 1);
    // The host and port are those of a working proxy, so if the choice were ignored the request
    // would succeed and leave a line in its log.
    ApiClient client(site->base_url(), agent_for({0, "127.0.0.1", std::to_string(proxy.port())}));
    ASSERT_TRUE(client.sign_in_password("tester", "secret"));
    TransferControl control;
    ASSERT_TRUE(upload(client, UploadRequest{file, 0, 2, 0, false}, control));
    EXPECT_TRUE(proxy.request_lines().empty());
    // The system choice does follow the variables.
    EXPECT_EQ(plan_proxy({1, "", ""}).address, proxy.url());
}

// A proxy choice that cannot be used sends nothing at all, neither API calls
// nor chunks: a direct connection would show the user's address.
TEST_F(ProxiedSite, AnUnusableProxyChoiceBlocksEveryRequest) {
    // Fetches a real session over a direct connection first. With it, the upload attempts below
    // cannot fail merely for want of a sign-in.
    const std::string signed_in = [&] {
        ApiClient direct(site->base_url(), agent_for({0, "", ""}));
        return direct.sign_in_password("tester", "secret").value().session_id;
    }();
    // Drops the direct sign-in from the log, so that from here on an empty log means nothing was
    // sent.
    site->clear_log();
    struct Case {
        std::uint64_t kind;
        const char* host;
        const char* port;
        const char* problem;
    };
    const Case cases[] = {
        {3, "127.0.0.1:18950", "", "\"127.0.0.1:18950\" is not a host name"},
        {2, "", "3128", "no proxy host given"},
        {3, "127.0.0.1", "", "no proxy port given"},
        {2, "127.0.0.1", "99999", "the port must be a number from 1 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        ApiClient client(site->base_url(), agent_for({c.kind, c.host, c.port}));
        auto result = client.sign_in_password("tester", "secret");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ApiError::Kind::Network);
        EXPECT_THAT(result.error().message, ::testing::HasSubstr(std::string("Proxy not used: ") + c.problem));
        client.set_session(signed_in);
        TransferControl control;
        EXPECT_FALSE(upload(client, UploadRequest{file, 0, 2, 0, false}, control));
        // Stands after both attempts, so it covers the sign-in and the upload alike.
        EXPECT_TRUE(site->requests().empty());
    }
}

// "System proxy" follows the environment, its exceptions included, as curl
// and browsers do.
TEST_F(ProxiedSite, SystemProxyHonoursNoProxy) {
    ProxyEnvironment env;
    TestProxy proxy;
    for (const char* name : ProxyEnvironment::kNames) ::setenv(name, proxy.url().c_str(), 1);
    struct Case {
        const char* name;
        const char* value;
        bool through_proxy;
    };
    // An empty list excepts nothing and "*" excepts every host. The upper-case name works too, and
    // an entry counts wherever it stands in the comma-separated list.
    const Case cases[] = {
        {"no_proxy", "", true},
        {"no_proxy", "127.0.0.1", false},
        {"NO_PROXY", "example.org,127.0.0.1", false},
        {"no_proxy", "*", false},
        {"no_proxy", "example.org", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        ::setenv(c.name, c.value, 1);
        // The log grows over all the rows, so a row is judged by whether its own sign-in added a
        // line.
        const auto before = proxy.request_lines().size();
        // A new agent for each row: a connection kept open from an earlier row could otherwise
        // carry the request and hide the effect of the changed variable.
        ApiClient client(site->base_url(), std::make_shared<HttpAgent>());
        ASSERT_TRUE(client.sign_in_password("tester", "secret"));
        EXPECT_EQ(proxy.request_lines().size() > before, c.through_proxy);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
}

TEST_F(ProxiedSite, AProxyThatRefusesIsANetworkErrorNotADirectConnection) {
    const std::string port = closed_port();
    for (std::uint64_t kind : {2u, 3u}) {
        SCOPED_TRACE(kind);
        ApiClient client(site->base_url(), agent_for({kind, "127.0.0.1", port}));
        auto result = client.sign_in_password("tester", "secret");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ApiError::Kind::Network);
        // An error alone would not show that no direct attempt was made, but the site's empty log
        // does.
        EXPECT_TRUE(site->requests().empty());
    }
    // A SOCKS proxy that cannot reach the site fails the same way.
    TestProxy socks(TestProxy::Protocol::Socks5);
    ApiClient far(site->base_url(), agent_for({3, "127.0.0.1", std::to_string(socks.port())}));
    // Stopped after the client has taken its address and before the first request. The proxy
    // itself still answers, so the failure comes from its attempt to reach the site.
    site->stop();
    auto result = far.api_get_stat();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ApiError::Kind::Network);
}

}  // namespace
}  // namespace plim::api
