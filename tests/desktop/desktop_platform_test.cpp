// The desktop side of the platform layer on Linux: the autostart entry on
// disk, desktop notifications against a notification service of our own on a
// private session bus (run under dbus-run-session), and the one-copy lock.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "desktop/upload_notices.hpp"
#include "platform/desktop_integration.hpp"
#include "tests/store/store_test_util.hpp"

extern char** environ;

namespace plim::app::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plim::test::LogCapture;
using plim::test::read_file;
using plim::test::ScratchDir;

// Sets an environment variable for one scope; unset when `value` is null.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// ---------------------------------------------------------------------------
// Launch at sign-in

fs::path running_test_binary() { return fs::read_symlink("/proc/self/exe"); }

TEST(LaunchAtSignIn, WritesAndRemovesTheAutostartEntry) {
    ScratchDir scratch;
    const fs::path config = scratch.path() / "config";
    ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    ScopedEnv home("HOME", (scratch.path() / "home").c_str());
    const fs::path entry = config / "autostart" / "plim-desktop.desktop";

    // Off with nothing there is fine and creates nothing.
    ASSERT_TRUE(set_launch_at_sign_in(false));
    EXPECT_FALSE(fs::exists(config));

    ASSERT_TRUE(set_launch_at_sign_in(true));
    const std::string text = read_file(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    // Not installed: the entry starts this very executable.
    EXPECT_NE(text.find("\nExec=" + running_test_binary().string() + "\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
    ASSERT_TRUE(set_launch_at_sign_in(true));  // again: same file, no error
    EXPECT_EQ(read_file(entry), text);

    ASSERT_TRUE(set_launch_at_sign_in(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(scratch.path() / "home" / ".config"));
}

TEST(LaunchAtSignIn, FallsBackToHomeWithoutAnAbsoluteXdgConfigHome) {
    for (const char* xdg : {static_cast<const char*>(nullptr), "relative/config"}) {
        SCOPED_TRACE(xdg ? xdg : "(unset)");
        ScratchDir scratch;
        ScopedEnv env("XDG_CONFIG_HOME", xdg);
        ScopedEnv home("HOME", scratch.path().c_str());
        ASSERT_TRUE(set_launch_at_sign_in(true));
        EXPECT_TRUE(fs::exists(scratch.path() / ".config" / "autostart" / "plim-desktop.desktop"));
        ASSERT_TRUE(set_launch_at_sign_in(false));
        EXPECT_FALSE(fs::exists(scratch.path() / ".config" / "autostart" / "plim-desktop.desktop"));
    }
}

// Whatever sits at a fixed temporary name (a link planted by someone who can
// write there, a leftover file) neither receives the entry nor is followed.
TEST(LaunchAtSignIn, NothingPlantedBesideTheEntryIsFollowedOrWritten) {
    ScratchDir scratch;
    const fs::path config = scratch.path() / "config";
    ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    const fs::path autostart = config / "autostart";
    const fs::path notes = scratch.path() / "notes.txt";
    fs::create_directories(autostart);
    plim::test::write_file(notes, "my notes");
    fs::create_symlink(notes, autostart / "plim-desktop.desktop.tmp");
    ASSERT_TRUE(set_launch_at_sign_in(true));
    EXPECT_EQ(read_file(notes), "my notes");
    EXPECT_TRUE(fs::is_symlink(autostart / "plim-desktop.desktop.tmp"));
    const fs::path entry = autostart / "plim-desktop.desktop";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
    EXPECT_EQ(read_file(entry).rfind("[Desktop Entry]\n", 0), 0u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(autostart)) ++files;
    EXPECT_EQ(files, 2u) << "a temporary file was left behind";
}

TEST(LaunchAtSignIn, AnUnwritableFolderIsReportedNotThrown) {
    // A file where the folder should be (permissions would not stop root).
    ScratchDir scratch;
    ScopedEnv xdg("XDG_CONFIG_HOME", scratch.path().c_str());
    plim::test::write_file(scratch.path() / "autostart", "a file, not a folder");
    auto result = set_launch_at_sign_in(true);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("autostart"), std::string::npos) << result.error();
}

// ---------------------------------------------------------------------------
// Desktop notifications

bool have_session_bus() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus;
}

// org.freedesktop.Notifications of our own: records every Notify call.
class FakeNotificationService {
public:
    struct Call {
        std::string app;
        std::string icon;
        std::string summary;
        std::string body;
        std::string desktop_entry;
    };

    // `capabilities` is what GetCapabilities answers; none: the server does
    // not know the method.
    explicit FakeNotificationService(
        std::optional<std::vector<std::string>> capabilities = std::vector<std::string>{"body", "body-markup"})
        : capabilities_(std::move(capabilities)) {
        std::promise<bool> ready;
        thread_ = std::thread([this, &ready] { run(ready); });
        owned_ = ready.get_future().get();
    }
    ~FakeNotificationService() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    bool owned() const { return owned_; }

    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits until `n` calls arrived (or 5 s passed).
    std::vector<Call> wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return calls_.size() >= n; });
        return calls_;
    }

private:
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.Notifications'>"
        " <method name='Notify'>"
        "  <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "  <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "  <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "  <arg type='u' direction='out'/>"
        " </method>"
        " <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "</interface></node>";

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakeNotificationService*>(self_ptr);
        if (std::string_view(method) == "GetCapabilities") {
            if (!self->capabilities_) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
                return;
            }
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            for (const auto& c : *self->capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
            return;
        }
        const gchar *app, *icon, *summary, *body;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariant* actions = nullptr;
        GVariant* hints = nullptr;
        g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                      &actions, &hints, &timeout);
        Call call{app, icon, summary, body, {}};
        const gchar* entry = nullptr;
        if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
        g_variant_unref(actions);
        g_variant_unref(hints);
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(std::move(call));
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u)", static_cast<guint32>(self->calls_.size())));
        }
        self->changed_.notify_all();
    }

    void run(std::promise<bool>& ready) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 reply = 0;
        if (owned) {
            g_variant_get(owned, "(u)", &reply);
            g_variant_unref(owned);
        }
        ready.set_value(reply == 1);  // primary owner
        g_main_loop_run(loop_);
        // Closing our connection gives the name back.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    const std::optional<std::vector<std::string>> capabilities_;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool owned_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_session_bus()) GTEST_SKIP() << "needs a private session bus (run under dbus-run-session)";
    }
};

TEST_F(Notifications, ReachTheServiceWithTheProgramsNameAndEscapedBody) {
    FakeNotificationService service;
    ASSERT_TRUE(service.owned());
    auto notifier = make_notifier();
    notifier->show("Upload finished", "<b>a&b</b>.pdf uploaded to /");
    auto calls = service.wait_for(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].app, "Morvane Desktop");
    EXPECT_EQ(calls[0].icon, "plim-desktop");
    EXPECT_EQ(calls[0].desktop_entry, "plim-desktop");
    EXPECT_EQ(calls[0].summary, "Upload finished");
    // Servers may read the body as markup: a file name must not become markup.
    EXPECT_EQ(calls[0].body, "&lt;b&gt;a&amp;b&lt;/b&gt;.pdf uploaded to /");
}

// The body is escaped only for a server that says it reads markup; any other
// would show the entities themselves.
TEST_F(Notifications, BodyIsEscapedOnlyForAServerThatReadsMarkup) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> capabilities;
        const char* body;
    };
    const Case cases[] = {
        {"body-markup", std::vector<std::string>{"actions", "body", "body-markup"},
         "&lt;b&gt;a&amp;b&lt;/b&gt;.pdf"},
        {"plain body", std::vector<std::string>{"actions", "body"}, "<b>a&b</b>.pdf"},
        {"no capabilities", std::vector<std::string>{}, "<b>a&b</b>.pdf"},
        {"no GetCapabilities", std::nullopt, "<b>a&b</b>.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeNotificationService service(c.capabilities);
        ASSERT_TRUE(service.owned());
        auto notifier = make_notifier();
        notifier->show("Upload finished", "<b>a&b</b>.pdf");
        auto calls = service.wait_for(1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].body, c.body);
    }
}

// The notice gate and the notifier together, as the program drives them once
// a frame: a burst becomes one notice, and the next waits out the second.
TEST_F(Notifications, BurstCollapsesAndTheNextWaitsASecond) {
    FakeNotificationService service;
    ASSERT_TRUE(service.owned());
    auto notifier = make_notifier();
    desktop::NoticeGate gate;
    auto frame = [&](desktop::NoticeGate::Clock::time_point now) {
        if (auto notice = gate.take(now, /*window_focused=*/false)) notifier->show(notice->summary, notice->body);
    };
    const auto t0 = desktop::NoticeGate::Clock::now();
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) {
        gate.settled({name, true, "/Videos", {}}, true, false);
    }
    frame(t0);
    gate.settled({"e.mp4", true, "/Videos", {}}, true, false);
    frame(t0 + 400ms);
    notifier->flush();
    ASSERT_EQ(service.calls().size(), 1u);
    frame(t0 + 1000ms);
    auto calls = service.wait_for(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].summary, "4 uploads finished");
    EXPECT_EQ(calls[0].body, "a.mp4, b.mp4, c.mp4 and 1 more");
    EXPECT_EQ(calls[1].summary, "Upload finished");
    EXPECT_EQ(calls[1].body, "e.mp4 uploaded to /Videos");
}

TEST_F(Notifications, AnAbsentServiceIsLoggedOnceAtDebugLevel) {
    LogCapture log("plim_desktop::platform");
    auto logger = spdlog::get("plim_desktop::platform");
    const auto level = logger->level();
    logger->set_level(spdlog::level::debug);
    {
        auto notifier = make_notifier();  // nobody owns the name on this bus
        notifier->show("Upload finished", "a");
        notifier->show("Upload failed", "b: network error");
        notifier->flush();
        notifier->show("Upload finished", "c");
        notifier->flush();
    }
    logger->set_level(level);
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, spdlog::level::debug);
    EXPECT_EQ(entries[0].text.rfind("no desktop notifications: ", 0), 0u) << entries[0].text;

    // A service that turns up later is used by a new notifier.
    FakeNotificationService service;
    ASSERT_TRUE(service.owned());
    auto notifier = make_notifier();
    notifier->show("Upload finished", "d");
    EXPECT_EQ(service.wait_for(1).size(), 1u);
}

TEST(NotificationsWithoutABus, AreDroppedQuietly) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent/plim-runtime");
    LogCapture log("plim_desktop::platform");
    auto logger = spdlog::get("plim_desktop::platform");
    const auto level = logger->level();
    logger->set_level(spdlog::level::debug);
    {
        auto notifier = make_notifier();
        notifier->show("Upload finished", "a");
        notifier->show("Upload finished", "b");
        notifier->flush();
    }
    logger->set_level(level);
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, spdlog::level::debug);
    EXPECT_EQ(entries[0].text, "no desktop notifications: no session bus");
}

// ---------------------------------------------------------------------------
// One running copy

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", scratch_.path().c_str());
        ::chmod(scratch_.path().c_str(), 0700);
    }
    ScratchDir scratch_;
    std::unique_ptr<ScopedEnv> runtime_;
    const std::string key_ = "/home/u/.config/MorvaneDesktop/config.toml";
};

TEST_F(SingleInstance, ALaterClaimAsksTheRunningCopyToRaise) {
    std::atomic<int> raised{0};
    auto first = claim_single_instance(key_, [&] { ++raised; });
    ASSERT_TRUE(first.guard);
    EXPECT_FALSE(first.other_running);

    // flock locks belong to an open file, so a second claim in this process
    // meets the first exactly as another process would.
    auto second = claim_single_instance(key_, [] { FAIL() << "the later copy never hears raise"; });
    EXPECT_TRUE(second.other_running);
    EXPECT_FALSE(second.guard);
    EXPECT_EQ(raised.load(), 1);  // answered before the second claim returned

    // Another settings file is another copy.
    auto other = claim_single_instance(key_ + ".elsewhere", nullptr);
    EXPECT_TRUE(other.guard);

    // Once the first has gone, the next start runs.
    first.guard.reset();
    auto third = claim_single_instance(key_, nullptr);
    EXPECT_TRUE(third.guard);
    EXPECT_FALSE(third.other_running);
}

TEST_F(SingleInstance, ARuntimeFolderTooLongForASocketStillKeepsToOneCopy) {
    const fs::path deep = scratch_.path() / std::string(120, 'd');
    fs::create_directories(deep);
    ::chmod(deep.c_str(), 0700);
    ScopedEnv runtime("XDG_RUNTIME_DIR", deep.c_str());
    auto first = claim_single_instance(key_, [] {});
    ASSERT_TRUE(first.guard);
    auto second = claim_single_instance(key_, nullptr);
    EXPECT_TRUE(second.other_running);
}

// The lock and the socket go only into a folder no one else can reach: a
// runtime folder open to others or owned by someone else is passed over for
// the checked folder under /tmp, so nothing planted there decides whether
// this copy starts.
TEST_F(SingleInstance, OnlyAPrivateRuntimeFolderHoldsTheLock) {
    struct Case {
        const char* what;
        mode_t mode;
        bool other_owner;
        bool used;
    };
    const Case cases[] = {
        {"private", 0700, false, true},
        {"open to everyone", 0777, false, false},
        {"readable by the group", 0750, false, false},
        {"someone else's", 0700, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_owner && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] \"" << c.what << "\" needs root to hand a folder to another user\n";
            continue;
        }
        const fs::path runtime = scratch_.path() / (std::string("run-") + std::to_string(c.mode) +
                                                    (c.other_owner ? "-other" : ""));
        fs::create_directories(runtime);
        ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
        if (c.other_owner) {
            ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
        }
        ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
        auto claim = claim_single_instance(key_ + "." + c.what, [] {});
        ASSERT_TRUE(claim.guard) << "the checked /tmp folder should take over";
        std::size_t ours = 0;
        for (const auto& e : fs::directory_iterator(runtime)) {
            ours += e.path().filename().string().rfind("plim-desktop-", 0) == 0;
        }
        EXPECT_EQ(ours, c.used ? 2u : 0u);
    }
}

// Run only as a child of the test below (this same executable, this test
// alone; disabled otherwise): claims the lock, says so in a file, and waits
// to be killed.
TEST(SingleInstanceHolder, DISABLED_HoldsTheLockUntilKilled) {
    const char* key = std::getenv("PLIM_TEST_HOLD_KEY");
    const char* ready = std::getenv("PLIM_TEST_HOLD_READY");
    if (!key || !ready) GTEST_SKIP() << "only run as the holder child of ACrashedCopyNeverBlocksTheNextStart";
    auto claim = claim_single_instance(key, nullptr);
    std::ofstream(ready) << (claim.guard ? "held" : "not held");
    for (;;) ::pause();
}

TEST_F(SingleInstance, ACrashedCopyNeverBlocksTheNextStart) {
    // A separate process holds the lock (spawned, not forked: this process
    // already runs threads).
    const fs::path ready = scratch_.path() / "ready";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=SingleInstanceHolder.DISABLED_HoldsTheLockUntilKilled";
    const std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                    const_cast<char*>(disabled.c_str()), nullptr};
    ScopedEnv hold_key("PLIM_TEST_HOLD_KEY", key_.c_str());
    ScopedEnv hold_ready("PLIM_TEST_HOLD_READY", ready.c_str());
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
    for (int i = 0; i < 500 && read_file(ready).empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(read_file(ready), "held");
    // While it lives, it holds the lock (and answers: no raise callback there).
    EXPECT_TRUE(claim_single_instance(key_, nullptr).other_running);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove(ready);

    std::size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(scratch_.path())) leftovers += e.path().filename().string().rfind("plim-desktop-", 0) == 0;
    EXPECT_EQ(leftovers, 2u) << "the dead copy's lock file and socket stay behind";

    std::atomic<int> raised{0};
    auto claim = claim_single_instance(key_, [&] { ++raised; });
    ASSERT_TRUE(claim.guard) << "a stale lock blocked the start";
    // And the new copy answers on a fresh socket.
    EXPECT_TRUE(claim_single_instance(key_, nullptr).other_running);
    EXPECT_EQ(raised.load(), 1);
}

}  // namespace
}  // namespace plim::app::platform
