/*
 * Lets a tray test play both other sides of the tray protocol on a real session bus.
 * StandInWatcher serves the watcher object from a thread with its own GLib loop; its callbacks
 * store what they hear, and the test reads it back as copies or through an atomic counter. Host
 * works on the caller's thread with blocking calls, so it needs no loop. Each of the two opens its
 * own bus connection. Since items register on their own time, tests first wait with eventually
 * until the watcher has an item, then pass that item's bus name to Host.
 */
#pragma once
// A tray host for tests on a private session bus: a stand-in status notifier
// watcher of the test's own, and the calls a host makes on an item.

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plim::app::tray_test {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` passes: the tray answers on a
// thread of its own, so the test waits for the state it publishes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a zero limit,
    // and a state reached during the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Opens a new connection on each call instead of GLib's shared one, so every caller has a bus name
// of its own and may close it without cutting off others. The caller owns the reference.
inline GDBusConnection* private_connection() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return bus;
}

// org.kde.StatusNotifierWatcher of our own, with a host registered or not;
// records the items that register and the item's signals it hears.
class StandInWatcher {
public:
    explicit StandInWatcher(bool host = true) : host_(host) {
        std::promise<bool> ready;
        thread_ = std::thread([this, &ready] { run(ready); });
        // Waiting here keeps the local promise alive until run has answered it, and means the name
        // request is settled before the constructor returns.
        owned_ = ready.get_future().get();
    }
    ~StandInWatcher() {
        g_main_loop_quit(loop_);
        // The join must come before the members go, because the callbacks on that thread use them.
        thread_.join();
    }
    bool owned() const { return owned_; }

    std::vector<std::string> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    int host_asked() const { return host_asked_; }
    std::vector<std::string> signals() {
        std::lock_guard lock(mutex_);
        return signals_;
    }

private:
    // GDBus checks incoming calls against this description, so on_call can unpack its one string
    // without testing the type.
    static constexpr const char* kXml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        " <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        " <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        " <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        " <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        " <property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self_ptr) {
        auto* self = static_cast<StandInWatcher*>(self_ptr);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            // The item is stored before the reply goes out, so a caller that has its answer is
            // already in items(). The lock ends with this block and is not held while replying.
            std::lock_guard lock(self->mutex_);
            self->items_.push_back(service);
            self->item_owner_ = sender;
        }
        // Each call needs exactly one reply or its sender waits for a timeout;
        // RegisterStatusNotifierHost gets the same empty one.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer self_ptr) {
        auto* self = static_cast<StandInWatcher*>(self_ptr);
        const std::string_view name(property);
        if (name == "IsStatusNotifierHostRegistered") {
            // Counted before the answer leaves, so a test that sees the count rise cannot assume
            // the item has the answer yet. Reading all properties at once counts too.
            ++self->host_asked_;
            return g_variant_new_boolean(self->host_);
        }
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    static void on_item_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* signal, GVariant*, gpointer self_ptr) {
        auto* self = static_cast<StandInWatcher*>(self_ptr);
        std::lock_guard lock(self->mutex_);
        self->signals_.push_back(signal);
    }

    void run(std::promise<bool>& ready) {
        GMainContext* context = g_main_context_new();
        // GDBus delivers calls and signals to the context that is the thread's default at
        // registration, so this must precede registering and subscribing, or the callbacks would
        // not run in this loop.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = private_connection();
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        // A host listens to every item's signals.
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_item_signal,
            this, nullptr);
        // The name comes after the object and the subscription: an item may call as soon as it
        // sees the name appear. Calls that arrive before the loop runs wait in the context.
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 reply = 0;
        if (owned) {
            g_variant_get(owned, "(u)", &reply);
            g_variant_unref(owned);
        }
        // Only reply 1 counts as owning the name; a failed call leaves 0. The promise belongs to
        // the constructor's frame, so it must not be touched after this.
        ready.set_value(reply == 1);
        g_main_loop_run(loop_);
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        // Closing the connection makes the bus release the name, which is how an item learns that
        // the watcher has gone.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    const bool host_;
    std::atomic<int> host_asked_{0};
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool owned_ = false;
    // Guards the vectors and the owner string below, which the watcher's thread writes.
    std::mutex mutex_;
    std::vector<std::string> items_;
    std::vector<std::string> signals_;
    std::string item_owner_;
};

// What a tray host does with the item: reads properties, calls methods.
class Host {
public:
    Host() : bus_(private_connection()) {}
    ~Host() {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }

    // The value of a property, or null; unref the result.
    GVariant* property(const std::string& service, const char* path, const char* interface,
                       const char* name) {
        // Errors are dropped, so an unknown property, an absent service and a five-second timeout
        // all give null.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, service.c_str(), path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        // Unpacking a variant yields a reference of its own, so the value outlives the reply.
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    std::string string_property(const std::string& service, const char* name) {
        GVariant* value = property(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
        if (!value) return "(missing)";
        std::string out = "(not a string)";
        // An object path such as "/MenuBar" is a separate type from a string in D-Bus, though the
        // same getter reads both.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
            out = g_variant_get_string(value, nullptr);
        }
        g_variant_unref(value);
        return out;
    }
    // The tooltip's title.
    std::string tooltip(const std::string& service) {
        GVariant* value = property(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
        if (!value) return "(missing)";
        const gchar* title = nullptr;
        g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
        // The title points into the value, so it is copied before the unref.
        std::string out = title;
        g_variant_unref(value);
        return out;
    }
    // Takes over a floating args. True means only that an answer came without an error: clicking
    // the disabled entry 2 returns true, yet the test counts no toggle.
    bool call(const std::string& service, const char* path, const char* interface, const char* method,
              GVariant* args) {
        GVariant* reply = g_dbus_connection_call_sync(bus_, service.c_str(), path, interface, method,
                                                      args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                      nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }
    bool click_menu(const std::string& service, int id) {
        return call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    }
    // The menu's entries as "label" or "label (disabled)" or "-" for a separator.
    std::vector<std::string> menu(const std::string& service) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
            G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        std::vector<std::string> out;
        // An unanswered call looks the same as an empty menu.
        if (!reply) return out;
        // The layout is the reply's second member, and each entry is an id, its properties and its
        // children, hence index 1 here and index 2 for the children.
        GVariant* root = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            // Children arrive boxed in variants, so each is opened before its properties can be
            // read.
            GVariant* child = g_variant_get_variant(boxed);
            GVariant* props = g_variant_get_child_value(child, 1);
            const gchar* label = nullptr;
            const gchar* type = nullptr;
            // A lookup leaves its variable alone when the key is absent, so an entry that says
            // nothing about it counts as enabled.
            gboolean enabled = TRUE;
            g_variant_lookup(props, "label", "&s", &label);
            g_variant_lookup(props, "type", "&s", &type);
            g_variant_lookup(props, "enabled", "b", &enabled);
            if (type && std::string_view(type) == "separator") {
                out.emplace_back("-");
            } else {
                // For example, "Pause all" with enabled false becomes "Pause all (disabled)". The
                // label is borrowed from props, so the string is built before props is released.
                out.push_back(std::string(label ? label : "?") + (enabled ? "" : " (disabled)"));
            }
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(reply);
        return out;
    }

private:
    GDBusConnection* bus_;
};

}  // namespace plim::app::tray_test
