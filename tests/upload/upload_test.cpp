// The chunked upload against the fake site's upload server.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "api/client.hpp"
#include "api/http_agent.hpp"
#include "api/upload.hpp"
#include "tools/fake_site/fake_site.hpp"

namespace plim::api {
namespace {

using fake_site::FakeSite;
using fake_site::Fault;
using fake_site::LoggedRequest;
using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1024 * 1024;

// Collects what the upload logs, and can act on a message as it arrives.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Called from sink_it_ on whichever thread logs, while base_sink still holds its mutex. A
    // callback may cancel an upload, but calling lines() from it would lock the same non-recursive
    // mutex twice and hang. It is read without further locking, so set it before an upload starts
    // and change it only after the upload has returned.
    std::function<void(const std::string&)> on_message;
    // Takes the mutex that base_sink holds around sink_it_, so the copy is a consistent snapshot
    // even while upload threads are logging.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    // Stores the bare payload without the sink's formatter, so the tests can compare whole
    // messages with no time or level in front. The payload is a view with no terminating zero,
    // hence the explicit size. The line is stored before the callback runs.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string text(msg.payload.data(), msg.payload.size());
        lines_.push_back(text);
        if (on_message) on_message(text);
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// Gives each test its own running site, a client logged in to it, a temporary directory and a sink
// on the upload's logger. Tests usually write a file with make_file, script faults on the site,
// call run, and then compare three records: the outcome, the site's request log and stored files,
// and the counters in TransferControl.
class UploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = FakeSite::start();
        ASSERT_TRUE(started) << started.error();
        site = std::move(*started);
        client = std::make_unique<ApiClient>(site->base_url());
        client->set_session(site->open_session());
        // The process id keeps test processes running side by side apart, and the test's name does
        // the same for tests within one process.
        dir = std::filesystem::path(::testing::TempDir()) /
              ("plim-upload-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        sink = std::make_shared<CaptureSink>();
        // spdlog's registry lasts for the whole process, and registering a name twice throws. The
        // first test therefore creates the logger and later ones find it again, each adding its
        // own empty sink.
        logger = spdlog::get("plim_api::upload");
        if (!logger) {
            logger = std::make_shared<spdlog::logger>("plim_api::upload");
            spdlog::register_logger(logger);
        }
        logger->sinks().push_back(sink);
    }
    void TearDown() override {
        // The logger outlives the fixture, so the sink has to be taken off here, or later tests
        // would go on writing into this one's.
        logger->sinks().clear();
        site.reset();
        // The overload with an error code keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Fills the file with pseudo-random bytes so that chunks put together in the wrong order would
    // show. The seed is size * 31 plus the length of the name: "other.bin" at 2 MiB gives 65011712
    // + 9 = 65011721 on every run. Two names of equal length and equal size therefore get
    // identical bytes, so a test that needs two different files must vary one of them.
    std::filesystem::path make_file(const std::string& name, std::uint64_t size) {
        auto path = dir / name;
        std::string bytes(size, '\0');
        std::mt19937_64 rng(size * 31 + name.size());
        for (auto& b : bytes) b = static_cast<char>(rng());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any upload can open it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        contents[path] = bytes;
        return path;
    }

    // The parameters come in a different order from UploadRequest's fields: here is_public stands
    // before cap, there cap stands before is_public. Both convert to each other silently, so check
    // the order when adding a call. The 10 ms is the pause before a retry, kept short so that six
    // attempts take little time.
    UploadOutcome run(const std::filesystem::path& path, std::uint64_t streams,
                      TransferControl& control, std::uint64_t folder = 0, bool is_public = false,
                      std::uint64_t cap = 0) {
        UploadRequest request{path, folder, streams, cap, is_public};
        return upload(*client, request, control, UploadTiming{10ms});
    }

    std::unique_ptr<FakeSite> site;
    std::unique_ptr<ApiClient> client;
    std::filesystem::path dir;
    std::shared_ptr<CaptureSink> sink;
    std::shared_ptr<spdlog::logger> logger;
    // What each file should hold, by path. A test that alters a file on disk and still expects it
    // to be uploaded must alter this copy as well.
    std::map<std::filesystem::path, std::string> contents;
};

// Up to 64 MiB the chunk size is the file size divided by the streams, rounded up and raised to at
// least 1 MiB; above that it is 16 MiB. Threads are the smaller of streams and chunks. For 3 MiB +
// 1 on three streams, 3145729 / 3 rounds up to 1048577, so the chunks start at 0, MiB + 1 and 2
// MiB + 2, and the last is two bytes shorter than the others.
TEST(ChunkPlan, SmallFilesAreCutIntoStreamsLargeOnesIntoSixteenMebibytes) {
    struct Case {
        std::uint64_t size, streams, chunk_size, chunks, threads, last_start, last_end;
    };
    const Case cases[] = {
        {0, 4, MiB, 1, 1, 0, 0},                // one empty chunk
        {2 * MiB, 4, MiB, 2, 2, MiB, 2 * MiB},  // raised to 1 MiB: two threads
        {10 * MiB, 4, 10 * MiB / 4, 4, 4, 30 * MiB / 4, 10 * MiB},
        {64 * MiB, 4, 16 * MiB, 4, 4, 48 * MiB, 64 * MiB},         // the largest small file
        {64 * MiB, 1, 64 * MiB, 1, 1, 0, 64 * MiB},                // ... still one chunk per stream
        {64 * MiB + 1, 4, 16 * MiB, 5, 4, 64 * MiB, 64 * MiB + 1},  // a one-byte last chunk
        {64 * MiB + 1, 1, 16 * MiB, 5, 1, 64 * MiB, 64 * MiB + 1},
        {1024 * MiB, 4, 16 * MiB, 64, 4, 1008 * MiB, 1024 * MiB},
        {2048 * MiB, 4, 16 * MiB, 128, 4, 2032 * MiB, 2048 * MiB},
        {5 * MiB + 1, 0, 5 * MiB + 1, 1, 1, 0, 5 * MiB + 1},  // 0 streams count as 1
        {3 * MiB + 1, 3, MiB + 1, 3, 3, 2 * MiB + 2, 3 * MiB + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes, " << c.streams << " streams");
        ChunkPlan plan = plan_chunks(c.size, c.streams);
        EXPECT_EQ(plan.chunk_size, c.chunk_size);
        ASSERT_EQ(plan.chunks.size(), c.chunks);
        EXPECT_EQ(plan.threads, c.threads);
        // Only the last chunk is compared in full, with its zero-based index and its exclusive
        // end. The loop below ties each start to the end before it, so neither a gap nor an
        // overlap can hide in the middle.
        EXPECT_EQ(plan.chunks.back(), (UploadChunk{c.chunks - 1, c.last_start, c.last_end}));
        for (std::size_t i = 1; i < plan.chunks.size(); ++i) {
            EXPECT_EQ(plan.chunks[i].start, plan.chunks[i - 1].end);
        }
    }
}

// The bytes FF and FE cannot occur in UTF-8, and one such byte replaces the whole name, extension
// included, with "file". Spaces, brackets and valid Cyrillic pass unchanged. The session number is
// sixteen decimal digits, and two calls in a row must differ, as it tells one upload's chunks from
// another's.
TEST(UploadNames, UsesTheLastComponentOrFile) {
    EXPECT_EQ(upload_name("/tmp/x/holiday clip (1).mp4"), "holiday clip (1).mp4");
    EXPECT_EQ(upload_name("/tmp/x/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.jpg"),
              "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.jpg");
    EXPECT_EQ(upload_name("/tmp/x/bad\xFF\xFEname.bin"), "file");
    std::string a = upload_session_number(), b = upload_session_number();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(UploadErrors, EachKindHasItsFixedText) {
    EXPECT_EQ(UploadError::cancelled().display(), "cancelled");
    EXPECT_EQ(UploadError::from_api(ApiError::session_expired()).display(), "session expired");
    EXPECT_EQ(UploadError::cannot_read("No such file").display(), "cannot read file: No such file");
    // The arguments are the message, the chunk and the attempts, while the text puts the message
    // last.
    EXPECT_EQ(UploadError::chunk_failed("HTTP 500: boom", 2, 6).display(),
              "chunk 2 failed after 6 attempts: HTTP 500: boom");
    EXPECT_EQ(UploadError::rejected("disk full").display(), "server rejected the file: disk full");
}

TEST_F(UploadTest, AssemblesTheFileByteForByte) {
    struct Case {
        std::uint64_t size, streams;
    };
    // The sizes lie around the 1 MiB minimum and on uneven splits. 3.5 MiB on four streams would
    // give chunks of 917504 bytes; raised to 1 MiB, that makes four chunks with half a mebibyte in
    // the last. On three streams the chunk is 1223339 bytes and the last is one byte shorter.
    const Case cases[] = {{0, 4},           {1, 1},           {MiB - 1, 4}, {MiB + 1, 4},
                          {7 * MiB / 2, 3}, {7 * MiB / 2, 4}, {3 * MiB, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes, " << c.streams << " streams");
        // The log must be emptied for each case, because the counts of chunks and imports below
        // are exact.
        site->clear_log();
        auto path = make_file(
            "f" + std::to_string(c.size) + "-" + std::to_string(c.streams) + ".bin", c.size);
        TransferControl control;
        auto result = run(path, c.streams, control, 7, true);
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_FALSE(result->file_code.empty());
        EXPECT_EQ(result->download_link, site->base_url() + "/" + result->file_code);
        EXPECT_FALSE(result->delete_link.empty());
        // `done` counts bytes in accepted chunks and `sent` counts bytes handed over for sending.
        // They may differ during the upload but must both equal the file size once it has
        // succeeded.
        EXPECT_EQ(control.done.load(), c.size);
        EXPECT_EQ(control.sent.load(), c.size);

        auto stored = site->stored_files();
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back().code, result->file_code);
        EXPECT_TRUE(stored.back().bytes == contents[path]);
        EXPECT_EQ(stored.back().folder, 7u);
        EXPECT_TRUE(stored.back().is_public);

        ChunkPlan plan = plan_chunks(c.size, c.streams);
        auto puts = site->requests_for("put_chunk");
        ASSERT_EQ(puts.size(), plan.chunks.size());
        // The first request's number is the reference for the rest: the chunks may arrive in any
        // order from several threads, and this number is what lets the site put them together.
        std::string sid = *puts[0].header("X-Upload-SID");
        EXPECT_EQ(sid.size(), 16u);
        std::set<std::string> offsets;
        for (const auto& put : puts) {
            EXPECT_EQ(put.method, "PUT");
            EXPECT_EQ(put.target, "/put_chunk_mt.cgi");
            EXPECT_EQ(put.header("X-Upload-SID"), sid);
            EXPECT_FALSE(put.header("Accept"));
            EXPECT_FALSE(put.header("X-Session-Id"));
            EXPECT_EQ(put.header("User-Agent"), "Plim-Desktop/0.1.7");
            // Our four headers, in this order.
            std::vector<std::string> ours;
            // Headers added by the HTTP layer are passed over, so the test fixes only the relative
            // order of these four.
            for (const auto& h : put.headers) {
                if (h.name == "Content-Type" || h.name == "X-Upload-SID" || h.name == "X-Seek-To" ||
                    h.name == "Content-Length") {
                    ours.push_back(h.name);
                }
            }
            EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "X-Upload-SID", "X-Seek-To",
                                                      "Content-Length"}));
            EXPECT_EQ(put.header("Content-Type"), "application/octet-stream");
            // A set, so that a chunk sent twice in place of another would leave it smaller than
            // the plan.
            offsets.insert(*put.header("X-Seek-To"));
            std::uint64_t start = std::stoull(*put.header("X-Seek-To"));
            // Chunks lie end to end from offset 0, so dividing the offset by the chunk size gives
            // the index. With chunks of 1223339 bytes, offset 2446678 is index 2. An empty file
            // still has a chunk size of 1 MiB, so there is no division by zero.
            std::uint64_t index = start / plan.chunk_size;
            EXPECT_EQ(put.header("Content-Length"), std::to_string(plan.chunks[index].end - start));
        }
        EXPECT_EQ(offsets.size(), plan.chunks.size());

        auto imports = site->requests_for("import_files");
        ASSERT_EQ(imports.size(), 1u);
        EXPECT_EQ(imports[0].target, "/api.cgi");
        EXPECT_FALSE(imports[0].header("X-Session-Id"));
        // Comparing the whole body fixes the order of the fields and rules out extra ones. The
        // file names used here hold only letters, digits, a dash and a dot, so they look the same
        // after form encoding.
        EXPECT_EQ(imports[0].body,
                  "op=import_files&sid=" + sid + "&fname=" + path.filename().string() +
                      "&sess_id=" + client->session() + "&to_folder=7&file_public=1&disk_id=disk1");
        auto start = site->requests_for("api_start_upload");
        ASSERT_EQ(start.size(), 1u);
        EXPECT_EQ(start[0].field("file_size"), std::to_string(c.size));
    }
}

TEST_F(UploadTest, TransientChunkFaultsAreRetried) {
    struct Case {
        const char* name;
        Fault fault;
    };
    // Each fault strikes once, and one stream makes 2 MiB + 5 a single chunk, so a retried upload
    // shows exactly two chunk requests. The first case pins down that the status must be "OK" in
    // capitals: a lower-case "ok" with HTTP 200 still counts as a failed attempt.
    const Case cases[] = {
        {"lower-case ok", Fault{.body = R"({"status":"ok"})", .times = 1}},
        {"503 with a page", Fault{.status = 503, .body = "<html>busy</html>", .times = 1}},
        {"200 that is not JSON", Fault{.body = "OK", .times = 1}},
        {"connection dropped in the body", Fault{.drop_mid_body = true, .times = 1}},
        {"connection dropped before the answer", Fault{.drop = true, .times = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->clear_log();
        site->clear_faults();
        // The sink is shared by all the cases in this loop, so the new line is counted from here.
        auto lines_before = sink->lines().size();
        site->script("put_chunk", c.fault);
        auto path = make_file("t.bin", 2 * MiB + 5);
        TransferControl control;
        auto result = run(path, 1, control);
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(site->requests_for("put_chunk").size(), 2u);
        EXPECT_TRUE(site->stored_files().back().bytes == contents[path]);
        EXPECT_EQ(control.sent.load(), 2 * MiB + 5);  // the failed attempt's bytes were taken back
        auto lines = sink->lines();
        ASSERT_EQ(lines.size(), lines_before + 1);
        EXPECT_EQ(lines.back(), "retrying chunk 0 (attempt 2/6)");
    }
}

TEST_F(UploadTest, ARetriedChunkCountsAsSentOnlyOnceAccepted) {
    // Every attempt hands the whole body over, then waits for its answer;
    // the first three are refused.
    site->script("put_chunk", Fault{.status = 500, .body = "no", .delay = 40ms, .times = 3});
    auto path = make_file("retry.bin", 2 * MiB + 5);
    TransferControl control;
    std::atomic<bool> finished{false};
    std::uint64_t ahead = 0;  // the most `sent` ran ahead of `done` during a retry
    bool saw_retry = false;
    // The watcher alone writes `ahead` and `saw_retry`, and the test reads them after the join, so
    // they need not be atomic.
    std::thread watcher([&] {
        while (!finished.load()) {
            if (control.retrying.load() > 0) {
                saw_retry = true;
                // `sent` is read before `done`. If the chunk is accepted between the two reads,
                // only `done` has grown, so the gap can come out too small but not too large. The
                // comparison before the subtraction below keeps the unsigned difference from
                // wrapping.
                const auto sent = control.sent.load();
                const auto done = control.done.load();
                // Counted only while the accepted fourth attempt had not yet
                // reached the site: from then on its bytes rightly count.
                if (site->requests_for("put_chunk").size() < 4)
                    ahead = std::max(ahead, sent > done ? sent - done : 0);
            }
            std::this_thread::yield();
        }
    });
    auto result = run(path, 1, control);
    finished = true;
    // Join before the first ASSERT: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the process.
    watcher.join();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(site->requests_for("put_chunk").size(), 4u);
    EXPECT_TRUE(saw_retry);
    EXPECT_EQ(ahead, 0u);
    EXPECT_EQ(control.retrying.load(), 0u);
    EXPECT_EQ(control.sent.load(), 2 * MiB + 5);
}

TEST_F(UploadTest, StalledAnswerTimesOutAndIsRetried) {
    HttpAgent::Settings settings;
    // The site holds its first answer back for 3 s, while the client gives up after 200 ms.
    // Finishing within 2.8 s is thus possible only if the first attempt was dropped and the second
    // one answered.
    settings.head_timeout = 200ms;
    client = std::make_unique<ApiClient>(site->base_url(), std::make_shared<HttpAgent>(settings));
    client->set_session(site->open_session());
    // An empty chunk has no body to send, so its clock starts at once.
    for (std::uint64_t size : {1000, 0}) {
        SCOPED_TRACE(size);
        site->clear_log();
        site->script("put_chunk", Fault{.delay = 3s, .times = 1});
        auto path = make_file("stall" + std::to_string(size) + ".bin", size);
        TransferControl control;
        auto start = std::chrono::steady_clock::now();
        auto result = run(path, 1, control);
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2800ms);
        EXPECT_EQ(site->requests_for("put_chunk").size(), 2u);
    }
}

TEST_F(UploadTest, ChunkThatFailsSixTimesEndsTheUpload) {
    // Four chunks of 1 MiB; the one at 1 MiB always fails.
    site->script_chunk(MiB, Fault{.status = 500, .body = "  internal trouble \n"});
    auto path = make_file("six.bin", 4 * MiB);
    TransferControl control;
    auto result = run(path, 4, control);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UploadError::Kind::ChunkFailed);
    // The chunk is named by its zero-based index: offset 1 MiB in chunks of 1 MiB is chunk 1. The
    // answer's text is trimmed of its surrounding blanks and line break before it follows the
    // status code.
    EXPECT_EQ(result.error().chunk, 1u);
    EXPECT_EQ(result.error().attempts, 6u);
    EXPECT_EQ(result.error().message, "HTTP 500: internal trouble");
    EXPECT_EQ(result.error().display(),
              "chunk 1 failed after 6 attempts: HTTP 500: internal trouble");
    EXPECT_TRUE(site->requests_for("import_files").empty());

    int failing = 0;
    for (const auto& put : site->requests_for("put_chunk"))
        failing += put.header("X-Seek-To") == "1048576";
    EXPECT_EQ(failing, 6);
    auto lines = sink->lines();
    std::vector<std::string> expected;
    // The first try is not announced, so six attempts leave five lines, numbered 2 to 6.
    for (int n = 2; n <= 6; ++n)
        expected.push_back("retrying chunk 1 (attempt " + std::to_string(n) + "/6)");
    EXPECT_EQ(lines, expected);
    // The three other chunks still complete although one fails for good, and the bytes of the six
    // failed attempts are not left in `sent`.
    EXPECT_EQ(control.done.load(), 3 * MiB);
    EXPECT_EQ(control.sent.load(), 3 * MiB);
}

TEST_F(UploadTest, WhenEveryChunkFailsEachIsTriedSixTimes) {
    // Both threads fail their only chunk; one error is reported, no import.
    site->script("put_chunk", Fault{.status = 502, .body = "bad gateway"});
    // 2 MiB on two streams makes two chunks of 1 MiB, one for each thread. The count of twelve
    // shows that a thread goes on through its six attempts even when the other has already failed.
    auto path = make_file("all.bin", 2 * MiB);
    TransferControl control;
    auto result = run(path, 2, control);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UploadError::Kind::ChunkFailed);
    EXPECT_EQ(result.error().message, "HTTP 502: bad gateway");
    EXPECT_EQ(site->requests_for("put_chunk").size(), 12u);  // two chunks, six attempts each
    EXPECT_TRUE(site->requests_for("import_files").empty());
}

TEST_F(UploadTest, CancelDuringBackOffEndsWithCancelled) {
    site->script("put_chunk", Fault{.status = 500, .body = "no", .times = 1});
    auto path = make_file("cancel.bin", 3 * MiB);
    TransferControl control;
    // Cancel as soon as the retry is announced, i.e. while the pause runs.
    sink->on_message = [&](const std::string&) { control.cancel(); };
    // Built by hand because run fixes the pause at 10 ms, and this test needs one long enough to
    // measure.
    UploadRequest request{path, 0, 1, 0, false};
    auto start = std::chrono::steady_clock::now();
    auto result = upload(*client, request, control, UploadTiming{300ms});
    auto took = std::chrono::steady_clock::now() - start;
    // The callback holds a reference to the local `control`, while the sink lives on until
    // TearDown, so it is removed before the test can return.
    sink->on_message = nullptr;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UploadError::Kind::Cancelled);
    EXPECT_GE(took, 300ms);  // the pause runs to its end
    EXPECT_TRUE(site->requests_for("import_files").empty());
    EXPECT_EQ(control.done.load(), 0u);
    EXPECT_EQ(control.sent.load(), 0u);
}

TEST_F(UploadTest, UploadsSharingABudgetEachStoreTheirFile) {
    // Both requests hold the same budget and leave their own cap at 0. The rate is high enough
    // that the test stays short: 1.5 MiB and 1 MiB + 7 bytes, each cut into two chunks, pass
    // through 16 MiB/s together.
    auto budget = std::make_shared<RateBudget>(16 * MiB);
    auto a = make_file("shared-a.bin", 3 * MiB / 2), b = make_file("shared-b.bin", MiB + 7);
    TransferControl control_a, control_b;
    UploadRequest request_a{a, 0, 4, 0, false}, request_b{b, 0, 2, 0, false};
    request_a.budget = request_b.budget = budget;
    // Starts out as an error, so the check below fails if the thread does not assign a result.
    UploadOutcome result_b = tl::unexpected(UploadError::cancelled());
    std::thread other([&] { result_b = upload(*client, request_b, control_b, UploadTiming{10ms}); });
    auto result_a = upload(*client, request_a, control_a, UploadTiming{10ms});
    other.join();
    ASSERT_TRUE(result_a) << result_a.error().display();
    ASSERT_TRUE(result_b) << result_b.error().display();
    // Either upload may import first, so the files are matched by name and not by position.
    for (const auto& f : site->stored_files()) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(f.bytes == contents[dir / f.name]);
    }
    EXPECT_EQ(site->stored_files().size(), 2u);
}

TEST_F(UploadTest, CancelEndsAWaitForTheSharedRate) {
    // At 1 KiB/s the file would take a quarter of an hour: only the cancel ends it.
    auto path = make_file("slow.bin", MiB);
    TransferControl control;
    UploadRequest request{path, 0, 4, 0, false};
    request.budget = std::make_shared<RateBudget>(1024);
    // The first piece of a budget is granted at once as credit, so `sent` soon leaves zero; the
    // next piece is about a second away at this rate. Cancelling at that moment meets streams that
    // are waiting for their share.
    std::thread canceller([&] {
        while (control.sent.load() == 0) std::this_thread::sleep_for(5ms);
        control.cancel();
    });
    auto result = upload(*client, request, control, UploadTiming{10ms});
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UploadError::Kind::Cancelled);
    EXPECT_TRUE(site->requests_for("import_files").empty());
}

TEST_F(UploadTest, PauseHoldsTheBodyAndResumeFinishesIt) {
    const std::uint64_t size = MiB;
    auto path = make_file("pause.bin", size);
    TransferControl control;
    std::atomic<bool> finished{false};
    std::atomic<std::uint64_t> max_seen{0};
    UploadOutcome result = tl::unexpected(UploadError::cancelled());
    // 2 MiB/s on one stream: about half a second for the whole file.
    std::thread uploader([&] {
        result = run(path, 1, control, 0, false, 2 * MiB);
        finished = true;
    });
    // Called from the test's thread alone. It also keeps the highest value seen, so that a count
    // which ran past the file size and came back would still be noticed.
    auto sample = [&] {
        std::uint64_t s = control.sent.load();
        if (s > max_seen) max_seen = s;
        return s;
    };
    while (sample() == 0 && !finished) std::this_thread::sleep_for(1ms);
    control.pause();
    std::this_thread::sleep_for(350ms);  // longer than the rest of the file needs unpaused
    std::uint64_t held = sample();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sample(), held);  // nothing more is read while paused
    // Shows that the pause fell in the middle of the body. The checks made while paused are
    // EXPECTs on purpose: an ASSERT would leave the test with the uploader still waiting and not
    // joined.
    EXPECT_LT(held, size);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(site->stored_files().empty());
    control.resume();
    while (!finished) {
        sample();
        std::this_thread::sleep_for(1ms);
    }
    uploader.join();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_LE(max_seen.load(), size);
    EXPECT_EQ(control.sent.load(), size);
    EXPECT_EQ(site->requests_for("put_chunk").size(), 1u);  // the same request went on
    EXPECT_TRUE(site->stored_files().back().bytes == contents[path]);
}

TEST_F(UploadTest, ImportAnswersDecideTheResult) {
    struct Case {
        const char* name;
        // Without a fault the site gives its own answer. A fault without `times` is repeated for
        // each import, which is how "never an answer" meets both tries.
        std::optional<Fault> fault;
        bool links_as_list;
        // An ASSERT inside a check leaves only that lambda, so the remaining cases still run.
        std::function<void(const UploadOutcome&)> check;
    };
    // The JSON status decides, not the HTTP code: "OK" is accepted even with 500, and links of an
    // unexpected shape only leave the links empty. An answer that is JSON but not "OK" is final.
    // With no readable JSON the outcome is unknown, so the upload looks in the folder and imports
    // a second time only if the file is not there; after that it reports the network error.
    const Case cases[] = {
        {"links as a list", std::nullopt, true,
         [&](const UploadOutcome& r) {
             ASSERT_TRUE(r) << r.error().display();
             EXPECT_EQ(r->download_link, site->base_url() + "/" + r->file_code);
             EXPECT_EQ(r->delete_link, "");
         }},
        {"rejected with a reason", Fault{.body = R"({"status":"ERROR","error":"disk full"})"},
         false,
         [](const UploadOutcome& r) {
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error().display(), "server rejected the file: disk full");
         }},
        {"rejected without a reason", Fault{.status = 500, .body = R"({"status":"FAIL"})"}, false,
         [](const UploadOutcome& r) {
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error().display(), "server rejected the file: unknown error");
         }},
        {"OK with another status code",
         Fault{
             .status = 500,
             .body =
                 R"({"status":"OK","file_code":"abc","links":{"download_link":"d","delete_link":"x"}})"},
         false,
         [](const UploadOutcome& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(*r, (UploadResult{"abc", "d", "x"}));
         }},
        {"links of another shape",
         Fault{.body = R"({"status":"OK","file_code":"abc","links":[5]})"}, false,
         [](const UploadOutcome& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(*r, (UploadResult{"abc", "", ""}));
         }},
        {"JSON that is not an object", Fault{.body = R"(["OK"])"}, false,
         [](const UploadOutcome& r) {
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error().display(), "server rejected the file: unknown error");
         }},
        // The file may be stored all the same: the folder tells.
        {"garbled answer, the file stored", Fault{.body = "<html>oops"}, false,
         [&](const UploadOutcome& r) {
             ASSERT_TRUE(r) << r.error().display();
             EXPECT_EQ(r->download_link, site->base_url() + "/" + site->stored_files().back().code);
             EXPECT_EQ(site->requests_for("import_files").size(), 1u);
         }},
        {"no answer, the file not stored: imported once more", Fault{.drop = true, .times = 1},
         false,
         [&](const UploadOutcome& r) {
             ASSERT_TRUE(r) << r.error().display();
             EXPECT_EQ(site->requests_for("import_files").size(), 2u);
         }},
        {"never an answer", Fault{.drop = true}, false,
         [&](const UploadOutcome& r) {
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error().kind, UploadError::Kind::Api);
             EXPECT_EQ(r.error().api.kind, ApiError::Kind::Network);
             EXPECT_EQ(site->requests_for("import_files").size(), 2u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A name of its own: an earlier case's file must not pass for this one's.
        auto path = make_file(std::string("imp-") + c.name, 1234);
        // Faults without `times` would otherwise carry over into the next case.
        site->clear_faults();
        site->clear_log();
        if (c.fault) site->script("import_files", *c.fault);
        site->set_import_links_as_list(c.links_as_list);
        TransferControl control;
        c.check(run(path, 4, control));
    }
}

TEST_F(UploadTest, NonUtf8NameIsUploadedAsFile) {
    auto path = make_file("clip\xFF\xFE.bin", 10);
    TransferControl control;
    auto result = run(path, 4, control);
    ASSERT_TRUE(result) << result.error().display();
    // The replacement name has to be the same in the start request, the import and the stored
    // file.
    EXPECT_EQ(site->requests_for("api_start_upload").back().field("file_name"), "file");
    EXPECT_EQ(site->requests_for("import_files").back().field("fname"), "file");
    EXPECT_EQ(site->stored_files().back().name, "file");
}

TEST_F(UploadTest, UploadServerAddressIsTrimmedAndEmptyDiskIdLeftOut) {
    // This answer replaces the site's own. Its address ends in three slashes, which must be cut
    // before "/put_chunk_mt.cgi" is added, it has no disk_id, and its sess_id differs from the
    // client's, so the import shows which of the two was used.
    site->script("api_start_upload", Fault{.body = R"({"ok":true,"url":")" + site->base_url() +
                                                   R"(///","sess_id":"ignored"})"});
    auto path = make_file("nodisk.bin", 100);
    TransferControl control;
    auto result = run(path, 4, control);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(site->requests_for("put_chunk").back().target, "/put_chunk_mt.cgi");
    auto import = site->requests_for("import_files").back();
    EXPECT_EQ(import.target, "/api.cgi");
    EXPECT_FALSE(import.field("disk_id"));
    EXPECT_EQ(import.field("sess_id"), client->session());  // not the target's sess_id
}

TEST_F(UploadTest, UploadsOverHttps) {
    auto secure = FakeSite::start({.https = true});
    ASSERT_TRUE(secure) << secure.error();
    test_hooks::trust_test_ca_pem_for_tests_only((*secure)->ca_pem());
    ApiClient https_client((*secure)->base_url());
    https_client.set_session((*secure)->open_session());
    auto path = make_file("tls.bin", 3 * MiB + 17);
    TransferControl control;
    UploadRequest request{path, 0, 4, 0, false};
    auto result = upload(https_client, request, control, UploadTiming{10ms});
    // The hook was given a test certificate above. This second call stands before the checks on
    // the result, so a failed upload cannot skip it.
    test_hooks::trust_test_ca_pem_for_tests_only("");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE((*secure)->stored_files().back().bytes == contents[path]);
    // 3 MiB + 17 on four streams would be cut below 1 MiB, so the chunks are raised to that size:
    // three full ones and a last one of 17 bytes.
    EXPECT_EQ((*secure)->requests_for("put_chunk").size(),
              plan_chunks(3 * MiB + 17, 4).chunks.size());
}

TEST_F(UploadTest, OneStreamTakesTheChunksInTurn) {
    // Over 64 MiB with one stream: chunks of 16 MiB on one thread, one after
    // the other. A sparse file and a site that only counts the bytes keep it cheap.
    auto counting = FakeSite::start({.keep_chunks = false});
    ASSERT_TRUE(counting) << counting.error();
    FakeSite& big = **counting;
    ApiClient big_client(big.base_url());
    big_client.set_session(big.open_session());
    const std::uint64_t size = 64 * MiB + 1;
    auto path = dir / "sparse.bin";
    // The file is created empty and then extended, which on most file systems takes up no room;
    // the added part reads as zeros. It is not entered in `contents`, so the checks compare sizes
    // and not bytes.
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
    big.script_chunk(64 * MiB, Fault{.status = 500, .body = "again", .times = 1});

    TransferControl control;
    UploadRequest request{path, 0, 1, 0, false};
    auto result = upload(big_client, request, control, UploadTiming{10ms});
    ASSERT_TRUE(result) << result.error().display();
    std::vector<std::string> offsets;
    for (const auto& put : big.requests_for("put_chunk"))
        offsets.push_back(*put.header("X-Seek-To"));
    // With a single thread the order is exact: four full chunks, then the one-byte chunk at 4 *
    // 16777216 = 67108864, which appears twice because its first attempt was refused.
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "16777216", "33554432", "50331648",
                                                  "67108864", "67108864"}));
    EXPECT_EQ(big.chunk_bytes_received(), size);
    EXPECT_EQ(big.stored_files().back().size, size);
    EXPECT_EQ(control.done.load(), size);
    EXPECT_EQ(control.sent.load(), size);
}

// Wherever the server goes silent, cancel ends the upload within about a
// second, as cancelled, and nothing is imported.
TEST_F(UploadTest, CancelEndsAnUploadStuckOnASilentServer) {
    using Stall = Fault::Stall;
    struct Case {
        const char* op;
        Stall stall;
    };
    const Case cases[] = {
        {"api_start_upload", Stall::AfterStatusLine}, {"api_start_upload", Stall::MidBody},
        {"put_chunk", Stall::Unread},                 {"put_chunk", Stall::AfterStatusLine},
        {"put_chunk", Stall::MidBody},
    };
    // Larger than the socket buffers, so a server that stops reading stalls the sender.
    auto path = make_file("silent.bin", 48 * MiB);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(static_cast<int>(c.stall)));
        site->clear_log();
        site->clear_faults();
        site->script(c.op, Fault{.stall = c.stall});
        TransferControl control;
        std::chrono::steady_clock::time_point cancelled_at;
        std::thread canceller([&] {
            // Let the request reach the silent server first.
            while (site->requests_for(c.op).empty()) std::this_thread::sleep_for(5ms);
            // The log shows a request before its stall is complete; the extra time lets the client
            // run into the silence, so that the cancel meets a blocked transfer and not a busy
            // one.
            std::this_thread::sleep_for(300ms);
            cancelled_at = std::chrono::steady_clock::now();
            control.cancel();
        });
        auto result = run(path, 1, control);
        // Taken before the join, so the time spent waiting for the canceller is not counted.
        // `cancelled_at` is written by that thread and may be read only after the join.
        auto returned_at = std::chrono::steady_clock::now();
        canceller.join();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, UploadError::Kind::Cancelled) << result.error().display();
        EXPECT_LT(returned_at - cancelled_at, 1800ms);
        EXPECT_TRUE(site->requests_for("import_files").empty());
    }
    site->clear_faults();
}

// The server stops reading a chunk: the attempt fails once the body has not
// moved for the stall limit, and the next attempt goes through.
TEST_F(UploadTest, ChunkWhoseServerStopsReadingIsRetried) {
    HttpAgent::Settings settings;
    // Long enough that a healthy attempt on a loaded machine under a
    // sanitizer does not pause that long with nothing moving.
    settings.stall_timeout = 2s;
    client = std::make_unique<ApiClient>(site->base_url(), std::make_shared<HttpAgent>(settings));
    client->set_session(site->open_session());
    // The fault applies once, so the second attempt finds a server that reads its body.
    site->script("put_chunk", Fault{.times = 1, .stall = Fault::Stall::Unread});
    auto path = make_file("unread.bin", 48 * MiB);
    TransferControl control;
    auto start = std::chrono::steady_clock::now();
    auto result = run(path, 1, control);
    ASSERT_TRUE(result) << result.error().display();
    // Below the agent's default stall limit (30 s), so the one set here ended the
    // first attempt; should a healthy attempt still pause past it, further
    // attempts are allowed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);
    EXPECT_GE(site->requests_for("put_chunk").size(), 2u);
    EXPECT_TRUE(site->stored_files().back().bytes == contents[path]);
}

// A paused upload holds its request open far longer than the stall limit
// without failing it.
TEST_F(UploadTest, PauseLongerThanTheStallLimitDoesNotFailTheChunk) {
    HttpAgent::Settings settings;
    settings.stall_timeout = 300ms;
    client = std::make_unique<ApiClient>(site->base_url(), std::make_shared<HttpAgent>(settings));
    client->set_session(site->open_session());
    auto path = make_file("held.bin", MiB);
    TransferControl control;
    UploadOutcome result = tl::unexpected(UploadError::cancelled());
    // The cap stretches the 1 MiB body over about half a second, which leaves time to pause in the
    // middle of it.
    std::thread uploader([&] { result = run(path, 1, control, 0, false, 2 * MiB); });
    while (control.sent.load() == 0) std::this_thread::sleep_for(1ms);
    control.pause();
    // Five times the stall limit. If time spent paused counted as a stall, the attempt would fail
    // and a second chunk request would show up below.
    std::this_thread::sleep_for(1500ms);
    control.resume();
    uploader.join();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(site->requests_for("put_chunk").size(), 1u);
}

// An account reached over HTTPS never sends the file or its session token to
// an upload server that is not HTTPS.
TEST_F(UploadTest, UploadAddressMustBeHttpsForAnHttpsSite) {
    auto secure = FakeSite::start({.https = true});
    ASSERT_TRUE(secure) << secure.error();
    FakeSite& https_site = **secure;
    test_hooks::trust_test_ca_pem_for_tests_only(https_site.ca_pem());
    ApiClient https_client(https_site.base_url());
    https_client.set_session(https_site.open_session());
    auto path = make_file("where.bin", 1000);

    // The plain site stands in for a clear-text upload server: it must hear nothing.
    struct Case {
        std::string upload_url;
        bool accepted;
    };
    // A scheme is the same in capitals, so an address that starts with "HTTPS" must be accepted.
    // The replacement covers the first five characters, the length of "https".
    std::string https_upper = https_site.base_url();
    https_upper.replace(0, 5, "HTTPS");
    const Case cases[] = {
        {site->base_url() + "/", false},
        {"ftp://127.0.0.1:" + std::to_string(site->port()) + "/", false},
        {"//127.0.0.1:" + std::to_string(site->port()) + "/", false},
        {https_upper + "/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upload_url);
        site->clear_log();
        https_site.clear_log();
        // The HTTPS site hands this address out in its answer to the start request, so that
        // request still succeeds and the refusal comes between it and the first chunk.
        https_site.set_upload_url(c.upload_url);
        TransferControl control;
        UploadRequest request{path, 0, 4, 0, false};
        auto result = upload(https_client, request, control, UploadTiming{10ms});
        if (c.accepted) {
            // The streamed part is evaluated only when the check fails, so error() is not called
            // on a successful result.
            EXPECT_TRUE(result) << result.error().display();
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, UploadError::Kind::Rejected);
        EXPECT_EQ(result.error().display(),
                  "server rejected the file: the upload server's address is not an HTTPS "
                  "address");
        // Not a single request may reach the plain site, not even one without file data.
        EXPECT_TRUE(site->requests().empty());
        EXPECT_TRUE(https_site.requests_for("put_chunk").empty());
        EXPECT_TRUE(https_site.requests_for("import_files").empty());
    }
    test_hooks::trust_test_ca_pem_for_tests_only("");
}

// A cancel pressed while the start request is under way ends as cancelled,
// whatever the start request's answer: a plain failure would be retried.
TEST_F(UploadTest, CancelDuringTheStartRequestIsNeverLost) {
    struct Case {
        const char* what;
        Fault fault;
    };
    // The site logs the request on arrival and then waits 600 ms, so the canceller acts while the
    // answer is still outstanding. In the first case the cancel must win over the 500; in the
    // second the start succeeds, yet no chunk may follow.
    const Case cases[] = {
        {"start fails after the cancel",
         Fault{.status = 500, .body = R"({"error":"busy"})", .delay = 600ms, .times = 1}},
        {"start succeeds after the cancel", Fault{.delay = 600ms, .times = 1}},
    };
    auto path = make_file("lost.bin", 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        site->clear_log();
        site->script("api_start_upload", c.fault);
        TransferControl control;
        std::thread canceller([&] {
            while (site->requests_for("api_start_upload").empty()) std::this_thread::sleep_for(2ms);
            control.cancel();
        });
        auto result = run(path, 4, control);
        canceller.join();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, UploadError::Kind::Cancelled) << result.error().display();
        EXPECT_TRUE(site->requests_for("put_chunk").empty());
        EXPECT_TRUE(site->requests_for("import_files").empty());
    }
}

TEST_F(UploadTest, FailuresBeforeTheChunks) {
    TransferControl control;
    auto missing = run(dir / "does-not-exist.bin", 4, control);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, UploadError::Kind::CannotRead);
    EXPECT_TRUE(missing.error().display().starts_with("cannot read file: "));
    // The file is opened before the site is contacted, so a missing file costs no request.
    EXPECT_TRUE(site->requests().empty());

    auto path = make_file("late.bin", 10);
    // The client still holds its old session, so the start request is the first to be refused. The
    // error keeps its API kind and is not turned into a chunk failure.
    site->expire_sessions();
    auto expired = run(path, 4, control);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().kind, UploadError::Kind::Api);
    EXPECT_EQ(expired.error().api, ApiError::session_expired());
    EXPECT_TRUE(site->requests_for("put_chunk").empty());
}

// Resuming: a first attempt whose chunk at 1 MiB never gets through leaves a
// session with the other chunks accepted; the session travels to the next
// attempt through the request.
class ResumeTest : public UploadTest {
protected:
    std::filesystem::path path;
    UploadSession session;

    // Leaves `path`, `contents` and `session` ready for resume. 3 MiB on four streams gives 768
    // KiB, raised to 1 MiB, so there are three chunks on three threads. The one at 1 MiB is
    // dropped in all its attempts, while 0 and 2 MiB are accepted. Clearing the log at the end
    // lets the tests count the requests of the second attempt alone.
    void interrupted_first_attempt(const std::string& name) {
        path = make_file(name, 3 * MiB);  // three chunks of 1 MiB
        site->script_chunk(MiB, Fault{.drop = true});
        TransferControl control;
        auto first = run(path, 4, control);
        ASSERT_FALSE(first);
        ASSERT_EQ(first.error().kind, UploadError::Kind::ChunkFailed);
        ASSERT_TRUE(control.session());
        // Copied out, because `control` ends with this function.
        session = *control.session();
        ASSERT_EQ(session.accepted, (std::vector<std::uint64_t>{0, 2 * MiB}));
        EXPECT_FALSE(session.import_sent);
        site->clear_faults();
        site->clear_log();
    }

    // Without `from`, the session saved by interrupted_first_attempt is used, so passing nullopt
    // does not mean starting afresh. The 2 s is the deadline for the import, far below the
    // default, so that a test with a lost answer ends soon.
    UploadOutcome resume(TransferControl& control,
                         std::optional<UploadSession> from = std::nullopt) {
        UploadRequest request{path, 0, 4, 0, false};
        request.resume = from ? from : session;
        return upload(*client, request, control, UploadTiming{10ms, 2s});
    }

    // Gives each chunk request as "sid@offset" in the order of the log, so one comparison shows
    // both the session and the position.
    std::vector<std::string> sids_of_puts() {
        std::vector<std::string> out;
        for (const auto& put : site->requests_for("put_chunk"))
            out.push_back(*put.header("X-Upload-SID") + "@" + *put.header("X-Seek-To"));
        return out;
    }
};

TEST_F(ResumeTest, SendsOnlyTheMissingChunksThenImports) {
    interrupted_first_attempt("resume.bin");
    TransferControl control;
    auto result = resume(control);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(site->requests_for("api_start_upload").empty());
    EXPECT_EQ(sids_of_puts(), (std::vector<std::string>{session.sid + "@1048576"}));
    ASSERT_EQ(site->stored_files().size(), 1u);
    EXPECT_TRUE(site->stored_files()[0].bytes == contents[path]);
    // Chunks accepted in the first attempt count as done here, though only 1 MiB was sent this
    // time.
    EXPECT_EQ(control.done.load(), 3 * MiB);
    EXPECT_FALSE(control.session());  // finished: nothing left to resume
    EXPECT_FALSE(control.restarted.load());
}

TEST_F(ResumeTest, AChangedFileStartsOverWithANewSession) {
    interrupted_first_attempt("changed.bin");
    std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    // The upload is expected to send the longer file, so the reference copy grows with it.
    contents[path] += "more";
    TransferControl control;
    auto result = resume(control);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(site->requests_for("api_start_upload").size(), 1u);
    auto puts = site->requests_for("put_chunk");
    EXPECT_EQ(puts.size(), 4u);  // 3 MiB + 4 bytes: four chunks
    for (const auto& put : puts) EXPECT_NE(put.header("X-Upload-SID"), session.sid);
    ASSERT_EQ(site->stored_files().size(), 1u);
    EXPECT_TRUE(site->stored_files()[0].bytes == contents[path]);
}

TEST_F(ResumeTest, ASessionTheServerForgotStartsOverOnceFromZero) {
    interrupted_first_attempt("forgotten.bin");
    site->forget_upload(session.sid);
    TransferControl control;
    auto result = resume(control);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(control.restarted.load());
    // The missing chunk into the old session, a refused import, then all over again.
    auto puts = sids_of_puts();
    // One chunk goes into the old session and three into the new one. `done` must still end at 3
    // MiB, so starting over has to take back what the old session had counted.
    ASSERT_EQ(puts.size(), 4u);
    EXPECT_EQ(puts[0], session.sid + "@1048576");
    EXPECT_EQ(site->requests_for("import_files").size(), 2u);
    EXPECT_EQ(site->requests_for("api_start_upload").size(), 1u);
    ASSERT_EQ(site->stored_files().size(), 1u);
    EXPECT_TRUE(site->stored_files()[0].bytes == contents[path]);
    EXPECT_EQ(control.done.load(), 3 * MiB);
}

TEST_F(ResumeTest, StartingOverHappensOnlyOnce) {
    interrupted_first_attempt("refused.bin");
    // A server that loses every session just before its import.
    site->set_fault_picker([&](const LoggedRequest& r) -> std::optional<Fault> {
        // The picker runs before the site handles the request, so the session is gone by the time
        // the import looks for it. Returning nullopt leaves the answer to the site, which then
        // refuses with its own message.
        if (r.op() == "import_files") site->forget_uploads();
        return std::nullopt;
    });
    TransferControl control;
    auto result = resume(control);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "server rejected the file: no such upload");
    // The resumed attempt reuses its session without a start request, so this one belongs to the
    // restart. Its import is refused too, and that second refusal is reported instead of causing
    // another restart.
    EXPECT_EQ(site->requests_for("api_start_upload").size(), 1u);
    EXPECT_EQ(site->requests_for("import_files").size(), 2u);
    EXPECT_TRUE(site->stored_files().empty());
    site->set_fault_picker(nullptr);
}

TEST_F(ResumeTest, AChunkRefusedForAResumedSessionStartsOverAtOnce) {
    interrupted_first_attempt("chunk-refused.bin");
    // In a resumed session a 404 means that the session is lost, so the chunk is not tried six
    // times as it would be after a 503. The fault applies once, which lets the same offset through
    // in the new session. The old session is not imported, hence a single import below.
    site->script_chunk(MiB, Fault{.status = 404, .body = R"({"status":"ERROR"})", .times = 1});
    TransferControl control;
    auto result = resume(control);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(control.restarted.load());
    EXPECT_EQ(sids_of_puts().size(), 4u);  // one refused, then three in a new session
    EXPECT_EQ(site->requests_for("import_files").size(), 1u);
    ASSERT_EQ(site->stored_files().size(), 1u);
}

// An import whose answer never arrived: the file may be stored all the same,
// so the folder is looked at before anything is sent again.
TEST_F(ResumeTest, ALostImportAnswerLeavesOneStoredFile) {
    struct Case {
        const char* name;
        Fault fault;
        std::size_t imports;
    };
    // In the first two cases the site has stored the file, so the single look into the folder
    // finds it and no second import is sent. In the third the import had no effect, the look finds
    // nothing, and a second import follows.
    const Case cases[] = {
        {"stored, answer lost", Fault{.lose_answer = true, .times = 1}, 1},
        {"stored, answer past the deadline", Fault{.trickle = 500ms, .times = 1}, 1},
        {"never reached the server", Fault{.drop = true, .times = 1}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->clear_faults();
        site->clear_log();
        // The folder is searched by name, so each case needs a name that no earlier case has
        // stored.
        path = make_file(std::string("lost-") + std::to_string(c.imports) + c.name, 2 * MiB);
        site->script("import_files", c.fault);
        TransferControl control;
        UploadRequest request{path, 5, 4, 0, false};
        auto result = upload(*client, request, control, UploadTiming{10ms, 2s});
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(site->requests_for("import_files").size(), c.imports);
        EXPECT_EQ(site->requests_for("api_get_files").size(), 1u);
        std::size_t stored = 0;
        // Files from earlier cases are still on the site and are skipped by name. A count of one
        // shows that the lost answer led neither to a missing file nor to a duplicate.
        for (const auto& f : site->stored_files()) {
            if (f.name != path.filename().string()) continue;
            ++stored;
            EXPECT_EQ(result->download_link, site->base_url() + "/" + f.code);
            EXPECT_EQ(result->file_code, f.code);
            EXPECT_TRUE(f.bytes == contents[path]);
        }
        EXPECT_EQ(stored, 1u);
    }
}

TEST_F(ResumeTest, AnImportOfUnknownOutcomeIsLookedForBeforeTheNextAttempt) {
    path = make_file("unknown.bin", 2 * MiB);
    // The answer is lost and so is the listing that would have told.
    site->script("import_files", Fault{.lose_answer = true, .times = 1});
    site->script("api_get_files", Fault{.status = 503, .body = "<html>busy</html>", .times = 1});
    TransferControl first;
    UploadRequest request{path, 0, 4, 0, false};
    auto lost = upload(*client, request, first, UploadTiming{10ms, 2s});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().api.kind, ApiError::Kind::Network);
    ASSERT_TRUE(first.session());
    EXPECT_TRUE(first.session()->import_sent);

    site->clear_log();
    TransferControl second;
    // The session comes from `first`, since this test does not call interrupted_first_attempt and
    // leaves the fixture's own session empty. Its import_sent flag makes the upload look into the
    // folder before it sends anything, so no chunk and no import follow.
    auto result = resume(second, first.session());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(site->requests_for("put_chunk").empty());
    EXPECT_TRUE(site->requests_for("import_files").empty());
    EXPECT_EQ(site->stored_files().size(), 1u);
    EXPECT_EQ(result->file_code, site->stored_files()[0].code);
}

// The file is read through the one handle opened at the start; whatever
// happens at its path meanwhile ends the upload before the import.
TEST_F(UploadTest, AFileChangedWhileUploadingIsNeverImported) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    };
    auto other = make_file("other.bin", 2 * MiB);
    const Case cases[] = {
        {"grown", [](const auto& p) { std::ofstream(p, std::ios::app) << "x"; }},
        {"swapped for a link",
         [&](const auto& p) {
             std::filesystem::remove(p);
             std::filesystem::create_symlink(other, p);
         }},
        {"replaced by another file of the same size and time",
         [&](const auto& p) {
             // The time is copied to the replacement and both files are 2 MiB, so size and time
             // alone cannot reveal the swap. The rename puts another file at the path, while the
             // handle opened at the start still reads the old one.
             auto when = std::filesystem::last_write_time(p);
             std::filesystem::copy_file(other, p.string() + ".new");
             std::filesystem::last_write_time(p.string() + ".new", when);
             std::filesystem::rename(p.string() + ".new", p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->clear_log();
        auto path = make_file(std::string("victim-") + c.name, 2 * MiB);
        // The picker sees each request, and the change must happen only once even if a chunk is
        // sent again; a second run would, for instance, try to replace the link.
        std::once_flag once;
        // The change lands while the first chunk is on its way.
        site->set_fault_picker([&](const LoggedRequest& r) -> std::optional<Fault> {
            if (r.op() == "put_chunk") std::call_once(once, [&] { c.change(path); });
            return std::nullopt;
        });
        TransferControl control;
        auto result = run(path, 1, control);
        // The picker refers to locals of this round, so it is removed before they go out of scope
        // and before an ASSERT can return.
        site->set_fault_picker(nullptr);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, UploadError::Kind::Changed);
        EXPECT_EQ(result.error().display(), "the file changed while it was uploading");
        EXPECT_TRUE(site->requests_for("import_files").empty());
    }
}

TEST_F(ResumeTest, AFileSwappedForALinkBetweenAttemptsIsNotRead) {
    interrupted_first_attempt("swapped.bin");
    // The same size as the original, so the length would not give the swap away. The link is
    // refused when the file is opened, before any request goes out.
    auto other = make_file("secret.bin", 3 * MiB);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(other, path);
    TransferControl control;
    auto result = resume(control);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "cannot read file: the file is a symbolic link");
    EXPECT_TRUE(site->requests().empty());
}

TEST_F(UploadTest, CancelEndsATricklingImportAndStoresNoLink) {
    auto path = make_file("trickle.bin", MiB);
    site->script("import_files", Fault{.trickle = 10s});
    TransferControl control;
    // Both conditions are needed: the stage shows that the client has moved on to storing, and the
    // log shows that the import has reached the site. A cancel before that would test a different
    // path.
    std::thread canceller([&] {
        // Cancel once the import is under way and the row would say "Storing…".
        while (control.stage.load() != TransferControl::Stage::Storing ||
               site->requests_for("import_files").empty()) {
            std::this_thread::sleep_for(5ms);
        }
        control.cancel();
    });
    UploadRequest request{path, 0, 4, 0, false};
    // The deadline is the program's own five minutes: only the cancel ends it.
    auto result = upload(*client, request, control, UploadTiming{10ms});
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UploadError::Kind::Cancelled);
    EXPECT_EQ(site->requests_for("import_files").size(), 1u);
    // A cancelled import is not followed by a look into the folder; that is left to the next
    // attempt, guided by import_sent.
    EXPECT_TRUE(site->requests_for("api_get_files").empty());
    // What was sent may have been stored: the session says so to whoever retries.
    ASSERT_TRUE(control.session());
    EXPECT_TRUE(control.session()->import_sent);
}

TEST(StoredFileLookup, MatchesNameSizeAndTimeSinceTheStart) {
    const std::int64_t start = *detail::site_time("2026-05-01 12:00:00");
    // Each row differs from the first in one point that matters: the size, a time a month too
    // early, the name, an unreadable time, or a time one minute before the start. That minute
    // still counts as a match, as the site's clock may lag behind.
    std::vector<File> files = {
        {1, 0, "a.bin", 10, 0, "2026-05-01 12:00:05", false, "https://x/aaa1", 0, true},
        {2, 0, "a.bin", 11, 0, "2026-05-01 12:00:05", false, "https://x/aaa2", 0, true},
        {3, 0, "a.bin", 10, 0, "2026-04-01 12:00:05", false, "https://x/aaa3", 0, true},
        {4, 0, "b.bin", 10, 0, "2026-05-01 12:00:05", false, "https://x/aaa4", 0, true},
        {5, 0, "c.bin", 10, 0, "not a time", false, "https://x/aaa5", 0, true},
        {6, 0, "a.bin", 10, 0, "2026-05-01 11:59:00", false, "https://x/aaa6", 0, true},
    };
    struct Case {
        const char* name;
        std::uint64_t size;
        std::optional<std::string> link;
    };
    // For "a.bin" with 10 bytes both aaa1 and aaa6 qualify. aaa6 wins although its time is
    // earlier, 11:59:00 against 12:00:05, so the time only filters and does not rank; aaa6 has the
    // higher first number and stands later in the list.
    const Case cases[] = {
        {"a.bin", 10, "https://x/aaa6"},  // newest of the two within the clocks' slack
        {"a.bin", 11, "https://x/aaa2"},
        {"a.bin", 12, std::nullopt},
        {"c.bin", 10, std::nullopt},  // a time that cannot be read is not ours
        {"d.bin", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.size);
        auto found = detail::find_stored(files, c.name, c.size, start);
        EXPECT_EQ(found ? std::optional(found->download_link) : std::nullopt, c.link);
    }
    files.erase(files.begin() + 5);
    // With aaa6 erased, aaa1 is the only match left. Its code is the last part of its link.
    EXPECT_EQ(detail::find_stored(files, "a.bin", 10, start)->file_code, "aaa1");
    EXPECT_EQ(detail::site_time("1970-01-01 00:00:00"), 0);
    // Times are read as UTC. 2000-01-01 is 946684800; the 31 days of January and the 29 of that
    // leap February add 60 * 86400 = 5184000, and one second more gives 951868801.
    EXPECT_EQ(detail::site_time("2000-03-01 00:00:01"), 951868801);
    EXPECT_FALSE(detail::site_time("2000-13-01 00:00:01"));
}

}  // namespace
}  // namespace plim::api
