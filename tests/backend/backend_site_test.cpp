// The backend over the real adapter and API client, against the fake site on
// loopback sockets.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "api/http_agent.hpp"
#include "backend/api_site_service.hpp"
#include "backend/backend.hpp"
#include "backend_test_support.hpp"
#include "tests/api/test_proxy.hpp"
#include "tools/fake_site/fake_site.hpp"

namespace plim::app {
namespace {

using namespace testing;
using fake_site::FakeSite;
using fake_site::Fault;
namespace fs = std::filesystem;

// Gives each test a site of its own with the sample account, so changes, faults and recorded
// requests don't leak between tests.
std::unique_ptr<FakeSite> start_site() {
    auto site = FakeSite::start({});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(site) << (site ? "" : site.error());
    (*site)->set_account(fake_site::sample_account());
    return std::move(*site);
}

// The session token each request of an operation carried.
std::vector<std::string> tokens_for(const FakeSite& site, std::string_view op) {
    std::vector<std::string> tokens;
    for (const auto& r : site.requests_for(op)) {
        // A request without the header still gets an entry, so comparing the whole vector checks
        // both the number of requests and the token on each.
        tokens.push_back(r.header("X-Session-Id").value_or("<none>"));
    }
    return tokens;
}

// Keeps the site's order, so comparisons cover the order as well as which files remain.
std::vector<std::uint64_t> file_ids(const FakeSite& site) {
    std::vector<std::uint64_t> ids;
    for (const auto& f : site.account().files) ids.push_back(f.id);
    return ids;
}

// Signs in with the fake site's password, shows the account as the program
// does, and returns the session token.
std::string sign_in(BackendHarness& h, const FakeSite& site) {
    h.submit(cmd::SignIn{false, site.base_url(), "tester", "secret"});
    const Account account = h.next_as<ev::SignedIn>().account;
    h.activate(account);
    return account.session;
}

// Follows one session from sign-in through three kinds of load, comparing each answer with the
// fake site's own state.
TEST(SiteBackend, SignInThenWorkWithTheSession) {
    auto site = start_site();
    BackendHarness h(api_service_factory());
    // The added slash shows that the host is stored as entered while requests still reach the
    // right path.
    const std::string host = site->base_url() + "/";  // kept exactly as typed
    h.submit(cmd::SignIn{false, host, "tester", "secret"});
    const auto account = h.next_as<ev::SignedIn>().account;
    h.activate(account);
    EXPECT_EQ(account.host, host);
    EXPECT_EQ(account.user, "tester");
    EXPECT_FALSE(account.session.empty());

    h.submit(cmd::LoadTree{});
    EXPECT_EQ(h.next_as<ev::TreeLoaded>().folders, site->account().folders);
    h.submit(cmd::LoadStat{});
    EXPECT_EQ(h.next_as<ev::StatLoaded>().stat, site->account().stat);
    h.submit(cmd::LoadFolder{1});
    auto listing = std::get<api::Listing>(h.next_as<ev::FolderLoaded>().result);
    EXPECT_EQ(listing.folders.size(), 1u);  // "Lisbon"
    EXPECT_EQ(listing.files.size(), 2u);

    for (auto op : {"api_get_folders", "api_get_stat", "api_get_files"}) {
        SCOPED_TRACE(op);
        // A vector of one token means that each operation was requested exactly once and carried
        // the session from the sign-in.
        EXPECT_EQ(tokens_for(*site, op), std::vector<std::string>{account.session});
    }
    h.expect_one_wake_per_event();
}

TEST(SiteBackend, SignInWithAKeySendsOnlyTheKey) {
    auto site = start_site();
    BackendHarness h(api_service_factory());
    // A user name is given on purpose: it must appear neither in the account's name nor in the
    // request.
    h.submit(cmd::SignIn{true, site->base_url(), "tester", "0123456789abcdef0123456789abcdef"});
    EXPECT_EQ(h.next_as<ev::SignedIn>().account.user, "api_0123");
    auto sign_ins = site->requests_for("api_get_limits");
    ASSERT_EQ(sign_ins.size(), 1u);
    // The whole body is compared, so an extra login or password field would fail the test.
    EXPECT_EQ(sign_ins[0].body, "op=api_get_limits&key=0123456789abcdef0123456789abcdef");

    // A key shorter than four characters names the account whole.
    site->update_account([](fake_site::Account& a) { a.key = "k9"; });
    h.submit(cmd::SignIn{true, site->base_url(), "", "k9"});
    EXPECT_EQ(h.next_as<ev::SignedIn>().account.user, "api_k9");
    h.expect_one_wake_per_event();
}

// Runs a table of failing sign-ins and checks the text the user gets. Refusals worded by the site
// are passed on, a 401 gets a message that depends on password or key, and transport problems get
// a prefix followed by their cause.
TEST(SiteBackend, SignInFailureMessages) {
    auto site = start_site();
    std::string closed;
    {
        // Starting a site and letting it go yields an address with a real port number where
        // connections are refused.
        auto gone = start_site();
        closed = gone->base_url();
    }  // nobody listens on that port any more
    // The error text in this body must not reach the user; the 401 status alone decides the
    // message.
    const std::string expired_401 = R"({"ok":false,"error":"Not signed in"})";
    // A message ending in ": " is only a prefix, because the cause after it varies; any other
    // message must match in full. When unreachable is set, the closed address replaces the site's.
    struct Case {
        const char* name;
        bool use_key;
        std::string password;
        std::optional<Fault> fault;
        bool unreachable;
        std::string message;
    };
    const std::vector<Case> cases{
        {"wrong password", false, "nope", {}, false, "Wrong login or password"},
        {"wrong key", true, "nope", {}, false, "Invalid API key"},
        {"401 by password", false, "secret", Fault{.status = 401, .body = expired_401}, false,
         "Username or password is wrong."},
        {"401 by key", true, "0123456789abcdef0123456789abcdef",
         Fault{.status = 401, .body = expired_401}, false,
         "This API key isn't valid for this server."},
        {"html page", false, "secret", Fault{.status = 502, .body = "<html>bad gateway</html>"},
         false, "unexpected response: "},
        {"unreachable", false, "secret", {}, true, "Can't reach the server: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The site is shared by all cases, so a fault scripted for an earlier one has to be
        // removed first.
        site->clear_faults();
        if (c.fault) site->script("api_get_limits", *c.fault);
        // A new backend for each case keeps the clients and events of one case out of the next.
        BackendHarness h(api_service_factory());
        h.submit(cmd::SignIn{c.use_key, c.unreachable ? closed : site->base_url(), "tester",
                             c.password});
        const auto message = h.next_as<ev::SignInFailed>().message;
        if (c.message.ends_with(": ")) {
            EXPECT_TRUE(message.starts_with(c.message)) << message;
            EXPECT_GT(message.size(), c.message.size()) << "the cause is missing";
            // The general label "network error" must not turn up inside the more specific message.
            EXPECT_EQ(message.find("network error"), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
        h.expect_one_wake_per_event();
    }
}

// Choosing an account whose server cannot be reached: the answer names that
// account, and every command goes on to the account shown, on its session.
TEST(SiteBackend, AnUnreachableAccountLeavesCommandsWithTheAccountShown) {
    auto site = start_site();
    std::string closed;
    {
        auto gone = start_site();
        closed = gone->base_url();
    }
    BackendHarness h(api_service_factory());
    const auto token = sign_in(h, *site);
    // The host differs from the account shown, so a command sent to the wrong one would fail
    // instead of quietly working.
    const Account unreachable{closed, "tester", "tok-old"};
    h.submit(cmd::ResumeSession{unreachable});
    const auto failed = h.next_as<ev::ResumeFailed>();
    EXPECT_EQ(failed.account, unreachable);
    // Being unreachable says nothing about the token, so the session must not be reported as
    // ended.
    EXPECT_FALSE(failed.session_expired);
    EXPECT_FALSE(failed.message.empty());
    h.submit(cmd::LoadFolder{1});
    EXPECT_TRUE(std::holds_alternative<api::Listing>(h.next_as<ev::FolderLoaded>().result));
    // The load after the failed resume is the only one the site saw, and it carried the token of
    // the account shown.
    EXPECT_EQ(tokens_for(*site, "api_get_files"), std::vector<std::string>{token});
    h.expect_one_wake_per_event();
}

// Whatever a sign-in keeps ends up in the settings file: a token, user or host
// past 4 KiB is refused before it can make that file too large to read back.
TEST(SiteBackend, SignInRefusesASessionTooLargeToKeep) {
    auto site = start_site();
    // Builds a successful sign-in reply around the given token, so the size of the session is the
    // only thing that can make the backend refuse it.
    const auto answer = [](const std::string& token) {
        return Fault{.status = 200,
                     .body = R"({"ok":true,"session_id":")" + token +
                             R"(","site_name":"Fake","max_upload_filesize":0})"};
    };
    struct Case {
        const char* name;
        std::string token;
        std::string login;
        bool kept;
    };
    // The token cases sit on both sides of the limit: 4096 characters are kept, 4097 are refused.
    // The last case pairs a short token with a 5000 character user name, so there the name alone
    // causes the refusal.
    const std::vector<Case> cases{
        {"4 KiB token", std::string(4096, 't'), "tester", true},
        {"800 KB token", std::string(800 * 1000, 't'), "tester", false},
        {"4 KiB and one token", std::string(4097, 't'), "tester", false},
        {"long user name", "tok", std::string(5000, 'u'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->clear_faults();
        site->script("api_get_limits", answer(c.token));
        BackendHarness h(api_service_factory());
        h.submit(cmd::SignIn{false, site->base_url(), c.login, "secret"});
        if (c.kept) {
            EXPECT_EQ(h.next_as<ev::SignedIn>().account.session, c.token);
        } else {
            // An oversized user name gives the same message as an oversized token.
            EXPECT_EQ(h.next_as<ev::SignInFailed>().message, "the server sent an invalid session");
        }
    }
}

// The wrong password is tried while a session is in use. The load afterwards must succeed with the
// first token, so a failed attempt may not replace or drop the working client.
TEST(SiteBackend, FailedSignInKeepsTheSignedInClient) {
    auto site = start_site();
    BackendHarness h(api_service_factory());
    const auto token = sign_in(h, *site);
    h.submit(cmd::SignIn{false, site->base_url(), "tester", "wrong"});
    h.next_as<ev::SignInFailed>();
    h.submit(cmd::LoadFolder{1});
    EXPECT_TRUE(std::holds_alternative<api::Listing>(h.next_as<ev::FolderLoaded>().result));
    EXPECT_EQ(tokens_for(*site, "api_get_files"), std::vector<std::string>{token});
    h.expect_one_wake_per_event();
}

// Goes through a saved token's whole life: unknown to the site, accepted, then expired while in
// use.
TEST(SiteBackend, ResumeSession) {
    auto site = start_site();
    BackendHarness h(api_service_factory());

    // A token the site no longer knows: the session has ended, nothing is signed in.
    h.submit(cmd::ResumeSession{{site->base_url(), "tester", "stale-token"}});
    EXPECT_TRUE(h.next_as<ev::ResumeFailed>().session_expired);
    // Resuming tries the token on a real request, api_get_stat, and the site's answer decides
    // whether it still holds.
    EXPECT_EQ(tokens_for(*site, "api_get_stat"), std::vector<std::string>{"stale-token"});

    // The site opens this session directly, so the token is valid although this backend never
    // signed in with a password.
    const Account saved{site->base_url(), "tester", site->open_session()};
    h.submit(cmd::ResumeSession{saved});
    EXPECT_EQ(h.next_as<ev::SignedIn>().account, saved);
    h.activate(saved);
    h.submit(cmd::LoadTree{});
    h.next_as<ev::TreeLoaded>();
    // The load must use the resumed token and not the stale one tried before it.
    EXPECT_EQ(tokens_for(*site, "api_get_folders"), std::vector<std::string>{saved.session});

    // Later the site drops every session.
    site->expire_sessions();
    h.submit(cmd::LoadTree{});
    h.next_as<ev::SessionEnded>();
    // A second command after the expiry must report the end again, not go unanswered because it
    // was already reported once.
    h.submit(cmd::LoadFolder{1});
    h.next_as<ev::SessionEnded>();
    h.expect_one_wake_per_event();
}

// A refusal from the site comes back as the text alternative of the result, together with the
// folder id, so the caller knows which folder to show it for.
TEST(SiteBackend, LoadFolderFailureCarriesTheServerMessage) {
    auto site = start_site();
    BackendHarness h(api_service_factory());
    sign_in(h, *site);
    site->script("api_get_files", Fault{.body = R"({"ok":false,"error":"Folder is locked"})"});
    h.submit(cmd::LoadFolder{2});
    auto loaded = h.next_as<ev::FolderLoaded>();
    EXPECT_EQ(loaded.folder_id, 2u);
    EXPECT_EQ(std::get<std::string>(loaded.result), "Folder is locked");
    h.expect_one_wake_per_event();
}

// Each change is checked in the fake site's own account, not just in the answer, so a reply that
// claims success without an effect would fail. The steps share one account and depend on their
// order.
TEST(SiteBackend, ChangesReachTheSite) {
    auto site = start_site();
    BackendHarness h(api_service_factory());
    sign_in(h, *site);

    // The ampersand would split the form field if it weren't escaped, so the stored name shows
    // that encoding works.
    h.submit(cmd::CreateFolder{1, "Porto & Braga"});
    EXPECT_EQ(h.next_as<ev::OperationDone>().message, "");
    EXPECT_EQ(site->account().folders.back().name, "Porto & Braga");
    h.submit(cmd::RenameFile{101, "hello.txt"});
    EXPECT_EQ(h.next_as<ev::OperationDone>().message, "");
    EXPECT_EQ(site->account().files[0].name, "hello.txt");
    h.submit(cmd::SetPublic{true, {102, 104}});
    EXPECT_EQ(h.next_as<ev::OperationDone>().message, "Made public");
    EXPECT_TRUE(site->account().files[1].is_public);
    EXPECT_TRUE(site->account().files[3].is_public);

    // The second file does not exist: the first is gone, the third untouched.
    h.submit(cmd::DeleteItems{{101, 999, 103}, {2}});
    EXPECT_EQ(h.next_as<ev::OperationFailed>().message, "No such file");
    EXPECT_EQ(file_ids(*site), (std::vector<std::uint64_t>{102, 103, 104}));
    // Deletion goes item by item and stops at the first failure: 101 and 999 were sent, 103 was
    // not, and neither was folder 2. What was deleted before the failure stays deleted.
    EXPECT_EQ(site->requests_for("api_delete_file").size(), 2u);
    EXPECT_TRUE(site->requests_for("api_folder_delete").empty());

    h.submit(cmd::DeleteItems{{103}, {2}});
    // One file and one folder make two items.
    EXPECT_EQ(h.next_as<ev::OperationDone>().message, "2 items removed");
    h.expect_one_wake_per_event();
}

// The flag picks the format: false gives bare links, one per line, and true wraps each as a BBCode
// link around the file's name.
TEST(SiteBackend, CopyFolderLinks) {
    auto site = start_site();
    BackendHarness h(api_service_factory());
    sign_in(h, *site);
    h.submit(cmd::CopyFolderLinks{false, {1, 3}});  // two links, then none
    auto links = h.next_as<ev::LinksReady>();
    EXPECT_EQ(links.text, "https://fake.example/aa102\nhttps://fake.example/aa103");
    EXPECT_EQ(links.count, 2u);
    // A folder without files is a success with empty text and a count of 0, not a failure.
    h.submit(cmd::CopyFolderLinks{true, {3}});
    links = h.next_as<ev::LinksReady>();
    EXPECT_EQ(links.text, "");
    EXPECT_EQ(links.count, 0u);
    h.submit(cmd::CopyFolderLinks{true, {2}});
    // The name contains an en dash as its three UTF-8 bytes, which must come through unchanged.
    EXPECT_EQ(h.next_as<ev::LinksReady>().text,
              "[URL=https://fake.example/aa104]Quarterly report \xe2\x80\x93 Q3.pdf[/URL]");
    h.expect_one_wake_per_event();
}

TEST(SiteBackend, UploadThroughTheAdapter) {
    auto site = start_site();
    BackendHarness h(api_service_factory());
    sign_in(h, *site);
    // Unlike the demo server's file, this one is filled with a pattern, and its bytes really
    // travel over the socket.
    TempFile local("site-upload.bin", 300000, /*patterned=*/true);
    auto control = std::make_shared<api::TransferControl>();
    // After the path come the target folder, 1, and at the end the public flag; both are checked
    // below on the stored file.
    h.submit(cmd::StartUpload{7, control, {local.path(), 1, 4, 0, true}});
    auto finished = h.next_as<ev::UploadFinished>();
    EXPECT_EQ(finished.transfer_id, 7u);
    EXPECT_FALSE(finished.result.file_code.empty());
    auto stored = site->stored_files();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, finished.result.file_code);
    EXPECT_EQ(stored[0].name, local.path().filename().string());
    EXPECT_EQ(stored[0].folder, 1u);
    EXPECT_TRUE(stored[0].is_public);
    EXPECT_EQ(stored[0].size, 300000u);
    // The control is shared with the upload thread, and its counter must end at the full file
    // size.
    EXPECT_EQ(control->done.load(), 300000u);

    // Once the session is gone, the upload settles as failed with its session
    // ended (the interface asks for that account's sign-in from it).
    site->expire_sessions();
    h.submit(cmd::StartUpload{
        8, std::make_shared<api::TransferControl>(), {local.path(), 0, 4, 0, false}});
    const auto failed = h.next_as<ev::UploadFailed>();
    EXPECT_EQ(failed.transfer_id, 8u);
    EXPECT_EQ(failed.message, "session expired");
    EXPECT_FALSE(failed.cancelled);
    // Together the two flags separate this from a cancellation and from an ordinary failure, which
    // is what leads to a new sign-in.
    EXPECT_TRUE(failed.session_expired);
    h.expect_one_wake_per_event();
}

// A proxy saved while an account is in use carries its very next request,
// with the same session; "Test connection" tries a proxy not saved yet
// without touching the account's client.
TEST(SiteBackend, ASavedProxyReachesTheAccountInUseAtOnce) {
    auto site = start_site();
    test::TestProxy tried;  // the dialog's choice, not saved
    test::TestProxy saved;  // saved later; no client has used it before
    // Kind 0 means a direct connection. The factory shares this object, so a later set() reaches
    // the clients made after it.
    auto proxy = std::make_shared<ProxySetting>(api::ProxyChoice{0, "", ""});
    // The port of a proxy that has already been destroyed, for a connection test that has to fail.
    std::string closed;
    {
        test::TestProxy gone;
        closed = std::to_string(gone.port());
    }
    // The last factory builds the clients for TestConnection, which brings its own proxy choice
    // and leaves the shared setting alone.
    auto [backend, receiver] =
        Backend::create({}, api_service_factory(proxy), {}, api_proxy_service_factory());
    auto next = [&receiver] {
        auto event = receiver.recv_for(10s);
        EXPECT_TRUE(event);
        // On a timeout the failure is already recorded; a default event is returned so that an
        // empty optional is never read.
        return event ? std::move(*event) : BackendEvent{};
    };
    backend.submit(cmd::SignIn{false, site->base_url(), "tester", "secret"});
    const Account account = std::get<ev::SignedIn>(next()).account;
    backend.activate(account);
    backend.submit(cmd::LoadStat{});
    EXPECT_TRUE(std::holds_alternative<ev::StatLoaded>(next()));
    EXPECT_TRUE(tried.request_lines().empty());

    // Kind 2 is an HTTP proxy, given as host and port. The choice travels in the command and is
    // not saved.
    backend.submit(cmd::TestConnection{account, {2, "127.0.0.1", std::to_string(tried.port())}});
    EXPECT_EQ(std::get<ev::ConnectionTested>(next()).error, "");
    ASSERT_EQ(tried.request_lines().size(), 1u);
    backend.submit(cmd::TestConnection{account, {2, "127.0.0.1", closed}});
    EXPECT_FALSE(std::get<ev::ConnectionTested>(next()).error.empty());
    backend.submit(cmd::LoadStat{});  // the account's client is still direct
    EXPECT_TRUE(std::holds_alternative<ev::StatLoaded>(next()));
    // Still one line, from the connection test, so the load just before it did not go through the
    // tried proxy.
    EXPECT_EQ(tried.request_lines().size(), 1u);

    // The setting has to change before the renewal, because a client keeps the proxy it was made
    // with and the renewed one reads the setting anew.
    proxy->set({2, "127.0.0.1", std::to_string(saved.port())});
    backend.renew_clients();
    backend.submit(cmd::LoadStat{});
    EXPECT_TRUE(std::holds_alternative<ev::StatLoaded>(next()));
    EXPECT_EQ(saved.request_lines().size(), 1u);
    // Four requests reached the site with the same token: the first load, the successful
    // connection test, the load after the failed test and the one through the saved proxy. The
    // test against the closed port never got there.
    EXPECT_EQ(tokens_for(*site, "api_get_stat"),
              std::vector<std::string>(4, account.session));
}

TEST(SiteBackend, ClientsMadeAfterAProxyChangeUseIt) {
    auto proxy = std::make_shared<ProxySetting>(api::ProxyChoice{0, "", ""});
    ServiceFactory factory = api_service_factory(proxy);
    // Reads the proxy from the client's own agent. The cast to a reference throws if the factory
    // ever returns another kind of service.
    auto proxy_of = [](const std::shared_ptr<SiteService>& service) {
        return dynamic_cast<ApiSiteService&>(*service).client().agent()->settings().proxy;
    };
    // The same factory is called on both sides of the change, which shows that it reads the
    // setting at each call and not once when it is created.
    auto before = factory("example.org");
    proxy->set({3, "proxy.lan", "1080"});
    auto after = factory("example.org");
    EXPECT_EQ(proxy_of(before), "");  // a client keeps the choice it was made with
    // Kind 3 becomes the socks5h scheme, with which the proxy, not the client, looks up host
    // names.
    EXPECT_EQ(proxy_of(after), "socks5h://proxy.lan:1080");
    // Without a setting, the factory's clients have the same proxy as the shared agent.
    EXPECT_EQ(proxy_of(api_service_factory()("example.org")),
              api::HttpAgent::shared()->settings().proxy);
}

}  // namespace
}  // namespace plim::app
