// Leaving the program: the close button hides the window to the tray when the
// icon is shown and the preference allows it; quitting with uploads not
// finished asks first ("Keep running" or "Quit"), and with none quits at once.

#include <gtest/gtest.h>

#include "gui/state/quit_guard.hpp"
#include "harness/gui_harness.hpp"

namespace plim::app {
namespace {

using testing::GuiHarness;

void add_transfer(GuiHarness& h, std::uint64_t id, TransferState state) {
    Transfer t;
    t.id = id;
    t.name = "file" + std::to_string(id);
    t.size = 1000;
    t.state = state;
    h.app->engine.adopt(std::move(t));
}

TEST(QuitGuard, CountsQueuedRunningAndPausedUploadsOnly) {
    TransferList list;
    for (int i = 0; i < 6; ++i) list.emplace_back();
    list[0].state = TransferState::Queued;
    list[1].state = TransferState::Uploading;
    list[2].state = TransferState::Paused;
    list[3].state = TransferState::Finished;
    list[4].state = TransferState::Failed;
    list[5].state = TransferState::Uploading;
    list[5].removing = true;  // cancelled this frame
    EXPECT_EQ(unfinished_uploads(list), 3u);
    EXPECT_EQ(quit_confirmation_body(3),
              "3 uploads are not finished. They will continue the next time you start Morvane Desktop.");
}

TEST(QuitGuard, NothingUnfinishedQuitsAtOnce) {
    GuiHarness h;
    add_transfer(h, 1, TransferState::Finished);
    add_transfer(h, 2, TransferState::Failed);
    h.app->dispatch(act::Quit{});
    EXPECT_EQ(h.shell.closed, 1);
    EXPECT_TRUE(h.app->quit_by_user);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
}

TEST(QuitGuard, QuitInTheDialogEnds) {
    GuiHarness h;
    add_transfer(h, 1, TransferState::Paused);
    add_transfer(h, 2, TransferState::Queued);
    h.app->dispatch(act::Quit{});
    ASSERT_TRUE(std::holds_alternative<QuitConfirmation>(h.app->dialog));
    EXPECT_EQ(std::get<QuitConfirmation>(h.app->dialog).unfinished, 2u);
    EXPECT_EQ(h.shell.shown, 1);  // a hidden window comes back to ask
    h.frame();
    EXPECT_EQ(h.shell.closed, 0);
    EXPECT_FALSE(h.app->quit_by_user);
    h.click_item("quit_ok");
    EXPECT_EQ(h.shell.closed, 1);
    // The kept queue is written as ended by the user: its uploads come back paused.
    EXPECT_TRUE(h.app->quit_by_user);
}

TEST(QuitGuard, KeepRunningHidesToTheTrayOrOnlyClosesTheDialog) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray icon shown" : "no tray");
        GuiHarness h;
        h.app->tray_shown = tray;
        add_transfer(h, 1, TransferState::Uploading);
        h.app->dispatch(act::Quit{});
        h.frame();
        h.click_item("quit_keep");
        EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
        EXPECT_EQ(h.shell.closed, 0);
        EXPECT_FALSE(h.app->quit_by_user);
        EXPECT_EQ(h.shell.hidden, tray ? 1 : 0);
        // The uploads are untouched.
        EXPECT_EQ(unfinished_uploads(h.app->transfers()), 1u);
    }
}

TEST(QuitGuard, TheCloseButtonHidesOnlyWithTheIconShownAndThePreferenceOn) {
    struct Case {
        bool tray_pref, icon_shown, uploads;
        int hidden, closed;
        bool asks;
    };
    const Case cases[] = {
        {true, true, true, 1, 0, false},    // hidden; uploads go on
        {true, true, false, 1, 0, false},   // hidden even when idle
        {false, true, true, 0, 0, true},    // preference off: the guard asks
        {true, false, true, 0, 0, true},    // no tray: the guard asks
        {true, false, false, 0, 1, false},  // no tray, nothing running: ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        Config config;
        config.prefs.tray = c.tray_pref;
        GuiHarness h(config);
        h.app->tray_shown = c.icon_shown;
        if (c.uploads) add_transfer(h, 1, TransferState::Uploading);
        h.frame();
        h.click_item("capbtn", 2, "btn");
        EXPECT_EQ(h.shell.hidden, c.hidden);
        EXPECT_EQ(h.shell.closed, c.closed);
        EXPECT_EQ(std::holds_alternative<QuitConfirmation>(h.app->dialog), c.asks);
    }
}

}  // namespace
}  // namespace plim::app
