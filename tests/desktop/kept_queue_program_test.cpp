// The transfer queue kept across runs, with the real program under Xvfb and a
// private session bus (its tray menu gives Quit and "Resume all") against
// the fake site: after the user's Quit the upload comes back paused and
// "Resume all" finishes it on the same upload session; after SIGKILL it goes
// on by itself; a queue file that cannot be read is kept aside as ".broken"
// and the program starts all the same.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "store/transfer_queue.hpp"
#include "tests/desktop/tray_host.hpp"
#include "tests/shell/child_process.hpp"
#include "tools/fake_site/fake_site.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the test library.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plim::testing::ChildProcess;
using plim::testing::named_bytes;
using tray_test::eventually;
using tray_test::Host;
using tray_test::StandInWatcher;

const std::string kProgram = PLIM_DESKTOP_PATH;
constexpr int kMenuPauseAll = 2;
constexpr int kMenuQuit = 4;

class KeptQueueProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!display || !*display || !bus || !*bus) {
            GTEST_SKIP() << "needs an X display and a private session bus (dbus-run-session, xvfb-run)";
        }
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        dir_ = plim::testing::make_program_home("plimkq");
        ASSERT_FALSE(dir_.empty());
        site_ = fake_site::FakeSite::start({}).value();
        const fs::path config = dir_ / "config" / "MorvaneDesktop" / "config.toml";
        fs::create_directories(config.parent_path());
        std::ofstream(config) << "active = 0\n[prefs]\nupload_to = 1\n"
                              << "[[accounts]]\nhost = \"" << site_->base_url() << "\"\n"
                              << "user = \"tester\"\nsession = \"" << site_->open_session() << "\"\n";
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        fs::remove_all(dir_);
    }

    std::map<std::string, std::string> env() const {
        return plim::testing::program_env(dir_);
    }

    AccountKey account() const { return {site_->base_url(), "tester"}; }
    fs::path queue_dir() const { return dir_ / "state" / "plim-desktop"; }
    fs::path queue_file() const { return queue_dir() / queue_file_name(account()); }
    // The queue on disk, read without moving anything aside.
    std::optional<KeptQueue> queue() const {
        std::ifstream in(queue_file(), std::ios::binary);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto q = decode_queue(text);
        if (!q) return std::nullopt;
        return *q;
    }

    fs::path file(const std::string& name, std::size_t size) {
        const fs::path path = dir_ / "files" / name;
        std::ofstream(path, std::ios::binary) << named_bytes(name, size);
        return path;
    }

    // The program's top-level window once it is viewable.
    std::optional<Window> program_window() {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XClassHint hint{};
                if (!XGetClassHint(display_, children[i], &hint)) continue;
                XWindowAttributes a{};
                if (hint.res_class && std::string(hint.res_class) == "mrv-desktop" &&
                    XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable) {
                    found = children[i];
                }
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
            if (children) XFree(children);
        }
        return found;
    }

    // The quit question's "Quit": the dialog (420 x 200) sits in the middle of
    // the window; the button ends 22 pixels from its right edge, in the
    // middle of its 56-pixel footer.
    void click_quit_in_dialog(Window w) {
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(display_, w, &a));
        int left = 0, top = 0;
        Window child = 0;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &left, &top, &child);
        const int x = left + a.width / 2 + 210 - 22 - 18;
        const int y = top + a.height / 2 + 100 - 28;
        const std::string move = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
        // Moved first and clicked after a frame has seen the pointer there.
        ASSERT_EQ(std::system(move.c_str()), 0);
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(std::system((move + " click 1").c_str()), 0);
    }

    // Chunk PUTs the site has logged, as (session, offset).
    std::vector<std::pair<std::string, std::uint64_t>> chunk_puts() const {
        std::vector<std::pair<std::string, std::uint64_t>> out;
        for (const auto& r : site_->requests_for("put_chunk")) {
            out.emplace_back(r.header("X-Upload-SID").value_or(""),
                             std::stoull(r.header("X-Seek-To").value_or("0")));
        }
        return out;
    }

    // The one stored file, checked byte for byte.
    void expect_stored_once(const std::string& name, std::size_t size) {
        const auto stored = site_->stored_files();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].name, name);
        EXPECT_EQ(stored[0].size, size);
        EXPECT_TRUE(stored[0].bytes == named_bytes(name, size)) << "the stored bytes differ";
    }

    Display* display_ = nullptr;
    fs::path dir_;
    std::unique_ptr<fake_site::FakeSite> site_;
};

TEST_F(KeptQueueProgram, AfterQuitTheUploadComesBackPausedAndResumeAllFinishesIt) {
    StandInWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    // Slow chunk answers keep the upload going long enough to quit in its middle.
    fake_site::Fault slow;
    slow.delay = 1500ms;
    site_->script("put_chunk", slow);
    const std::size_t size = 100u << 20;  // seven chunks of 16 MiB
    const fs::path big = file("big.bin", size);

    ChildProcess first({kProgram, "--upload", big.string()}, env(), dir_ / "first");
    ASSERT_TRUE(eventually([&] { return !first.running() || !watcher.items().empty(); }, 60s)) << first.err();
    ASSERT_TRUE(first.running()) << first.err();
    Host host;
    // Quit once the kept queue knows of accepted chunks.
    ASSERT_TRUE(eventually(
        [&] {
            auto q = queue();
            return q && q->uploads.size() == 1 && q->uploads[0].session &&
                   !q->uploads[0].session->accepted.empty();
        },
        120s))
        << first.err();
    ASSERT_TRUE(host.click_menu(watcher.items().front(), kMenuQuit));
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = program_window()).has_value(); }, 20s));
    click_quit_in_dialog(*window);
    ASSERT_EQ(first.wait_for(60s), 0) << "the quit question's Quit did not end the program: " << first.err();

    const auto quit = queue();
    ASSERT_TRUE(quit);
    EXPECT_TRUE(quit->ended_by_quit);
    ASSERT_EQ(quit->uploads.size(), 1u);
    ASSERT_TRUE(quit->uploads[0].session);
    const api::UploadSession kept = *quit->uploads[0].session;
    ASSERT_FALSE(kept.accepted.empty());
    EXPECT_TRUE(site_->stored_files().empty());

    // The next start: the upload is back, paused. (A chunk the first run had
    // in flight may still be logged now: every PUT from here on is only
    // checked to be of the kept session and not an accepted chunk.)
    site_->clear_faults();
    const std::size_t puts_before = chunk_puts().size();
    ChildProcess second({kProgram}, env(), dir_ / "second");
    ASSERT_TRUE(eventually(
        [&] {
            auto q = queue();
            return !second.running() || (q && !q->ended_by_quit && q->uploads.size() == 1 &&
                                         q->uploads[0].state == KeptState::Paused);
        },
        60s))
        << second.err();
    ASSERT_TRUE(second.running()) << second.err();
    ASSERT_TRUE(eventually([&] { return !watcher.items().empty(); }, 30s));
    const std::string item = watcher.items().back();
    // Paused: the tray offers "Resume all" and its tooltip counts nothing going.
    ASSERT_TRUE(eventually(
        [&] {
            const auto m = host.menu(item);
            return std::find(m.begin(), m.end(), "Resume all") != m.end();
        },
        30s));
    EXPECT_EQ(host.tooltip(item), "Morvane Desktop");

    // "Resume all": the same session, only the chunks it lacked.
    ASSERT_TRUE(host.click_menu(item, kMenuPauseAll));
    ASSERT_TRUE(eventually([&] { return !second.running() || !site_->stored_files().empty(); }, 120s))
        << second.err();
    expect_stored_once("big.bin", size);
    const auto puts = chunk_puts();
    for (std::size_t i = puts_before; i < puts.size(); ++i) {
        EXPECT_EQ(puts[i].first, kept.sid);
        EXPECT_FALSE(std::binary_search(kept.accepted.begin(), kept.accepted.end(), puts[i].second))
            << "chunk at " << puts[i].second << " was sent again";
    }
    // Finished: nothing left in the queue.
    EXPECT_TRUE(eventually([&] { auto q = queue(); return q && q->uploads.empty(); }, 30s));
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait_for(30s), 0);
}

TEST_F(KeptQueueProgram, AfterAKillTheUploadGoesOnByItself) {
    fake_site::Fault slow;
    slow.delay = 1500ms;
    site_->script("put_chunk", slow);
    const std::size_t size = 100u << 20;
    const fs::path big = file("killed.bin", size);

    ChildProcess first({kProgram, "--upload", big.string()}, env(), dir_ / "first");
    ASSERT_TRUE(eventually(
        [&] {
            auto q = queue();
            return !first.running() || (q && q->uploads.size() == 1 && q->uploads[0].session &&
                                        !q->uploads[0].session->accepted.empty());
        },
        120s))
        << first.err();
    ASSERT_TRUE(first.running()) << first.err();
    first.signal(SIGKILL);
    ASSERT_EQ(first.wait_for(30s), -SIGKILL);
    const auto at_kill = queue();
    ASSERT_TRUE(at_kill && at_kill->uploads.size() == 1 && at_kill->uploads[0].session);
    EXPECT_FALSE(at_kill->ended_by_quit);
    const api::UploadSession kept = *at_kill->uploads[0].session;
    EXPECT_TRUE(site_->stored_files().empty());

    site_->clear_faults();
    const std::size_t puts_before = chunk_puts().size();
    ChildProcess second({kProgram}, env(), dir_ / "second");
    ASSERT_TRUE(eventually([&] { return !second.running() || !site_->stored_files().empty(); }, 120s))
        << second.err();
    expect_stored_once("killed.bin", size);
    const auto puts = chunk_puts();
    for (std::size_t i = puts_before; i < puts.size(); ++i) {
        EXPECT_EQ(puts[i].first, kept.sid);
        EXPECT_FALSE(std::binary_search(kept.accepted.begin(), kept.accepted.end(), puts[i].second))
            << "chunk at " << puts[i].second << " was sent again";
    }
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait_for(30s), 0);
}

TEST_F(KeptQueueProgram, AnUnreadableQueueIsKeptAsideAndTheProgramStarts) {
    fs::create_directories(queue_dir());
    std::ofstream(queue_file()) << "{\"format\": \"plim-desktop transfer queue\", \"version\": ";
    ChildProcess program({kProgram}, env(), dir_ / "program");
    ASSERT_TRUE(eventually([&] { return !program.running() || fs::exists(queue_file().string() + ".broken"); },
                           60s))
        << program.err();
    ASSERT_TRUE(program.running()) << program.err();
    EXPECT_TRUE(eventually([&] { return program_window().has_value(); }, 30s));
    // The account's queue goes on in a new file, empty.
    EXPECT_TRUE(eventually([&] { auto q = queue(); return q && q->uploads.empty(); }, 30s));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_for(30s), 0);
}

}  // namespace
}  // namespace plim::app
