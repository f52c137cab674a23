// The transfers panel's pure parts: the header's texts and buttons, each
// row's status, progress and actions, and the row's columns.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "gui/state/transfers_model.hpp"

namespace plim::app {
namespace {

// Pins down what the transfers panel says and offers for given transfers, without a running
// upload. Lists of transfers go through the header and bulk button functions, single ones through
// status, ratio, destination and row actions, and plain numbers through the scroll and column
// layout. The builder fills in state, size and speed, and tests that need a link, an error or live
// progress set those on the record afterwards. Bytes sent and the wait before a retry are separate
// arguments, so no clock or network is needed.
Transfer transfer(TransferState state, std::uint64_t size = 1000, double speed = 0) {
    // The counter lives on between calls, so transfers built here differ in id and name even
    // across tests.
    static std::uint64_t next = 1;
    Transfer t;
    t.id = next++;
    t.name = fmt::format("file{}.bin", t.id);
    t.state = state;
    t.size = size;
    t.speed = speed;
    return t;
}

TEST(TransfersHeader, CountsSpeedAndFailures) {
    using S = TransferState;
    struct Case {
        const char* what;
        TransferList list;
        // Parts with nothing to report are left out together with their separator, which is why an
        // empty list gives an empty string. Failures are not part of the text; they have their own
        // count.
        std::string text;
        std::size_t failed;
    };
    TransferList leaving = {transfer(S::Uploading, 1000, 5000), transfer(S::Queued)};
    // Marked before the list is copied into the table. The expected "1 queued" shows that a row
    // being removed adds neither to the uploading count nor its 5'000 bytes/s to the speed.
    leaving[0].removing = true;
    // Speeds of running uploads are summed before formatting, in decimal units: 700'000 + 600'000
    // gives 1.3 MB/s. A sum of 0 leaves the speed part out.
    const Case cases[] = {
        {"one running at 1.5 MB/s, two queued, one failed",
         {transfer(S::Uploading, 10'000'000, 1'500'000), transfer(S::Queued), transfer(S::Queued),
          transfer(S::Failed)},
         "1 uploading \u00B7 2 queued \u00B7 1.5 MB/s",
         1},
        {"nothing", {}, "", 0},
        {"only queued", {transfer(S::Queued)}, "1 queued", 0},
        {"running but not moving yet", {transfer(S::Uploading)}, "1 uploading", 0},
        {"speeds add up",
         {transfer(S::Uploading, 1, 700'000), transfer(S::Uploading, 1, 600'000)},
         "2 uploading \u00B7 1.3 MB/s",
         0},
        {"a paused upload's speed is not counted",
         {transfer(S::Paused, 1, 900'000), transfer(S::Failed), transfer(S::Failed)},
         "",
         2},
        {"one leaving the list this frame", leaving, "1 queued", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(transfers_header_text(c.list), c.text);
        EXPECT_EQ(failed_count(c.list), c.failed);
    }
}

TEST(TransfersHeader, BulkButtonRules) {
    using S = TransferState;
    // The link decides the fourth flag: a finished transfer without one enables clearing but not
    // copying links.
    Transfer linked = transfer(S::Finished);
    linked.link = "https://example.test/abc";
    struct Case {
        const char* what;
        TransferList list;
        BulkButtons want;  // clear, pause mode, pause/resume enabled, links
    };
    // Clearing depends on finished rows, so a list with nothing but failures leaves it off. Pause
    // mode needs something queued or running. With paused rows alone the same button stays enabled
    // but pause_mode is false, which makes it a resume button.
    const Case cases[] = {
        {"empty list", {}, {false, false, false, false}},
        {"one queued", {transfer(S::Queued)}, {false, true, true, false}},
        {"running and paused: pause wins",
         {transfer(S::Uploading), transfer(S::Paused)},
         {false, true, true, false}},
        {"only paused", {transfer(S::Paused)}, {false, false, true, false}},
        {"finished without a link", {transfer(S::Finished)}, {true, false, false, false}},
        {"finished with a link", {linked, transfer(S::Failed)}, {true, false, false, true}},
        {"only failed", {transfer(S::Failed)}, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BulkButtons b = bulk_buttons(c.list);
        EXPECT_EQ(b.clear_enabled, c.want.clear_enabled);
        EXPECT_EQ(b.pause_mode, c.want.pause_mode);
        EXPECT_EQ(b.all_enabled, c.want.all_enabled);
        EXPECT_EQ(b.links_enabled, c.want.links_enabled);
    }
}

TEST(TransferStatus, TextByState) {
    using S = TransferState;
    struct Case {
        const char* what;
        Transfer t;
        // Passed separately from the record, so a case can claim more bytes sent than the file
        // holds. Size minus sent is unsigned and would wrap to a huge remainder, hence the
        // expected "0s left" for 4'000 of 1'000.
        std::uint64_t sent;
        TransferStatus want;
    };
    // No error text is set, so the status must fall back to its general message.
    Transfer failed = transfer(S::Failed);
    Transfer failed_msg = transfer(S::Failed);
    failed_msg.error = "network error: timed out";
    // Time left is the remaining bytes over the speed: 150 MB at 2 MB/s is 75 s, or 1m 15s, and 10
    // GB at 2 MB/s is 5'000 s, or 1h 23m with the odd 20 s dropped. A speed of 1 byte/s is treated
    // like 0, since dividing by it would give a meaningless time.
    const Case cases[] = {
        {"150 MB left at 2 MB/s",
         transfer(S::Uploading, 200'000'000, 2'000'000),
         50'000'000,
         {StatusKind::speed_text, "2.0 MB/s \u00B7 1m 15s left"}},
        {"10 GB left at 2 MB/s",
         transfer(S::Uploading, 10'000'000'000, 2'000'000),
         0,
         {StatusKind::speed_text, "2.0 MB/s \u00B7 1h 23m left"}},
        {"almost done",
         transfer(S::Uploading, 1'000'000, 218'000),
         999'000,
         {StatusKind::speed_text, "218 KB/s \u00B7 0s left"}},
        {"more sent than the file holds",
         transfer(S::Uploading, 1'000, 5'000),
         4'000,
         {StatusKind::speed_text, "5 KB/s \u00B7 0s left"}},
        {"no speed yet",
         transfer(S::Uploading, 1'000, 0),
         0,
         {StatusKind::speed_text, "Starting\u2026"}},
        {"1 byte/s is not moving",
         transfer(S::Uploading, 1'000, 1.0),
         0,
         {StatusKind::speed_text, "Starting\u2026"}},
        {"queued", transfer(S::Queued), 0, {StatusKind::queued_pill, "Queued"}},
        {"paused", transfer(S::Paused), 10, {StatusKind::paused_pill, "Paused"}},
        {"finished", transfer(S::Finished), 1000, {StatusKind::done_pill, "Done"}},
        {"failed without a message", failed, 0, {StatusKind::error_text, "Connection lost"}},
        {"failed with a message",
         failed_msg,
         0,
         {StatusKind::error_text, "network error: timed out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(transfer_status(c.t, c.sent), c.want);
    }

    // Waiting after a network failure; rounded up to whole seconds.
    using std::chrono::milliseconds;
    // 4'200 ms becomes 5s, so the text does not promise a retry earlier than it comes.
    EXPECT_EQ(transfer_status(transfer(S::Queued), 0, milliseconds(4'200)),
              (TransferStatus{StatusKind::queued_pill, "Retrying in 5s"}));
    EXPECT_EQ(transfer_status(transfer(S::Queued), 0, milliseconds(120'000)),
              (TransferStatus{StatusKind::queued_pill, "Retrying in 2m 0s"}));
    // A wait of zero means no retry is pending, and the pill falls back to the plain text.
    EXPECT_EQ(transfer_status(transfer(S::Queued), 0, milliseconds(0)),
              (TransferStatus{StatusKind::queued_pill, "Queued"}));
    // While the server assembles the file, whatever the speed said.
    for (auto stage : {api::TransferControl::Stage::Storing, api::TransferControl::Stage::Checking}) {
        // The bytes are all sent and the speed is still 2'000, which by itself would read as a
        // speed with 0s left; the stage has to take priority.
        Transfer storing = transfer(S::Uploading, 1'000, 2'000);
        // The builder does not set progress, so it is created here before the stage can be stored
        // in it.
        storing.progress = std::make_shared<api::TransferControl>();
        storing.progress->stage.store(stage);
        EXPECT_EQ(transfer_status(storing, 1'000),
                  (TransferStatus{StatusKind::speed_text, "Storing\u2026"}));
    }
    // A chunk being tried again with nothing else moving is said as such.
    Transfer retrying = transfer(S::Uploading, 1'000, 0);
    retrying.progress = std::make_shared<api::TransferControl>();
    retrying.progress->retrying.store(1);
    EXPECT_EQ(transfer_status(retrying, 0),
              (TransferStatus{StatusKind::speed_text, "Retrying\u2026"}));
}

// The seen value is passed by reference and holds the highest id met so far. A row is new when its
// id is above it, which relies on ids growing as transfers are added.
TEST(TransfersScroll, TheFirstRowAddedSinceLastTimeIsBroughtIntoView) {
    std::uint64_t seen = 0;
    // Starting from 0, id 1 at index 0 is the first new one, and seen then moves to the highest
    // id, 3.
    EXPECT_EQ(first_new_transfer({1, 2, 3}, seen), 0u);
    EXPECT_EQ(seen, 3u);
    EXPECT_EQ(first_new_transfer({1, 2, 3}, seen), std::nullopt);
    EXPECT_EQ(first_new_transfer({2, 3, 7, 8}, seen), 2u);  // 1 left, 7 and 8 came
    EXPECT_EQ(seen, 8u);
    EXPECT_EQ(first_new_transfer({2, 3}, seen), std::nullopt);  // removals bring nothing
    // Must not fall back to 3 when rows go away, or ids up to 8 would count as new again.
    EXPECT_EQ(seen, 8u);

    struct Case {
        std::size_t index;
        float scroll;
        // Unset means the row is already fully visible and the scroll position should be left
        // alone.
        std::optional<float> want;
    };
    // Rows of 36 in a view 100 high.
    const Case cases[] = {
        {0, 0, std::nullopt}, {2, 0, 8.0f},   // row 2 ends at 108
        {9, 0, 260.0f},       {1, 72, 36.0f},  // above the view
        {3, 72, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Row i covers 36i to 36i + 36. Row 9 ends at 360, so the smallest scroll that shows it is
        // 360 - 100 = 260. Row 1 starts at 36, above a scroll of 72, so the view goes back to 36.
        // Row 3 covers 108 to 144, inside 72 to 172, and needs no move.
        EXPECT_EQ(scroll_to_show(c.index, 36, c.scroll, 100), c.want);
    }
}

TEST(TransferStatus, TimeLeftFormats) {
    // Two units at most: seconds disappear once there are hours (5'000 s is 1h 23m 20s), and hours
    // run on past 24 instead of turning into days.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0s"},         {59, "59s"},     {60, "1m 0s"},    {75, "1m 15s"},
        {3599, "59m 59s"}, {3600, "1h 0m"}, {5000, "1h 23m"}, {90061, "25h 1m"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(time_left_text(seconds), text) << seconds;
}

TEST(TransferProgress, RatioAndPercent) {
    using S = TransferState;
    struct Case {
        Transfer t;
        std::uint64_t sent;
        double ratio;
        const char* percent;
    };
    // 18.6 of 124 MB is 0.15. Rounding 99.9 % up would show 100% before the end. With a size of 0
    // there is nothing to divide, so the state decides: 0 while queued, 1 once finished.
    const Case cases[] = {
        {transfer(S::Uploading, 124'000'000), 18'600'000, 0.15, "15%"},
        {transfer(S::Uploading, 1000), 999, 0.999, "99%"},  // rounded down
        {transfer(S::Uploading, 1000), 5000, 1.0, "100%"},  // never past the end
        {transfer(S::Queued, 0), 0, 0.0, "0%"},
        {transfer(S::Finished, 0), 0, 1.0, "100%"},  // an empty file, done
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} of {}", c.sent, c.t.size));
        EXPECT_NEAR(transfer_ratio(c.t, c.sent), c.ratio, 1e-9);
        // The text is made from the computed ratio, not the table's, so both steps are checked
        // together.
        EXPECT_EQ(percent_text(transfer_ratio(c.t, c.sent)), c.percent);
    }
}

TEST(TransferRow, AFileOfAnotherAccountNamesItsAccount) {
    Transfer t;
    t.folder_label = "/Docs";
    const AccountKey alice{"a.example", "alice"};
    const AccountKey bob{"http://b.example:8080", "bob"};
    EXPECT_EQ(transfer_destination(t, alice), "/Docs");  // added with no account
    t.account = alice;
    EXPECT_EQ(transfer_destination(t, alice), "/Docs");
    // The second argument is the account to compare with; a different one puts user@server before
    // the folder.
    EXPECT_EQ(transfer_destination(t, bob), "alice@a.example \u00B7 /Docs");
    t.account = bob;
    // The scheme is dropped from the server's address, but the port stays because it is part of
    // telling servers apart.
    EXPECT_EQ(transfer_destination(t, alice), "bob@b.example:8080 \u00B7 /Docs");
}

TEST(TransferRow, ActionsByState) {
    using S = TransferState;
    struct Case {
        S state;
        const char* icon;  // nullptr: no state button
        const char* tip;
        const char* remove_tip;
    };
    // Removal reads "Cancel" while the upload is unfinished and "Remove" once it has finished or
    // failed. A queued file has nothing to pause yet, so it gets no state button.
    const Case cases[] = {
        {S::Queued, nullptr, nullptr, "Cancel"},      {S::Uploading, "pause", "Pause", "Cancel"},
        {S::Paused, "play", "Resume", "Cancel"},      {S::Finished, "link", "Copy link", "Remove"},
        {S::Failed, "rotate-ccw", "Retry", "Remove"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        const RowActions a = row_actions(c.state);
        EXPECT_EQ(a.has_state_button, c.icon != nullptr);
        // Without a state button there is no icon or tooltip to compare, and the table holds null
        // for both.
        if (c.icon) {
            EXPECT_EQ(a.state.icon, c.icon);
            EXPECT_EQ(a.state.tooltip, c.tip);
        }
        EXPECT_EQ(a.remove.icon, "x");
        EXPECT_EQ(a.remove.tooltip, c.remove_tip);
    }
    // A file whose folder could not be made has nowhere to go: no Retry.
    const RowActions stuck = row_actions(S::Failed, false);
    EXPECT_FALSE(stuck.has_state_button);
    EXPECT_EQ(stuck.remove.tooltip, "Remove");
}

TEST(TransferRow, ColumnsGrowWithTheRowAboveAMinimum) {
    // 1000 wide: o = 608.
    const TransferRowLayout wide = transfer_row_layout(0, 1000);
    EXPECT_FLOAT_EQ(wide.name_x, 44);
    EXPECT_FLOAT_EQ(wide.name_w, 243.2f);
    EXPECT_FLOAT_EQ(wide.dest_x, 44 + 243.2f + 12);
    EXPECT_NEAR(wide.dest_w, 0.8 * 608 / 3.5, 1e-3);
    EXPECT_NEAR(wide.bar_x, wide.dest_x + wide.dest_w + 12 + 92, 1e-3);
    // The percent text takes 44 out of the bar's share, and percent_right adds the same 44 back.
    // Changing one without the other would shift the status and both buttons.
    EXPECT_NEAR(wide.bar_w, 1.3 * 608 / 3.5 - 44, 1e-3);
    EXPECT_FLOAT_EQ(wide.percent_right, wide.bar_x + wide.bar_w + 44);
    EXPECT_FLOAT_EQ(wide.status_x, wide.percent_right + 12);
    // The last button ends 24 inside the row.
    EXPECT_NEAR(wide.action2_x + 26, 1000 - 24, 1e-3);
    EXPECT_FLOAT_EQ(wide.action1_x, wide.status_x + 142);
    EXPECT_FLOAT_EQ(wide.action2_x, wide.action1_x + 28);
    // Narrow rows keep o at 300 and the bar at least 60 wide.
    const TransferRowLayout narrow = transfer_row_layout(100, 500);
    // 0.4 of the minimum 300 is 120.
    EXPECT_FLOAT_EQ(narrow.name_w, 120);
    // 1.3 * 300 / 3.5 - 44 is about 67.4, so at the minimum o the share is still the larger of the
    // two.
    EXPECT_FLOAT_EQ(narrow.bar_w, std::max(1.3f * 300 / 3.5f - 44, 60.0f));
}

}  // namespace
}  // namespace plim::app
