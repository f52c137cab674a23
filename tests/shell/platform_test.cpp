// The platform layer on Linux: which addresses reach the browser and how, the
// portal's file chooser and appearance setting (against a portal of our own on
// a private session bus), and the zenity fallback (a stand-in on PATH).

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/platform.hpp"

namespace plim::app::platform {
namespace {

namespace fs = std::filesystem;

// The scheme may be in any case, but something must follow it, and a space or line feed anywhere
// refuses the address. The leading dash case matters because the address is later handed to a
// program as an argument.
TEST(WebAddress, OnlyHttpAndHttpsReachTheBrowser) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.com/abc", true},
        {"http://example.com", true},
        {"HTTPS://example.com/x?y=1#z", true},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"example.com", false},
        {"", false},
        {" https://example.com", false},
        {"https://example.com/a b", false},
        {"https://example.com/\nrm", false},
        {"-https://example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_web_address(c.url), c.opened);
    }
}

// A refused address gives an empty path, so each case needs only one comparison. The host may be
// empty or localhost; any other host is refused.
TEST(WebAddress, FileUrisBecomePathsOnlyWhenTheyDecodeCleanly) {
    struct Case {
        const char* uri;
        fs::path path;  // empty: refused
    };
    // The escapes %D7%A9 become two raw bytes, which together are one UTF-8 letter. An escaped
    // line feed is accepted because a Linux file name may contain one, while %00 is refused
    // because a zero byte would end the path early.
    const Case cases[] = {
        {"file:///home/u/a%20b.txt", "/home/u/a b.txt"},
        {"file://localhost/x/%D7%A9.doc", "/x/\xd7\xa9.doc"},
        {"file:///up/report%0Aevil.txt", "/up/report\nevil.txt"},
        {"file:///bad%2", ""},
        {"file:///bad%zz.txt", ""},
        {"file:///a%2Fb", ""},  // an escaped slash would make a folder of a name
        {"file:///a%00b", ""},
        {"file:///a.txt#frag", ""},
        {"file:///a.txt?x=1", ""},
        {"file://otherhost/x", ""},
        {"https://example.com/x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(path_from_file_uri(c.uri), c.path);
    }
}

// A scratch directory holding stand-in programs, put first on PATH.
class FakeTools : public ::testing::Test {
protected:
    // Gives each test its own empty folder and puts it ahead of the real PATH, so a script named
    // like a system program is found first.
    void SetUp() override {
        // The process id and the test name keep test programs running at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() /
               ("plim-platform-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The value is copied because the pointer from getenv may no longer be valid once setenv
        // has changed the variable.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    }
    // Puts PATH back before the folder goes, so later tests don't search a deleted directory. A
    // PATH that was unset comes back as an empty one.
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    // A program that writes each argument on its own line to `<name>.args`
    // and then prints `output`.
    void tool(const std::string& name, const std::string& output, int status = 0) {
        fs::path script = dir_ / name;
        // The arguments go to a temporary file that is then renamed, so args_of, which waits for
        // the final name, never reads a half-written list. The output text is used as a printf
        // format inside single quotes: a backslash and n in it become a line feed, and it must
        // hold no single quote or stray percent sign. The stream is a temporary, so the script is
        // closed and complete when the statement ends.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                              << (dir_ / (name + ".args")).string() << ".tmp'\n"
                              << "mv '" << (dir_ / (name + ".args")).string() << ".tmp' '"
                              << (dir_ / (name + ".args")).string() << "'\n"
                              << "printf '" << output << "'\n"
                              << "exit " << status << "\n";
        // Without the execute permission the script could not be started from PATH.
        fs::permissions(script, fs::perms::owner_all);
    }
    // Waits (bounded) for a stand-in started in the background to finish.
    std::string args_of(const std::string& name) {
        fs::path file = dir_ / (name + ".args");
        // If the file never appears, the result is an empty string, which then fails the caller's
        // comparison.
        for (int i = 0; i < 3000 && !fs::exists(file); ++i) {  // up to 30 s
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path dir_;
    std::string old_path_;
};

TEST_F(FakeTools, OpenUrlPassesTheAddressAsOneArgumentWithoutAShell) {
    tool("xdg-open", "");
    EXPECT_FALSE(open_url("file:///etc/passwd"));
    // Holds command substitution in both forms, a semicolon, an ampersand and quotes. A shell
    // would act on these, for instance by creating a file named pwned, but they must arrive
    // unchanged as one argument. There is no space in it, since that would get the address
    // refused.
    const std::string tricky = "https://example.com/$(touch${IFS}pwned);x=`id`&y='1'";
    ASSERT_TRUE(open_url(tricky));
    EXPECT_EQ(args_of("xdg-open"), tricky + "\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

// With no session bus, D-Bus libraries launch a bus daemon of their own
// (through dbus-launch) that outlives the program. Once the program has said
// so, asking for the session bus's address starts nothing.
TEST_F(FakeTools, NoSessionBusMeansNoLibraryLaunchesOne) {
    // Copies are kept because the variables are changed below. An empty copy stands for both unset
    // and empty, and is restored as unset.
    std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);  // no "bus" socket in it
    // Being first on PATH, this is what a library would start instead of the real dbus-launch. Its
    // argument file then serves as proof that a launch happened.
    tool("dbus-launch", "", 1);

    // Has to come after the bus address is removed, since with an address present it changes
    // nothing, and before GLib is asked for the bus.
    keep_libraries_from_launching_a_bus();
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // GLib expects an empty error pointer at the start of each call, and the same variable is used
    // again below.
    g_clear_error(&error);
    EXPECT_FALSE(fs::exists(dir_ / "dbus-launch.args")) << "a bus daemon was launched";
    // The connection attempt below needs an address, so the test stops here without one.
    ASSERT_NE(address, nullptr);
    // Getting an address does not yet prove that no bus is running, so the test also tries to
    // connect to it and expects that to fail.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_EQ(connection, nullptr) << "nothing may listen there";
    g_clear_error(&error);
    g_free(address);
    // Checked a second time, because connecting could also have started a daemon.
    EXPECT_FALSE(fs::exists(dir_ / "dbus-launch.args"));

    // The environment belongs to the whole process, so both variables are put back for the tests
    // that run after this one.
    if (bus.empty()) {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    }
    if (runtime.empty()) {
        unsetenv("XDG_RUNTIME_DIR");
    } else {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    // With a bus there, nothing is changed.
    if (!bus.empty()) {
        keep_libraries_from_launching_a_bus();
        EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), bus);
    }
}

// A stand-in zenity that prints the names in `names` (NUL-separated) joined by
// the separator it is given, with zenity's closing line feed.
void fake_zenity(const fs::path& dir, const std::vector<std::string>& names) {
    // The names are stored with a zero byte after each, because that byte cannot occur in a Linux
    // path while a line feed can. The character is added as a char; as a string literal it would
    // add nothing.
    std::string joined;
    for (const auto& n : names) joined += n + '\0';
    std::ofstream(dir / "names", std::ios::binary) << joined;
    fs::path script = dir / "zenity";
    // The script reads and writes bytes, so names come out exactly as stored. Splitting at the
    // zero bytes leaves an empty last piece, which [:-1] drops. With the separator "\n//\n", the
    // names A and B print as A, a line with //, then B and a closing line feed.
    std::ofstream(script) << "#!/usr/bin/python3\n"
                          << "import sys\n"
                          << "sep = '\\n'\n"
                          << "for a in sys.argv[1:]:\n"
                          << "    if a.startswith('--separator='): sep = a[len('--separator='):]\n"
                          << "names = open('" << (dir / "names").string() << "', 'rb').read()"
                          << ".split(b'\\0')[:-1]\n"
                          << "sys.stdout.buffer.write(sep.encode().join(names) + b'\\n')\n";
    fs::permissions(script, fs::perms::owner_all);
}

// What reaches the program from a dialog that answered with `names`: the
// paths, or nothing at all when the answer was refused.
std::optional<std::vector<fs::path>> pick_through_zenity(const fs::path& dir,
                                                         const std::vector<std::string>& names) {
    // The script is rewritten for each call, so one test can go through several answers.
    fake_zenity(dir, names);
    std::promise<std::vector<fs::path>> picked;
    pick_files_async("Upload files", [&](std::vector<fs::path> paths) { picked.set_value(paths); });
    auto future = picked.get_future();
    // The callback is expected to run later, so the wait is bounded and a lost answer fails the
    // test instead of hanging it.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Recording the failure here keeps a missing answer from passing as a refusal, since both
        // return no value.
        ADD_FAILURE() << "the dialog's answer never came";
        return std::nullopt;
    }
    auto paths = future.get();
    // An empty list is how a refused answer arrives, so it is turned into no value for the
    // comparison with the expected result.
    if (paths.empty()) return std::nullopt;
    return paths;
}

// Names the dialog prints raw: a line feed in a name must not split it into
// other files, and an answer naming anything but existing absolute paths is
// refused whole.
TEST_F(FakeTools, ZenityAnswersAreSplitSafelyAndCheckedWhole) {
    std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    // With no bus address and no socket in the runtime folder, the portal cannot be reached and
    // the chooser has to use zenity.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    const fs::path cwd = fs::current_path();
    // The relative name evil.txt does exist from here, so its refusal must come from being
    // relative and not from being missing.
    fs::current_path(dir_);  // where a relative piece would be looked up
    fs::create_directories(dir_ / "up");
    // Split at its line feed, this path would give the folder's up/report and a separate evil.txt,
    // which are the two pieces the refusal cases below use.
    const std::string tricky = (dir_ / "up" / "report\nevil.txt").string();
    const std::string plain = (dir_ / "a b.txt").string();
    for (const auto& name : {tricky, plain, (dir_ / "evil.txt").string(), (dir_ / "up" / "report").string()}) {
        std::ofstream(name) << "x";
    }
    // Now up/report is an absolute path to nothing, as the last case needs.
    fs::remove(dir_ / "up" / "report");

    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::optional<std::vector<fs::path>> expected;
    };
    // Each refusal case also lists a good file first. Getting no paths at all shows that one bad
    // name rejects the whole answer and is not just left out.
    const Case cases[] = {
        {"two plain files", {plain, tricky}, std::vector<fs::path>{plain, tricky}},
        {"a line feed in a name", {tricky}, std::vector<fs::path>{tricky}},
        {"a relative name", {plain, "evil.txt"}, std::nullopt},
        {"a name that does not exist", {plain, (dir_ / "up" / "report").string()}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pick_through_zenity(dir_, c.names), c.expected);
    }
    // The working directory goes back before TearDown deletes the folder it is in.
    fs::current_path(cwd);
    if (!bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    if (runtime.empty()) {
        unsetenv("XDG_RUNTIME_DIR");
    } else {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
}

// Without a session bus the chooser falls back to zenity.
TEST_F(FakeTools, FileDialogFallsBackToZenity) {
    std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    std::ofstream(dir_ / "one file.txt") << "1";
    std::ofstream(dir_ / "two") << "2";
    // The doubled backslashes reach the script as \n, which printf turns into line feeds. The
    // output is thus the first path, a line with //, the second path and one closing line feed,
    // which must not become part of the last name.
    tool("zenity", dir_.string() + "/one file.txt\\n//\\n" + dir_.string() + "/two\\n");
    std::promise<std::vector<fs::path>> picked;
    pick_files_async("Upload files", [&](std::vector<fs::path> paths) { picked.set_value(paths); });
    auto future = picked.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::vector<fs::path>{dir_ / "one file.txt", dir_ / "two"}));
    EXPECT_EQ(args_of("zenity"),
              "--file-selection\n--multiple\n--separator=\n//\n\n--title=Upload files\n");

    // The folder chooser: zenity's directory mode, one folder.
    fs::create_directory(dir_ / "album");
    // This replaces the earlier script. The line feed is a real one in the script text, which
    // printf prints as it stands.
    tool("zenity", dir_.string() + "/album\n");
    std::promise<std::vector<fs::path>> folder;
    pick_folder_async("Upload folder", [&](std::vector<fs::path> paths) { folder.set_value(paths); });
    auto chosen = folder.get_future();
    ASSERT_EQ(chosen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(chosen.get(), (std::vector<fs::path>{dir_ / "album"}));
    // The argument file of the first dialog is still there, so args_of would not wait for a new
    // one. The script replaces that file before it prints its answer, and the answer has already
    // arrived, so the text read is the folder dialog's.
    EXPECT_EQ(args_of("zenity"), "--file-selection\n--directory\n--title=Upload folder\n");
    if (!bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    if (runtime.empty()) {
        unsetenv("XDG_RUNTIME_DIR");
    } else {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
}

// A desktop portal of our own: FileChooser.OpenFile answers through the
// Request object with fixed URIs, Settings.ReadOne with a colour scheme.
class FakePortal {
public:
    // Starts the portal on its own thread and returns only after the bus name has been requested,
    // so a test can call the portal right after creating it. The promise is a local passed by
    // reference, which the wait keeps alive until the thread has signalled.
    explicit FakePortal(std::uint32_t color_scheme) : color_scheme_(color_scheme) {
        std::promise<void> ready;
        thread_ = std::thread([this, &ready] { run(ready); });
        ready.get_future().wait();
    }
    // Stops the loop and waits for the thread, which does its own clean-up in run. The object must
    // outlive the thread, because on_call uses it through a plain pointer.
    ~FakePortal() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    // on_call sets this and last_multiple before it replies, so a test reads them after its answer
    // has come.
    std::string last_title;
    bool last_multiple = false;
    // Sets what later OpenFile calls return. The lock is needed because the portal thread reads
    // the list while answering.
    void answer(std::vector<std::string> uris) {
        std::lock_guard lock(mutex_);
        answer_uris_ = std::move(uris);
    }

private:
    // Describes just the methods the tests call. run registers the interfaces by position, two of
    // them, so an interface added here also needs that loop extended.
    static constexpr const char* kXml =
        "<node>"
        " <interface name='org.freedesktop.portal.FileChooser'>"
        "  <method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "   <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
        " </interface>"
        " <interface name='org.freedesktop.portal.Settings'>"
        "  <method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "   <arg type='v' direction='out'/></method>"
        " </interface>"
        "</node>";

    // Serves both interfaces, telling them apart by the method name: anything but ReadOne is
    // handled as OpenFile. It runs on the portal's thread, from the main loop in run.
    static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*,
                        const gchar* interface, const gchar* method, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakePortal*>(self_ptr);
        if (std::string(method) == "ReadOne") {
            const gchar* ns = nullptr;
            const gchar* key = nullptr;
            // The & in the format borrows the strings from params, so they must not be freed here.
            g_variant_get(params, "(&s&s)", &ns, &key);
            if (std::string(ns) != "org.freedesktop.appearance" || std::string(key) != "color-scheme") {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
                return;
            }
            // The scheme number is wrapped in one variant, matching the v that the XML declares as
            // the result.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(v)", g_variant_new_uint32(self->color_scheme_)));
            return;
        }
        (void)interface;
        const gchar* parent = nullptr;
        const gchar* title = nullptr;
        GVariant* options = nullptr;
        // The options come with a reference of their own, released at the end of the function. The
        // token looked up below points into them, so they must stay until the path is built.
        g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
        self->last_title = title;
        // The lookup leaves this value alone when the caller sent no token, so t is the fallback.
        const gchar* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        // A gboolean is as wide as an int, and GLib writes that many bytes, so a C++ bool would be
        // too small.
        gboolean multiple = FALSE;
        g_variant_lookup(options, "multiple", "b", &multiple);
        self->last_multiple = multiple;
        // Skips the leading colon of the caller's bus name and then replaces the dots, so :1.42
        // becomes 1_42. With the token t the path ends in request/1_42/t, a form the caller can
        // work out in advance to listen for the answer.
        std::string who = sender + 1;
        for (char& c : who) {
            if (c == '.') c = '_';
        }
        std::string path = "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
        // The reply carries only the request path. The picked files follow in the Response signal,
        // so this goes out first.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        std::vector<const gchar*> uris;
        {
            // Held while the array points into the stored strings. g_variant_new_strv copies them,
            // so the lock can go before the signal is sent. The length -1 makes GLib look for the
            // closing null pointer.
            std::lock_guard lock(self->mutex_);
            for (const auto& u : self->answer_uris_) uris.push_back(u.c_str());
            uris.push_back(nullptr);
            g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris.data(), -1));
        }
        // Sent to the caller alone, from the request path. Code 0 reports success, and building
        // the signal's value also uses up the results builder, so it needs no clearing.
        g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(ua{sv})", 0u, &results),
                                      nullptr);
        g_variant_unref(options);
    }

    void run(std::promise<void>& ready) {
        GMainContext* context = g_main_context_new();
        // GLib delivers method calls to the context that is the thread's default when an object is
        // registered, so this has to come before the registration below.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // Opens a private connection instead of GLib's shared one, so each portal has its own
        // presence on the bus, separate from the code under test.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        for (int i = 0; i < 2; ++i) {
            g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                              node->interfaces[i], &vtable, this, nullptr, nullptr);
        }
        // The name is requested after the objects are registered, so whoever finds the portal by
        // name also finds its methods.
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned) g_variant_unref(owned);
        ready.set_value();
        // Blocks here, handling calls, until the destructor quits the loop.
        g_main_loop_run(loop_);
        g_object_unref(bus);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        // Undoes the push above, which must happen on the same thread.
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Set before the thread starts and never changed, so it is read without the lock.
    std::uint32_t color_scheme_;
    std::mutex mutex_;
    std::vector<std::string> answer_uris_;
    // Created on the portal thread before it signals ready, so it is set by the time the
    // constructor returns and the destructor can use it.
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

// An empty address counts as no bus, the same as an unset one.
bool have_session_bus() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus;
}

// The portal's URIs are decoded strictly, and one that does not decode or does
// not name an existing file refuses the whole answer (no paths at all).
TEST(Portal, FileChooserReturnsThePickedPathsOrRefusesTheAnswer) {
    if (!have_session_bus()) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    const fs::path dir = fs::temp_directory_path() / ("plim-portal-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a b.mp4") << "a";
    std::ofstream(dir / "c\nd.txt") << "c";
    const std::string base = "file://" + dir.string();
    struct Case {
        std::vector<std::string> uris;
        std::vector<fs::path> picked;  // empty: refused
    };
    // In the last three cases the first file is good and the second is bad: a cut-off escape, a
    // missing file and a foreign host. The empty result shows that the good file is not returned
    // alone.
    const Case cases[] = {
        {{base + "/a%20b.mp4", base + "/c%0Ad.txt"}, {dir / "a b.mp4", dir / "c\nd.txt"}},
        {{base + "/a%20b.mp4", base + "/a%2"}, {}},
        {{base + "/a%20b.mp4", base + "/missing.txt"}, {}},
        {{base + "/a%20b.mp4", "file://elsewhere/x"}, {}},
    };
    // One portal serves all the cases; only its answer changes. The colour scheme plays no part in
    // this test.
    FakePortal portal(0);
    for (const auto& c : cases) {
        // The last address is the one that sets the cases apart, so it names the failing case.
        SCOPED_TRACE(c.uris.back());
        portal.answer(c.uris);
        std::promise<std::vector<fs::path>> picked;
        pick_files_async("Upload files",
                         [&](std::vector<fs::path> paths) { picked.set_value(paths); });
        auto future = picked.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(future.get(), c.picked);
        EXPECT_EQ(portal.last_title, "Upload files");
        EXPECT_TRUE(portal.last_multiple);
    }
    fs::remove_all(dir);
}

TEST(Portal, SystemThemeFromTheAppearanceSetting) {
    if (!have_session_bus()) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    EXPECT_EQ(system_theme(), SystemTheme::Unknown);  // no portal yet
    {
        // Each portal lives in its own block, so it is shut down before the next one asks for the
        // same bus name. It answers from its own thread, so system_theme can wait for the reply on
        // this one.
        FakePortal portal(1);
        EXPECT_EQ(system_theme(), SystemTheme::Dark);
    }
    {
        FakePortal portal(2);
        EXPECT_EQ(system_theme(), SystemTheme::Light);
    }
    {
        // With a portal that answers 0, meaning no preference, the result is the same as with no
        // portal at all.
        FakePortal portal(0);
        EXPECT_EQ(system_theme(), SystemTheme::Unknown);
    }
}

}  // namespace
}  // namespace plim::app::platform
