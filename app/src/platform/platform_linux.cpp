// Linux and other X11/freedesktop systems: the browser through xdg-open, the
// file dialog through the desktop portal (zenity or kdialog when no portal
// answers), the light or dark setting through the portal's settings.

#ifndef _WIN32

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include "api/named_logger.hpp"
#include "platform/platform.hpp"
#include "platform/session_bus_linux.hpp"

extern char** environ;

namespace plim::app::platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

std::shared_ptr<spdlog::logger> logger() { return named_logger("plim_desktop::platform"); }

// Starts `argv` without a shell. With `out` the child's standard output is
// collected. Returns the exit status, or none when the program could not be
// started at all.
std::optional<int> run(const std::vector<std::string>& argv, std::string* out) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return std::nullopt;
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) close(pipe_fds[1]);
    if (rc != 0) {
        if (out) close(pipe_fds[0]);
        return std::nullopt;
    }
    if (out) {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
            if (n > 0) {
                out->append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        close(pipe_fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// zenity prints the chosen names raw, so the separator between them is one no
// name can hold: a path from the chooser never has an empty component, so it
// never holds "//".
constexpr const char* kZenitySeparator = "\n//\n";

std::vector<std::filesystem::path> split_on(const std::string& text, std::string_view separator) {
    std::vector<std::filesystem::path> paths;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) paths.emplace_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    return paths;
}

struct PortalWait {
    bool done = false;
    std::uint32_t response = 2;
    std::vector<std::filesystem::path> paths;
    bool undecodable = false;  // a URI that is not a clean local file URI
};

void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer user_data) {
    auto* wait = static_cast<PortalWait*>(user_data);
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    wait->response = response;
    if (response == 0 && results) {
        GVariant* uris = g_variant_lookup_value(results, "uris", G_VARIANT_TYPE_STRING_ARRAY);
        if (uris) {
            gsize count = 0;
            const gchar** list = g_variant_get_strv(uris, &count);
            for (gsize i = 0; i < count; ++i) {
                auto path = path_from_file_uri(list[i]);
                if (path.empty()) wait->undecodable = true;
                wait->paths.push_back(std::move(path));
            }
            g_free(list);
            g_variant_unref(uris);
        }
    }
    if (results) g_variant_unref(results);
    wait->done = true;
}

std::string request_path(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

// The portal's file chooser, for files or (`folder`) one folder. None when
// no portal answers; otherwise the chosen paths (empty when cancelled).
std::optional<std::vector<std::filesystem::path>> portal_pick(const std::string& title,
                                                              bool folder) {
    if (!session_bus_present()) return std::nullopt;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // Signals are delivered to the context that is the thread's default when
    // subscribing; this thread runs its own.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);

    static std::atomic<unsigned> counter{0};
    std::string token = fmt::format("plim{}_{}", getpid(), counter.fetch_add(1));
    std::string path = request_path(bus, token);
    PortalWait wait;
    // Subscribe before asking, so that a quick answer cannot be missed.
    guint subscription = g_dbus_connection_signal_subscribe(
        bus, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &wait, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(!folder));
    if (folder) g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, "org.freedesktop.portal.FileChooser", "OpenFile",
        g_variant_new("(ssa{sv})", "", title.c_str(), &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);

    std::optional<std::vector<std::filesystem::path>> result;
    if (reply) {
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        if (handle && path != handle) {
            // Older portals choose the request path themselves.
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            subscription = g_dbus_connection_signal_subscribe(
                bus, kPortalName, "org.freedesktop.portal.Request", "Response", handle, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &wait, nullptr);
        }
        g_variant_unref(reply);
        while (!wait.done) g_main_context_iteration(context, TRUE);
        result = wait.response == 0 ? std::move(wait.paths) : std::vector<std::filesystem::path>{};
        // One URI that does not decode spoils the answer: checked_picks refuses it whole.
        if (wait.response == 0 && wait.undecodable) result->push_back({});
    } else {
        g_clear_error(&error);
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    // Let the unsubscription's clean-up run before the context goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(bus);
    return result;
}

std::optional<std::vector<std::filesystem::path>> helper_pick(const std::string& title,
                                                              bool folder) {
    std::string out;
    auto status = run(folder ? std::vector<std::string>{"zenity", "--file-selection", "--directory",
                                                        "--title=" + title}
                             : std::vector<std::string>{"zenity", "--file-selection", "--multiple",
                                                        std::string("--separator=") +
                                                            kZenitySeparator,
                                                        "--title=" + title},
                      &out);
    std::string_view separator = kZenitySeparator;
    if (!status) {
        out.clear();
        status = run(folder ? std::vector<std::string>{"kdialog", "--title", title,
                                                       "--getexistingdirectory", "."}
                            : std::vector<std::string>{"kdialog", "--title", title,
                                                       "--getopenfilename", "--multiple",
                                                       "--separate-output", "."},
                     &out);
        // kdialog has no separator of our choosing: a name with a line feed
        // comes apart, and checked_picks refuses the answer.
        separator = "\n";
    }
    if (!status) return std::nullopt;
    if (*status != 0) return std::vector<std::filesystem::path>{};
    // zenity ends its answer with a line feed.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return split_on(out, separator);
}

GVariant* read_setting(GDBusConnection* bus, const char* method) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, "org.freedesktop.portal.Settings", method,
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    g_clear_error(&error);
    return reply;
}

}  // namespace

void release_free_memory() { malloc_trim(0); }

bool session_bus_present() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return address != kNoSessionBusAddress;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
    }
    return false;
}

void keep_libraries_from_launching_a_bus() {
    if (session_bus_present()) return;
    // Before any library looks: the window toolkit's own D-Bus use (input
    // methods, the screen saver) would otherwise autolaunch a bus daemon.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", std::string(kNoSessionBusAddress).c_str(), 1);
}

bool open_url(std::string_view url) {
    if (!is_web_address(url)) {
        logger()->warn("refusing to open an address that is not http or https");
        return false;
    }
    std::vector<std::string> argv{"xdg-open", std::string(url)};
    std::vector<char*> args{argv[0].data(), argv[1].data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    // Reap the launcher without holding up the caller.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

namespace {

void pick_async(std::string title, bool folder, PickedFiles on_picked) {
    std::thread([title = std::move(title), folder, on_picked = std::move(on_picked)] {
        auto picked = portal_pick(title, folder);
        if (!picked) picked = helper_pick(title, folder);
        if (!picked) {
            logger()->warn("no file dialog available (desktop portal, zenity or kdialog)");
            return;
        }
        if (picked->empty()) return;
        auto checked = checked_picks(std::move(*picked));
        if (!checked) {
            logger()->warn("refused the file dialog's answer: not every name is an existing absolute path");
            on_picked({});
            return;
        }
        on_picked(std::move(*checked));
    }).detach();
}

}  // namespace

void pick_files_async(std::string title, PickedFiles on_picked) {
    pick_async(std::move(title), false, std::move(on_picked));
}

void pick_folder_async(std::string title, PickedFiles on_picked) {
    pick_async(std::move(title), true, std::move(on_picked));
}

std::vector<std::string> preferred_languages() {
    std::vector<std::string> out;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            if (colon != 0) out.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) out.emplace_back(value);
    }
    return out;
}

SystemTheme system_theme() {
    if (!session_bus_present()) return SystemTheme::Unknown;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return SystemTheme::Unknown;
    }
    // ReadOne answers the value itself; the older Read wraps it once more.
    GVariant* reply = read_setting(bus, "ReadOne");
    bool wrapped = false;
    if (!reply) {
        reply = read_setting(bus, "Read");
        wrapped = true;
    }
    g_object_unref(bus);
    if (!reply) return SystemTheme::Unknown;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    if (wrapped && value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    SystemTheme theme = SystemTheme::Unknown;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        // 1 prefers dark, 2 prefers light, 0 states no preference.
        switch (g_variant_get_uint32(value)) {
            case 1: theme = SystemTheme::Dark; break;
            case 2: theme = SystemTheme::Light; break;
            default: break;
        }
    }
    if (value) g_variant_unref(value);
    return theme;
}

}  // namespace plim::app::platform

#endif  // _WIN32
