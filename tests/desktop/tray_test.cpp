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
#include "tests/desktop/tray_host.hpp"

namespace plim::app::platform {
namespace {

using namespace std::chrono_literals;
using tray_test::eventually;
using tray_test::Host;
using tray_test::StandInWatcher;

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
