// Which uploads the application state reports as settled for good, the input
// of desktop notifications: a finish, and a failure with no retry left; never
// a failure that goes back to the queue, a cancel, or a stale repeat.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness/app_harness.hpp"

namespace plim::app {
namespace {

using testing::AppHarness;

TEST(UploadSettled, OnlyFinishesAndFailuresForGood) {
    AppHarness h;
    h.app->config.prefs.parallel = 3;
    h.app->config.prefs.retry = true;
    const auto dir = std::filesystem::temp_directory_path() / ("plim-settled-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) std::ofstream(dir / name) << name;
    h.app->add_files({dir / "a.bin", dir / "b.bin", dir / "c.bin"});
    h.frame();  // all three start

    h.deliver(ev::UploadFinished{1, {"code", "https://x.example/a", "https://x.example/a?k"}});
    h.deliver(ev::UploadFinished{1, {"code", "https://x.example/a", "https://x.example/a?k"}});  // stale repeat
    h.deliver(ev::UploadFailed{3, "cancelled", true});
    h.deliver(ev::UploadFailed{2, "network error: reset", false});  // retried: back in the queue
    ASSERT_EQ(h.settled.size(), 1u);
    EXPECT_EQ(h.settled[0].name, "a.bin");
    EXPECT_EQ(h.settled[0].state, TransferState::Finished);
    EXPECT_EQ(h.settled[0].folder_label, "/");

    // The second and third start fail too: that one is for good.
    for (int start = 2; start <= 3; ++start) {
        h.frame();
        h.deliver(ev::UploadFailed{2, "network error: reset", false});
    }
    ASSERT_EQ(h.settled.size(), 2u);
    EXPECT_EQ(h.settled[1].name, "b.bin");
    EXPECT_EQ(h.settled[1].state, TransferState::Failed);
    EXPECT_EQ(h.settled[1].error, "network error: reset");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plim::app
