// The backend's command rules, against scripted services where a failure has to
// be injected.

#include "backend/backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <map>
#include <future>
#include <system_error>
#include <thread>

#include "backend_test_support.hpp"

namespace plim::app {
namespace {

using namespace testing;
using api::ApiError;

// Checks which service calls a submitted command makes and which event answers it. A test gives
// the backend a factory of fake services, submits commands, then compares the events received with
// the call lines the fake recorded, such as "delete_file 8". The same lines are the keys for
// scripted failures, so a key has to match the call's arguments exactly. Signing in takes two
// steps: SignedIn reports the account, and activate makes it the one other commands use. Where
// timing matters, a hook holds a service call on a shared future, with a 10 s limit so that a
// broken run ends.
std::shared_ptr<FakeService> fake(std::string name) {
    return std::make_shared<FakeService>(std::move(name));
}

TEST(KeyUserName, TakesFourCharactersNotBytes) {
    struct Case {
        const char* key;
        const char* user;
    };
    // The fifth key holds five characters in twelve bytes, and its first four take 2+2+2+3 = 9
    // bytes, so a cut at four bytes would keep only two of them. The key-shaped character in the
    // last case is written as a separate literal because a hex escape takes in as many hex digits
    // as follow, and would swallow the "abcd" after it.
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", "api_0123"},
        {"abcd", "api_abcd"},
        {"ab", "api_ab"},  // shorter keys are used whole
        {"", "api_"},
        {"\xc3\xb1\xc3\xa9\xc3\xbc\xe6\x97\xa5\xe6\x9c\xac",
         "api_\xc3\xb1\xc3\xa9\xc3\xbc\xe6\x97\xa5"},
        {"\xf0\x9f\x94\x91"
         "abcd",
         "api_\xf0\x9f\x94\x91"
         "abc"},  // a four-byte character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(key_user_name(c.key), c.user);
    }
}

// The same error reads differently by how the user signed in: an expired session means a wrong
// password for a login but an invalid key for an API key. Network errors get a sign-in prefix of
// their own, while the other commands say "network error: ".
TEST(SignIn, FailureMessagesByErrorKind) {
    struct Case {
        ApiError error;
        bool use_key;
        const char* message;
    };
    const Case cases[] = {
        {ApiError::network("Could not resolve host"), false,
         "Can't reach the server: Could not resolve host"},
        {ApiError::session_expired(), false, "Username or password is wrong."},
        {ApiError::session_expired(), true, "This API key isn't valid for this server."},
        {ApiError::api("Account banned"), false, "Account banned"},
        {ApiError::unexpected("missing field `session_id`"), true,
         "unexpected response: missing field `session_id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto site = fake("site");
        // The bool is formatted as "true" or "false", so the failure is set for exactly the call
        // this case will make, for example "sign_in bob pw true".
        site->fail(fmt::format("sign_in bob pw {}", c.use_key), c.error);
        BackendHarness h(map_factory({{"", fake("start")}, {"site.example", site}}));
        h.submit(cmd::SignIn{c.use_key, "site.example", "bob", "pw"});
        EXPECT_EQ(h.next_as<ev::SignInFailed>().message, c.message);
        h.expect_one_wake_per_event();
    }
}

// With a key, the account's user name comes from the password field, not from the login: key "k1"
// gives "api_k1" although the login says "ignored". With a password, host and login go into the
// account untouched, spaces included. The session is the token the fake hands out, "tok-" plus its
// name.
TEST(SignIn, BuildsTheAccountFromTheCommand) {
    struct Case {
        bool use_key;
        const char* host;
        const char* login;
        const char* password;
        const char* user;
    };
    const Case cases[] = {
        {false, " https://Files.Example.org/ ", " Bob ", "pw", " Bob "},  // both exactly as typed
        {true, "files.example.org", "ignored", "0123456789abcdef0123456789abcdef", "api_0123"},
        {true, "files.example.org", "ignored", "k1", "api_k1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        auto site = fake("new");
        BackendHarness h(map_factory({{"", fake("start")}, {c.host, site}}));
        h.submit(cmd::SignIn{c.use_key, c.host, c.login, c.password});
        const Account account = h.next_as<ev::SignedIn>().account;
        EXPECT_EQ(account, (Account{c.host, c.user, "tok-new"}));
        // The service still receives the login as typed in key mode, "sign_in ignored k1 true";
        // only the account's user name is derived from the key.
        EXPECT_EQ(site->calls(), std::vector<std::string>{fmt::format("sign_in {} {} {}", c.login,
                                                                      c.password, c.use_key)});
        // Once shown, the signed-in service answers everything else.
        h.activate(account);
        h.submit(cmd::LoadTree{});
        EXPECT_EQ(h.next_as<ev::TreeLoaded>().folders.at(0).name, "new");
        h.expect_one_wake_per_event();
    }
}

// A refused sign-in to a second host must leave the first account in use. Service b ends with a
// single recorded call, the failed sign_in, and the folder request that follows lands on a.
TEST(SignIn, FailedSignInKeepsTheSignedInService) {
    auto a = fake("a");
    auto b = fake("b");
    b->fail("sign_in eve bad false", ApiError::session_expired());
    BackendHarness h(map_factory({{"", fake("start")}, {"a.example", a}, {"b.example", b}}));

    h.submit(cmd::SignIn{false, "a.example", "bob", "pw"});
    const Account account = h.next_as<ev::SignedIn>().account;
    ASSERT_EQ(account.host, "a.example");
    h.activate(account);
    h.submit(cmd::SignIn{false, "b.example", "eve", "bad"});
    EXPECT_EQ(h.next_as<ev::SignInFailed>().message, "Username or password is wrong.");

    // The fake's listing contains a folder named after the service itself, which is how this and
    // later tests tell which service answered.
    h.submit(cmd::LoadFolder{3});
    auto loaded = h.next_as<ev::FolderLoaded>();
    EXPECT_EQ(loaded.folder_id, 3u);
    ASSERT_TRUE(std::holds_alternative<api::Listing>(loaded.result));
    EXPECT_EQ(std::get<api::Listing>(loaded.result).folders.at(0).name, "a");
    EXPECT_EQ(a->calls().back(), "list_folder 3");
    EXPECT_EQ(b->calls().size(), 1u);
    h.expect_one_wake_per_event();
}

// The account shown changes only when the interface says so: a command
// submitted before that, even after the sign-in has answered, goes to the
// service the screen still shows.
TEST(SignIn, CommandSubmittedBeforeTheSwapKeepsTheOldService) {
    auto old_site = fake("old");
    auto new_site = fake("new");
    // The old service's tree answer is held back until the sign-in has
    // replaced the current service.
    std::promise<void> release;
    // A shared future can be copied, which the hook needs because the lambda capturing it is
    // stored in the fake. Once released it stays ready, so later calls through the same hook pass
    // without waiting.
    auto released = release.get_future().share();
    old_site->set_tree_hook([released] { released.wait_for(10s); });
    BackendHarness h(map_factory({{"", old_site}, {"new.example", new_site}}));

    h.submit(cmd::LoadTree{});
    h.submit(cmd::SignIn{false, "new.example", "bob", "pw"});
    const Account account = h.next_as<ev::SignedIn>().account;
    EXPECT_EQ(account.session, "tok-new");
    h.submit(cmd::LoadFolder{5});  // the answer is in, not yet shown
    // This answer overtakes the held tree answer, so the folder load did not queue behind it. It
    // comes from "old" even though SignedIn has already been received, because activate has not
    // been called yet.
    EXPECT_EQ(std::get<api::Listing>(h.next_as<ev::FolderLoaded>().result).folders.at(0).name,
              "old");
    // Released only after the folder answer was taken, which fixes the order of the two events.
    // The tree load started before the sign-in and still reports the old service's folders.
    release.set_value();
    EXPECT_EQ(h.next_as<ev::TreeLoaded>().folders.at(0).name, "old");

    h.activate(account);
    h.submit(cmd::LoadTree{});
    EXPECT_EQ(h.next_as<ev::TreeLoaded>().folders.at(0).name, "new");
    h.expect_one_wake_per_event();
}

// A saved session is checked without a password: the token is set on a client for the account's
// host, then one stat call shows whether the server accepts it. The order matters, since a stat
// before set_session would not test the saved token.
TEST(ResumeSession, ReusesTheSavedTokenAndSwapsOnSuccess) {
    auto saved = fake("saved");
    BackendHarness h(map_factory({{"", fake("start")}, {"site.example", saved}}));
    const Account account{"site.example", "bob", "tok-saved-1"};
    h.submit(cmd::ResumeSession{account});
    EXPECT_EQ(h.next_as<ev::SignedIn>().account, account);
    EXPECT_EQ(saved->calls(), (std::vector<std::string>{"set_session tok-saved-1", "stat"}));

    h.activate(account);  // the checked client is the account's: none is made anew
    h.submit(cmd::LoadTree{});
    EXPECT_EQ(h.next_as<ev::TreeLoaded>().folders.at(0).name, "saved");
    h.expect_one_wake_per_event();  // the Stat of the check is not passed on
}

// An expired token and an unreachable server both give ResumeFailed, and session_expired tells
// them apart, so a passing network fault need not be taken for a lost session. In both cases the
// next command still reaches the service in use before.
TEST(ResumeSession, FailuresLeaveTheCurrentService) {
    struct Case {
        ApiError error;
        bool expired;
        const char* message;
    };
    const Case cases[] = {
        {ApiError::session_expired(), true, nullptr},
        {ApiError::network("timed out"), false, "network error: timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expired);
        auto saved = fake("saved");
        saved->fail("stat", c.error);
        BackendHarness h(map_factory({{"", fake("start")}, {"site.example", saved}}));
        const Account account{"site.example", "bob", "old-token"};
        h.submit(cmd::ResumeSession{account});
        // The answer names the account, so the interface can keep showing
        // the one it showed.
        auto failed = h.next_as<ev::ResumeFailed>();
        EXPECT_EQ(failed.account, account);
        EXPECT_EQ(failed.session_expired, c.expired);
        // No text is compared for the expired case; there the flag carries the meaning.
        if (c.message) {
            EXPECT_EQ(failed.message, c.message);
        }
        h.submit(cmd::LoadTree{});
        EXPECT_EQ(h.next_as<ev::TreeLoaded>().folders.at(0).name, "start");
        h.expect_one_wake_per_event();
    }
}

// A failed folder load answers with FolderLoaded, not OperationFailed, and carries the error text
// in place of the listing. The folder id comes along so the receiver can tell which folder the
// error belongs to.
TEST(LoadFolder, FailureArrivesWithTheFolder) {
    struct Case {
        ApiError error;
        const char* message;
    };
    const Case cases[] = {
        {ApiError::api("Folder not found"), "Folder not found"},
        {ApiError::unexpected("not JSON"), "unexpected response: not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto site = fake("site");
        site->fail("list_folder 9", c.error);
        BackendHarness h(map_factory({{"", site}}));
        h.submit(cmd::LoadFolder{9});
        auto loaded = h.next_as<ev::FolderLoaded>();
        EXPECT_EQ(loaded.folder_id, 9u);
        ASSERT_TRUE(std::holds_alternative<std::string>(loaded.result));
        EXPECT_EQ(std::get<std::string>(loaded.result), c.message);
        h.expect_one_wake_per_event();
    }
}

// Every command but SignIn turns an expired session into SessionEnded, and
// other failures into OperationFailed with the error's text.
TEST(Commands, ReportFailures) {
    struct Case {
        const char* name;
        BackendCommand command;
        const char* failing_call;
    };
    const std::vector<Case> cases{
        {"LoadTree", cmd::LoadTree{}, "folder_tree"},
        {"LoadStat", cmd::LoadStat{}, "stat"},
        {"CreateFolder", cmd::CreateFolder{4, "New"}, "create_folder 4 New"},
        {"RenameFolder", cmd::RenameFolder{4, "R"}, "rename_folder 4 R"},
        {"RenameFile", cmd::RenameFile{8, "r.txt"}, "rename_file 8 r.txt"},
        {"DeleteItems", cmd::DeleteItems{{8}, {}}, "delete_file 8"},
        {"SetPublic", cmd::SetPublic{true, {8}}, "set_public 8 true"},
        {"CopyFolderLinks", cmd::CopyFolderLinks{false, {4}}, "folder_links 4 false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outcomes run for each command: the same failing call gives OperationFailed with the
        // server's text, or SessionEnded when the error is an expired session.
        for (bool expired : {false, true}) {
            auto site = fake("site");
            site->fail(c.failing_call,
                       expired ? ApiError::session_expired() : ApiError::api("Server says no"));
            site->fail("list_folder 3", ApiError::session_expired());
            BackendHarness h(map_factory({{"", site}}));
            h.submit(c.command);
            if (expired) {
                h.next_as<ev::SessionEnded>();
            } else {
                EXPECT_EQ(h.next_as<ev::OperationFailed>().message, "Server says no");
            }
            // An expired session during a folder load gives SessionEnded, unlike other folder
            // errors, which arrive inside FolderLoaded. When the first command has expired too,
            // this is a second SessionEnded: the backend reports it per command and does not hold
            // back repeats.
            h.submit(cmd::LoadFolder{3});
            h.next_as<ev::SessionEnded>();
            h.expect_one_wake_per_event();
        }
    }
}

// A command over several items answers with one OperationDone after the last call, not one per
// item. The removal message counts files and folders together, {8, 9} and {4} giving "3 items
// removed", and uses the singular for exactly one. An empty selection makes no calls but is still
// answered, so the receiver is never left waiting.
TEST(Commands, SucceedWithTheirMessages) {
    struct Case {
        const char* name;
        BackendCommand command;
        const char* message;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"CreateFolder", cmd::CreateFolder{0, "New"}, "", {"create_folder 0 New"}},
        {"RenameFolder", cmd::RenameFolder{4, "R"}, "", {"rename_folder 4 R"}},
        {"RenameFile", cmd::RenameFile{8, "r.txt"}, "", {"rename_file 8 r.txt"}},
        {"one file", cmd::DeleteItems{{8}, {}}, "1 item removed", {"delete_file 8"}},
        {"one folder", cmd::DeleteItems{{}, {4}}, "1 item removed", {"delete_folder 4"}},
        {"files then folders",
         cmd::DeleteItems{{8, 9}, {4}},
         "3 items removed",
         {"delete_file 8", "delete_file 9", "delete_folder 4"}},
        {"nothing", cmd::DeleteItems{{}, {}}, "0 items removed", {}},
        {"public",
         cmd::SetPublic{true, {8, 9}},
         "Made public",
         {"set_public 8 true", "set_public 9 true"}},
        {"private", cmd::SetPublic{false, {8}}, "Made private", {"set_public 8 false"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto site = fake("site");
        BackendHarness h(map_factory({{"", site}}));
        h.submit(c.command);
        EXPECT_EQ(h.next_as<ev::OperationDone>().message, c.message);
        // Comparing whole lists also fixes the order: files are deleted before folders, each group
        // in the order given.
        EXPECT_EQ(site->calls(), c.calls);
        h.expect_one_wake_per_event();
    }
}

// The stat and the listing are compared as whole records, so a field lost or swapped on the way
// from the service to the event would show here.
TEST(Commands, LoadersPassTheRecordsOn) {
    auto site = fake("site");
    BackendHarness h(map_factory({{"", site}}));
    h.submit(cmd::LoadStat{});
    EXPECT_EQ(h.next_as<ev::StatLoaded>().stat, (api::Stat{1.5, 10, 100}));
    h.submit(cmd::LoadFolder{0});
    auto loaded = h.next_as<ev::FolderLoaded>();
    EXPECT_EQ(
        loaded.result,
        (std::variant<api::Listing, std::string>{api::Listing{{{1, "site", 0, "", 0, 0}}, {}}}));
    h.expect_one_wake_per_event();
}

// Items are deleted one at a time, and the first error ends the command. Items before it stay
// deleted, yet the only event is OperationFailed, with no count of what was removed; a receiver
// that needs the true state has to load it again.
TEST(DeleteItems, StopsAtTheFirstFailure) {
    struct Case {
        const char* name;
        cmd::DeleteItems command;
        const char* failing_call;
        std::vector<std::string> calls;
    };
    // In the first case file 1 is deleted and file 2 fails, so neither file 3 nor folder 10 is
    // tried. In the second the files have all succeeded, and folder 10 fails before folder 11 is
    // reached.
    const std::vector<Case> cases{
        {"second file", {{1, 2, 3}, {10}}, "delete_file 2", {"delete_file 1", "delete_file 2"}},
        {"first folder",
         {{1}, {10, 11}},
         "delete_folder 10",
         {"delete_file 1", "delete_folder 10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto site = fake("site");
        site->fail(c.failing_call, ApiError::api("File is locked"));
        BackendHarness h(map_factory({{"", site}}));
        h.submit(c.command);
        EXPECT_EQ(h.next_as<ev::OperationFailed>().message, "File is locked");
        EXPECT_EQ(site->calls(), c.calls);
        h.expect_one_wake_per_event();
    }
}

// File 1 has already been changed when file 2 fails, and file 3 is not attempted. The change to
// file 1 is not undone: no "set_public 1 true" follows.
TEST(SetPublic, StopsAtTheFirstFailure) {
    auto site = fake("site");
    site->fail("set_public 2 false", ApiError::network("reset"));
    BackendHarness h(map_factory({{"", site}}));
    h.submit(cmd::SetPublic{false, {1, 2, 3}});
    EXPECT_EQ(h.next_as<ev::OperationFailed>().message, "network error: reset");
    EXPECT_EQ(site->calls(),
              (std::vector<std::string>{"set_public 1 false", "set_public 2 false"}));
    h.expect_one_wake_per_event();
}

// Links from all folders are joined as one list, not folder by folder. Folders {11, 10, 12} give
// 0, 2 and 1 links, and the text starts directly with the first link of folder 10: a folder
// without links leaves no blank line.
TEST(CopyFolderLinks, JoinsAllLinksByLineFeeds) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> folders;
        const char* text;
        std::uint64_t count;
    };
    const std::vector<Case> cases{
        {"2 and 0 links", {10, 11}, "https://f/a\nhttps://f/b", 2},
        {"0, 2 and 1 links", {11, 10, 12}, "https://f/a\nhttps://f/b\n[URL=https://f/c]c[/URL]", 3},
        {"no links", {11}, "", 0},
        {"no folders", {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto site = fake("site");
        site->set_links(10, {"https://f/a", "https://f/b"});
        site->set_links(12, {"[URL=https://f/c]c[/URL]"});
        BackendHarness h(map_factory({{"", site}}));
        h.submit(cmd::CopyFolderLinks{true, c.folders});
        auto ready = h.next_as<ev::LinksReady>();
        EXPECT_EQ(ready.text, c.text);
        EXPECT_EQ(ready.count, c.count);
        EXPECT_EQ(ready.items.size(), c.count);
        // The separate items and the joined text have to agree, so a receiver may use either.
        EXPECT_EQ(fmt::format("{}", fmt::join(ready.items, "\n")), c.text);
        // One request per folder, including folders that turn out to have no links.
        EXPECT_EQ(site->calls().size(), c.folders.size());
        h.expect_one_wake_per_event();
    }
}

// The link already fetched from folder 10 is thrown away when folder 11 fails: the one event is
// OperationFailed, with no LinksReady holding a partial list. Folder 12 is not asked.
TEST(CopyFolderLinks, FailureStopsWithoutLinks) {
    auto site = fake("site");
    site->set_links(10, {"https://f/a"});
    site->fail("folder_links 11 false", ApiError::api("No such folder"));
    BackendHarness h(map_factory({{"", site}}));
    h.submit(cmd::CopyFolderLinks{false, {10, 11, 12}});
    EXPECT_EQ(h.next_as<ev::OperationFailed>().message, "No such folder");
    EXPECT_EQ(site->calls(),
              (std::vector<std::string>{"folder_links 10 false", "folder_links 11 false"}));
    h.expect_one_wake_per_event();
}

// Upload errors are reported per transfer in UploadFailed, which carries the transfer id. An
// expired session is no exception: it sets the session_expired flag there instead of sending
// SessionEnded, so the transfer it stopped stays known. Cancelling is also a failure event, told
// apart by the cancelled flag.
TEST(StartUpload, ReportsEachOutcome) {
    using api::UploadError;
    struct Case {
        const char* name;
        api::UploadOutcome outcome;
        std::vector<BackendEvent> events;
    };
    const api::UploadResult done{"abc123", "https://f/abc123", "https://f/abc123?killcode=x"};
    const std::vector<Case> cases{
        {"finished", done, {ev::UploadFinished{42, done}}},
        {"cancelled",
         tl::make_unexpected(UploadError::cancelled()),
         {ev::UploadFailed{42, "Cancelled", true}}},
        {"session expired",
         tl::make_unexpected(UploadError::from_api(ApiError::session_expired())),
         {ev::UploadFailed{42, "session expired", false, true}}},
        {"api error",
         tl::make_unexpected(UploadError::from_api(ApiError::api("Quota exceeded"))),
         {ev::UploadFailed{42, "Quota exceeded", false}}},
        {"unreadable",
         tl::make_unexpected(UploadError::cannot_read("Permission denied")),
         {ev::UploadFailed{42, "cannot read file: Permission denied", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto site = fake("site");
        site->set_upload(c.outcome);
        BackendHarness h(map_factory({{"", site}}));
        auto control = std::make_shared<api::TransferControl>();
        // No account is given here, unlike in the account tests further down, and the upload runs
        // on the service the backend started with.
        h.submit(cmd::StartUpload{42, control, {"/tmp/clip.mp4", 3, 4, 0, true}});
        auto events = h.next(c.events.size());
        ASSERT_EQ(events.size(), c.events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            // The kinds are asserted equal first because std::get below throws when the variant
            // holds another type; a mismatch then ends the test with the event's position.
            ASSERT_EQ(events[i].index(), c.events[i].index()) << "event " << i;
            if (auto* f = std::get_if<ev::UploadFailed>(&events[i])) {
                auto& want = std::get<ev::UploadFailed>(c.events[i]);
                EXPECT_EQ(f->transfer_id, want.transfer_id);
                EXPECT_EQ(f->message, want.message);
                EXPECT_EQ(f->cancelled, want.cancelled);
                EXPECT_EQ(f->session_expired, want.session_expired);
            }
            if (auto* f = std::get_if<ev::UploadFinished>(&events[i])) {
                EXPECT_EQ(f->transfer_id, 42u);
                EXPECT_EQ(f->result, done);
            }
        }
        EXPECT_EQ(site->last_control(), control);  // the transfer's own control block
        h.expect_one_wake_per_event();
    }
}

// An exception thrown by a service call becomes the command's ordinary failure answer, so the
// caller still gets its one event. The shape follows the command: a folder load puts the text into
// FolderLoaded, a stat load sends OperationFailed.
TEST(Backend, AnExceptionInACommandStillAnswers) {
    auto site = fake("site");
    site->throw_on("list_folder 5");
    site->throw_on("stat");
    BackendHarness h(map_factory({{"", site}}));
    h.submit(cmd::LoadFolder{5});
    auto loaded = h.next_as<ev::FolderLoaded>();
    EXPECT_EQ(std::get<std::string>(loaded.result), "boom in list_folder 5");
    h.submit(cmd::LoadStat{});
    EXPECT_EQ(h.next_as<ev::OperationFailed>().message, "boom in stat");
    h.expect_one_wake_per_event();
}

// The factory is called once, during create, before any command is submitted. The first tree load
// then uses that service without asking the factory again.
TEST(Backend, StartsWithTheServiceForTheEmptyHost) {
    std::vector<std::string> hosts;
    auto start = fake("start");
    auto [backend, receiver] = Backend::create({}, [&](const std::string& host) {
        hosts.push_back(host);
        return start;
    });
    EXPECT_EQ(hosts, std::vector<std::string>{""});
    backend.submit(cmd::LoadTree{});  // no wake handle: events still arrive
    auto event = receiver.recv_for(10s);
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<ev::TreeLoaded>(*event).folders.at(0).name, "start");
}

// Losing the receiver does not stop the work: both commands still run on the service, and the wake
// callback fires once for each although no one can take the events.
TEST(Backend, EventsForAGoneReceiverAreDroppedButStillWake) {
    auto site = fake("site");
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    auto gone = std::make_shared<std::promise<void>>();
    auto all_done = gone->get_future();
    {
        // The wake callback keeps a Farewell tied to the promise the test waits on. The enclosing
        // block has to end first, because it drops this local reference and the backend; only when
        // the last copy of the callback is gone can no further wake change the count.
        auto farewell = std::make_shared<Farewell>(gone);
        auto [backend, receiver] = Backend::create(
            [&, farewell] {
                std::lock_guard lock(m);
                ++wakes;
                cv.notify_all();
            },
            map_factory({{"", site}}));
        { auto dropped = std::move(receiver); }
        // The receiver was moved into a block of its own just above and destroyed at that block's
        // closing brace, so it is gone before the first command is submitted.
        backend.submit(cmd::LoadStat{});
        backend.submit(cmd::LoadTree{});
    }
    ASSERT_EQ(all_done.wait_for(10s), std::future_status::ready);
    std::lock_guard lock(m);
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(site->calls().size(), 2u);
}

// No command here repeats another. Folder loads use the odd ids and SetPublic the even ones,
// because repeated loads of one folder are merged and would yield fewer than 40 events.
TEST(Backend, ManyConcurrentCommandsEachWakeOnce) {
    auto site = fake("site");
    BackendHarness h(map_factory({{"", site}}));
    constexpr std::size_t kCommands = 40;
    for (std::size_t i = 0; i < kCommands; ++i) {
        if (i % 2) {
            h.submit(cmd::LoadFolder{i});
        } else {
            h.submit(cmd::SetPublic{true, {i}});
        }
    }
    auto events = h.wait_events(kCommands);
    EXPECT_EQ(events.size(), kCommands);
    // Holds, for each wake, how many events were taken on it. With commands finishing together one
    // wake may take two events and the next none, so only the number of wakes and the sum are
    // fixed, both 40.
    auto wakes = h.settle();
    // Wakes may drain each other's events, but there is one wake per event.
    EXPECT_EQ(wakes.size(), kCommands);
    std::size_t drained = 0;
    for (auto n : wakes) drained += n;
    EXPECT_EQ(drained, kCommands);
}

// Runs each command's work on a thread of its own and counts the ones that
// ended; starting fails while `refuse` is set.
struct CountingSpawn {
    std::mutex mutex;
    std::condition_variable changed;
    int ended = 0;
    std::atomic<bool> refuse{false};

    // The returned function keeps a plain pointer to this object, and so do the detached threads
    // it starts. The object therefore has to outlive them; wait_ended is the way to know they are
    // through.
    Backend::Spawn spawn() {
        return [this](std::function<void()> work) {
            // Throws on the submitting thread, before any work starts, with the same exception
            // type and error code std::thread uses when the system has no thread to give.
            if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            std::thread([this, work = std::move(work)] {
                work();
                // Counted only after the work has returned, so whatever the command sent has been
                // sent by then. Notifying under the lock keeps a waiter from returning, and
                // perhaps destroying the condition variable, before the notify is done.
                std::lock_guard lock(mutex);
                ++ended;
                changed.notify_all();
            }).detach();
        };
    }
    // Waits for a running total, not for n more threads: a test that has already waited for 1 and
    // then starts three more has to pass 4.
    void wait_ended(int n) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return ended >= n; }));
    }
};

// A thread that cannot be started is answered like any other failure of that command:
// OperationFailed for the stat, text inside FolderLoaded, SignInFailed, and UploadFailed with its
// transfer id. Submit does not let the exception out to its caller.
TEST(Backend, ACommandWhoseThreadCannotStartFailsAndTheProgramGoesOn) {
    auto site = fake("site");
    auto threads = std::make_shared<CountingSpawn>();
    BackendHarness h(map_factory({{"", site}, {"b.example", fake("b")}}), threads->spawn());
    threads->refuse = true;
    h.submit(cmd::LoadStat{});
    // Only the prefix is compared, since the rest of the text comes from the system's error
    // category and differs between platforms.
    EXPECT_TRUE(h.next_as<ev::OperationFailed>().message.starts_with("cannot start a thread: "));
    h.submit(cmd::LoadFolder{4});
    auto loaded = h.next_as<ev::FolderLoaded>();
    EXPECT_EQ(loaded.folder_id, 4u);
    EXPECT_TRUE(std::get<std::string>(loaded.result).starts_with("cannot start a thread: "));
    h.submit(cmd::SignIn{false, "b.example", "bob", "pw"});
    EXPECT_TRUE(h.next_as<ev::SignInFailed>().message.starts_with("cannot start a thread: "));
    h.submit(cmd::StartUpload{9, std::make_shared<api::TransferControl>(), {}});
    auto failed = h.next_as<ev::UploadFailed>();
    EXPECT_EQ(failed.transfer_id, 9u);
    EXPECT_FALSE(failed.cancelled);
    // The work is not run on the submitting thread as a substitute: the service has seen no call
    // at all.
    EXPECT_TRUE(site->calls().empty());

    // Once threads start again, the same loads run (nothing was left marked as running).
    threads->refuse = false;
    h.submit(cmd::LoadStat{});
    EXPECT_EQ(h.next_as<ev::StatLoaded>().stat.space_used, 10u);
    h.submit(cmd::LoadFolder{4});
    EXPECT_TRUE(std::holds_alternative<api::Listing>(h.next_as<ev::FolderLoaded>().result));
}

// Many reloads while one runs: one more runs after it, and the last answer
// is the one the newest request would have given.
TEST(Backend, LoadsAreCoalescedToOneRunningAndTheNewestWaiting) {
    // Loads of the same kind, or of the same folder, share one running call and one waiting place.
    // Of 50 stat requests the first runs, the second waits and the other 48 fold into it, giving
    // two calls and two events; the tree and folder 2 do the same.
    auto site = fake("site");
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> blocked{0};
    site->set_call_hook([&, released](const std::string& call) {
        if (call == "stat" || call == "folder_tree" || call == "list_folder 2") {
            // fetch_add returns the value before the increment, so the calls seeing 0, 1 and 2
            // wait. With one call per kind running at a time, those are the first stat, the first
            // tree and the first listing of folder 2. The three follow-up calls see 3 or more and
            // pass.
            if (blocked.fetch_add(1) < 3) released.wait_for(10s);
        }
    });
    BackendHarness h(map_factory({{"", site}}));
    for (int i = 0; i < 50; ++i) {
        h.submit(cmd::LoadStat{});
        h.submit(cmd::LoadTree{});
        h.submit(cmd::LoadFolder{2});
    }
    // Folder loads are merged by folder id. This answer arrives while folder 2 is still held, so
    // it is the first event and can be taken before the release.
    h.submit(cmd::LoadFolder{7});  // another folder is not held up by folder 2
    auto other = h.next_as<ev::FolderLoaded>();
    EXPECT_EQ(other.folder_id, 7u);
    release.set_value();
    // Two events for each of the three merged loads. Their order is left open because the loads
    // run in parallel, so they are counted by kind.
    auto events = h.next(6);
    int stats = 0, trees = 0, folders = 0;
    for (const auto& e : events) {
        stats += std::holds_alternative<ev::StatLoaded>(e);
        trees += std::holds_alternative<ev::TreeLoaded>(e);
        folders += std::holds_alternative<ev::FolderLoaded>(e);
    }
    EXPECT_EQ(stats, 2);
    EXPECT_EQ(trees, 2);
    EXPECT_EQ(folders, 2);
    // The loads run side by side, so one wake may drain another's event; still
    // one wake per event, and no event beyond the seven taken.
    auto wakes = h.settle();
    EXPECT_EQ(wakes.size(), 7u);
    std::size_t drained = 0;
    for (auto n : wakes) drained += n;
    EXPECT_EQ(drained, 7u);
    // The service's own record confirms that the merged requests were not sent and then dropped:
    // two calls of each kind reached it, not 50.
    auto calls = site->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stat"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "folder_tree"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "list_folder 2"), 2);
}

// A sign-in the user cancelled never switches the service, whether its answer
// comes after the cancel or was already waiting to be drained.
TEST(SignIn, CancelledSignInNeverSwitchesTheService) {
    enum class Answer { AfterCancel, BeforeDrain };
    // Both orders matter because they stop the answer at different points: after the cancel it
    // must not be delivered at all, and before it the answer is already waiting and must be
    // withheld from the receiver.
    for (auto when : {Answer::AfterCancel, Answer::BeforeDrain}) {
        SCOPED_TRACE(when == Answer::AfterCancel ? "answer after the cancel"
                                                 : "answer waiting when cancelled");
        auto old_site = fake("old");
        auto late = fake("late");
        std::promise<void> release;
        auto released = release.get_future().share();
        late->set_call_hook([released](const std::string& call) {
            if (call.starts_with("sign_in")) released.wait_for(10s);
        });
        auto threads = std::make_shared<CountingSpawn>();
        auto [backend, receiver] = Backend::create(
            {}, map_factory({{"", old_site}, {"late.example", late}}), threads->spawn());

        backend.submit(cmd::SignIn{false, "late.example", "bob", "pw"});
        if (when == Answer::AfterCancel) {
            // Cancelling does not break off the call to the service, which stays held by the hook
            // until the release. Waiting for the thread to end makes sure that a wrongly delivered
            // answer would already be there for the check below.
            backend.cancel_sign_in();
            release.set_value();
            threads->wait_ended(1);
        } else {
            // Here the sign-in has fully ended before the cancel, so its answer is waiting when
            // cancel_sign_in is called.
            release.set_value();
            threads->wait_ended(1);
            backend.cancel_sign_in();
        }
        // try_recv does not wait, which is enough because the sign-in's thread has ended in both
        // orders.
        EXPECT_FALSE(receiver.try_recv()) << "the answer of a cancelled sign-in was delivered";
        backend.submit(cmd::LoadTree{});
        auto tree = receiver.recv_for(10s);
        ASSERT_TRUE(tree);
        EXPECT_EQ(std::get<ev::TreeLoaded>(*tree).folders.at(0).name, "old");

        // A new sign-in after the cancel works as usual.
        backend.submit(cmd::SignIn{false, "late.example", "bob", "pw"});
        auto signed_in = receiver.recv_for(10s);
        ASSERT_TRUE(signed_in);
        EXPECT_EQ(std::get<ev::SignedIn>(*signed_in).account.host, "late.example");
        backend.activate(std::get<ev::SignedIn>(*signed_in).account);
        backend.submit(cmd::LoadTree{});
        auto now = receiver.recv_for(10s);
        ASSERT_TRUE(now);
        EXPECT_EQ(std::get<ev::TreeLoaded>(*now).folders.at(0).name, "late");
        // Sign-in, tree, sign-in, tree: four pieces of work per round. Waiting for the last keeps
        // the spawn object alive until its detached threads are done with it.
        threads->wait_ended(4);
    }
}

// A factory that makes a new service named "host#n" on every call and keeps
// them all, so a test can tell which client ran a command.
class MakingFactory {
public:
    // The function points back to this object, so the factory is declared before the harness in
    // the tests and is destroyed after it.
    ServiceFactory factory() {
        return [this](const std::string& host) -> std::shared_ptr<SiteService> {
            std::lock_guard lock(mutex_);
            // The number is the count of services made so far for all hosts, so it equals the
            // service's index in made(). If the start service is #0 and a.example comes next, that
            // one is "a.example#1" and sits at made()[1].
            auto made = fake(fmt::format("{}#{}", host, made_.size()));
            made_.push_back(made);
            return made;
        };
    }
    // Returns a copy taken under the lock, so a test can go through it while the backend makes
    // further services; the services themselves are shared, not copied.
    std::vector<std::shared_ptr<FakeService>> made() {
        std::lock_guard lock(mutex_);
        return made_;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeService>> made_;
};

// Takes the next event, which has to be a FolderLoaded. A failed load or an empty listing gives
// "?", so the comparison in the test fails with a readable value instead of throwing.
std::string service_of_listing(BackendHarness& h) {
    auto loaded = h.next_as<ev::FolderLoaded>();
    auto* listing = std::get_if<api::Listing>(&loaded.result);
    return listing && !listing->folders.empty() ? listing->folders[0].name : "?";
}

// An upload names its account and runs on that account's client, made once
// from its host and saved session, whatever account is shown; the other
// commands go to the account shown.
TEST(Accounts, AnUploadRunsOnItsOwnAccountsClientWhateverIsShown) {
    MakingFactory making;
    BackendHarness h(making.factory());
    const Account alice{"a.example", "alice", "tok-a"};
    const Account bob{"b.example", "bob", "tok-b"};
    h.activate(alice);  // made: #0 start, #1 alice
    // Waits for each upload to finish before returning, so the uploads reach the service in a
    // known order and the call lists below can be compared exactly.
    auto upload = [&](std::uint64_t id) {
        h.submit(cmd::StartUpload{id, std::make_shared<api::TransferControl>(),
                                  {"/tmp/f" + std::to_string(id), 3, 4, 0, false}, bob});
        EXPECT_EQ(h.next_as<ev::UploadFinished>().transfer_id, id);
    };
    upload(1);
    upload(2);
    h.submit(cmd::LoadFolder{3});
    EXPECT_EQ(service_of_listing(h), "a.example#1");

    auto made = making.made();
    ASSERT_EQ(made.size(), 3u);  // one client for Bob, reused
    EXPECT_EQ(made[2]->name(), "b.example#2");
    // The session is set once, when the client is made for the first upload; the second upload
    // reuses both the client and its session.
    EXPECT_EQ(made[2]->calls(), (std::vector<std::string>{"set_session tok-b", "upload /tmp/f1",
                                                          "upload /tmp/f2"}));
    // Activating Alice sets her saved session on her client, and of the three commands so far only
    // the folder load reaches it.
    EXPECT_EQ(made[1]->calls(), (std::vector<std::string>{"set_session tok-a", "list_folder 3"}));

    // Bob is shown now: the same client serves his listings.
    h.activate(bob);
    h.submit(cmd::LoadFolder{3});
    EXPECT_EQ(service_of_listing(h), "b.example#2");
    // A sign-in of Alice elsewhere gives her uploads its new session's client.
    h.submit(cmd::SignIn{false, "a.example", "alice", "pw"});
    EXPECT_EQ(h.next_as<ev::SignedIn>().account.session, "tok-a.example#3");
    // The command still carries the account with the old session "tok-a", yet it runs on #3, the
    // client the new sign-in produced. So the session in a command's account does not decide the
    // client when a newer one is held.
    h.submit(cmd::StartUpload{4, std::make_shared<api::TransferControl>(),
                              {"/tmp/f4", 3, 4, 0, false}, alice});
    h.next_as<ev::UploadFinished>();
    EXPECT_EQ(making.made()[3]->calls().back(), "upload /tmp/f4");
    h.submit(cmd::LoadFolder{3});
    EXPECT_EQ(service_of_listing(h), "b.example#2");  // still Bob's, who is shown
    h.expect_one_wake_per_event();
}

// Renewing the clients (a new proxy saved) gives every account a new client
// with the same session at once; a command already running finishes on the
// old one.
TEST(Accounts, RenewedClientsKeepTheirSessionsAndRunningCommandsFinishOnTheOld) {
    // The services are numbered through the test: #0 at the start, #1 for Alice, #2 for Bob, then
    // #3 and #4 for the same two after the renewal.
    MakingFactory making;
    BackendHarness h(making.factory());
    const Account alice{"a.example", "alice", "tok-a"};
    const Account bob{"b.example", "bob", "tok-b"};
    h.activate(alice);  // #1
    h.submit(cmd::StartUpload{1, std::make_shared<api::TransferControl>(),
                              {"/tmp/f1", 3, 4, 0, false}, bob});  // #2
    h.next_as<ev::UploadFinished>();
    // Taken before the renewal, so the hook is set on the client that will be replaced while its
    // tree load is still running.
    auto old_alice = making.made()[1];
    std::promise<void> release;
    auto released = release.get_future().share();
    old_alice->set_tree_hook([released] { released.wait_for(10s); });
    h.submit(cmd::LoadTree{});

    h.renew_clients();
    // Submitted while the old client is still blocked. The answer from #3 shows that the renewal
    // neither waits for running commands nor leaves new ones on the old client.
    h.submit(cmd::LoadFolder{3});
    EXPECT_EQ(service_of_listing(h), "a.example#3");
    release.set_value();
    // The replaced client stays usable until its command ends, and its answer is still delivered.
    EXPECT_EQ(h.next_as<ev::TreeLoaded>().folders.at(0).name, "a.example#1");
    h.submit(cmd::StartUpload{2, std::make_shared<api::TransferControl>(),
                              {"/tmp/f2", 3, 4, 0, false}, bob});
    h.next_as<ev::UploadFinished>();
    const auto made = making.made();
    // Five in all: three from before the renewal and two after. Bob's upload has made no further
    // client, and the start service was not made anew.
    ASSERT_EQ(made.size(), 5u);
    std::map<std::string, std::vector<std::string>> calls;
    // Only the two renewed clients are looked at. Each must have received its account's session
    // before its first command, or the user would have to sign in again after a change of proxy.
    for (std::size_t i = 3; i < made.size(); ++i) calls[made[i]->name()] = made[i]->calls();
    EXPECT_EQ(calls["a.example#3"],
              (std::vector<std::string>{"set_session tok-a", "list_folder 3"}));
    EXPECT_EQ(calls["b.example#4"],
              (std::vector<std::string>{"set_session tok-b", "upload /tmp/f2"}));
}

// "Test connection" runs on a client made for the proxy given, with the
// account's session, and leaves the account's own client alone.
TEST(TestConnection, TriesTheGivenProxyAndSaysWhetherTheServerAnswered) {
    struct Case {
        const char* name;
        std::optional<ApiError> error;
        std::string answer;
    };
    const Case cases[] = {
        {"answered", std::nullopt, ""},
        {"answered, session ended", ApiError::session_expired(), ""},
        {"unreachable", ApiError::network("Connection refused"),
         "network error: Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, api::ProxyChoice>> asked;
        auto trial = fake("trial");
        if (c.error) trial->fail("stat", *c.error);
        auto shown = fake("shown");
        // The last argument is a second factory that also receives the proxy. It is used for
        // connection tests, while the ordinary factory goes on making the clients of the accounts.
        auto [backend, receiver] = Backend::create(
            {}, map_factory({{"", fake("start")}, {"a.example", shown}}), {},
            [&](const std::string& host, const api::ProxyChoice& proxy) {
                asked.emplace_back(host, proxy);
                return trial;
            });
        const Account alice{"a.example", "alice", "tok-a"};
        backend.activate(alice);
        const api::ProxyChoice choice{2, "proxy.lan", "3128"};
        backend.submit(cmd::TestConnection{alice, choice});
        auto answer = receiver.recv_for(10s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(std::get<ev::ConnectionTested>(*answer).error, c.answer);
        EXPECT_EQ(asked, (std::vector<std::pair<std::string, api::ProxyChoice>>{
                             {"a.example", choice}}));
        // The trial client gets the account's session first and then makes one stat call, as when
        // a saved session is resumed.
        EXPECT_EQ(trial->calls(), (std::vector<std::string>{"set_session tok-a", "stat"}));
        // The single set_session comes from activate, so the connection test sent nothing through
        // the client the account is using.
        EXPECT_EQ(shown->calls(), std::vector<std::string>{"set_session tok-a"});
    }
}

// A server's text of any length reaches the events cut to 300 bytes on a
// whole character.
TEST(Commands, ServerTextsAreCutBeforeTheyReachEvents) {
    // 299 one-byte letters put the two-byte character at bytes 300 and 301, across the limit, so a
    // plain cut at 300 bytes would split it. The 10 MiB behind it stand for an answer of
    // unreasonable length.
    const std::string huge = std::string(299, 'x') + "\xD7\xA9" + std::string(10 << 20, 'y');
    auto site = fake("site");
    site->fail("stat", ApiError::api(huge));
    site->fail("list_folder 3", ApiError::api(huge));
    site->fail("sign_in bob pw false", ApiError::network(huge));
    site->set_upload(tl::make_unexpected(api::UploadError::rejected(huge)));
    BackendHarness h(map_factory({{"", site}, {"h", site}}));
    // The ellipsis takes three bytes in UTF-8 and counts towards the limit: 297 letters + 3 = 300.
    const std::string cut = std::string(297, 'x') + "\xE2\x80\xA6";

    h.submit(cmd::LoadStat{});
    EXPECT_EQ(h.next_as<ev::OperationFailed>().message, cut);
    h.submit(cmd::LoadFolder{3});
    EXPECT_EQ(std::get<std::string>(h.next_as<ev::FolderLoaded>().result), cut);
    h.submit(cmd::SignIn{false, "h", "bob", "pw"});
    auto sign_in = h.next_as<ev::SignInFailed>().message;
    // The limit applies to the finished message, prefix included. "Can't reach the server: " takes
    // 24 bytes, which leaves at most 273 for the server's text before the ellipsis.
    EXPECT_LE(sign_in.size(), 300u);
    EXPECT_TRUE(sign_in.starts_with("Can't reach the server: xxx"));
    EXPECT_TRUE(sign_in.ends_with("\xE2\x80\xA6"));
    h.submit(cmd::StartUpload{1, std::make_shared<api::TransferControl>(), {}});
    // Upload errors reach the event by a type of their own, UploadError, so the limit is checked
    // for them separately, again with the prefix counted in.
    auto upload = h.next_as<ev::UploadFailed>().message;
    EXPECT_LE(upload.size(), 300u);
    EXPECT_TRUE(upload.starts_with("server rejected the file: xxx"));
}

}  // namespace
}  // namespace plim::app
