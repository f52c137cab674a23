// The transfer engine driving real uploads through the backend against the
// demo server: its simulated uploads run on their own threads and honour the
// control's pause and cancel flags.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "frame_driver.hpp"
#include "mock/demo_server.hpp"
#include "transfers_test_support.hpp"

namespace plim::app {
namespace {

using transfers_test::FrameDriver;
using transfers_test::ScratchDir;

// The demo server's waits, a hundred times shorter, counted so that tests can
// let a known amount of simulated time pass.
struct FastSleep {
    std::shared_ptr<std::atomic<std::uint64_t>> ticks =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    DemoServer::Sleep fn() const {
        return [ticks = ticks](std::chrono::milliseconds d) {
            ticks->fetch_add(1);
            std::this_thread::sleep_for(d / 100);
        };
    }
};

constexpr std::uint64_t kBig = 300'000'000;  // 500 simulated ticks
constexpr std::uint64_t kSmall = 1'500'000;  // 3 ticks

TEST(DemoTransfers, UploadsPauseResumeAndCancelThroughTheBackend) {
    ScratchDir dir;
    FastSleep sleep;
    auto server = std::make_shared<DemoServer>(sleep.fn());
    FrameDriver d(demo_service_factory(server));
    d.host.folder = 3;
    d.host.folder_names = {"Test Folder"};
    d.host.preferences.parallel = 2;
    d.host.preferences.copy_link = true;
    d.host.preferences.make_public = true;

    ASSERT_EQ(d.engine.add_files(
                  d.host, {dir.sparse("big1.bin", kBig), dir.path() / "missing.bin",
                           dir.sparse("big2.bin", 3 * kBig), dir.sparse("small.bin", kSmall)}),
              3u);
    EXPECT_EQ(d.host.toasts, (std::vector<std::string>{"3 files added to transfers",
                                                       "cannot read missing.bin"}));
    const std::uint64_t a = 1, b = 2, c = 3;
    EXPECT_EQ(d.find(c)->folder_label, "/Test Folder");

    d.frame();
    EXPECT_EQ(d.state(a), TransferState::Uploading);
    EXPECT_EQ(d.state(b), TransferState::Uploading);
    EXPECT_EQ(d.state(c), TransferState::Queued);

    // Pause the first once bytes move: it holds where it is.
    const auto control_a = d.find(a)->progress;
    ASSERT_TRUE(d.run_until([&] { return control_a->sent.load() > 0; }, "a to send"));
    ASSERT_TRUE(d.engine.pause(a));
    auto after = [&](std::uint64_t n) {
        const auto until = sleep.ticks->load() + n;
        return d.run_until([&] { return sleep.ticks->load() >= until; }, "simulated time");
    };
    ASSERT_TRUE(after(20));  // lets a write already under way land
    const auto held = control_a->sent.load();
    ASSERT_TRUE(after(50));
    EXPECT_EQ(control_a->sent.load(), held);
    EXPECT_LT(held, kBig);
    EXPECT_EQ(d.state(a), TransferState::Paused);

    // A paused transfer frees its slot: the third starts and finishes into the
    // current folder.
    ASSERT_TRUE(d.run_until([&] { return d.state(c) == TransferState::Finished; }, "c to finish"));
    EXPECT_EQ(d.find(c)->code, demo_file_code(101));
    EXPECT_EQ(d.find(c)->link, demo_link(101));
    EXPECT_EQ(d.find(c)->delete_link, demo_delete_link(101));
    EXPECT_EQ(d.host.clipboard, std::vector<std::string>{demo_link(101)});
    EXPECT_EQ(d.host.toasts.back(), "Upload finished");
    auto listed_small = [&] {
        for (const auto& loaded : d.host.events_of<ev::FolderLoaded>()) {
            const auto* listing = std::get_if<api::Listing>(&loaded.result);
            if (loaded.folder_id != 3 || listing == nullptr) continue;
            for (const auto& f : listing->files) {
                if (f.name == "small.bin" && f.size == kSmall && f.is_public) return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(d.run_until(listed_small, "the reloaded listing"));
    ASSERT_TRUE(d.run_until([&] { return !d.host.events_of<ev::StatLoaded>().empty(); }, "stat"));
    EXPECT_EQ(control_a->sent.load(), held);

    // Cancel the second while it runs (it is three times as long as the first):
    // it stays until its thread confirms.
    ASSERT_TRUE(d.engine.cancel(b));
    EXPECT_EQ(d.state(b), TransferState::Uploading);
    ASSERT_TRUE(d.run_until([&] { return d.find(b) == nullptr; }, "b to go"));
    const auto failed = d.host.events_of<ev::UploadFailed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].transfer_id, b);
    EXPECT_TRUE(failed[0].cancelled);

    // Resumed, the first continues its own upload rather than starting over.
    ASSERT_TRUE(d.engine.resume(a));
    EXPECT_EQ(d.state(a), TransferState::Uploading);
    ASSERT_TRUE(d.run_until([&] { return d.state(a) == TransferState::Finished; }, "a to finish"));
    EXPECT_EQ(d.find(a)->attempts, 1u);
    EXPECT_EQ(d.find(a)->progress, control_a);
    EXPECT_EQ(control_a->sent.load(), kBig);
    EXPECT_EQ(d.find(a)->link, demo_link(102));
    EXPECT_EQ(d.engine.finished_links(),
              (std::vector<std::string>{demo_link(102), demo_link(101)}));

    // Cancelling a paused upload removes the row at once and ends its thread.
    ASSERT_EQ(d.engine.add_files(d.host, {dir.sparse("big3.bin", kBig)}), 1u);
    const std::uint64_t e = 4;
    d.frame();
    const auto control_e = d.find(e)->progress;
    ASSERT_TRUE(d.run_until([&] { return control_e->sent.load() > 0; }, "e to send"));
    ASSERT_TRUE(d.engine.pause(e));
    ASSERT_TRUE(d.engine.cancel(e));
    EXPECT_EQ(d.find(e), nullptr);
    d.frame();
    EXPECT_EQ(d.engine.transfers().size(), 2u);
    ASSERT_TRUE(d.run_until([&] { return d.host.events_of<ev::UploadFailed>().size() == 2; },
                            "e's thread to end"));
    EXPECT_EQ(d.host.events_of<ev::UploadFailed>().back().transfer_id, e);
    EXPECT_TRUE(d.host.events_of<ev::UploadFailed>().back().cancelled);

    // Only the two finished uploads reached the site.
    const auto listing = server->list_folder(3);
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(std::count_if(listing->files.begin(), listing->files.end(),
                            [](const api::File& f) { return f.id > 100; }),
              2);
}

TEST(DemoTransfers, AnUnreadableFileIsStartedThreeTimesThenFails) {
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "retry=" << retry);
        ScratchDir dir;
        FastSleep sleep;
        FrameDriver d(demo_service_factory(std::make_shared<DemoServer>(sleep.fn())));
        d.host.preferences.retry = retry;
        const auto path = dir.sparse("gone.bin", 10);
        ASSERT_EQ(d.engine.add_files(d.host, {path}), 1u);
        std::filesystem::remove(path);  // vanishes before the upload starts
        const auto id = d.engine.transfers()[0].id;

        ASSERT_TRUE(
            d.run_until([&] { return d.state(id) == TransferState::Failed; }, "the failure"));
        EXPECT_EQ(d.find(id)->attempts, retry ? 3u : 1u);
        EXPECT_EQ(d.host.events_of<ev::UploadFailed>().size(), retry ? 3u : 1u);
        EXPECT_EQ(d.find(id)->error.rfind("cannot read file: ", 0), 0u) << d.find(id)->error;
        EXPECT_TRUE(d.host.clipboard.empty());
    }
}

}  // namespace
}  // namespace plim::app
