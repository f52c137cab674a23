// The kept transfer queue in the application state: an account's uploads of
// an earlier run come back into the transfers list, bound to that account,
// when it signs in (or its session resumes), once per run; each frame hands
// the list to the keeper.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "harness/app_harness.hpp"
#include "tests/store/save_gate.hpp"

namespace plim::app {
namespace {

using testing::AppHarness;
namespace fs = std::filesystem;

TEST(KeptQueue, ComesBackWhenItsAccountSignsInAndIsFollowedFromThen) {
    const fs::path dir = fs::temp_directory_path() / ("plim-kept-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const Account anna{"https://a.example", "anna", "token"};
    const Account bob{"https://b.example", "bob", "token2"};
    KeptUpload k;
    k.path = dir / "a.bin";
    k.name = "a.bin";
    k.size = 10;
    k.folder = 4;
    k.folder_label = "/Docs";
    k.state = KeptState::Uploading;
    ASSERT_TRUE(save_queue(dir, {key_of(anna), /*ended_by_quit=*/true, {k}}));

    Config config;
    config.accounts = {anna, bob};
    AppHarness h(config);
    h.app->queue_keeper = std::make_shared<TransferQueueKeeper>(TransferQueueKeeper::Options{dir, {}});
    h.app->transfers_open = false;

    h.deliver(ev::SignedIn{bob});  // Bob has no queue
    EXPECT_TRUE(h.app->transfers().empty());
    h.deliver(ev::SignedIn{anna});
    ASSERT_EQ(h.app->transfers().size(), 1u);
    const Transfer& t = h.app->transfers()[0];
    EXPECT_EQ(t.name, "a.bin");
    EXPECT_EQ(t.account, key_of(anna));
    EXPECT_EQ(t.folder, 4u);
    EXPECT_EQ(t.folder_label, "/Docs");
    EXPECT_EQ(t.state, TransferState::Paused);  // the last run ended by Quit
    EXPECT_TRUE(h.app->transfers_open);

    // Signing in again later (a switch back, a new sign-in) brings nothing twice.
    h.deliver(ev::SignedIn{anna});
    EXPECT_EQ(h.app->transfers().size(), 1u);

    // The frames keep the file: the restored upload is now simply paused.
    h.app->queue_keeper->wait_idle();
    const KeptQueue on_disk = load_queue(dir, key_of(anna));
    EXPECT_FALSE(on_disk.ended_by_quit);
    ASSERT_EQ(on_disk.uploads.size(), 1u);
    EXPECT_EQ(on_disk.uploads[0].state, KeptState::Paused);
    h.app->queue_keeper.reset();
    fs::remove_all(dir);
}

TEST(KeptQueue, AChangeHeldBackWhileTheFileIsWrittenBringsTheFrameBack) {
    const fs::path dir = fs::temp_directory_path() / ("plim-kept-held-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const Account anna{"https://a.example", "anna", "token"};
    Config config;
    config.accounts = {anna};
    AppHarness h(config);
    test::SaveGate gate;
    h.app->queue_keeper = std::make_shared<TransferQueueKeeper>(
        TransferQueueKeeper::Options{dir, [&gate](SaveStep s) { gate.at_step(s); }});
    h.deliver(ev::SignedIn{anna});  // the first write starts and waits at the gate
    gate.wait_entered();

    // Paused uploads, so that nothing else asks for frames.
    auto add = [&](std::uint64_t id) {
        Transfer t;
        t.id = id;
        t.name = "f" + std::to_string(id);
        t.path = dir / t.name;
        t.account = key_of(anna);
        t.state = TransferState::Paused;
        h.app->engine.adopt(std::move(t));
    };
    h.app->toasts.clear();
    add(1);
    h.frame();  // handed over, behind the write under way
    add(2);
    h.shell.repaints.clear();
    h.frame();  // held back
    EXPECT_NE(std::find(h.shell.repaints.begin(), h.shell.repaints.end(), kRepaintInterval),
              h.shell.repaints.end());

    // The frames that come write the last state with no further change.
    gate.open();
    h.app->queue_keeper->wait_idle();
    h.frame();
    h.app->queue_keeper->wait_idle();
    EXPECT_EQ(load_queue(dir, key_of(anna)).uploads.size(), 2u);
    h.app->queue_keeper.reset();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace plim::app
