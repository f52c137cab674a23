#include "backend/transfer_engine.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfers_test_support.hpp"

namespace plim::app {
namespace {

using transfers_test::ManualClock;
using transfers_test::RecordingHost;
using transfers_test::ScratchDir;

// An engine with a hand-driven clock, a recording host and a folder of files.
class TransferEngineTest : public ::testing::Test {
protected:
    ManualClock clock;
    TransferEngine engine{clock.fn()};
    RecordingHost host;
    ScratchDir dir;

    // Adds `count` files of `size` bytes named f1, f2, ... and returns their ids.
    std::vector<std::uint64_t> add(int count, std::uint64_t size = 1000) {
        std::vector<std::filesystem::path> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(dir.file("f" + std::to_string(engine.next_transfer_id() + i), size));
        }
        const auto first = engine.next_transfer_id();
        EXPECT_EQ(engine.add_files(host, paths), static_cast<std::size_t>(count));
        std::vector<std::uint64_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(first + i);
        return ids;
    }
    const Transfer& get(std::uint64_t id) {
        const Transfer* t = engine.find(id);
        if (t == nullptr) throw std::runtime_error("no transfer " + std::to_string(id));
        return *t;
    }
    TransferState state(std::uint64_t id) { return get(id).state; }
    void fail(std::uint64_t id, const std::string& message = "boom") {
        engine.on_upload_failed(host, ev::UploadFailed{id, message, false});
    }
    void finish(std::uint64_t id, std::string link = {}) {
        engine.on_upload_finished(host, ev::UploadFinished{id, {"code", std::move(link), "del"}});
    }
    std::vector<std::uint64_t> listed_ids() const {
        std::vector<std::uint64_t> ids;
        for (const auto& t : engine.transfers()) ids.push_back(t.id);
        return ids;
    }
};

TEST(SpeedCap, ParsesTrimmedUnsignedDecimalKilobytes) {
    struct Case {
        bool limit;
        const char* text;
        std::uint64_t cap;
    };
    const Case cases[] = {
        {true, " 500 ", 512000},
        {true, "\t12\n", 12288},
        {true, "500", 512000},
        {true, "0500", 512000},
        {true, "+7", 7168},
        {true, "0", 0},
        {false, "500", 0},
        {true, "500k", 0},
        {true, "-5", 0},
        {true, "", 0},
        {true, "   ", 0},
        {true, "+", 0},
        {true, "++7", 0},
        {true, "1 2", 0},
        {true, "1.5", 0},
        {true, "18446744073709551616", 0},                         // does not fit 64 bits
        {true, "18446744073709551615", 0},                         // fits, but not once in bytes
        {true, "18014398509481983", 18014398509481983ull * 1024},  // the largest that fits
        {true, "18014398509481984", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit=" << c.limit << " text='" << c.text << "'");
        EXPECT_EQ(speed_cap(c.limit, c.text), c.cap);
    }
}

TEST(FolderLabel, IsRootSlashOrJoinedPath) {
    EXPECT_EQ(folder_label({}), "/");
    EXPECT_EQ(folder_label({"Docs"}), "/Docs");
    EXPECT_EQ(folder_label({"Docs", "2024", "Q1"}), "/Docs/2024/Q1");
}

TEST_F(TransferEngineTest, AddFilesQueuesRegularFilesOnlyAndToastsTheCountAndTheRest) {
    host.folder = 17;
    host.folder_names = {"Docs", "2024"};
    host.preferences.make_public = true;
    const auto a = dir.file("a.txt", 10);
    const auto b = dir.file("b.bin", 12345);

    EXPECT_EQ(engine.add_files(host, {a, dir.path() / "missing", b}), 2u);

    ASSERT_EQ(engine.transfers().size(), 2u);
    const Transfer& ta = engine.transfers()[0];
    const Transfer& tb = engine.transfers()[1];
    EXPECT_EQ(ta.id, 1u);
    EXPECT_EQ(tb.id, 2u);
    EXPECT_EQ(engine.next_transfer_id(), 3u);
    EXPECT_EQ(ta.name, "a.txt");
    EXPECT_EQ(tb.name, "b.bin");
    EXPECT_EQ(ta.path, a);
    EXPECT_EQ(ta.size, 10u);
    EXPECT_EQ(tb.size, 12345u);
    for (const Transfer* t : {&ta, &tb}) {
        EXPECT_EQ(t->state, TransferState::Queued);
        EXPECT_EQ(t->folder, 17u);
        EXPECT_EQ(t->folder_label, "/Docs/2024");
        EXPECT_TRUE(t->is_public);
        EXPECT_EQ(t->attempts, 0u);
        EXPECT_EQ(t->speed, 0);
        EXPECT_EQ(t->sample_at, clock.now);
        ASSERT_NE(t->progress, nullptr);
        EXPECT_EQ(t->progress->sent.load(), 0u);
    }
    EXPECT_NE(ta.progress, tb.progress);
    EXPECT_EQ(host.toasts, (std::vector<std::string>{"2 files added to transfers",
                                                     "cannot read missing"}));
    EXPECT_EQ(host.panel_opened, 1);
    EXPECT_TRUE(host.submitted.empty());  // nothing starts before the next schedule
}

// Paths holding a folder go to the backend as one job; the files it finds
// are queued a limited number per frame, and the toast waits for the last.
TEST_F(TransferEngineTest, AFolderJobIsQueuedInSlicesAndToastedOnceAtTheEnd) {
    host.folder = 17;
    host.folder_names = {"Docs"};
    host.preferences.parallel = 1;
    const auto a = dir.file("a.txt", 10);
    EXPECT_EQ(engine.add_files(host, {a, dir.subdir("album")}), 0u);
    EXPECT_TRUE(engine.transfers().empty());
    ASSERT_EQ(host.submitted.size(), 1u);
    const auto job = std::get<cmd::UploadFolders>(host.submitted[0]);
    EXPECT_EQ(job.paths, (std::vector<std::filesystem::path>{a, dir.path() / "album"}));
    EXPECT_EQ(job.folder, 17u);
    EXPECT_EQ(job.folder_label, "/Docs");
    host.submitted.clear();

    // 450 files, one of them in a folder that could not be made.
    std::vector<ev::FolderFile> files;
    for (int i = 0; i < 450; ++i) {
        files.push_back({dir.path() / fmt::format("f{}", i), 1, 30, "/Docs/album"});
    }
    files[449].error = "Couldn't create folder /Docs/album/x: no";
    engine.on_folder_files({job.job, {files.begin(), files.begin() + 300}});
    engine.on_folder_walk_done({job.job, 3, 2});
    engine.on_folder_files({job.job + 1, {files.front()}});  // no such job: ignored
    engine.on_folder_files({job.job, {files.begin() + 300, files.end()}});

    std::vector<std::size_t> queued;
    for (int frame = 0; frame < 4; ++frame) {
        host.repaints.clear();
        engine.schedule(host);
        queued.push_back(engine.transfers().size());
        // While files wait, the next frame comes at once; no toast before the last.
        if (engine.folder_files_waiting() > 0) {
            EXPECT_EQ(host.repaints.front(), std::chrono::milliseconds(0));
            EXPECT_TRUE(host.toasts.empty());
        }
    }
    EXPECT_EQ(queued, (std::vector<std::size_t>{200, 400, 450, 450}));
    EXPECT_EQ(host.toasts, std::vector<std::string>{"450 files added to transfers, 3 skipped"});
    EXPECT_GE(host.panel_opened, 1);
    const Transfer& last = engine.transfers().back();
    EXPECT_EQ(last.state, TransferState::Failed);
    EXPECT_EQ(last.error, "Couldn't create folder /Docs/album/x: no");
    EXPECT_FALSE(engine.retry(last.id));  // there is no folder to send it to
    EXPECT_EQ(engine.transfers()[0].folder, 30u);
    EXPECT_EQ(engine.transfers()[0].folder_label, "/Docs/album");
    EXPECT_EQ(engine.transfers()[0].state, TransferState::Uploading);  // the first one started
    // Folders were made: the tree and the listing shown are asked for, once.
    int tree_loads = 0;
    for (const auto& c : host.submitted) tree_loads += std::holds_alternative<cmd::LoadTree>(c);
    EXPECT_EQ(tree_loads, 1);
}

TEST_F(TransferEngineTest, FolderJobsWhoseFilesInterleaveEachEndWithTheirOwnLastFile) {
    // Three drops: their files arrive mixed in the queue; a and b finish
    // their walks, c does not.
    std::vector<std::uint64_t> jobs;
    for (const char* name : {"a", "b", "c"}) {
        engine.add_files(host, {dir.subdir(name)});
        jobs.push_back(std::get<cmd::UploadFolders>(host.submitted.back()).job);
    }
    const auto files = [&](const std::string& prefix, int from, int count) {
        std::vector<ev::FolderFile> out;
        for (int i = from; i < from + count; ++i)
            out.push_back({dir.path() / fmt::format("{}{}", prefix, i), 1, 0, "/"});
        return out;
    };
    engine.on_folder_files({jobs[0], files("a", 0, 150)});
    engine.on_folder_files({jobs[1], files("b", 0, 100)});
    engine.on_folder_files({jobs[2], files("c", 0, 10)});
    engine.on_folder_files({jobs[0], files("a", 150, 40)});
    engine.on_folder_walk_done({jobs[1], 0, 0});
    engine.on_folder_walk_done({jobs[0], 1, 0});

    struct Frame {
        std::size_t queued;
        std::vector<std::string> toasts;  // new in this frame
    };
    const Frame expected[] = {
        {200, {}},  // a 0-149, b 0-49: a and b still have files waiting
        {300, {"190 files added to transfers, 1 skipped", "100 files added to transfers"}},
        {300, {}},  // c's walk goes on
    };
    for (std::size_t f = 0; f < std::size(expected); ++f) {
        SCOPED_TRACE(fmt::format("frame {}", f + 1));
        host.toasts.clear();
        engine.schedule(host);
        EXPECT_EQ(engine.transfers().size(), expected[f].queued);
        EXPECT_EQ(host.toasts, expected[f].toasts);
    }
    // Queued in the order they arrived.
    std::vector<std::string> names;
    for (const auto& t : engine.transfers()) names.push_back(t.name);
    std::vector<std::string> arrived;
    for (const auto& batch : {files("a", 0, 150), files("b", 0, 100), files("c", 0, 10), files("a", 150, 40)})
        for (const auto& file : batch) arrived.push_back(file.path.filename().string());
    EXPECT_EQ(names, arrived);

    engine.on_folder_walk_done({jobs[2], 0, 0});
    host.toasts.clear();
    engine.schedule(host);
    EXPECT_EQ(host.toasts, std::vector<std::string>{"10 files added to transfers"});
}

TEST_F(TransferEngineTest, AddFilesNamesWhatCannotBeReadAtOnceAndToastsSingular) {
    // A FIFO, a device and a missing name: nothing is queued (a FIFO would
    // block the reader, and each would fail every retry), all are named.
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(engine.add_files(host, {fifo, "/dev/null", dir.path() / "nope"}), 0u);
    EXPECT_EQ(host.toasts, std::vector<std::string>{"cannot read pipe, null, nope"});
    EXPECT_EQ(host.panel_opened, 0);
    EXPECT_EQ(engine.next_transfer_id(), 1u);  // ids are spent on added files only
    host.toasts.clear();

    EXPECT_EQ(engine.add_files(host, {dir.file("one", 0)}), 1u);
    EXPECT_EQ(host.toasts, std::vector<std::string>{"1 file added to transfers"});
    EXPECT_EQ(engine.transfers()[0].folder_label, "/");
    EXPECT_EQ(engine.transfers()[0].size, 0u);
    EXPECT_FALSE(engine.transfers()[0].is_public);
}

TEST_F(TransferEngineTest, AdoptedRecordsKeepTheirFieldsAndIdsStayUnique) {
    Transfer prepared;
    prepared.id = 5;
    prepared.name = "holiday-raw.mov";
    prepared.state = TransferState::Failed;
    prepared.progress->sent = 400;
    engine.adopt(prepared);
    EXPECT_EQ(engine.next_transfer_id(), 6u);
    const auto id = add(1)[0];
    EXPECT_EQ(id, 6u);
    EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{5, 6}));
    EXPECT_EQ(state(5), TransferState::Failed);
    EXPECT_EQ(get(5).progress->sent.load(), 400u);
}

TEST_F(TransferEngineTest, NameFallsBackToFileWhenNotValidUtf8) {
    const auto odd = dir.file(std::string("bad\xff\xfe.txt"), 3);
    engine.add_files(host, {odd});
    ASSERT_EQ(engine.transfers().size(), 1u);
    EXPECT_EQ(engine.transfers()[0].name, "file");
    EXPECT_EQ(engine.transfers()[0].path, odd);
}

TEST_F(TransferEngineTest, ScheduleBuildsTheUploadRequest) {
    host.folder = 9;
    host.preferences.make_public = true;
    host.preferences.limit = true;
    host.preferences.speed_kbs = " 500 ";
    host.preferences.parallel = 5;
    const auto ids = add(2);
    engine.schedule(host);

    const auto starts = host.starts();
    ASSERT_EQ(starts.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Transfer& t = get(ids[i]);
        EXPECT_EQ(starts[i].transfer_id, ids[i]);
        EXPECT_EQ(starts[i].control, t.progress);  // the very control the row reads
        EXPECT_EQ(starts[i].request.path, t.path);
        EXPECT_EQ(starts[i].request.folder, 9u);
        EXPECT_EQ(starts[i].request.streams, 4u);
        EXPECT_EQ(starts[i].request.speed_cap, 512000u);
        EXPECT_EQ(starts[i].request.budget, engine.budget());  // one rate for all uploads
        EXPECT_TRUE(starts[i].request.is_public);
        EXPECT_EQ(t.state, TransferState::Uploading);
        EXPECT_EQ(t.attempts, 1u);
    }

    EXPECT_EQ(engine.budget()->rate(), 512000u);

    // A changed cap reaches the uploads already running with the next frame.
    host.preferences.speed_kbs = "500k";
    add(1);
    engine.schedule(host);
    ASSERT_EQ(host.starts().size(), 3u);
    EXPECT_EQ(host.starts()[2].request.speed_cap, 0u);
    EXPECT_EQ(engine.budget()->rate(), 0u);
    host.preferences.speed_kbs = "100";
    engine.schedule(host);
    EXPECT_EQ(host.starts()[0].request.budget->rate(), 102400u);
}

TEST_F(TransferEngineTest, ParallelTwoStartsTheFirstTwoThenOneMorePerSettledUpload) {
    host.preferences.parallel = 2;
    const auto ids = add(5);

    engine.schedule(host);
    EXPECT_EQ(host.started_ids(), (std::vector<std::uint64_t>{ids[0], ids[1]}));

    engine.schedule(host);  // nothing settled: nothing new
    EXPECT_EQ(host.starts().size(), 2u);

    finish(ids[1]);
    engine.schedule(host);
    EXPECT_EQ(host.started_ids(), (std::vector<std::uint64_t>{ids[0], ids[1], ids[2]}));

    host.preferences.retry = false;
    fail(ids[0]);
    engine.schedule(host);
    EXPECT_EQ(host.started_ids(), (std::vector<std::uint64_t>{ids[0], ids[1], ids[2], ids[3]}));
    EXPECT_EQ(state(ids[4]), TransferState::Queued);
}

TEST_F(TransferEngineTest, ParallelZeroRunsOneAtATime) {
    host.preferences.parallel = 0;
    const auto ids = add(3);
    engine.schedule(host);
    engine.schedule(host);
    EXPECT_EQ(host.started_ids(), std::vector<std::uint64_t>{ids[0]});
    finish(ids[0]);
    engine.schedule(host);
    EXPECT_EQ(host.started_ids(), (std::vector<std::uint64_t>{ids[0], ids[1]}));
}

TEST_F(TransferEngineTest, NeverMoreThanSixteenRunAtOnce) {
    host.preferences.parallel = 40;  // written by hand into the settings
    add(20);
    engine.schedule(host);
    EXPECT_EQ(host.starts().size(), 16u);
    EXPECT_EQ(host.preferences.parallel, 40u);  // the setting itself is left as it is
}

// An expired session fails every upload of the account the same way: none is
// retried against the dead session; they wait, paused, for a new sign-in.
TEST_F(TransferEngineTest, SessionExpiredBatchIsHeldUntilTheAccountSignsInAgain) {
    host.preferences.parallel = 2;
    const auto ids = add(5);
    engine.schedule(host);
    ASSERT_EQ(host.started_ids(), (std::vector<std::uint64_t>{ids[0], ids[1]}));

    engine.on_upload_failed(host, ev::UploadFailed{ids[0], "session expired", false, true});
    engine.schedule(host);
    EXPECT_EQ(host.starts().size(), 2u) << "started again against the expired session";
    for (auto id : {ids[0], ids[2], ids[3], ids[4]}) {
        EXPECT_EQ(state(id), TransferState::Paused) << id;
        EXPECT_EQ(get(id).error, "");
    }
    EXPECT_EQ(state(ids[1]), TransferState::Uploading);
    engine.on_upload_failed(host, ev::UploadFailed{ids[1], "session expired", false, true});
    EXPECT_EQ(state(ids[1]), TransferState::Paused);
    engine.schedule(host);
    EXPECT_EQ(host.starts().size(), 2u);
    EXPECT_EQ(host.toasts, std::vector<std::string>{"5 files added to transfers"});

    engine.release_held(AccountKey{});
    for (auto id : ids) EXPECT_EQ(state(id), TransferState::Queued) << id;
    engine.schedule(host);
    EXPECT_EQ(host.started_ids(),
              (std::vector<std::uint64_t>{ids[0], ids[1], ids[0], ids[1]}));
}

// A file belongs to the account it was added in: it starts there with that
// account's current session whatever account is shown by then, an expired
// session holds only that account's files, and a finished upload elsewhere
// does not reload the folder on screen.
TEST_F(TransferEngineTest, UploadsStayWithTheAccountTheyWereAddedIn) {
    const Account alice{"a.example", "alice", "tok-a"};
    const Account bob{"http://b.example:8080", "bob", "tok-b"};
    host.accounts = {alice, bob};
    host.preferences.parallel = 1;
    host.shown = key_of(alice);
    host.folder = 7;
    const auto of_alice = add(2);
    host.shown = key_of(bob);
    host.folder = 3;
    const auto of_bob = add(2);
    EXPECT_EQ(get(of_alice[0]).account, key_of(alice));
    EXPECT_EQ(get(of_bob[0]).account, key_of(bob));

    // Alice signed in again meanwhile: her new session is the one used.
    host.accounts[0].session = "tok-a2";
    engine.schedule(host);
    ASSERT_EQ(host.starts().size(), 1u);
    EXPECT_EQ(host.starts()[0].account, (Account{"a.example", "alice", "tok-a2"}));
    EXPECT_EQ(host.starts()[0].request.folder, 7u);

    // Her session ends: her other file waits, Bob's go on.
    engine.on_upload_failed(host, ev::UploadFailed{of_alice[0], "session expired", false, true});
    EXPECT_EQ(state(of_alice[1]), TransferState::Paused);
    engine.schedule(host);
    ASSERT_EQ(host.starts().size(), 2u);
    EXPECT_EQ(host.starts()[1].transfer_id, of_bob[0]);
    EXPECT_EQ(host.starts()[1].account, bob);
    EXPECT_EQ(host.starts()[1].request.folder, 3u);
    engine.release_held(key_of(bob));  // another account's sign-in frees nothing of hers
    EXPECT_EQ(state(of_alice[1]), TransferState::Paused);
    engine.release_held(key_of(alice));
    EXPECT_EQ(state(of_alice[0]), TransferState::Queued);
    EXPECT_EQ(state(of_alice[1]), TransferState::Queued);

    // Bob's upload finishes while Alice is shown: her folder is not reloaded.
    host.shown = key_of(alice);
    host.submitted.clear();
    finish(of_bob[0]);
    EXPECT_TRUE(std::none_of(host.submitted.begin(), host.submitted.end(), [](const auto& c) {
        return std::holds_alternative<cmd::LoadFolder>(c);
    }));
    EXPECT_EQ(host.toasts.back(), "Upload finished");

    // Bob's account is removed: his waiting file fails rather than go to Alice.
    host.accounts.erase(host.accounts.begin() + 1);
    host.preferences.parallel = 5;
    engine.schedule(host);
    EXPECT_EQ(state(of_bob[1]), TransferState::Failed);
    EXPECT_EQ(get(of_bob[1]).error, "The account it was added in was removed");
    for (const auto& start : host.starts()) EXPECT_NE(start.transfer_id, of_bob[1]);
}

// Cancel pressed while the upload ran, then a plain failure raced with it:
// the transfer goes, and is not started again.
TEST_F(TransferEngineTest, CancelThatMeetsAPlainFailureStillRemovesTheTransfer) {
    const auto ids = add(1);
    engine.schedule(host);
    ASSERT_TRUE(engine.cancel(ids[0]));
    fail(ids[0], "network error: reset");
    engine.schedule(host);
    EXPECT_EQ(host.starts().size(), 1u);
    EXPECT_EQ(engine.find(ids[0]), nullptr);
}

TEST_F(TransferEngineTest, AutomaticRetryStopsAfterThreeStartsOrAtOnceWithoutRetry) {
    struct Case {
        bool retry;
        std::uint64_t starts_before_failed;
    };
    for (const Case c : {Case{true, 3}, Case{false, 1}}) {
        SCOPED_TRACE(::testing::Message() << "retry=" << c.retry);
        RecordingHost h;
        h.preferences.retry = c.retry;
        TransferEngine e(clock.fn());
        e.add_files(h, {dir.file("r", 100)});
        const std::uint64_t id = e.transfers()[0].id;

        for (std::uint64_t attempt = 1; attempt <= c.starts_before_failed; ++attempt) {
            e.schedule(h);
            ASSERT_EQ(h.starts().size(), attempt);
            const auto control = h.starts().back().control;
            EXPECT_EQ(e.find(id)->attempts, attempt);
            e.on_upload_failed(h, ev::UploadFailed{id, "chunk 0 failed", false});
            if (attempt < c.starts_before_failed) {
                // Silently queued again, with a control of its own.
                EXPECT_EQ(e.find(id)->state, TransferState::Queued);
                EXPECT_EQ(e.find(id)->error, "");
                EXPECT_NE(e.find(id)->progress, control);
            }
        }
        EXPECT_EQ(e.find(id)->state, TransferState::Failed);
        EXPECT_EQ(e.find(id)->error, "chunk 0 failed");
        e.schedule(h);
        EXPECT_EQ(h.starts().size(), c.starts_before_failed);  // a failed transfer stays put
    }
}

TEST_F(TransferEngineTest, ManualRetryAfterThreeStartsFailsForGoodOnTheNextFailure) {
    const auto id = add(1)[0];
    for (int i = 0; i < 3; ++i) {
        engine.schedule(host);
        fail(id, "attempt " + std::to_string(i + 1));
    }
    ASSERT_EQ(state(id), TransferState::Failed);
    EXPECT_EQ(get(id).error, "attempt 3");

    EXPECT_FALSE(engine.retry(id + 100));
    const auto old_control = get(id).progress;
    clock.advance(5);
    ASSERT_TRUE(engine.retry(id));
    EXPECT_EQ(state(id), TransferState::Queued);
    EXPECT_EQ(get(id).error, "");
    EXPECT_EQ(get(id).attempts, 3u);
    EXPECT_EQ(get(id).sample_at, clock.now);
    EXPECT_NE(get(id).progress, old_control);
    EXPECT_FALSE(engine.retry(id));  // only a failed transfer can be retried

    engine.schedule(host);
    EXPECT_EQ(get(id).attempts, 4u);
    fail(id, "again");
    EXPECT_EQ(state(id), TransferState::Failed);
    EXPECT_EQ(get(id).error, "again");
}

TEST_F(TransferEngineTest, LateWritesOfAnOldAttemptDoNotReachTheNewOne) {
    const auto id = add(1, 10000)[0];
    engine.schedule(host);
    const auto old_control = host.starts()[0].control;
    fail(id);
    engine.schedule(host);
    ASSERT_EQ(host.starts().size(), 2u);
    const auto new_control = host.starts()[1].control;
    ASSERT_NE(old_control, new_control);

    old_control->sent += 9000;  // the old thread still finishing a write
    old_control->pause();
    EXPECT_EQ(new_control->sent.load(), 0u);
    EXPECT_FALSE(new_control->is_paused());
    clock.advance(1);
    engine.sample(host);
    EXPECT_EQ(get(id).speed, 0);

    engine.pause(id);
    EXPECT_TRUE(new_control->is_paused());
    engine.cancel(id);
    EXPECT_TRUE(new_control->is_cancelled());
    EXPECT_FALSE(old_control->is_cancelled());
}

TEST_F(TransferEngineTest, PauseAllThenResumeAllContinuesTheRunningAndRequeuesTheQueued) {
    host.preferences.parallel = 1;
    const auto ids = add(2);
    engine.schedule(host);
    ASSERT_EQ(state(ids[0]), TransferState::Uploading);
    ASSERT_EQ(state(ids[1]), TransferState::Queued);
    const auto running = get(ids[0]).progress;
    running->sent = 400;
    const auto queued = get(ids[1]).progress;

    engine.pause_all();
    EXPECT_EQ(state(ids[0]), TransferState::Paused);
    EXPECT_EQ(state(ids[1]), TransferState::Paused);
    EXPECT_TRUE(running->is_paused());
    EXPECT_FALSE(queued->is_paused());  // a queued transfer's control is left alone
    EXPECT_EQ(get(ids[0]).speed, 0);

    engine.schedule(host);
    EXPECT_EQ(host.starts().size(), 1u);

    engine.resume_all();
    EXPECT_EQ(state(ids[0]), TransferState::Uploading);
    EXPECT_EQ(state(ids[1]), TransferState::Queued);
    EXPECT_FALSE(running->is_paused());
    EXPECT_EQ(get(ids[0]).progress, running);  // the same upload goes on
    EXPECT_EQ(running->sent.load(), 400u);
    EXPECT_EQ(get(ids[0]).attempts, 1u);

    engine.schedule(host);
    EXPECT_EQ(host.starts().size(), 1u);  // the slot is still taken by the resumed upload
    finish(ids[0]);
    engine.schedule(host);
    EXPECT_EQ(host.started_ids(), (std::vector<std::uint64_t>{ids[0], ids[1]}));
}

TEST_F(TransferEngineTest, SinglePauseAndResumeOnlyApplyToTheirStates) {
    const auto ids = add(2);
    host.preferences.parallel = 1;
    engine.schedule(host);
    EXPECT_FALSE(engine.pause(ids[1]));  // queued: not pausable on its own
    EXPECT_FALSE(engine.resume(ids[0]));
    EXPECT_TRUE(engine.pause(ids[0]));
    EXPECT_FALSE(engine.pause(ids[0]));
    EXPECT_TRUE(engine.resume(ids[0]));
    EXPECT_EQ(state(ids[0]), TransferState::Uploading);
    EXPECT_FALSE(engine.pause(999));
}

TEST_F(TransferEngineTest, RequeuedByRetryThenPausedAllAndResumedGoesBackToQueued) {
    host.preferences.parallel = 1;
    const auto ids = add(2);
    engine.schedule(host);
    fail(ids[0]);  // automatic retry: queued, nothing behind it
    ASSERT_EQ(state(ids[0]), TransferState::Queued);
    ASSERT_EQ(get(ids[0]).attempts, 1u);

    engine.pause_all();
    engine.resume_all();
    EXPECT_EQ(state(ids[0]), TransferState::Queued);
    EXPECT_EQ(state(ids[1]), TransferState::Queued);

    engine.schedule(host);
    EXPECT_EQ(host.started_ids(), (std::vector<std::uint64_t>{ids[0], ids[0]}));
    EXPECT_EQ(get(ids[0]).attempts, 2u);
}

TEST_F(TransferEngineTest, UploadEndingWhilePausedLeavesItPausedWithNothingBehindIt) {
    const auto ids = add(3);
    host.preferences.parallel = 3;
    engine.schedule(host);
    for (auto id : ids) engine.pause(id);

    fail(ids[0]);  // retry allowed: fresh control, still paused
    EXPECT_EQ(state(ids[0]), TransferState::Paused);
    EXPECT_EQ(get(ids[0]).error, "");
    EXPECT_NE(get(ids[0]).progress, host.starts()[0].control);
    engine.schedule(host);
    EXPECT_EQ(host.starts().size(), 3u);  // does not restart behind the user's back

    finish(ids[1], "https://x/1");
    EXPECT_EQ(state(ids[1]), TransferState::Finished);

    engine.resume_all();
    EXPECT_EQ(state(ids[0]), TransferState::Queued);  // its upload is gone: start again
    EXPECT_EQ(state(ids[2]), TransferState::Uploading);
    EXPECT_EQ(get(ids[2]).progress, host.starts()[2].control);
}

TEST_F(TransferEngineTest, CancelRemovesQueuedAndPausedAtFrameEndButWaitsForARunningUpload) {
    host.preferences.parallel = 2;
    const auto ids = add(5);
    engine.schedule(host);  // 1 and 2 run
    engine.pause(ids[1]);

    EXPECT_TRUE(engine.cancel(ids[0]));  // running: cancelled, stays until confirmed
    EXPECT_TRUE(get(ids[0]).progress->is_cancelled());
    EXPECT_EQ(state(ids[0]), TransferState::Uploading);

    const auto paused_control = get(ids[1]).progress;
    EXPECT_TRUE(engine.cancel(ids[1]));  // paused with an upload behind it
    EXPECT_TRUE(paused_control->is_cancelled());
    EXPECT_EQ(engine.find(ids[1]), nullptr);

    EXPECT_TRUE(engine.cancel(ids[3]));  // queued
    EXPECT_EQ(engine.find(ids[3]), nullptr);
    EXPECT_FALSE(engine.cancel(ids[3]));

    // The rows stay in the list until the frame has been drawn.
    EXPECT_EQ(engine.transfers().size(), 5u);
    engine.end_frame();
    EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{ids[0], ids[2], ids[4]}));

    // The cancelled upload still holds its slot until its thread reports.
    engine.schedule(host);
    EXPECT_EQ(host.started_ids(), (std::vector<std::uint64_t>{ids[0], ids[1], ids[2]}));
    engine.on_upload_failed(host, ev::UploadFailed{ids[0], "Cancelled", true});
    EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{ids[2], ids[4]}));
    // The paused one's thread reports too; its row is already gone.
    engine.on_upload_failed(host, ev::UploadFailed{ids[1], "Cancelled", true});
    EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{ids[2], ids[4]}));
    EXPECT_EQ(host.toasts.size(), 1u);  // only the "added" toast; cancels are silent
}

TEST_F(TransferEngineTest, RemoveClearFinishedAndLinksKeepOrder) {
    host.preferences.parallel = 6;
    host.preferences.retry = false;
    const auto ids = add(6);
    engine.schedule(host);
    finish(ids[0], "https://s/a");
    fail(ids[1]);
    finish(ids[2]);  // finished without a link
    finish(ids[4], "https://s/e");
    // ids[3] and ids[5] still uploading

    EXPECT_EQ(engine.finished_links(), (std::vector<std::string>{"https://s/a", "https://s/e"}));

    EXPECT_FALSE(engine.remove(ids[3]));  // uploading: cancel, not remove
    EXPECT_TRUE(engine.remove(ids[1]));   // failed
    engine.end_frame();
    EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{ids[0], ids[2], ids[3], ids[4], ids[5]}));

    fail(ids[5]);
    engine.clear_finished();
    EXPECT_TRUE(engine.finished_links().empty());
    engine.end_frame();
    EXPECT_EQ(listed_ids(), (std::vector<std::uint64_t>{ids[3], ids[5]}));
    EXPECT_EQ(state(ids[5]), TransferState::Failed);  // failed ones stay
}

TEST_F(TransferEngineTest, UploadFinishedStoresResultCopiesLinkAndReloads) {
    struct Case {
        bool copy_link;
        std::string link;
        bool copied;
    };
    const Case cases[] = {
        {true, "https://s/abc", true},
        {false, "https://s/abc", false},
        {true, "", false},
    };
    host.folder = 42;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "copy_link=" << c.copy_link << " link=" << c.link);
        host.preferences.copy_link = c.copy_link;
        host.clipboard.clear();
        host.toasts.clear();
        host.submitted.clear();
        const auto id = add(1)[0];
        engine.schedule(host);
        host.submitted.clear();

        engine.on_upload_finished(host, ev::UploadFinished{id, {"xyz", c.link, "https://s/del"}});
        EXPECT_EQ(state(id), TransferState::Finished);
        EXPECT_EQ(get(id).code, "xyz");
        EXPECT_EQ(get(id).link, c.link);
        EXPECT_EQ(get(id).delete_link, "https://s/del");
        EXPECT_EQ(host.clipboard,
                  c.copied ? std::vector<std::string>{c.link} : std::vector<std::string>{});
        EXPECT_EQ(host.toasts.back(), "Upload finished");
        ASSERT_EQ(host.submitted.size(), 2u);
        ASSERT_TRUE(std::holds_alternative<cmd::LoadFolder>(host.submitted[0]));
        EXPECT_EQ(std::get<cmd::LoadFolder>(host.submitted[0]).folder_id, 42u);
        EXPECT_TRUE(std::holds_alternative<cmd::LoadStat>(host.submitted[1]));
    }
}

TEST_F(TransferEngineTest, EventsForUnknownTransfersOnlyToastAndReload) {
    const auto id = add(1)[0];
    engine.schedule(host);
    host.submitted.clear();
    host.toasts.clear();

    engine.on_upload_finished(host, ev::UploadFinished{id + 7, {"c", "https://s/x", ""}});
    EXPECT_TRUE(host.clipboard.empty());
    EXPECT_EQ(host.toasts, std::vector<std::string>{"Upload finished"});
    EXPECT_EQ(host.submitted.size(), 2u);

    engine.on_upload_failed(host, ev::UploadFailed{id + 7, "x", false});
    engine.on_upload_failed(host, ev::UploadFailed{id + 8, "Cancelled", true});
    EXPECT_EQ(state(id), TransferState::Uploading);
    EXPECT_EQ(engine.transfers().size(), 1u);
}

TEST_F(TransferEngineTest, SpeedIsSmoothedOverSamplesAtLeastHalfASecondApart) {
    const auto id = add(1, 5'000'000)[0];
    engine.sample(host);
    EXPECT_TRUE(host.repaints.empty());  // nothing uploading, no frames asked for

    clock.advance(30);  // time spent in the queue does not count
    engine.schedule(host);
    const auto control = get(id).progress;

    control->sent = 1'000'000;
    clock.advance(0.4);
    engine.sample(host);
    EXPECT_EQ(get(id).speed, 0);  // too soon
    ASSERT_EQ(host.repaints.size(), 1u);
    EXPECT_EQ(host.repaints[0], std::chrono::milliseconds(200));

    clock.advance(0.6);
    engine.sample(host);
    EXPECT_DOUBLE_EQ(get(id).speed, 1'000'000);
    EXPECT_EQ(get(id).sample_bytes, 1'000'000u);

    control->sent = 1'200'000;
    clock.advance(0.5);
    engine.sample(host);
    EXPECT_DOUBLE_EQ(get(id).speed, 760'000);  // 0.4 x 400000 + 0.6 x 1000000

    control->sent = 900'000;  // a chunk attempt failed and its bytes were taken back
    clock.advance(0.5);
    engine.sample(host);
    EXPECT_EQ(get(id).speed, 0);  // nothing that counts moved: no promise of speed
    EXPECT_EQ(get(id).sample_bytes, 900'000u);

    control->sent = 9'000'000;  // counts beyond the file's size are clamped
    clock.advance(1);
    engine.sample(host);
    EXPECT_EQ(get(id).sample_bytes, 5'000'000u);
    EXPECT_EQ(host.repaints.size(), 5u);
}

TEST_F(TransferEngineTest, SpeedAfterResumeIgnoresThePause) {
    const auto id = add(1, 10'000'000)[0];
    engine.schedule(host);
    const auto control = get(id).progress;
    control->sent = 1'000'000;
    clock.advance(1);
    engine.sample(host);
    ASSERT_DOUBLE_EQ(get(id).speed, 1'000'000);

    engine.pause(id);
    EXPECT_EQ(get(id).speed, 0);
    clock.advance(10);
    engine.sample(host);  // paused: not sampled
    engine.resume(id);
    control->sent = 1'500'000;
    clock.advance(1);
    engine.sample(host);
    EXPECT_DOUBLE_EQ(get(id).speed, 500'000);
}

// Stands in for the backend: each StartUpload runs on a thread of its own that
// sends bytes until it is cancelled, holding while paused like a real upload.
class ThreadedHost : public RecordingHost {
public:
    ~ThreadedHost() override {
        // A failed test must not hang on a thread that was never cancelled.
        for (const auto& start : starts()) start.control->cancel();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    void submit(BackendCommand command) override {
        if (auto* start = std::get_if<cmd::StartUpload>(&command)) {
            auto control = start->control;
            const auto id = start->transfer_id;
            auto done = std::make_shared<std::promise<void>>();
            ended.push_back(done->get_future());
            threads_.emplace_back([this, control, id, done] {
                while (true) {
                    control->wait_while_paused();
                    if (control->is_cancelled()) break;
                    control->sent.fetch_add(1);
                    std::this_thread::yield();
                }
                {
                    std::lock_guard lock(mutex_);
                    events_.push_back(ev::UploadFailed{id, "Cancelled", true});
                }
                done->set_value();
            });
        }
        RecordingHost::submit(std::move(command));
    }
    std::vector<ev::UploadFailed> take_events() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    std::vector<std::future<void>> ended;

private:
    std::mutex mutex_;
    std::vector<ev::UploadFailed> events_;
    std::vector<std::thread> threads_;
};

TEST(TransferEngineThreads, CancellingAPausedUploadRemovesTheRowAndEndsItsThread) {
    ScratchDir dir;
    ThreadedHost host;
    TransferEngine engine;
    engine.add_files(host, {dir.file("a", 1 << 20), dir.file("b", 1 << 20)});
    engine.schedule(host);
    ASSERT_EQ(host.ended.size(), 2u);
    const auto id = engine.transfers()[0].id;
    const auto control = engine.transfers()[0].progress;

    while (control->sent.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(engine.pause(id));
    const auto held = control->sent.load();
    ASSERT_TRUE(engine.cancel(id));
    EXPECT_EQ(engine.find(id), nullptr);
    engine.end_frame();
    ASSERT_EQ(engine.transfers().size(), 1u);
    EXPECT_NE(engine.transfers()[0].id, id);

    ASSERT_EQ(host.ended[0].wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LE(control->sent.load(), held + 1);  // at most the write in flight at the pause
    for (const auto& e : host.take_events()) engine.on_upload_failed(host, e);
    ASSERT_EQ(engine.transfers().size(), 1u);  // the late confirmation changes nothing

    // The other upload is unaffected; cancelling it ends its thread too.
    const auto other = engine.transfers()[0].id;
    EXPECT_EQ(engine.transfers()[0].state, TransferState::Uploading);
    ASSERT_TRUE(engine.cancel(other));
    ASSERT_EQ(host.ended[1].wait_for(std::chrono::seconds(10)), std::future_status::ready);
    for (const auto& e : host.take_events()) engine.on_upload_failed(host, e);
    EXPECT_TRUE(engine.transfers().empty());
}

// After a network failure the next attempt waits 5 s, then 30 s, then 2 min,
// goes on with the server session of the last one, and a request that
// reaches the site ends any wait.
TEST_F(TransferEngineTest, NetworkFailuresWaitLongerEachTimeAndGoOnWithTheSession) {
    const auto id = add(1)[0];
    engine.schedule(host);
    ASSERT_EQ(host.starts().size(), 1u);
    auto network_failure = [&] {
        engine.on_upload_failed(host,
                                ev::UploadFailed{id, "network error: refused", false, false, true});
    };
    for (int seconds : {5, 30, 120}) {
        SCOPED_TRACE(seconds);
        const std::size_t started = host.starts().size();
        api::UploadSession session;
        session.sid = "sid" + std::to_string(seconds);
        engine.find(id)->progress->set_session(session);
        network_failure();
        EXPECT_EQ(state(id), TransferState::Queued);
        EXPECT_EQ(engine.retry_wait(get(id)), std::chrono::seconds(seconds));
        EXPECT_EQ(host.repaints.back(), std::chrono::seconds(seconds));
        clock.advance(seconds - 0.5);
        engine.schedule(host);
        EXPECT_EQ(host.starts().size(), started);  // still waiting
        EXPECT_EQ(engine.retry_wait(get(id)), std::chrono::milliseconds(500));
        clock.advance(0.5);
        engine.schedule(host);
        ASSERT_EQ(host.starts().size(), started + 1);
        ASSERT_TRUE(host.starts().back().request.resume);
        EXPECT_EQ(host.starts().back().request.resume->sid, session.sid);
    }
    // After the last wait it fails, until the site is heard from again.
    network_failure();
    EXPECT_EQ(state(id), TransferState::Failed);
    EXPECT_EQ(get(id).error, "network error: refused");
    clock.advance(3600);
    engine.schedule(host);
    EXPECT_EQ(host.starts().size(), 4u);
    engine.on_site_reachable(get(id).account.host);
    engine.schedule(host);
    EXPECT_EQ(host.starts().size(), 5u);
    EXPECT_EQ(state(id), TransferState::Uploading);

    // A wait is cut short by the site answering, and starts again at 5 s.
    network_failure();
    EXPECT_EQ(engine.retry_wait(get(id)), std::chrono::seconds(5));
    engine.on_site_reachable(get(id).account.host);
    EXPECT_EQ(engine.retry_wait(get(id)), std::nullopt);
    engine.schedule(host);
    EXPECT_EQ(host.starts().size(), 6u);
}

// An answer from one site wakes only the uploads of that site: one from the
// account shown, from a sign-in or from a finished upload each says which
// site answered, and another account's uploads elsewhere keep waiting.
TEST_F(TransferEngineTest, OnlyTheSiteThatAnsweredWakesItsUploads) {
    const Account alice{"a.example", "alice", "tok-a"};
    const Account bob{"http://b.example:8080", "bob", "tok-b"};
    const Account carol{"a.example", "carol", "tok-c"};
    host.accounts = {alice, bob, carol};
    host.preferences.parallel = 5;
    host.shown = key_of(alice);
    const auto of_alice = add(2);
    host.shown = key_of(bob);
    const auto of_bob = add(1)[0];
    host.shown = key_of(carol);
    const auto of_carol = add(1)[0];
    engine.schedule(host);
    ASSERT_EQ(host.starts().size(), 4u);
    // Alice's second file finishes later; every other one loses the network.
    for (auto id : {of_alice[0], of_bob, of_carol}) {
        engine.on_upload_failed(host, ev::UploadFailed{id, "network error", false, false, true});
        ASSERT_EQ(engine.retry_wait(get(id)), std::chrono::seconds(5)) << id;
    }
    auto waiting = [&](std::uint64_t id) { return engine.retry_wait(get(id)).has_value(); };

    // Bob's site answers a listing while he is shown: only his wait ends.
    host.shown = key_of(bob);
    engine.on_event(host, ev::StatLoaded{});
    EXPECT_FALSE(waiting(of_bob));
    EXPECT_TRUE(waiting(of_alice[0]));
    EXPECT_TRUE(waiting(of_carol));
    // A failed listing and an upload failure are no answer.
    engine.on_event(host, ev::FolderLoaded{0, std::string("network error")});
    host.shown = key_of(alice);
    engine.on_event(host, ev::FolderLoaded{0, std::string("network error")});
    engine.on_event(host, ev::UploadFailed{of_bob, "network error", false, false, true});
    EXPECT_TRUE(waiting(of_alice[0]));

    // Alice's other upload finishes while Bob is shown: her site answered,
    // which is Carol's site too; Bob's failed upload elsewhere stays failed.
    host.shown = key_of(bob);
    engine.schedule(host);  // Bob's upload goes on, and fails again
    engine.on_upload_failed(host, ev::UploadFailed{of_bob, "network error", false, false, true});
    engine.on_event(host, ev::UploadFinished{of_alice[1], {}});
    EXPECT_FALSE(waiting(of_alice[0]));
    EXPECT_FALSE(waiting(of_carol));
    EXPECT_TRUE(waiting(of_bob));

    // After its last wait Bob's upload fails until his own site is heard from.
    for (int seconds : {30, 120}) {
        clock.advance(seconds);
        engine.schedule(host);
        engine.on_upload_failed(host, ev::UploadFailed{of_bob, "network error", false, false, true});
    }
    ASSERT_EQ(state(of_bob), TransferState::Failed);
    engine.on_event(host, ev::SignedIn{alice});
    EXPECT_EQ(state(of_bob), TransferState::Failed);
    engine.on_event(host, ev::SignedIn{bob});
    EXPECT_EQ(state(of_bob), TransferState::Queued);
}

TEST_F(TransferEngineTest, NetworkFailuresWithoutAutomaticRetryFailAtOnce) {
    host.preferences.retry = false;
    const auto id = add(1)[0];
    engine.schedule(host);
    engine.on_upload_failed(host, ev::UploadFailed{id, "network error", false, false, true});
    EXPECT_EQ(state(id), TransferState::Failed);
    EXPECT_EQ(engine.retry_wait(get(id)), std::nullopt);
}

TEST_F(TransferEngineTest, AnUploadCancelledWhileTheServerStoredItIsNeitherCopiedNorAnnounced) {
    host.preferences.copy_link = true;
    const auto id = add(1)[0];
    engine.schedule(host);
    ASSERT_TRUE(engine.cancel(id));
    finish(id, "https://x/abc");
    EXPECT_EQ(engine.find(id), nullptr);
    EXPECT_TRUE(host.clipboard.empty());
    EXPECT_EQ(std::count(host.toasts.begin(), host.toasts.end(), "Upload finished"), 0);
}

}  // namespace
}  // namespace plim::app
