// The transfer queue file: what is written comes back whole, the file name
// carries nothing of the account's texts, and a file that cannot be read is
// kept aside as ".broken" without stopping anything.

#include <gtest/gtest.h>

#include <algorithm>

#include "store/transfer_queue.hpp"
#include "store_test_util.hpp"

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using plim::test::LogCapture;
using plim::test::ScratchDir;
using plim::test::read_file;
using plim::test::write_file;

// Builds one queue of three unlike uploads that the tests encode, damage or file under the wrong
// account, to pin down how a queue file is written and read back. The round trip is checked on the
// text alone and then through save_queue and load_queue on disk. The refusal cases search the
// encoded text for literal pieces of this sample, so a value changed here can leave a case with
// nothing to replace.
KeptQueue sample_queue() {
    KeptQueue q;
    q.account = {"https://files.example:8443/base", "anna \"quoted\"\n"};
    q.ended_by_quit = true;
    KeptUpload plain;
    plain.path = "/home/anna/Videos/holiday \"2024\".mp4";
    plain.name = "holiday \"2024\".mp4";
    plain.size = 209'715'200;
    plain.folder = 17;
    plain.folder_label = "/Videos/Крит";
    plain.is_public = true;
    plain.state = KeptState::Uploading;
    plain.attempts = 2;
    api::UploadSession s;
    s.url = "https://up3.files.example";
    s.disk_id = "07";
    s.sid = "1234567890123456";
    s.chunk_size = 16u << 20;
    // The offsets rise but skip one: with chunks of 16777216 bytes the third is 50331648, not
    // 33554432. A bare count of accepted chunks could not bring this list back.
    s.accepted = {0, 16u << 20, 48u << 20};
    s.file = {2049, 9'123'456, 209'715'200, -5};
    s.started = 1'765'000'000;
    s.import_sent = true;
    plain.session = s;
    q.uploads.push_back(plain);

    KeptUpload odd;
    odd.path = std::string("/tmp/not\xff" "utf8\x01.bin");  // no valid UTF-8: kept as hex
    odd.name = "file";
    odd.folder_label = "/";
    odd.state = KeptState::Failed;
    odd.error = "network error: connection refused";
    odd.offline = true;
    odd.no_folder = true;
    odd.attempts = 3;
    q.uploads.push_back(odd);

    KeptUpload held;
    held.path = "/x";
    held.name = "x";
    held.folder_label = "/";
    held.state = KeptState::Paused;
    held.held = true;
    q.uploads.push_back(held);
    return q;
}

TEST(TransferQueueFile, WhatIsWrittenComesBackWhole) {
    const KeptQueue q = sample_queue();
    const std::string text = encode_queue(q);
    auto back = decode_queue(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, q);
    // Encoding again must give the same text, so field order and number format may not vary
    // between runs over equal queues.
    EXPECT_EQ(encode_queue(*back), text);

    ScratchDir dir;
    ASSERT_TRUE(save_queue(dir.path() / "plim-desktop", q));
    EXPECT_EQ(load_queue(dir.path() / "plim-desktop", q.account), q);
}

TEST(TransferQueueFile, NameIsAHashOfTheAccount) {
    const AccountKey a{"https://a.example", "../../etc/passwd"};
    const AccountKey b{"https://a.example/..", "/"};
    const std::string name = queue_file_name(a);
    EXPECT_EQ(name, queue_file_name(a));  // stable
    EXPECT_NE(name, queue_file_name(b));
    EXPECT_NE(name, queue_file_name({"https://a.example", "../../etc/passwd2"}));
    // Host and user are told apart: "ab"+"c" is not "a"+"bc".
    EXPECT_NE(queue_file_name({"ab", "c"}), queue_file_name({"a", "bc"}));
    for (const auto& n : {name, queue_file_name(b)}) {
        // "queue-" takes 6 characters, the hash 16 and ".json" 5, so 27 in all. Asserting the
        // length first keeps the begin() + 6 and end() - 5 range below valid.
        ASSERT_EQ(n.size(), 6u + 16u + 5u) << n;
        EXPECT_TRUE(n.starts_with("queue-") && n.ends_with(".json")) << n;
        EXPECT_TRUE(std::all_of(n.begin() + 6, n.end() - 5,
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            << n;
    }
}

TEST(TransferQueueFile, RefusesWhatItDidNotWrite) {
    const std::string good = encode_queue(sample_queue());
    // Changes the first match only, in a copy of the good text. A missing piece is reported here,
    // since the case would otherwise decode the undamaged text and fail for a misleading reason.
    auto replaced = [&good](std::string_view from, std::string_view to) {
        std::string t = good;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // From "not an object" on, the texts are still well-formed JSON, so the refusal has to come
    // from checking the content. The offsets case, for example, turns [0,16777216,50331648] into
    // [16777216,0,50331648], which differs only in order.
    const Case cases[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() / 2)},
        {"not an object", "[1,2,3]"},
        {"another format", replaced("plim-desktop transfer queue", "something else")},
        {"a later version", replaced("\"version\":1", "\"version\":2")},
        {"unknown state", replaced("\"uploading\"", "\"flying\"")},
        {"negative size", replaced("\"size\":209715200", "\"size\":-1")},
        {"offsets out of order", replaced("[0,16777216,", "[16777216,0,")},
        {"bad hex path", replaced("\"path_hex\":\"", "\"path_hex\":\"zz")},
        {"no uploads list", replaced("\"uploads\":[", "\"uploadz\":[")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decode_queue(c.text));
    }
}

TEST(TransferQueueFile, AnUnreadableFileIsKeptAsideAndTheQueueIsEmpty) {
    ScratchDir dir;
    const AccountKey key{"https://a.example", "anna"};
    const auto file = dir.path() / queue_file_name(key);
    LogCapture log("plim_desktop::store");

    // No file: an empty queue, nothing logged.
    EXPECT_TRUE(load_queue(dir.path(), key).uploads.empty());
    EXPECT_TRUE(log.entries().empty());

    struct Case {
        const char* what;
        std::string text;
    };
    // This text decodes without error; only the account stored inside it disagrees with the key
    // asked for.
    KeptQueue other = sample_queue();
    other.account = {"https://b.example", "bob"};
    const Case cases[] = {
        {"garbage", "\x01\x02 not json at all"},
        {"another account's queue", encode_queue(other)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(file, c.text);
        const KeptQueue q = load_queue(dir.path(), key);
        EXPECT_TRUE(q.uploads.empty());
        EXPECT_EQ(q.account, key);
        EXPECT_FALSE(fs::exists(file));
        // Both rounds use the same file name, so the second must replace the ".broken" file left
        // by the first.
        EXPECT_EQ(read_file(file.string() + ".broken"), c.text);
    }
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, spdlog::level::warn);
    EXPECT_NE(entries[0].text.find("cannot read the transfer queue"), std::string::npos) << entries[0].text;
    EXPECT_NE(entries[0].text.find(".broken"), std::string::npos) << entries[0].text;

    // A directory where the file should be is no file either; it goes aside too.
    fs::remove(file.string() + ".broken");
    // The name is free because the last load moved the file away. The old ".broken" file had to go
    // first, as a directory cannot be renamed over a regular file.
    fs::create_directories(file);
    EXPECT_TRUE(load_queue(dir.path(), key).uploads.empty());
    EXPECT_TRUE(fs::is_directory(file.string() + ".broken"));
}

}  // namespace
}  // namespace plim::app
