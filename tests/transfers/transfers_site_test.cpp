// The transfer engine driving real chunked uploads through the backend and
// the API client against the fake site on a loopback socket.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include <fmt/format.h>

#include "backend/api_site_service.hpp"
#include "frame_driver.hpp"
#include "tools/fake_site/fake_site.hpp"
#include "transfers_test_support.hpp"

namespace plim::app {
namespace {

using fake_site::FakeSite;
using transfers_test::FrameDriver;
using transfers_test::ScratchDir;

class SiteTransfers : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = FakeSite::start({});
        ASSERT_TRUE(started) << started.error();
        site = std::move(*started);
        driver = std::make_unique<FrameDriver>(api_service_factory());
        driver->host.submit(cmd::SignIn{false, site->base_url(), "tester", "secret"});
        ASSERT_TRUE(driver->run_until(
            [&] { return !driver->host.events_of<ev::SignedIn>().empty(); }, "sign-in"));
    }
    void TearDown() override {
        driver.reset();  // ends every upload before the site goes
        site.reset();
    }

    // A file of random bytes; its content is kept to compare with the stored one.
    std::filesystem::path file(const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        std::mt19937_64 rng(size + name.size());
        for (auto& b : bytes) b = static_cast<char>(rng());
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(size));
        contents[name] = std::move(bytes);
        return path;
    }
    const fake_site::StoredFile* stored(const std::string& name) {
        stored_files = site->stored_files();
        for (const auto& f : stored_files) {
            if (f.name == name) return &f;
        }
        return nullptr;
    }
    std::uint64_t sent(std::uint64_t id) { return driver->find(id)->progress->sent.load(); }

    ScratchDir dir;
    std::unique_ptr<FakeSite> site;
    std::unique_ptr<FrameDriver> driver;
    std::map<std::string, std::string> contents;
    std::vector<fake_site::StoredFile> stored_files;
};

constexpr std::size_t kMiB = 1 << 20;

TEST_F(SiteTransfers, PauseResumeAndCancelRealUploads) {
    FrameDriver& d = *driver;
    d.host.preferences.parallel = 2;
    d.host.preferences.make_public = true;
    d.host.preferences.copy_link = true;
    // 16 MiB/s per upload, 4 MiB/s per stream: every stream of a 16 MiB file
    // reads at least twice with a rate pause between, so an upload paused as
    // soon as its first bytes are read cannot have read everything.
    d.host.preferences.limit = true;
    d.host.preferences.speed_kbs = "16384";

    ASSERT_EQ(d.engine.add_files(d.host, {file("a.bin", 16 * kMiB), file("b.bin", 16 * kMiB),
                                          file("c.bin", kMiB / 2)}),
              3u);
    const std::uint64_t a = 1, b = 2, c = 3;
    d.frame();
    ASSERT_EQ(d.state(a), TransferState::Uploading);
    ASSERT_EQ(d.state(b), TransferState::Uploading);
    ASSERT_EQ(d.state(c), TransferState::Queued);

    ASSERT_TRUE(d.run_until([&] { return sent(a) > 0; }, "a to send"));
    ASSERT_TRUE(d.engine.pause(a));

    // The paused transfer leaves its slot to c, which uploads completely.
    ASSERT_TRUE(d.run_until([&] { return d.state(c) == TransferState::Finished; }, "c"));
    const auto* stored_c = stored("c.bin");
    ASSERT_NE(stored_c, nullptr);
    EXPECT_EQ(stored_c->bytes, contents["c.bin"]);
    EXPECT_TRUE(stored_c->is_public);
    EXPECT_EQ(d.find(c)->code, stored_c->code);
    EXPECT_FALSE(d.find(c)->link.empty());
    EXPECT_EQ(d.host.clipboard, std::vector<std::string>{d.find(c)->link});

    // Whatever a had read when it was paused has landed by now; nothing more
    // is read while b is cancelled and goes.
    const auto held = sent(a);
    EXPECT_LT(held, 16 * kMiB);
    ASSERT_EQ(d.state(b), TransferState::Uploading) << "b finished too soon to cancel";
    ASSERT_TRUE(d.engine.cancel(b));
    EXPECT_EQ(d.state(b), TransferState::Uploading);  // until its thread confirms
    ASSERT_TRUE(d.run_until([&] { return d.find(b) == nullptr; }, "b to go"));
    ASSERT_EQ(d.host.events_of<ev::UploadFailed>().size(), 1u);
    EXPECT_EQ(d.host.events_of<ev::UploadFailed>()[0].message, "Cancelled");
    EXPECT_TRUE(d.host.events_of<ev::UploadFailed>()[0].cancelled);
    EXPECT_EQ(sent(a), held);
    EXPECT_EQ(d.state(a), TransferState::Paused);
    EXPECT_EQ(site->requests_for("import_files").size(), 1u);  // c's only

    // Resumed, a carries on with the same upload and its file arrives whole.
    ASSERT_TRUE(d.engine.resume(a));
    ASSERT_TRUE(d.run_until([&] { return d.state(a) == TransferState::Finished; }, "a"));
    EXPECT_EQ(d.find(a)->attempts, 1u);
    EXPECT_EQ(sent(a), 16 * kMiB);
    EXPECT_EQ(site->requests_for("api_start_upload").size(), 3u);  // a, b and c once each
    const auto* stored_a = stored("a.bin");
    ASSERT_NE(stored_a, nullptr);
    EXPECT_EQ(stored_a->bytes, contents["a.bin"]);
    EXPECT_EQ(stored("b.bin"), nullptr);
    EXPECT_EQ(site->requests_for("import_files").size(), 2u);
    EXPECT_EQ(d.engine.finished_links(),
              (std::vector<std::string>{d.find(a)->link, d.find(c)->link}));
}

TEST_F(SiteTransfers, ARejectedUploadIsRetriedWithAFreshStart) {
    FrameDriver& d = *driver;
    site->script("import_files",
                 {.body = std::string(R"({"status":"Error","error":"disk full"})"), .times = 1});
    ASSERT_EQ(d.engine.add_files(d.host, {file("r.bin", 300000)}), 1u);
    const std::uint64_t id = 1;
    d.frame();
    const auto first_control = d.find(id)->progress;

    ASSERT_TRUE(d.run_until([&] { return d.state(id) == TransferState::Finished; }, "the retry"));
    EXPECT_EQ(d.find(id)->attempts, 2u);
    EXPECT_NE(d.find(id)->progress, first_control);
    EXPECT_EQ(d.find(id)->error, "");
    ASSERT_EQ(d.host.events_of<ev::UploadFailed>().size(), 1u);
    EXPECT_EQ(d.host.events_of<ev::UploadFailed>()[0].message,
              "server rejected the file: disk full");
    EXPECT_EQ(site->requests_for("api_start_upload").size(), 2u);
    const auto* stored_r = stored("r.bin");
    ASSERT_NE(stored_r, nullptr);
    EXPECT_EQ(stored_r->bytes, contents["r.bin"]);

    // Without retry the same rejection is final.
    site->script("import_files",
                 {.body = std::string(R"({"status":"Error","error":"disk full"})"), .times = 1});
    d.host.preferences.retry = false;
    ASSERT_EQ(d.engine.add_files(d.host, {file("s.bin", 1000)}), 1u);
    ASSERT_TRUE(d.run_until([&] { return d.state(2) == TransferState::Failed; }, "the failure"));
    EXPECT_EQ(d.find(2)->error, "server rejected the file: disk full");
    EXPECT_EQ(d.find(2)->attempts, 1u);
}

// The site goes away in the middle of an upload and comes back: the upload
// waits (on a hand-driven clock), goes on with its session and the file is
// stored once, byte for byte.
TEST(SiteOutage, AnUploadSurvivesAnOutage) {
    auto started = FakeSite::start({});
    ASSERT_TRUE(started) << started.error();
    FakeSite& site = **started;
    transfers_test::ManualClock clock;
    auto d = std::make_unique<FrameDriver>(api_service_factory(), clock.fn());
    d->host.submit(cmd::SignIn{false, site.base_url(), "tester", "secret"});
    ASSERT_TRUE(d->run_until([&] { return !d->host.events_of<ev::SignedIn>().empty(); }, "sign-in"));

    ScratchDir dir;
    std::string bytes(3 * kMiB, '\0');
    std::mt19937_64 rng(7);
    for (auto& b : bytes) b = static_cast<char>(rng());
    const auto path = dir.path() / "o.bin";
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    // The outage starts as the first chunk arrives: that chunk (and any
    // already on its way) lands, everything after it gets no answer.
    site.set_fault_picker([&](const fake_site::LoggedRequest& r) -> std::optional<fake_site::Fault> {
        if (r.op() == "put_chunk") site.set_outage(true);
        return std::nullopt;
    });
    ASSERT_EQ(d->engine.add_files(d->host, {path}), 1u);
    const std::uint64_t id = 1;
    auto failures = [&] { return d->host.events_of<ev::UploadFailed>().size(); };
    ASSERT_TRUE(d->run_until([&] { return failures() == 1; }, "the first failure"));
    site.set_fault_picker(nullptr);
    EXPECT_TRUE(d->host.events_of<ev::UploadFailed>()[0].network);
    EXPECT_EQ(d->state(id), TransferState::Queued);
    EXPECT_EQ(d->engine.retry_wait(*d->find(id)), std::chrono::seconds(5));
    ASSERT_TRUE(d->find(id)->session);
    EXPECT_FALSE(d->find(id)->session->accepted.empty());

    clock.advance(5);  // still down: the next wait is longer
    ASSERT_TRUE(d->run_until([&] { return failures() == 2; }, "the second failure"));
    EXPECT_EQ(d->engine.retry_wait(*d->find(id)), std::chrono::seconds(30));

    site.set_outage(false);
    clock.advance(30);
    ASSERT_TRUE(d->run_until([&] { return d->state(id) == TransferState::Finished; }, "the upload"));
    EXPECT_EQ(d->find(id)->attempts, 3u);
    EXPECT_GT(site.dropped_in_outage(), 0u);
    EXPECT_EQ(site.requests_for("api_start_upload").size(), 1u);  // one session throughout
    std::size_t stored = 0;
    for (const auto& f : site.stored_files()) {
        if (f.name != "o.bin") continue;
        ++stored;
        EXPECT_TRUE(f.bytes == bytes);
    }
    EXPECT_EQ(stored, 1u);
    d.reset();
}

// Two accounts on two sites. Files added while the first account is shown go
// to it even when they start after the second is shown; files added then go
// to the second; and once the second's server is gone, its files fail there
// instead of landing in the first.
TEST_F(SiteTransfers, UploadsLandInTheAccountTheyWereAddedIn) {
    FrameDriver& d = *driver;
    d.host.preferences.parallel = 1;
    d.host.preferences.retry = false;
    auto started = FakeSite::start({});
    ASSERT_TRUE(started) << started.error();
    std::unique_ptr<FakeSite> second = std::move(*started);

    ASSERT_EQ(d.engine.add_files(d.host, {file("one.bin", 300000), file("two.bin", 1000)}), 2u);
    d.engine.pause_all();  // still queued when the other account is shown
    d.host.submit(cmd::SignIn{false, second->base_url(), "tester", "secret"});
    ASSERT_TRUE(d.run_until([&] { return d.host.events_of<ev::SignedIn>().size() == 2; },
                            "the second sign-in"));
    ASSERT_EQ(d.host.shown.host, second->base_url());
    d.engine.resume_all();
    ASSERT_EQ(d.engine.add_files(d.host, {file("three.bin", 2000)}), 1u);
    ASSERT_TRUE(d.run_until(
        [&] {
            return d.state(1) == TransferState::Finished && d.state(2) == TransferState::Finished &&
                   d.state(3) == TransferState::Finished;
        },
        "all three"));
    auto names = [](const FakeSite& at) {
        std::vector<std::string> out;
        for (const auto& f : at.stored_files()) out.push_back(f.name);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(names(*site), (std::vector<std::string>{"one.bin", "two.bin"}));
    EXPECT_EQ(names(*second), std::vector<std::string>{"three.bin"});
    EXPECT_EQ(stored("one.bin")->bytes, contents["one.bin"]);

    const std::string gone = second->base_url();
    second.reset();  // nobody answers there any more
    ASSERT_EQ(d.engine.add_files(d.host, {file("four.bin", 1000)}), 1u);
    ASSERT_TRUE(d.run_until([&] { return d.state(4) == TransferState::Failed; }, "four to fail"));
    EXPECT_EQ(names(*site), (std::vector<std::string>{"one.bin", "two.bin"}));
    EXPECT_EQ(site->requests_for("api_start_upload").size(), 2u);
    EXPECT_EQ(d.find(4)->account.host, gone);
}

// A local tree uploaded as a folder: nested folders, an empty one, links
// (one of them a loop back up the tree), a FIFO and an unreadable file.
class SiteFolders : public SiteTransfers {
protected:
    void SetUp() override {
        SiteTransfers::SetUp();
        if (HasFatalFailure()) return;
        namespace fs = std::filesystem;
        const fs::path album = dir.path() / "album";
        fs::create_directories(album / "sub" / "deeper");
        fs::create_directories(album / "empty");
        // Written under their path below the tree's parent, so that the
        // expected site paths read like the local ones.
        file("album/a.txt", 1000);
        file("album/sub/b.bin", 70000);
        file("album/sub/deeper/c.bin", 3000);
        file("album/locked.bin", 500);
        fs::create_directory_symlink(".", album / "loop");
        fs::create_directory_symlink("../..", album / "sub" / "up");
        fs::create_symlink("a.txt", album / "link.txt");
        ASSERT_EQ(::mkfifo((album / "pipe").c_str(), 0600), 0);
        ASSERT_EQ(::chmod((album / "locked.bin").c_str(), 0), 0);
        // Root reads a file whatever its mode says.
        if (::geteuid() == 0) {
            readable_locked = true;
        } else {
            contents.erase("album/locked.bin");
        }
        skipped = readable_locked ? 4 : 5;

        // The destination, and a folder named like one of the tree's in
        // another place, which must not be taken for it.
        site->update_account([&](fake_site::Account& a) {
            a.folders.push_back(api::Folder{500, "Dest", 0, "", 0, 0});
            a.folders.push_back(api::Folder{501, "sub", 0, "", 0, 0});
        });
        driver->host.folder = 500;
        driver->host.folder_names = {"Dest"};
    }

    // "/Dest/..." path of a site folder, from the parent links.
    std::string site_path(std::uint64_t id) {
        const auto folders = site->account().folders;
        std::string path;
        for (int depth = 0; id != 0 && depth < 64; ++depth) {
            auto f = std::find_if(folders.begin(), folders.end(),
                                  [&](const api::Folder& x) { return x.id == id; });
            if (f == folders.end()) return "?" + path;
            path = "/" + f->name + path;
            id = f->parent_id;
        }
        return path;
    }
    // Every site folder path (duplicates kept), sorted.
    std::vector<std::string> site_folders() {
        std::vector<std::string> out;
        for (const auto& f : site->account().folders) out.push_back(site_path(f.id));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Stored files as "path/name" -> bytes, the same name twice failing the test.
    std::map<std::string, std::string> site_files() {
        std::map<std::string, std::string> out;
        for (const auto& f : site->take_stored_files()) {
            const std::string key = site_path(f.folder) + "/" + f.name;
            EXPECT_TRUE(out.emplace(key, f.bytes).second) << key << " stored twice";
        }
        return out;
    }
    // What the local tree should be on the site under /Dest.
    std::map<std::string, std::string> expected_files() {
        std::map<std::string, std::string> out;
        for (const auto& [name, bytes] : contents) out["/Dest/" + name] = bytes;
        return out;
    }
    // Adds the folder and runs frames until its toast and every upload are done.
    std::string upload_album() {
        FrameDriver& d = *driver;
        const std::size_t toasts_before = d.host.toasts.size();
        EXPECT_EQ(d.engine.add_files(d.host, {dir.path() / "album"}), 0u);  // counted later
        d.run_until(
            [&] {
                if (d.host.toasts.size() == toasts_before) return false;
                return std::all_of(d.engine.transfers().begin(), d.engine.transfers().end(),
                                   [](const Transfer& t) {
                                       return t.state == TransferState::Finished ||
                                              t.state == TransferState::Failed;
                                   });
            },
            "the folder's uploads");
        return d.host.toasts.size() > toasts_before ? d.host.toasts[toasts_before] : "";
    }

    bool readable_locked = false;
    std::uint64_t skipped = 0;
};

TEST_F(SiteFolders, TheSiteTreeMatchesTheLocalTreeAndASecondUploadReusesIt) {
    const std::size_t files = contents.size();
    EXPECT_EQ(upload_album(),
              fmt::format("{} files added to transfers, {} skipped", files, skipped));
    for (const Transfer& t : driver->engine.transfers()) {
        EXPECT_EQ(t.state, TransferState::Finished) << t.name << ": " << t.error;
        // Each row names the folder its file goes into.
        EXPECT_EQ(t.folder_label, site_path(t.folder)) << t.name;
    }
    const std::vector<std::string> tree{"/Dest", "/Dest/album", "/Dest/album/empty",
                                        "/Dest/album/sub", "/Dest/album/sub/deeper", "/sub"};
    EXPECT_EQ(site_folders(), tree);
    EXPECT_EQ(site_files(), expected_files());
    EXPECT_EQ(site->requests_for("api_folder_create").size(), 4u);

    // The same folder again into the same place: every folder is found by
    // its name where it is, none is made twice; the files are stored anew.
    EXPECT_EQ(upload_album(),
              fmt::format("{} files added to transfers, {} skipped", files, skipped));
    EXPECT_EQ(site_folders(), tree);
    EXPECT_EQ(site->requests_for("api_folder_create").size(), 4u);
    EXPECT_EQ(site_files(), expected_files());
}

TEST_F(SiteFolders, FilesOfAFolderThatCannotBeMadeFailWithTheReason) {
    site->set_fault_picker([](const fake_site::LoggedRequest& r) -> std::optional<fake_site::Fault> {
        if (r.op() == "api_folder_create" && r.field("fld_name") == "sub") {
            return fake_site::Fault{.body = std::string(R"({"ok":false,"error":"Name not allowed"})")};
        }
        return std::nullopt;
    });
    upload_album();
    std::set<std::string> failed, finished;
    for (const Transfer& t : driver->engine.transfers()) {
        if (t.state == TransferState::Failed) {
            failed.insert(t.name);
            EXPECT_EQ(t.error, "Couldn't create folder /Dest/album/sub: Name not allowed");
            // There is no folder to send it to: Retry does not apply.
            EXPECT_FALSE(driver->engine.retry(t.id));
        } else {
            finished.insert(t.name);
        }
    }
    // Everything below the folder fails, subfolders included; the rest goes on.
    EXPECT_EQ(failed, (std::set<std::string>{"b.bin", "c.bin"}));
    std::set<std::string> want_finished{"a.txt"};
    if (readable_locked) want_finished.insert("locked.bin");
    EXPECT_EQ(finished, want_finished);
    // Nothing was made below the folder that failed.
    EXPECT_EQ(site->requests_for("api_folder_create").size(), 3u);  // album, empty, sub
}

}  // namespace
}  // namespace plim::app
