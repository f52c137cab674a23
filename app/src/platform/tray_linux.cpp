// The tray icon on freedesktop systems: a status notifier item on the session
// bus, registered with the desktop's status notifier watcher, and its menu
// over the D-Bus menu interface. Everything on the bus happens on a thread of
// the tray's own, with a private connection and main loop, so a slow or
// absent desktop never holds up a frame. No watcher on the bus means no icon.

#ifndef _WIN32

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include "api/named_logger.hpp"
#include "platform/session_bus_linux.hpp"
#include "platform/tray.hpp"
#include "i18n/tr.hpp"

#ifndef PLIM_INSTALLED_PROGRAM
// Compared as a whole path with the running executable, so a build installed anywhere else has to
// define this macro itself, or the theme icon name is not offered.
#define PLIM_INSTALLED_PROGRAM "/usr/bin/plim-desktop"
#endif

namespace plim::app::platform {

namespace {

// Serves both as the watcher's bus name and as its interface name, which is why calls to it pass
// this constant twice.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";
// The item's title, and also the tooltip as long as no text has been set.
constexpr const char* kProduct = "Morvane Desktop";

// The contract GDBus holds callers to: it checks an incoming call against these signatures before
// a handler runs, so the g_variant_get formats in menu_call can rely on the argument types. A
// method or property added to a handler is reachable only once it is declared here, and a changed
// signature needs the matching format string changed too.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The menu's entries by id; 0 is the root that holds them.
enum MenuId : gint32 { kRoot = 0, kShow = 1, kPause = 2, kSeparator = 3, kQuit = 4 };
// The order shown in the menu. The root is left out, which is what ends the recursion in
// layout_of. A new entry needs its id here, in known() and in entry_properties(), and in clicked()
// if it does something.
constexpr gint32 kEntries[] = {kShow, kPause, kSeparator, kQuit};

std::shared_ptr<spdlog::logger> logger() { return named_logger("plim_desktop::platform"); }

// The icon theme holds the program's icon only when it is installed; a build
// run from its tree shows the images it carries.
std::string installed_icon_name(const std::string& name) {
    // With the error code a failed read gives an empty path instead of an exception. That path
    // differs from the installed one, so the result is an empty name and hosts are left with the
    // pixmaps.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec) == PLIM_INSTALLED_PROGRAM ? name : std::string();
}

// Two sides meet here. The program's threads store the tooltip and pause state under mutex_ and
// post a notification; the tray's thread owns the bus connection, sends the signals and answers
// hosts, reading that state back under the same lock. The icon goes up in steps: own a bus name,
// see the watcher, register with it, then ask whether a host is there. Either of the first two may
// come first, and a watcher that restarts sets off registration again.
class SniTray final : public Tray {
public:
    // Members are built in declaration order, so icon_name_ reads the stored icon_ and not the
    // moved-from argument, and the thread starts last. The constructor does not wait for the bus:
    // shown() is false until the thread has got through registration.
    SniTray(TrayIcon icon, TrayRequests requests)
        : icon_(std::move(icon)), icon_name_(installed_icon_name(icon_.theme_name)),
          requests_(std::move(requests)),
          context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)),
          thread_([this] { run(); }) {}

    // Must run on a thread other than the tray's, since it joins that one. The join comes before
    // the unrefs because the loop and context are in use until run() returns, and callbacks there
    // hold a bare pointer to this object.
    ~SniTray() override {
        // A source, not a direct call: queued even before the loop runs.
        post([](gpointer self) -> gboolean {
            g_main_loop_quit(static_cast<SniTray*>(self)->loop_);
            return G_SOURCE_REMOVE;
        });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Two separate facts: the watcher accepted the item, and some host is there to draw it. Either
    // one alone leaves nothing on screen.
    bool shown() const override { return registered_ && host_; }

    void set_tooltip(const std::string& text) override {
        {
            std::lock_guard lock(mutex_);
            // An unchanged text ends here, so a caller may set it every frame without waking the
            // tray's thread or sending traffic over the bus.
            if (tooltip_ == text) return;
            tooltip_ = text;
        }
        // With no connection there is nobody to tell. The text is kept all the same, and a host
        // that reads the ToolTip property later gets it.
        if (!running_) return;
        post([](gpointer self) -> gboolean {
            static_cast<SniTray*>(self)->emit_item_signal("NewToolTip");
            return G_SOURCE_REMOVE;
        });
    }

    void set_pause_entry(TrayPauseEntry entry) override {
        {
            std::lock_guard lock(mutex_);
            if (pause_ == entry) return;
            pause_ = entry;
            // Raised under the same lock as the entry, so each distinct state has its own number.
            // It starts at 1; the first change makes it 2, and that is what LayoutUpdated then
            // carries.
            ++revision_;
        }
        if (!running_) return;
        post([](gpointer self) -> gboolean {
            static_cast<SniTray*>(self)->emit_layout_updated();
            return G_SOURCE_REMOVE;
        });
    }

private:
    // Runs `fn` on the tray's thread. Never inline (as g_main_context_invoke
    // may be when the thread has not taken its context yet).
    void post(GSourceFunc fn) {
        // An idle source has lower priority than GDBus callbacks, so pending bus work goes first.
        // Each post makes its own source: two quick changes lead to two signals.
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, fn, this, nullptr);
        g_source_attach(source, context_);
        // The context took its own reference when the source was attached; this drops ours, so the
        // source is freed once it has run and returned G_SOURCE_REMOVE.
        g_source_unref(source);
    }

    // ---- the tray's thread ----
    void run() {
        // GDBus delivers callbacks to the context that is the thread's default at the time of the
        // call or registration. Without this push they would go to the global context, which this
        // thread does not run, so it has to precede connect().
        g_main_context_push_thread_default(context_);
        if (connect()) {
            // Set only after connect() has filled in the bus members. Callbacks start with the
            // loop below, so no host can have read the state before this point and missed a
            // change.
            running_ = true;
            g_main_loop_run(loop_);
            running_ = false;
            disconnect();
            // Calls still in flight finish (with an error) on this context.
            while (g_main_context_iteration(context_, FALSE)) {
            }
        } else {
            // Without a bus the thread still needs a running loop, because the quit posted by the
            // destructor is dispatched only by a loop on this context.
            g_main_loop_run(loop_);  // until the quit from the destructor
        }
        g_main_context_pop_thread_default(context_);
    }

    // Opens the connection, exports both objects, then asks for the name and the watcher. Returns
    // false, with nothing left to release, when there is no bus. On true the asynchronous part is
    // still to come: the callbacks named here run once run() enters the loop.
    bool connect() {
        if (!session_bus_present()) {
            logger()->debug("no tray icon: no session bus");
            return false;
        }
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            // A connection of its own instead of the process-wide shared one, so disconnect() may
            // close it without cutting off other users of GIO. The message bus flag makes GIO
            // greet the bus and obtain a unique name, which owning and watching names depend on.
            bus_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        // Covers both failures, no address and no connection, since bus_ stays null in either
        // case. They are logged at debug level only because a desktop without a bus is an ordinary
        // case.
        if (!bus_) {
            logger()->debug("no tray icon: {}", error ? error->message : "no session bus");
            g_clear_error(&error);
            return false;
        }
        // A bus that goes away must not take the program with it.
        g_dbus_connection_set_exit_on_close(bus_, FALSE);

        // Kept until disconnect(), because the interface lookups below return pointers into this
        // tree and not copies.
        node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // The null slot is the property setter: every property in the interface description is
        // read-only.
        static const GDBusInterfaceVTable item_vtable{&SniTray::item_call, &SniTray::item_property,
                                                      nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable{&SniTray::menu_call, &SniTray::menu_property,
                                                      nullptr, {}};
        // Both objects are exported before the name is requested. Once the name is owned the
        // watcher hears of the item, and a host may read its properties straight away. An id of 0
        // means the export failed, and disconnect() then skips it.
        item_object_ = g_dbus_connection_register_object(
            bus_, kItemPath, g_dbus_node_info_lookup_interface(node_, kItemInterface), &item_vtable,
            this, nullptr, nullptr);
        menu_object_ = g_dbus_connection_register_object(
            bus_, kMenuPath, g_dbus_node_info_lookup_interface(node_, kMenuInterface), &menu_vtable,
            this, nullptr, nullptr);

        // The watcher is told a well-known name of ours, the way hosts expect.
        item_name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
        // The process id keeps two running programs apart: process 4242 asks for
        // "org.kde.StatusNotifierItem-4242-1".
        own_ = g_bus_own_name_on_connection(bus_, item_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                            &SniTray::name_acquired, nullptr, this, nullptr);
        // Reports the current state as well as later changes: one of the two handlers is called
        // soon after the loop starts, even if the watcher was there long before or is missing.
        watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &SniTray::watcher_appeared,
                                                &SniTray::watcher_vanished, this, nullptr);
        // Subscribes to all signals of the watcher's interface, with a null where the signal name
        // would go; watcher_signal picks out the two it needs.
        host_signal_ = g_dbus_connection_signal_subscribe(
            bus_, kWatcher, kWatcher, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &SniTray::watcher_signal, this, nullptr);
        return true;
    }

    // Undoes connect() while the connection is still open, since dropping the match rule, the name
    // and the objects all need it. Only called after a successful connect().
    void disconnect() {
        // First, so that shown() turns false at once and a late host signal no longer leads to a
        // new call on a closing connection.
        registered_ = false;
        g_dbus_connection_signal_unsubscribe(bus_, host_signal_);
        g_bus_unwatch_name(watch_);
        g_bus_unown_name(own_);
        if (item_object_) g_dbus_connection_unregister_object(bus_, item_object_);
        if (menu_object_) g_dbus_connection_unregister_object(bus_, menu_object_);
        g_dbus_node_info_unref(node_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        // The mark that late callbacks look for: a registration reply that arrives after this
        // stops before it makes a further call, and the emit functions return early.
        bus_ = nullptr;
    }

    // The name stays owned when the watcher goes, so this flag is not cleared there and a
    // returning watcher alone is enough to register again.
    static void name_acquired(GDBusConnection*, const gchar*, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        tray->name_owned_ = true;
        tray->register_with_watcher();
    }

    static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        tray->watcher_present_ = true;
        tray->register_with_watcher();
    }

    // Also called at startup when there is no watcher, not just when one leaves.
    static void watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        // Keeps the log to one line per absence. At startup without a watcher both flags are
        // false, so it is logged; a repeat finds reported_absent_ set and is silent; after a
        // watcher has come and gone watcher_present_ is true, so that loss is logged again.
        if (tray->watcher_present_ || !tray->reported_absent_) {
            logger()->debug("no tray icon: no status notifier watcher on the bus");
            tray->reported_absent_ = true;
        }
        tray->watcher_present_ = false;
        tray->registered_ = false;
        // A new watcher may have no host, so the old answer must not carry over to it.
        tray->host_ = false;
    }

    static void watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* signal, GVariant*, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        const std::string_view name(signal);
        if (name == "StatusNotifierHostRegistered") tray->host_ = true;
        // One host leaving does not mean none is left, so the watcher is asked for its current
        // state instead of clearing host_ here.
        if (name == "StatusNotifierHostUnregistered" && tray->registered_) tray->ask_for_host();
    }

    // Called from both name_acquired and watcher_appeared. Whichever comes first returns at the
    // check, and the second one sends the call: the watcher needs a name that already exists on
    // the bus.
    void register_with_watcher() {
        if (!name_owned_ || !watcher_present_) return;
        g_dbus_connection_call(
            bus_, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
            g_variant_new("(s)", item_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer self) {
                // Runs later on the tray's thread, after the watcher's reply, an error or the 5000
                // ms timeout. A null reply stands for the last two and leaves registered_ as it
                // was.
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                auto* tray = static_cast<SniTray*>(self);
                if (!reply) {
                    logger()->debug("no tray icon: the watcher refused it: {}",
                                    error ? error->message : "no answer");
                    g_clear_error(&error);
                    return;
                }
                g_variant_unref(reply);
                // The reply may be delivered while run() drains the context after disconnect();
                // there is no connection left to ask about hosts.
                if (!tray->bus_) return;
                tray->registered_ = true;
                tray->ask_for_host();
            },
            this);
    }

    // A watcher with no host registered shows nothing; one that cannot say
    // is trusted to show the icon.
    void ask_for_host() {
        g_dbus_connection_call(
            bus_, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer self) {
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                // Stays true when the call fails or the value is not a boolean. Only a plain
                // "false" from the watcher hides the icon from shown().
                bool host = true;
                if (reply) {
                    GVariant* value = nullptr;
                    g_variant_get(reply, "(v)", &value);
                    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
                        host = g_variant_get_boolean(value);
                    }
                    // Unpacking "v" handed out a reference of its own, so the value and the reply
                    // are each released.
                    g_variant_unref(value);
                    g_variant_unref(reply);
                }
                static_cast<SniTray*>(self)->host_ = host;
            },
            this);
    }

    // Only for signals without arguments, such as NewToolTip, because the parameters are null. The
    // signal carries no text: a host that cares reads the property again. The null destination
    // makes it a broadcast.
    void emit_item_signal(const char* name) {
        if (!bus_) return;
        g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, name, nullptr,
                                      nullptr);
    }

    void emit_layout_updated() {
        if (!bus_) return;
        guint32 revision;
        {
            std::lock_guard lock(mutex_);
            // Read when the signal is sent, not when it was posted. Two quick changes from
            // revision 1 may thus both announce 3, which is right, as a layout fetched then holds
            // the newest state.
            revision = revision_;
        }
        g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", revision, kRoot), nullptr);
    }

    // ---- the item ----
    GVariant* pixmaps() const {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        for (const TrayImage& image : icon_.images) {
            const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
            // Guards the loop below, which reads four bytes per pixel: a 16 by 16 image must hold
            // exactly 1024 bytes. An image whose size does not fit is left out and the others are
            // still offered.
            if (image.rgba.size() != pixels * 4) continue;
            // ARGB, each pixel's bytes in network order.
            std::vector<guint8> argb(pixels * 4);
            // Moves alpha from last to first: the RGBA bytes 10 20 30 FF become FF 10 20 30.
            // Written byte by byte, the result does not depend on the machine's byte order.
            for (std::size_t i = 0; i < pixels; ++i) {
                argb[i * 4 + 0] = image.rgba[i * 4 + 3];
                argb[i * 4 + 1] = image.rgba[i * 4 + 0];
                argb[i * 4 + 2] = image.rgba[i * 4 + 1];
                argb[i * 4 + 3] = image.rgba[i * 4 + 2];
            }
            // Copies the bytes, so the vector may go at the end of the pass. The "@ay" below takes
            // over the new value's floating reference, and nothing has to be released here.
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&list, "(ii@ay)", image.width, image.height, bytes);
        }
        return g_variant_builder_end(&list);
    }

    // An empty list still has to carry its element type, since it cannot be worked out from zero
    // elements.
    static GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

    GVariant* tooltip() const {
        std::string text;
        {
            std::lock_guard lock(mutex_);
            text = tooltip_.empty() ? kProduct : tooltip_;
        }
        // The four slots are icon name, icon images, title and description. The text goes in as
        // the title and the others stay empty.
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), text.c_str(), "");
    }

    // Called by GDBus for each property a host reads. It returns new floating values, whose
    // ownership passes to GDBus.
    static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        const std::string_view name(property);
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string("plim-desktop");
        if (name == "Title") return g_variant_new_string(kProduct);
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        // Empty unless the installed program is running; a host then falls back on IconPixmap.
        if (name == "IconName") return g_variant_new_string(tray->icon_name_.c_str());
        if (name == "IconPixmap") return tray->pixmaps();
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
        if (name == "ToolTip") return tray->tooltip();
        // Tells hosts that a plain click should call Activate and not open the menu.
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        return g_variant_new_string("");  // the overlay and attention names
    }

    static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        const std::string_view name(method);
        // The primary and the secondary click do the same thing. The callback runs before the
        // reply is sent, so a slow one would keep the host waiting.
        if ((name == "Activate" || name == "SecondaryActivate") && tray->requests_.show) {
            tray->requests_.show();
        }
        // ContextMenu and Scroll: hosts show the exported menu themselves.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // ---- the menu ----
    GVariant* entry_properties(gint32 id) const {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        switch (id) {
            case kRoot:
                g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
                break;
            case kShow:
                g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(tr("Show Morvane Desktop")));
                break;
            case kPause: {
                TrayPauseEntry pause;
                {
                    std::lock_guard lock(mutex_);
                    // Copied as a pair under the lock, so label and enabled state belong to the
                    // same moment. The lock is gone before the translation and the variants are
                    // made.
                    pause = pause_;
                }
                g_variant_builder_add(&props, "{sv}", "label",
                                      g_variant_new_string(pause.pause_mode ? tr("Pause all") : tr("Resume all")));
                g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(pause.enabled));
                break;
            }
            case kSeparator:
                g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
                break;
            case kQuit:
                g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(tr("Quit")));
                break;
            default:
                break;
        }
        return g_variant_builder_end(&props);
    }

    GVariant* layout_of(gint32 id) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == kRoot) {
            // Each child is a complete layout of its own, wrapped in a variant as the "av" type
            // asks. The children are leaves, so the recursion goes one level deep.
            for (gint32 child : kEntries) g_variant_builder_add(&children, "v", layout_of(child));
        }
        // Passing the builder for "av" ends it and takes its contents; it must not be used again
        // afterwards.
        return g_variant_new("(i@a{sv}av)", id, entry_properties(id), &children);
    }

    static bool known(gint32 id) {
        return id == kRoot || id == kShow || id == kPause || id == kSeparator || id == kQuit;
    }

    // Shared by Event and EventGroup. Clicks on the root, the separator or an unknown id do
    // nothing.
    void clicked(gint32 id) {
        switch (id) {
            case kShow:
                if (requests_.show) requests_.show();
                break;
            case kPause: {
                bool enabled;
                {
                    std::lock_guard lock(mutex_);
                    // Checked again here because the click may come from a menu drawn before the
                    // entry was disabled. The lock is released before the callback: mutex_ is not
                    // recursive, and a callback that set the pause entry would otherwise block on
                    // it for good.
                    enabled = pause_.enabled;
                }
                if (enabled && requests_.toggle_pause) requests_.toggle_pause();
                break;
            }
            case kQuit:
                if (requests_.quit) requests_.quit();
                break;
            default:
                break;
        }
    }

    // Each path answers the invocation exactly once, since the caller waits for a reply and GDBus
    // frees the invocation with it. The early return in GetProperty keeps to this too.
    static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        const std::string_view name(method);
        if (name == "GetLayout") {
            gint32 parent = 0;
            g_variant_get_child(parameters, 0, "i", &parent);
            // An id not in the menu gets the whole menu. A known leaf, say 2, gets just that entry
            // without children.
            if (!known(parent)) parent = kRoot;
            guint32 revision;
            {
                std::lock_guard lock(tray->mutex_);
                // Taken before the layout is built, and the order matters. If the pause entry
                // changes in between, the host gets the new label under the old number, and the
                // LayoutUpdated that follows makes it look again. The other way round it could
                // hold an old label under the newest number and take it for current.
                revision = tray->revision_;
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", revision, tray->layout_of(parent)));
        } else if (name == "GetGroupProperties") {
            GVariantIter* ids = nullptr;
            g_variant_get(parameters, "(aias)", &ids, nullptr);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id;
            bool any = false;
            while (g_variant_iter_next(ids, "i", &id)) {
                any = true;
                // Unknown ids are left out of the answer without an error. A list made up only of
                // unknown ids therefore gives an empty answer, not the full one meant for an empty
                // list.
                if (known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, tray->entry_properties(id));
            }
            g_variant_iter_free(ids);
            if (!any) {  // no ids: every entry
                for (gint32 each : kEntries) {
                    g_variant_builder_add(&out, "(i@a{sv})", each, tray->entry_properties(each));
                }
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            const gchar* property = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &property);
            GVariant* props = tray->entry_properties(id);
            GVariant* value = g_variant_lookup_value(props, property, nullptr);
            // The new dictionary has a floating reference; sinking it and then dropping it frees
            // it. The value looked up above holds its own reference and outlives it.
            g_variant_unref(g_variant_ref_sink(props));
            if (!value) {
                g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                           "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            // The lookup returned a full reference, not a floating one, so the reply took a
            // further one and ours is dropped here.
            g_variant_unref(value);
        } else if (name == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            // Hosts also report events such as hovering or opening; those are acknowledged and
            // otherwise ignored.
            if (std::string_view(event) == "clicked") tray->clicked(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (name == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            gint32 id;
            const gchar* event;
            GVariant* data;
            guint32 stamp;
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            // This form of iteration frees the previous data value on each step and the last one
            // at the end. Leaving the loop early would leak it, so a break must release data
            // first. The event text is borrowed and needs no freeing.
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &data, &stamp)) {
                if (!known(id)) {
                    // Unknown ids are reported back while the rest of the group is still carried
                    // out.
                    g_variant_builder_add(&errors, "i", id);
                } else if (std::string_view(event) == "clicked") {
                    tray->clicked(id);
                }
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        } else if (name == "AboutToShow") {
            // No update is needed on opening, as changes to the menu have already been announced
            // through LayoutUpdated.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "unknown method");
        }
    }

    static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer) {
        const std::string_view name(property);
        if (name == "Version") return g_variant_new_uint32(3);
        if (name == "TextDirection") return g_variant_new_string("ltr");
        if (name == "Status") return g_variant_new_string("normal");
        return g_variant_new_strv(nullptr, 0);  // IconThemePath
    }

    const TrayIcon icon_;
    const std::string icon_name_;
    // Called on the tray's thread without mutex_ held. A callback must not destroy the tray: the
    // destructor would then join the thread it runs on.
    const TrayRequests requests_;

    // Guards tooltip_, pause_ and revision_, which the program writes and the tray's thread reads.
    // Mutable because const readers such as tooltip() take it as well.
    mutable std::mutex mutex_;
    std::string tooltip_;
    TrayPauseEntry pause_;
    guint32 revision_ = 1;

    // True only while the loop runs with a live connection; the setters use it to decide whether a
    // notification is worth posting.
    std::atomic<bool> running_{false};
    std::atomic<bool> registered_{false};
    std::atomic<bool> host_{false};

    // The tray's thread only.
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    // For the ids here, 0 means not registered.
    guint item_object_ = 0;
    guint menu_object_ = 0;
    guint own_ = 0;
    guint watch_ = 0;
    guint host_signal_ = 0;
    std::string item_name_;
    bool name_owned_ = false;
    bool watcher_present_ = false;
    bool reported_absent_ = false;

    // Created on the constructing thread but run by the tray's. Attaching a source from another
    // thread is allowed by GLib and wakes the loop, and post() relies on that.
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace

// Gives back an object even without a bus; its thread then simply waits for the destructor, so
// callers need no null check.
std::unique_ptr<Tray> make_tray(TrayIcon icon, TrayRequests requests) {
    return std::make_unique<SniTray>(std::move(icon), std::move(requests));
}

}  // namespace plim::app::platform

#endif  // _WIN32
