// Desktop notifications on freedesktop systems: org.freedesktop.Notifications
// on the session bus, called from a thread of the notifier's own so that a
// slow or absent service never holds up a frame.

#ifndef _WIN32

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include "api/named_logger.hpp"
#include "platform/desktop_integration.hpp"
#include "platform/session_bus_linux.hpp"

namespace plim::app::platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

class DbusNotifier final : public Notifier {
public:
    DbusNotifier() : worker_([this] { work(); }) {}
    ~DbusNotifier() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
        if (bus_) g_object_unref(bus_);
    }

    void show(const std::string& summary, const std::string& body) override {
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back(summary, body);
        }
        changed_.notify_all();
    }

    void flush() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left
            auto [summary, body] = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            send(summary, body);
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    // Runs on the worker thread only.
    void send(const std::string& summary, const std::string& body) {
        if (!bus_) {
            if (!session_bus_present()) return unavailable("no session bus");
            GError* error = nullptr;
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (!bus_) {
                unavailable(error ? error->message : "no session bus");
                g_clear_error(&error);
                return;
            }
            // A bus that goes away must not take the program with it.
            g_dbus_connection_set_exit_on_close(bus_, FALSE);
            markup_ = server_reads_markup();
        }
        // A server that reads the body as markup gets file names escaped; one
        // that does not would show the entities as they are.
        gchar* escaped = markup_ ? g_markup_escape_text(body.c_str(), -1) : g_strdup(body.c_str());
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("plim-desktop"));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kService, kPath, kService, "Notify",
            g_variant_new("(susssasa{sv}i)", "Morvane Desktop", 0u, "plim-desktop", summary.c_str(),
                          escaped, nullptr, &hints, -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        g_free(escaped);
        if (reply) {
            g_variant_unref(reply);
        } else {
            if (g_dbus_connection_is_closed(bus_)) {
                g_object_unref(bus_);
                bus_ = nullptr;
            }
            unavailable(error ? error->message : "no answer");
            g_clear_error(&error);
        }
    }

    // Whether the notification server reads markup in the body; a server that
    // does not say is taken to show the text as it is.
    bool server_reads_markup() {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        g_clear_error(&error);
        if (!reply) return false;
        bool markup = false;
        GVariantIter* caps = nullptr;
        g_variant_get(reply, "(as)", &caps);
        const gchar* cap = nullptr;
        while (g_variant_iter_loop(caps, "&s", &cap)) {
            if (std::string_view(cap) == "body-markup") markup = true;
        }
        g_variant_iter_free(caps);
        g_variant_unref(reply);
        return markup;
    }

    // Many desktops have no notification service; that is not the user's
    // problem, and once is enough to say so.
    void unavailable(const char* why) {
        if (reported_) return;
        reported_ = true;
        named_logger("plim_desktop::platform")->debug("no desktop notifications: {}", why);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, std::string>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    // Worker thread only.
    GDBusConnection* bus_ = nullptr;
    bool markup_ = false;  // of the server on bus_
    bool reported_ = false;
    std::thread worker_;  // last: starts once everything above exists
};

}  // namespace

std::unique_ptr<Notifier> make_notifier() { return std::make_unique<DbusNotifier>(); }

}  // namespace plim::app::platform

#endif  // _WIN32
