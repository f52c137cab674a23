// The keeper of the transfer queue: which uploads come back in which state,
// when a queue file is written (every change of state, accepted chunks at
// most once per gap, never for speed or bytes sent), and that an account's
// file is left alone until its queue came back.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "backend/transfer_queue_keeper.hpp"
#include "tests/store/save_gate.hpp"
#include "transfers_test_support.hpp"

namespace plim::app {
namespace {

using namespace std::chrono_literals;
using transfers_test::ScratchDir;

const AccountKey kAnna{"https://a.example", "anna"};
const AccountKey kBob{"https://b.example", "bob"};

Transfer transfer(std::uint64_t id, const AccountKey& account, TransferState state) {
    Transfer t;
    t.id = id;
    t.name = "f" + std::to_string(id);
    t.path = "/data/f" + std::to_string(id);
    t.folder_label = "/";
    t.size = 1000;
    t.account = account;
    t.state = state;
    return t;
}

TEST(RestoredTransfer, GoesOnAfterACrashAndWaitsAfterQuit) {
    struct Case {
        KeptState kept;
        bool held;
        TransferState after_crash;
        TransferState after_quit;
    };
    const Case cases[] = {
        {KeptState::Queued, false, TransferState::Queued, TransferState::Paused},
        {KeptState::Uploading, false, TransferState::Queued, TransferState::Paused},
        {KeptState::Paused, false, TransferState::Paused, TransferState::Paused},
        {KeptState::Paused, true, TransferState::Queued, TransferState::Paused},
        {KeptState::Failed, false, TransferState::Failed, TransferState::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kept) * 2 + c.held);
        KeptUpload k;
        k.path = "/data/a.bin";
        k.name = "a.bin";
        k.size = 5;
        k.folder = 9;
        k.folder_label = "/Docs";
        k.is_public = true;
        k.state = c.kept;
        k.held = c.held;
        k.attempts = 2;
        k.error = c.kept == KeptState::Failed ? "boom" : "";
        k.session = api::UploadSession{"https://up.example", "01", "42", 100, {0, 100}, {}, 7, false};
        for (bool quit : {false, true}) {
            const Transfer t = restored_transfer(k, kAnna, quit);
            EXPECT_EQ(t.state, quit ? c.after_quit : c.after_crash) << "quit " << quit;
            EXPECT_FALSE(t.held);
            EXPECT_FALSE(t.upload_in_progress);
            EXPECT_EQ(t.account, kAnna);
            EXPECT_EQ(t.path, k.path);
            EXPECT_EQ(t.folder, 9u);
            EXPECT_EQ(t.folder_label, "/Docs");
            EXPECT_TRUE(t.is_public);
            EXPECT_EQ(t.attempts, 2u);
            EXPECT_EQ(t.error, k.error);
            // Whether its import went out is not known: the folder is looked at first.
            ASSERT_TRUE(t.session);
            auto looked_at_first = *k.session;
            looked_at_first.import_sent = true;
            EXPECT_EQ(t.session, looked_at_first);
        }
    }
}

TEST(KeptUpload, FinishedAndAccountlessAreNotKeptAndARunningOneKeepsItsLiveSession) {
    EXPECT_FALSE(kept_upload(transfer(1, kAnna, TransferState::Finished)));
    EXPECT_FALSE(kept_upload(transfer(2, {}, TransferState::Queued)));
    Transfer leaving = transfer(3, kAnna, TransferState::Queued);
    leaving.removing = true;
    EXPECT_FALSE(kept_upload(leaving));

    Transfer running = transfer(4, kAnna, TransferState::Uploading);
    running.upload_in_progress = true;
    running.session = api::UploadSession{"https://up.example", "01", "42", 100, {}, {}, 7, false};
    auto live = *running.session;
    live.accepted = {0, 200};
    running.progress->set_session(live);
    const auto k = kept_upload(running);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->state, KeptState::Uploading);
    EXPECT_EQ(k->session, live);
}

class KeeperTest : public ::testing::Test {
protected:
    ScratchDir dir;
    TransferQueueKeeper keeper{{dir.path() / "q", {}, 1000ms}};
    TransferClock::time_point now{};

    void tick(const TransferList& list) {
        keeper.tick(list, now);
        keeper.wait_idle();
    }
    KeptQueue on_disk(const AccountKey& key) { return load_queue(dir.path() / "q", key); }
};

TEST_F(KeeperTest, WritesOnStateChangesAndChunksAtMostOncePerGap) {
    TransferList list{transfer(1, kAnna, TransferState::Queued),
                               transfer(2, kAnna, TransferState::Finished)};
    tick(list);
    EXPECT_EQ(keeper.writes(), 0u);  // nothing is followed before the restore
    EXPECT_TRUE(keeper.restore(kAnna).empty());
    tick(list);
    EXPECT_EQ(keeper.writes(), 1u);
    ASSERT_EQ(on_disk(kAnna).uploads.size(), 1u);  // the finished one is not kept

    // Bytes sent and speed are no reason to write.
    list[0].state = TransferState::Uploading;
    list[0].upload_in_progress = true;
    tick(list);
    EXPECT_EQ(keeper.writes(), 2u);  // the start is a change of state
    list[0].progress->sent = 500;
    list[0].speed = 1e6;
    now += 300ms;
    tick(list);
    EXPECT_EQ(keeper.writes(), 2u);

    // The session's start is written at once; accepted chunks at most once per gap.
    list[0].progress->set_session(api::UploadSession{"https://up.example", "01", "42", 100, {}, {}, 7, false});
    now += 100ms;
    tick(list);
    EXPECT_EQ(keeper.writes(), 3u);
    list[0].progress->add_accepted(0);
    now += 100ms;
    tick(list);
    EXPECT_EQ(keeper.writes(), 3u);
    now += 800ms;
    tick(list);
    EXPECT_EQ(keeper.writes(), 3u);
    now += 100ms;
    tick(list);
    EXPECT_EQ(keeper.writes(), 4u);
    ASSERT_TRUE(on_disk(kAnna).uploads.at(0).session);
    EXPECT_EQ(on_disk(kAnna).uploads.at(0).session->accepted, (std::vector<std::uint64_t>{0}));

    // The import going out is written at once, and so is a change of state.
    auto sent = *list[0].progress->session();
    sent.import_sent = true;
    list[0].progress->set_session(sent);
    now += 1ms;
    tick(list);
    EXPECT_EQ(keeper.writes(), 5u);
    EXPECT_TRUE(on_disk(kAnna).uploads.at(0).session->import_sent);
    list[0].state = TransferState::Paused;
    now += 1ms;
    tick(list);
    EXPECT_EQ(keeper.writes(), 6u);
    EXPECT_EQ(on_disk(kAnna).uploads.at(0).state, KeptState::Paused);

    // Finished: the queue is empty on disk.
    list[0].state = TransferState::Finished;
    tick(list);
    EXPECT_TRUE(on_disk(kAnna).uploads.empty());
    EXPECT_FALSE(on_disk(kAnna).ended_by_quit);
}

TEST(KeeperBurst, ChangesWaitForTheBusyThreadAndTheLastOneIsWrittenWithoutAnotherChange) {
    ScratchDir dir;
    test::SaveGate gate;
    TransferQueueKeeper keeper{{dir.path() / "q", [&gate](SaveStep s) { gate.at_step(s); }, 1000ms}};
    const TransferClock::time_point now{};
    keeper.restore(kAnna);
    TransferList list{transfer(1, kAnna, TransferState::Queued)};
    EXPECT_FALSE(keeper.tick(list, now));
    gate.wait_entered();  // the thread took the first queue and is writing it

    // A burst, a file a frame: the first change is handed over to wait for
    // the thread; the rest are held back rather than copied every frame.
    std::vector<bool> held;
    for (std::uint64_t id = 2; id <= 6; ++id) {
        list.push_back(transfer(id, kAnna, TransferState::Queued));
        held.push_back(keeper.tick(list, now));
    }
    EXPECT_EQ(held, (std::vector<bool>{false, true, true, true, true}));
    gate.open();
    keeper.wait_idle();
    EXPECT_EQ(keeper.writes(), 2u);
    EXPECT_EQ(load_queue(dir.path() / "q", kAnna).uploads.size(), 2u);

    // The burst is over and nothing changes any more: the next call writes
    // the last state, and that is the end of it.
    EXPECT_FALSE(keeper.tick(list, now));
    keeper.wait_idle();
    EXPECT_EQ(keeper.writes(), 3u);
    const KeptQueue last = load_queue(dir.path() / "q", kAnna);
    ASSERT_EQ(last.uploads.size(), 6u);
    EXPECT_EQ(last.uploads.back().name, "f6");
    EXPECT_FALSE(keeper.tick(list, now));
    keeper.wait_idle();
    EXPECT_EQ(keeper.writes(), 3u);
}

TEST_F(KeeperTest, EachQueueHoldsEveryRecordAsItIsNowAfterRemovalsAndChanges) {
    keeper.restore(kAnna);
    TransferList list;
    for (std::uint64_t id = 1; id <= 6; ++id) list.push_back(transfer(id, kAnna, TransferState::Queued));
    auto expect_on_disk = [&](const char* when) {
        SCOPED_TRACE(when);
        std::vector<KeptUpload> want;
        for (const Transfer& t : list) {
            if (auto k = kept_upload(t); k && t.account == kAnna) want.push_back(*k);
        }
        EXPECT_EQ(on_disk(kAnna).uploads, want);
    };
    tick(list);
    expect_on_disk("first");

    list[1].removing = true;  // leaves in the middle
    list[3].state = TransferState::Failed;
    list[3].error = "boom";
    list.push_back(transfer(7, kBob, TransferState::Queued));  // not followed
    list.push_back(transfer(8, kAnna, TransferState::Paused));
    tick(list);
    expect_on_disk("after a removal, a failure and additions");

    erase_if(list, [](const Transfer& t) { return t.removing; });
    list[0].state = TransferState::Finished;
    list[4].held = true;
    tick(list);
    expect_on_disk("after the first finished and the last was held");
}

TEST_F(KeeperTest, AnAccountsFileWaitsForItsRestoreAndTheEndSaysHowItEnded) {
    // Left by an earlier run: Bob's queue and Anna's.
    ASSERT_TRUE(save_queue(dir.path() / "q", {kBob, false, {*kept_upload(transfer(1, kBob, TransferState::Queued))}}));
    ASSERT_TRUE(save_queue(dir.path() / "q",
                           {kAnna, false, {*kept_upload(transfer(1, kAnna, TransferState::Uploading))}}));

    // A file added for Anna before her sign-in answered does not replace her queue.
    TransferList list{transfer(7, kAnna, TransferState::Queued)};
    tick(list);
    EXPECT_EQ(on_disk(kAnna).uploads.size(), 1u);
    auto back = keeper.restore(kAnna);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].state, TransferState::Queued);  // the last run did not end by Quit
    EXPECT_TRUE(keeper.restore(kAnna).empty());       // once per run
    back[0].id = 8;
    list.push_back(back[0]);
    tick(list);
    EXPECT_EQ(on_disk(kAnna).uploads.size(), 2u);

    list[1].state = TransferState::Uploading;
    keeper.finish(list, /*ended_by_quit=*/true);
    const KeptQueue anna = on_disk(kAnna);
    EXPECT_TRUE(anna.ended_by_quit);
    ASSERT_EQ(anna.uploads.size(), 2u);
    EXPECT_EQ(restored_transfer(anna.uploads[1], kAnna, anna.ended_by_quit).state, TransferState::Paused);
    // Bob never signed in during this run: his queue is as it was.
    const KeptQueue bob = on_disk(kBob);
    EXPECT_FALSE(bob.ended_by_quit);
    EXPECT_EQ(bob.uploads.size(), 1u);
}

}  // namespace
}  // namespace plim::app
