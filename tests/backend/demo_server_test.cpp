// The in-memory demo site: its fixed data set, its changes and the simulated upload.

#include "mock/demo_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend_test_support.hpp"

namespace plim::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TempFile;

// The wait function passed in does nothing, so sign-ins and multi-tick uploads finish without real
// delay. Tests that count or steer the waits construct DemoServer with a lambda of their own
// instead.
std::shared_ptr<DemoServer> instant_server() {
    return std::make_shared<DemoServer>([](std::chrono::milliseconds) {});
}

// Keeps the order of the input, so comparing the result with a literal list checks the order as
// well as the ids.
std::vector<std::uint64_t> folder_ids(const std::vector<api::Folder>& folders) {
    std::vector<std::uint64_t> ids;
    for (const auto& f : folders) ids.push_back(f.id);
    return ids;
}

std::vector<std::uint64_t> file_ids(const std::vector<api::File>& files) {
    std::vector<std::uint64_t> ids;
    for (const auto& f : files) ids.push_back(f.id);
    return ids;
}

// Every file of the server, in stored order (the root and each folder).
std::vector<api::File> all_files(DemoServer& server) {
    std::vector<api::File> out;
    // The root has id 0 and is no entry of folder_tree, so it is put in by hand; without it files
    // 1 to 4 would be missed.
    std::vector<std::uint64_t> parents{0};
    // The result needs a name: looping directly over the dereferenced temporary would leave the
    // loop reading a destroyed vector.
    const auto tree = server.folder_tree();
    for (const auto& f : *tree) parents.push_back(f.id);
    for (auto id : parents) {
        auto listing = server.list_folder(id);
        out.insert(out.end(), listing->files.begin(), listing->files.end());
    }
    // The walk groups files by folder. Sorting by id makes the result independent of the folder
    // order, so tests can compare whole lists and use fixed indexes.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return out;
}

TEST(DemoFileCode, FollowsTheFormula) {
    struct Case {
        std::uint64_t id;
        const char* code;
    };
    // The rows fit id times 0x9e3779b1, modulo 4294967295, as eight hex digits after a fixed
    // prefix. For id 2 the product is 0x13c6ef362, and taking the modulus off once leaves
    // 3c6ef363. For 2^40 the low 64 bits of the product are 0x3779b10000000000, which reduces to
    // 3779b100, so the wrap has to happen before the modulo.
    const Case cases[] = {
        {1, "b9oq9e3779b1"},
        {2, "b9oq3c6ef363"},
        {102, "b9oq0a1a7cc5"},                     // padded to eight digits
        {4294967295, "b9oq00000000"},              // the modulus itself
        {std::uint64_t{1} << 40, "b9oq3779b100"},  // the product wraps in 64 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(demo_file_code(c.id), c.code);
    }
    EXPECT_EQ(demo_link(101), "https://example.com/b9oq6be30313");
    EXPECT_EQ(demo_delete_link(101), "https://example.com/b9oq6be30313?killcode=tqwz101");
}

// Other tests build on these exact values: ids 1 to 7 for files, 1 to 4 for folders, four files in
// the root and the sizes. Changing the data set means revisiting their expectations too.
TEST(DemoServer, StartsWithTheFixedDataSet) {
    auto server = instant_server();
    const std::vector<api::Folder> folders{
        {1, "Folder1", 0, "", 0, 0},
        {2, "Folder2", 0, "", 0, 0},
        {3, "Test Folder", 0, "", 0, 0},
        {4, "Archive 2025", 3, "", 0, 0},
    };
    // The tree is a flat list in which nesting shows only through the parent field: folder 4 names
    // folder 3 as its parent.
    EXPECT_EQ(*server->folder_tree(), folders);

    auto root = server->list_folder(0);
    ASSERT_TRUE(root);
    // Folder 4 is absent because list_folder gives direct children only.
    EXPECT_EQ(folder_ids(root->folders), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(file_ids(root->files), (std::vector<std::uint64_t>{1, 2, 3, 4}));

    const std::vector<api::File> files{
        {1, 0, "Field_notes_book_pt10.doc", 1200000, 0, "12 Oct 2026 04:28", false, demo_link(1), 0,
         false},
        {2, 0, "Prior 01.mp4", 57000000, 0, "12 Oct 2026 05:28", true, demo_link(2), 0, false},
        {3, 0, "rockntail.mp4", 124000000, 14, "12 Oct 2026 04:31", true, demo_link(3), 0, false},
        {4, 0, "winter-gus.mp4", 16000000, 3, "12 Oct 2026 05:29", false, demo_link(4), 0, false},
        {5, 1, "invoice-2026-09.pdf", 214000, 1, "2 Oct 2026 11:02", false, demo_link(5), 0, false},
        {6, 2, "backup-site.zip", 812400000, 0, "28 Sep 2026 22:40", false, demo_link(6), 0, false},
        {7, 3, "cover.png", 640000, 42, "1 Oct 2026 09:15", true, demo_link(7), 0, false},
    };
    EXPECT_EQ(all_files(*server), files);

    auto stat = server->stat();
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->balance, 0.049);
    // This is the sum of the seven file sizes above, so it must change along with any of them.
    EXPECT_EQ(stat->space_used, 1011454000u);
    EXPECT_EQ(stat->space_total, 10000000000u);

    // An unknown folder id gives an empty listing, not an error.
    EXPECT_EQ(*server->list_folder(999), api::Listing{});
}

TEST(DemoServer, SignInRejectsTheDemoWords) {
    struct Case {
        const char* login;
        const char* password;
        bool use_key;
        bool ok;
    };
    // The rejected rows show that a demo word counts anywhere inside the text, as in
    // "my-tubsy-pass", and that a key passed as the password is tested in the same way.
    const Case cases[] = {
        {"user", "secret", false, true},
        {"user", "my-tubsy-pass", false, false},
        {"user", "xqvexx", false, false},
        {"qvexer", "secret", false, false},
        {"tubsy", "secret", false, true},  // only the password is tested for it
        {"user", "QVEX", false, true},     // exact case
        {"", "0123tubsy456789abcdef0123456789ab", true, false},
        {"", "0123456789abcdef0123456789abcdef", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " / " + c.password);
        std::vector<std::chrono::milliseconds> waits;
        // Each row gets a fresh server and a fresh list, so the single 900 ms entry expected below
        // belongs to this sign-in alone.
        DemoServer server([&](std::chrono::milliseconds d) { waits.push_back(d); });
        auto session = server.sign_in(c.login, c.password, c.use_key);
        // Checked before the outcome is looked at, because a rejected sign-in has to wait just as
        // long as an accepted one.
        EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{900ms});
        if (c.ok) {
            ASSERT_TRUE(session);
            EXPECT_EQ(*session, (api::Session{"demo-tkn-007", "example.com", 0}));
        } else {
            ASSERT_FALSE(session);
            EXPECT_EQ(session.error().kind, api::ApiError::Kind::SessionExpired);
        }
    }
}

TEST(DemoServer, SignInDelayFromTheEnvironment) {
    struct Case {
        const char* value;
        std::chrono::milliseconds delay;
    };
    // Only plain digits from 0 to 60000 are accepted. Anything else falls back to 900 ms,
    // including a value just over the limit: 60001 is not clamped to 60000. Signs, spaces,
    // suffixes and numbers too long to fit fall back as well.
    const Case cases[] = {
        {nullptr, 900ms}, {"", 900ms},     {"0", 0ms},       {"250", 250ms},
        {"60000", 60000ms}, {"60001", 900ms}, {"-1", 900ms}, {"12ms", 900ms},
        {" 5", 900ms},    {"+5", 900ms},   {"1e3", 900ms},   {"99999999999999999999", 900ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // The text is handed in as an argument, so the test needs no change to the process
        // environment.
        EXPECT_EQ(demo_sign_in_delay(c.value), c.delay);
    }
    // The server waits what it was given, on every sign-in.
    std::vector<std::chrono::milliseconds> waits;
    DemoServer server([&](std::chrono::milliseconds d) { waits.push_back(d); }, 0ms);
    EXPECT_TRUE(server.sign_in("user", "secret", false));
    EXPECT_TRUE(server.sign_in("user", "secret", false));
    // A zero delay still calls the wait function, once per sign-in, which is why two zero entries
    // are expected and not an empty list.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{0ms, 0ms}));
}

TEST(DemoServer, SignInWaitsWithoutHoldingTheLock) {
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false;
    bool release = false;
    // The injected wait doubles as a gate: it reports that sign_in has got this far, then blocks
    // until the test sets release. That holds the sign-in at a known point without relying on
    // timing.
    auto server = std::make_shared<DemoServer>([&](std::chrono::milliseconds) {
        std::unique_lock lock(m);
        waiting = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    std::thread signer([&] { EXPECT_TRUE(server->sign_in("user", "pw", false)); });
    {
        std::unique_lock lock(m);
        // The predicate covers the case where the signer thread has set the flag before this
        // thread starts to wait, since that notification would otherwise be lost.
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return waiting; }));
    }
    // The sign-in is parked inside its wait; every other operation still answers.
    EXPECT_TRUE(server->stat());
    EXPECT_TRUE(server->create_folder(0, "during sign-in"));
    {
        // The flag is changed under the mutex that the gate waits with, so the signer cannot miss
        // the change between testing its predicate and going to sleep.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    signer.join();
}

// Ids run on from 101 across both kinds of item: the folder takes 101, the uploaded file 102 and
// the next folder 103. A separate counter for files would break the file code and links expected
// here.
TEST(DemoServer, NewFolderAndUploadShareTheIdCounter) {
    auto server = instant_server();
    auto created = server->create_folder(2, "New folder");
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, (api::Folder{101, "New folder", 2, "", 0, 0}));
    EXPECT_EQ(server->folder_tree()->back(), *created);

    TempFile local("clip.mp4", 1000);
    auto control = std::make_shared<api::TransferControl>();
    // The upload goes into the folder just created, and the last field makes the stored file
    // public, as the listing below confirms.
    auto result = server->upload({local.path(), 101, 4, 0, true}, control);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (api::UploadResult{demo_file_code(102), demo_link(102),
                                          demo_link(102) + "?killcode=tqwz102"}));
    auto listing = server->list_folder(101);
    ASSERT_EQ(listing->files.size(), 1u);
    EXPECT_EQ(listing->files[0],
              (api::File{102, 101, "clip.mp4", 1000, 0, "now", true, demo_link(102), 0, false}));
    // On success sent ends at the full file size, while done is left at zero.
    EXPECT_EQ(control->sent.load(), 1000u);
    EXPECT_EQ(control->done.load(), 0u);

    EXPECT_EQ(server->create_folder(0, "next")->id, 103u);
}

TEST(DemoServer, DeletingAFolderRemovesItsWholeSubtree) {
    auto server = instant_server();
    // Read before the extra upload, so the five bytes of deep.bin are added and removed between
    // the two readings and drop out of the comparison.
    const auto used_before = server->stat()->space_used;
    // A third level and a file in it, so that the walk must go deeper than one step.
    auto deep = server->create_folder(4, "deep");
    TempFile local("deep.bin", 5);
    ASSERT_TRUE(server->upload({local.path(), deep->id, 4, 0, false},
                               std::make_shared<api::TransferControl>()));

    ASSERT_TRUE(server->delete_folder(3));
    // Folder 3 takes folder 4 and the new folder beneath it along, leaving 1 and 2.
    EXPECT_EQ(folder_ids(*server->folder_tree()), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(file_ids(all_files(*server)), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    // Only cover.png, with 640000 bytes, was counted in the first reading and is now gone. The
    // total matters because all_files visits only folders still in the tree and could not see a
    // file left behind in a removed one.
    EXPECT_EQ(server->stat()->space_used, used_before - 640000);
    EXPECT_EQ(*server->list_folder(3), api::Listing{});

    // Unknown ids succeed and change nothing.
    EXPECT_TRUE(server->delete_folder(3));
    EXPECT_EQ(folder_ids(*server->folder_tree()), (std::vector<std::uint64_t>{1, 2}));
}

TEST(DemoServer, ChangesFilesAndFoldersById) {
    auto server = instant_server();
    EXPECT_TRUE(server->rename_folder(2, "Renamed"));
    EXPECT_TRUE(server->rename_file(5, "paid.pdf"));
    // File 1 starts out private and file 2 public, so both calls make a real change.
    EXPECT_TRUE(server->set_public(1, true));
    EXPECT_TRUE(server->set_public(2, false));
    EXPECT_TRUE(server->delete_file(4));
    // No item has id 77. The four calls all run while the list is being built, before the first
    // result is checked, and each must succeed without touching the data.
    for (auto ok : {server->rename_folder(77, "x"), server->rename_file(77, "x"),
                    server->set_public(77, true), server->delete_file(77)}) {
        EXPECT_TRUE(ok);
    }

    EXPECT_EQ((*server->folder_tree())[1].name, "Renamed");
    auto files = all_files(*server);
    EXPECT_EQ(file_ids(files), (std::vector<std::uint64_t>{1, 2, 3, 5, 6, 7}));
    EXPECT_TRUE(files[0].is_public);
    EXPECT_FALSE(files[1].is_public);
    // With file 4 deleted, index 3 holds file 5; the id check above fixes these positions.
    EXPECT_EQ(files[3].name, "paid.pdf");
}

// The flag picks the form: false gives bare links, true wraps each link in a URL tag around the
// file name. A folder without files gives an empty list, not an error.
TEST(DemoServer, FolderLinksAsLinksOrForumCodes) {
    auto server = instant_server();
    EXPECT_EQ(*server->folder_links(0, false),
              (std::vector<std::string>{demo_link(1), demo_link(2), demo_link(3), demo_link(4)}));
    EXPECT_EQ(*server->folder_links(3, true),
              std::vector<std::string>{"[URL=https://example.com/" + demo_file_code(7) +
                                       "]cover.png[/URL]"});
    EXPECT_EQ(*server->folder_links(4, true), std::vector<std::string>{});
}

TEST(DemoUpload, ReportsProgressInTicksOf600000Bytes) {
    TempFile local("big.bin", 1500000);
    auto control = std::make_shared<api::TransferControl>();
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::uint64_t> sent_at_wait;
    // The wait function serves as a probe inside the upload: it notes how much had been sent each
    // time a tick began.
    DemoServer server([&](std::chrono::milliseconds d) {
        waits.push_back(d);
        sent_at_wait.push_back(control->sent.load());
    });
    auto result = server.upload({local.path(), 0, 4, 1, false}, control);
    ASSERT_TRUE(result);
    // One 100 ms tick before each step: 600000, 1200000, then the last 300000.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{100ms, 100ms, 100ms}));
    // The first reading is 0 because a step is added only after its wait, and the final 300000
    // bytes come after the last reading.
    EXPECT_EQ(sent_at_wait, (std::vector<std::uint64_t>{0, 600000, 1200000}));
    EXPECT_EQ(control->sent.load(), 1500000u);
    EXPECT_EQ(result->file_code, demo_file_code(101));
}

// With no bytes to send there is no tick at all, yet the file is still stored, at the end of the
// root listing.
TEST(DemoUpload, EmptyFileFinishesAtOnce) {
    TempFile local("empty.txt", 0);
    int waits = 0;
    DemoServer server([&](std::chrono::milliseconds) { ++waits; });
    auto result =
        server.upload({local.path(), 0, 4, 0, false}, std::make_shared<api::TransferControl>());
    ASSERT_TRUE(result);
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(server.list_folder(0)->files.back().name, "empty.txt");
}

TEST(DemoUpload, CancellingWhilePausedEndsAtTheNextPoll) {
    TempFile local("paused.bin", 1500000);
    auto control = std::make_shared<api::TransferControl>();
    int waits = 0;
    int waits_after_cancel = 0;
    DemoServer server([&](std::chrono::milliseconds d) {
        EXPECT_EQ(d, 100ms);
        ++waits;
        // Tested before the cancel below, so the sixth call, which sets the flag itself, is not
        // counted; only a seventh call would be.
        if (control->is_cancelled()) ++waits_after_cancel;
        // The pause arrives during the second wait, and that tick still adds its step. That is why
        // sent stops at 1200000 and not at 600000.
        if (waits == 2) control->pause();   // after the first tick
        if (waits == 6) control->cancel();  // a few polls into the pause
    });
    auto result = server.upload({local.path(), 0, 4, 0, false}, control);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, api::UploadError::Kind::Cancelled);
    EXPECT_EQ(waits_after_cancel, 0);  // no further tick once the flag is seen
    EXPECT_EQ(control->sent.load(), 1200000u);
    EXPECT_EQ(server.list_folder(0)->files.size(), 4u);  // nothing stored
}

// The pause set during the first wait does not hold back that tick's 600000 bytes. Calls 2 to 4
// are polls, the last of which resumes, and call 5 precedes the remaining 100000. Were the pause
// ignored, there would be only two calls.
TEST(DemoUpload, ResumesAfterPause) {
    TempFile local("resume.bin", 700000);
    auto control = std::make_shared<api::TransferControl>();
    int waits = 0;
    DemoServer server([&](std::chrono::milliseconds) {
        ++waits;
        if (waits == 1) control->pause();
        if (waits == 4) control->resume();
    });
    ASSERT_TRUE(server.upload({local.path(), 0, 4, 0, false}, control));
    EXPECT_EQ(waits, 5);  // tick, 3 paused polls, tick
    EXPECT_EQ(control->sent.load(), 700000u);
}

TEST(DemoUpload, UnreadableOrOddlyNamedFiles) {
    auto server = instant_server();
    auto control = std::make_shared<api::TransferControl>();
    auto missing = server->upload(
        {fs::temp_directory_path() / "plim-no-such-file.bin", 0, 4, 0, false}, control);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, api::UploadError::Kind::CannotRead);
    // The expected text comes from the standard library rather than a literal, because its wording
    // differs between platforms.
    EXPECT_EQ(missing.error().message,
              std::make_error_code(std::errc::no_such_file_or_directory).message());

    TempFile bad_name(std::string("caf\xe9.txt"), 3);  // Latin-1 bytes, not UTF-8
    auto result = server->upload({bad_name.path(), 0, 4, 0, false}, control);
    ASSERT_TRUE(result);
    // A name that is not valid UTF-8 is replaced by "file", and the upload still succeeds. The
    // Hebrew name below shows that valid non-ASCII names are kept byte for byte.
    EXPECT_EQ(server->list_folder(0)->files.back().name, "file");

    TempFile utf8_name("\xd7\xa7\xd7\x95\xd7\x91\xd7\xa5.txt", 3);  // Hebrew
    ASSERT_TRUE(server->upload({utf8_name.path(), 0, 4, 0, false}, control));
    EXPECT_EQ(server->list_folder(0)->files.back().name, "\xd7\xa7\xd7\x95\xd7\x91\xd7\xa5.txt");
}

TEST(DemoServer, ConcurrentCreatesTakeDistinctIds) {
    auto server = instant_server();
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                server->create_folder(1, "f");
                // Listing the same folder between creates makes reads overlap with writes from the
                // other threads.
                server->list_folder(1);
            }
        });
    }
    // All threads must end before the listing is read, and before the locals they capture by
    // reference go away.
    for (auto& t : threads) t.join();
    std::set<std::uint64_t> ids;
    const auto listing = server->list_folder(1);
    for (const auto& f : listing->folders) ids.insert(f.id);
    // The set merges duplicates, so a size of 200 means that no id was given twice and no folder
    // was lost. It also guarantees a first and last element for the checks below.
    ASSERT_EQ(ids.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(*ids.begin(), 101u);
    // With 200 distinct ids, a lowest of 101 and a highest of 300 leave no room for gaps.
    EXPECT_EQ(*ids.rbegin(), 100u + kThreads * kEach);
}

}  // namespace
}  // namespace plim::app
