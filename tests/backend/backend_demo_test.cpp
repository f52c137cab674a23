// The backend driving the demo server, as the program does in demo mode.

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "backend/backend.hpp"
#include "backend_test_support.hpp"
#include "mock/demo_server.hpp"

namespace plim::app {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(DemoBackend, SignInFollowsTheDemoRules) {
    // The sleep passed in returns at once, so the server's simulated delays cost the test no time.
    auto server = std::make_shared<DemoServer>([](std::chrono::milliseconds) {});
    BackendHarness h(demo_service_factory(server));
    h.submit(cmd::SignIn{false, "example.com", "user_481", "has tubsy inside"});
    EXPECT_EQ(h.next_as<ev::SignInFailed>().message, "Username or password is wrong.");
    // The leading true means the last field is an API key rather than a password; the user name is
    // then left empty.
    h.submit(cmd::SignIn{true, "example.com", "", "qvex0123456789abcdef0123456789ab"});
    EXPECT_EQ(h.next_as<ev::SignInFailed>().message, "This API key isn't valid for this server.");
    h.submit(cmd::SignIn{false, "example.com", "user_481", "secret"});
    EXPECT_EQ(h.next_as<ev::SignedIn>().account,
              (Account{"example.com", "user_481", "demo-tkn-007"}));
    h.submit(cmd::SignIn{true, "example.com", "", "0123456789abcdef0123456789abcdef"});
    // An account signed in by key has no user name, so it is called "api_" plus the key's first
    // four characters.
    EXPECT_EQ(h.next_as<ev::SignedIn>().account,
              (Account{"example.com", "api_0123", "demo-tkn-007"}));
    // Resuming accepts a token this server never issued and hands it back unchanged.
    h.submit(cmd::ResumeSession{{"example.com", "user_481", "any token at all"}});
    EXPECT_EQ(h.next_as<ev::SignedIn>().account.session, "any token at all");
    h.expect_one_wake_per_event();
}

// One DemoServer lies behind every client the factory makes, so a folder created before signing in
// is still there afterwards. The later steps build on the earlier ones: the upload goes into that
// folder, and the ids 101 and 102 follow from the order of creation.
TEST(DemoBackend, ChangesSurviveEverySignIn) {
    TempFile local("demo-upload.bin", 1500000);
    std::vector<std::uint64_t> progress;
    // Created before the server because the sleep callback reads it, and later handed to the
    // upload, which updates the same counters.
    std::shared_ptr<api::TransferControl> control = std::make_shared<api::TransferControl>();
    // Only the upload thread calls the sleep while the upload runs.
    auto server = std::make_shared<DemoServer>([&](std::chrono::milliseconds d) {
        // Only the upload's 100 ms steps are recorded; other delays are ignored. Each entry is the
        // amount sent before that step.
        if (d == 100ms) progress.push_back(control->sent.load());
    });
    BackendHarness h(demo_service_factory(server));

    h.submit(cmd::CreateFolder{0, "Uploads"});
    EXPECT_EQ(h.next_as<ev::OperationDone>().message, "");
    h.submit(cmd::SignIn{false, "example.com", "user_481", "secret"});
    h.next_as<ev::SignedIn>();

    h.submit(cmd::LoadTree{});
    EXPECT_EQ(h.next_as<ev::TreeLoaded>().folders.back(),
              (api::Folder{101, "Uploads", 0, "", 0, 0}));

    h.submit(cmd::StartUpload{9, control, {local.path(), 101, 4, 0, false}});
    auto finished = h.next_as<ev::UploadFinished>();
    EXPECT_EQ(finished.transfer_id, 9u);
    EXPECT_EQ(finished.result, (api::UploadResult{demo_file_code(102), demo_link(102),
                                                  demo_link(102) + "?killcode=tqwz102"}));
    // The 1500000 bytes go in steps of 600000: 0, 600000 and 1200000 are seen at the sleeps, and
    // the last 300000 bring the counter to its final value.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{0, 600000, 1200000}));
    EXPECT_EQ(control->sent.load(), 1500000u);

    h.submit(cmd::LoadFolder{101});
    auto listing = std::get<api::Listing>(h.next_as<ev::FolderLoaded>().result);
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.files[0].id, 102u);
    EXPECT_EQ(listing.files[0].size, 1500000u);

    h.submit(cmd::LoadStat{});
    // Taken after the upload, so the later difference comes from the deletion alone.
    const auto used = h.next_as<ev::StatLoaded>().stat.space_used;
    // The first list holds files, the second folders. Folder 3 counts as one item in the message,
    // while the space used falls by the 640000 bytes that went with it.
    h.submit(cmd::DeleteItems{{}, {3}});
    EXPECT_EQ(h.next_as<ev::OperationDone>().message, "1 item removed");
    h.submit(cmd::LoadStat{});
    EXPECT_EQ(h.next_as<ev::StatLoaded>().stat.space_used, used - 640000);
    h.submit(cmd::LoadTree{});
    EXPECT_EQ(h.next_as<ev::TreeLoaded>().folders.size(), 3u);  // 1, 2 and 101

    // Folder 3 was just deleted. It adds no links and doesn't make the command fail, so only the
    // uploaded file in 101 is left.
    h.submit(cmd::CopyFolderLinks{true, {101, 3}});
    auto links = h.next_as<ev::LinksReady>();
    EXPECT_EQ(links.count, 1u);
    EXPECT_EQ(links.text,
              "[URL=" + demo_link(102) + "]" + local.path().filename().string() + "[/URL]");
    h.expect_one_wake_per_event();
}

TEST(DemoBackend, CancellingAPausedUpload) {
    TempFile local("demo-upload.bin", 1500000);
    // These are declared before the server because its callback refers to them; locals are
    // destroyed in reverse order, so they outlive it.
    std::mutex m;
    std::condition_variable cv;
    int polls = 0;
    auto server = std::make_shared<DemoServer>([&](std::chrono::milliseconds) {
        std::this_thread::sleep_for(1ms);  // keeps the paused loop from spinning
        std::lock_guard lock(m);
        ++polls;
        cv.notify_all();
    });
    BackendHarness h(demo_service_factory(server));
    auto control = std::make_shared<api::TransferControl>();
    // Paused before submission, so that the upload can't send anything first.
    control->pause();
    h.submit(cmd::StartUpload{5, control, {local.path(), 0, 4, 0, false}});
    {
        std::unique_lock lock(m);
        // Three sleeps show that the upload is running and waiting, not merely unstarted. The 10
        // second limit makes a stuck upload fail the test instead of hanging it.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return polls >= 3; }));
    }
    EXPECT_EQ(control->sent.load(), 0u);  // nothing moves while paused
    control->cancel();
    auto failed = h.next_as<ev::UploadFailed>();
    EXPECT_EQ(failed.transfer_id, 5u);
    EXPECT_EQ(failed.message, "Cancelled");
    // The flag lets a caller tell a cancellation from a real failure without reading the message.
    EXPECT_TRUE(failed.cancelled);
    h.expect_one_wake_per_event();
    // Folder 0 must not have gained an entry for the cancelled file.
    EXPECT_EQ(server->list_folder(0)->files.size(), 4u);
}

// Each load carries a number that its answer must repeat, so a caller can match answers to
// requests. The numbers 7, 8 and 9 differ, so a constant or a mixed-up number would show.
TEST(DemoBackend, LoadAnswersEchoTheirRequestNumbers) {
    auto server = std::make_shared<DemoServer>([](std::chrono::milliseconds) {});
    BackendHarness h(demo_service_factory(server));
    h.submit(cmd::SignIn{false, "example.com", "user_481", "secret"});
    h.next_as<ev::SignedIn>();
    h.submit(cmd::LoadTree{7});
    EXPECT_EQ(h.next_as<ev::TreeLoaded>().request, 7u);
    // The folder id comes first, then the request number.
    h.submit(cmd::LoadFolder{0, 8});
    const auto folder = h.next_as<ev::FolderLoaded>();
    EXPECT_EQ(folder.folder_id, 0u);
    EXPECT_EQ(folder.request, 8u);
    h.submit(cmd::LoadStat{9});
    EXPECT_EQ(h.next_as<ev::StatLoaded>().request, 9u);
}

}  // namespace
}  // namespace plim::app
