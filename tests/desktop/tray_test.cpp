// The tray icon on a private session bus (run under dbus-run-session) with a
// stand-in status notifier watcher of the test's own: the item registers when
// a watcher is there and not before, a host reads its properties, its tooltip
// follows what the program sets, and clicks and menu entries reach the
// program's requests.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tray.hpp"

namespace plim::app::platform {
namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds or five seconds pass: the tray answers on a
// thread of its own, so the test waits for the state it publishes.
bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

GDBusConnection* private_connection() {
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
        owned_ = ready.get_future().get();
    }
    ~StandInWatcher() {
        g_main_loop_quit(loop_);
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
            std::lock_guard lock(self->mutex_);
            self->items_.push_back(service);
            self->item_owner_ = sender;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer self_ptr) {
        auto* self = static_cast<StandInWatcher*>(self_ptr);
        const std::string_view name(property);
        if (name == "IsStatusNotifierHostRegistered") {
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
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 reply = 0;
        if (owned) {
            g_variant_get(owned, "(u)", &reply);
            g_variant_unref(owned);
        }
        ready.set_value(reply == 1);
        g_main_loop_run(loop_);
        g_dbus_connection_signal_unsubscribe(bus, subscription);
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
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, service.c_str(), path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    std::string string_property(const std::string& service, const char* name) {
        GVariant* value = property(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
        if (!value) return "(missing)";
        std::string out = "(not a string)";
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
        std::string out = title;
        g_variant_unref(value);
        return out;
    }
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
        if (!reply) return out;
        GVariant* root = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            GVariant* props = g_variant_get_child_value(child, 1);
            const gchar* label = nullptr;
            const gchar* type = nullptr;
            gboolean enabled = TRUE;
            g_variant_lookup(props, "label", "&s", &label);
            g_variant_lookup(props, "type", "&s", &type);
            g_variant_lookup(props, "enabled", "b", &enabled);
            if (type && std::string_view(type) == "separator") {
                out.emplace_back("-");
            } else {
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

// A 2 × 1 icon: one opaque red pixel, one half-transparent blue one.
TrayIcon small_icon() {
    TrayImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    return TrayIcon{{image}, "plim-desktop"};
}

struct Requests {
    std::atomic<int> show{0};
    std::atomic<int> toggle{0};
    std::atomic<int> quit{0};
    TrayRequests callbacks() {
        return TrayRequests{[this] { ++show; }, [this] { ++toggle; }, [this] { ++quit; }};
    }
};

class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus) GTEST_SKIP() << "needs a private session bus (run under dbus-run-session)";
    }
};

TEST_F(TrayIconTest, NoWatcherNoIconUntilOneAppears) {
    Requests requests;
    auto tray = make_tray(small_icon(), requests.callbacks());
    // Nothing on the bus to show it: the program runs without an icon. The
    // same tray registers once a watcher turns up.
    Host host;
    EXPECT_FALSE(tray->shown());
    StandInWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    ASSERT_TRUE(eventually([&] { return tray->shown(); }));
    ASSERT_EQ(watcher.items().size(), 1u);
}

TEST_F(TrayIconTest, AWatcherWithoutAHostShowsNothing) {
    StandInWatcher watcher(/*host=*/false);
    ASSERT_TRUE(watcher.owned());
    Requests requests;
    auto tray = make_tray(small_icon(), requests.callbacks());
    ASSERT_TRUE(eventually([&] { return !watcher.items().empty() && watcher.host_asked() > 0; }));
    // A round trip through the item's own thread, after the answer.
    Host host;
    EXPECT_EQ(host.menu(watcher.items()[0]).size(), 4u);
    EXPECT_FALSE(tray->shown());
}

TEST_F(TrayIconTest, RegistersWithItsPropertiesAndTooltipThatFollowsTheTransfers) {
    StandInWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    Requests requests;
    auto tray = make_tray(small_icon(), requests.callbacks());
    ASSERT_TRUE(eventually([&] { return tray->shown(); }));
    const std::string item = watcher.items().at(0);
    EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item;

    Host host;
    EXPECT_EQ(host.string_property(item, "Id"), "plim-desktop");
    EXPECT_EQ(host.string_property(item, "Title"), "Morvane Desktop");
    EXPECT_EQ(host.string_property(item, "Status"), "Active");
    // Run from the build tree, not installed: no theme name, the images only.
    EXPECT_EQ(host.string_property(item, "IconName"), "");
    EXPECT_EQ(host.string_property(item, "Menu"), "/MenuBar");
    // The pixmap: width, height and ARGB bytes in network order.
    GVariant* pixmap = host.property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
    ASSERT_NE(pixmap, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmap), 1u);
    GVariant* first = g_variant_get_child_value(pixmap, 0);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(std::vector<guint8>(data, data + n), (std::vector<guint8>{255, 255, 0, 0, 128, 0, 0, 255}));
    g_variant_unref(bytes);
    g_variant_unref(first);
    g_variant_unref(pixmap);

    // Idle: the product's name; then what the transfers header says.
    EXPECT_EQ(host.tooltip(item), "Morvane Desktop");
    tray->set_tooltip("2 uploading \u00B7 1 queued \u00B7 429 KB/s");
    ASSERT_TRUE(eventually([&] {
        const auto s = watcher.signals();
        return std::count(s.begin(), s.end(), "NewToolTip") == 1;
    }));
    EXPECT_EQ(host.tooltip(item), "2 uploading \u00B7 1 queued \u00B7 429 KB/s");
    tray->set_tooltip("2 uploading \u00B7 1 queued \u00B7 429 KB/s");  // unchanged: no signal
    tray->set_tooltip("");
    ASSERT_TRUE(eventually([&] {
        const auto s = watcher.signals();
        return std::count(s.begin(), s.end(), "NewToolTip") == 2;
    }));
    EXPECT_EQ(host.tooltip(item), "Morvane Desktop");
}

TEST_F(TrayIconTest, ActivateAndTheMenuReachTheProgram) {
    StandInWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    Requests requests;
    auto tray = make_tray(small_icon(), requests.callbacks());
    ASSERT_TRUE(eventually([&] { return tray->shown(); }));
    const std::string item = watcher.items().at(0);
    Host host;

    ASSERT_TRUE(host.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 10, 10)));
    EXPECT_EQ(requests.show, 1);

    // Nothing to pause yet: the entry is there but cannot be chosen.
    EXPECT_EQ(host.menu(item), (std::vector<std::string>{"Show Morvane Desktop", "Pause all (disabled)",
                                                         "-", "Quit"}));
    ASSERT_TRUE(host.click_menu(item, 2));
    EXPECT_EQ(requests.toggle, 0);

    // Paused uploads: the entry follows the panel's bulk button, and the host
    // is told to read the menu again.
    tray->set_pause_entry(TrayPauseEntry{false, true});
    ASSERT_TRUE(eventually([&] {
        const auto s = watcher.signals();
        return std::count(s.begin(), s.end(), "LayoutUpdated") == 1;
    }));
    EXPECT_EQ(host.menu(item), (std::vector<std::string>{"Show Morvane Desktop", "Resume all", "-", "Quit"}));
    ASSERT_TRUE(host.click_menu(item, 2));
    EXPECT_EQ(requests.toggle, 1);

    ASSERT_TRUE(host.click_menu(item, 1));
    EXPECT_EQ(requests.show, 2);
    ASSERT_TRUE(host.click_menu(item, 4));
    EXPECT_EQ(requests.quit, 1);
    EXPECT_EQ(requests.show, 2);
}

TEST_F(TrayIconTest, AWatcherThatGoesAwayTakesTheIconWithIt) {
    Requests requests;
    auto tray = make_tray(small_icon(), requests.callbacks());
    {
        StandInWatcher watcher;
        ASSERT_TRUE(watcher.owned());
        ASSERT_TRUE(eventually([&] { return tray->shown(); }));
    }
    ASSERT_TRUE(eventually([&] { return !tray->shown(); }));
    StandInWatcher again;
    ASSERT_TRUE(again.owned());
    EXPECT_TRUE(eventually([&] { return tray->shown(); }));
}

}  // namespace
}  // namespace plim::app::platform
