// The application state: the backend events, the actions, the helpers and the
// logic phase, driven frame by frame through the headless harness.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "gui/state/app_start.hpp"
#include "gui/state/app_state.hpp"
#include "gui/state/quit_guard.hpp"
#include "gui/state/removal_question.hpp"
#include "harness/app_harness.hpp"

namespace plim::app {
namespace {

using testing::AppHarness;
using testing::file_of;
using testing::listing_of;
using namespace std::chrono_literals;

// Commands as short texts, so whole sequences compare at once.
std::string describe(const BackendCommand& command) {
    // The lambda is instantiated once for each alternative of the command variant, and `if
    // constexpr` discards the branches that do not match. An ordinary `if` would not compile,
    // because a member such as `c.host` exists in some command types and not in others. The
    // request numbers that load commands carry are left out of the text, so sequences compare
    // equal however many loads came before.
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            // The parameter is a const reference, so `decltype(c)` alone would match none of the
            // plain command types named here; `decay_t` strips the const and the reference first.
            if constexpr (std::is_same_v<T, cmd::SignIn>) {
                return fmt::format("SignIn({},{})", c.host, c.login);
            } else if constexpr (std::is_same_v<T, cmd::ResumeSession>) {
                // The session token is part of the text, so a test can tell a resume with the
                // saved token from one with a newer token of the same user.
                return fmt::format("ResumeSession({},{},{})", c.account.host, c.account.user,
                                   c.account.session);
            } else if constexpr (std::is_same_v<T, cmd::LoadTree>) {
                return "LoadTree";
            } else if constexpr (std::is_same_v<T, cmd::LoadFolder>) {
                return fmt::format("LoadFolder({})", c.folder_id);
            } else if constexpr (std::is_same_v<T, cmd::LoadStat>) {
                return "LoadStat";
            } else if constexpr (std::is_same_v<T, cmd::CreateFolder>) {
                return fmt::format("CreateFolder({},{})", c.parent_id, c.name);
            } else if constexpr (std::is_same_v<T, cmd::SetPublic>) {
                // A bool is printed as a word and the ids are joined without spaces, so making
                // files 7 and 8 public reads `SetPublic(true,[7,8])`. Expected texts have to
                // follow this exact form.
                return fmt::format("SetPublic({},[{}])", c.is_public, fmt::join(c.file_ids, ","));
            } else if constexpr (std::is_same_v<T, cmd::CopyFolderLinks>) {
                return fmt::format("CopyFolderLinks({},[{}])", c.bb_code,
                                   fmt::join(c.folder_ids, ","));
            } else if constexpr (std::is_same_v<T, cmd::StartUpload>) {
                // The account of the upload is not in the text. Tests that care on whose session a
                // file goes take the command itself with `get_if` and read its `account`.
                return fmt::format("StartUpload({})", c.transfer_id);
            } else {
                // A command type without a branch above still compiles and comes out as this word.
                // `DeleteItems` and `UploadFolders` are such types, so the tests about them
                // inspect the command instead of its text; two different commands that land here
                // cannot be told apart.
                return "other";
            }
        },
        command);
}

// Keeps the order in which the commands were sent. Comparing the whole vector therefore checks
// three things at once: what was sent, in which order, and that nothing else went out.
std::vector<std::string> describe(const std::vector<BackendCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(describe(c));
    return out;
}

// Takes the bare message, without the repeat count that `toast_label` adds. A message shown three
// times is one entry here, so tests about repeats also look at `count` or at the label.
std::vector<std::string> toast_texts(const AppState& app) {
    std::vector<std::string> out;
    for (const auto& t : app.toasts) out.push_back(t.text);
    return out;
}

// Bob, at index 1, is the active account rather than the one at the default-looking index 0. A
// test that expects index 0 after a switch or a sign-out then proves that the index really moved.
Config two_accounts() {
    Config config;
    config.accounts = {{"a.example", "alice", "tok-a"}, {"b.example", "bob", "tok-b"}};
    config.active = 1;
    return config;
}

// The third value is the parent's id, with 0 standing for the root. Folder 4 lies inside folder 3,
// which gives the tests a two-step path (3, then 4) for going up, expanding and labels.
const std::vector<api::Folder> kTree = {
    {1, "Folder1", 0, "", 0, 0},
    {3, "Test Folder", 0, "", 0, 0},
    {4, "Archive 2025", 3, "", 0, 0},
};

// A harness showing folder 3 with its listing loaded.
void show_folder_3(AppHarness& h) {
    // The order matters. The tree comes first so that the folder is known when it is entered, and
    // the listing comes after `navigate`, because an answer for a folder that is not the current
    // one is dropped. The three files differ on purpose: 7 is private with a link, 8 is public
    // with a link, and 9 has no link.
    h.deliver(ev::TreeLoaded{kTree});
    h.app->navigate(3);
    h.deliver(ev::FolderLoaded{
        3, listing_of({{4, "Archive 2025"}},
                      {file_of(7, "cover.png", "https://x.example/7"),
                       file_of(8, "b.txt", "https://x.example/8", true),
                       file_of(9, "nolink.txt")})});
    // Throws away the load that `navigate` has just sent, so the commands a test reads afterwards
    // are those of its own steps.
    h.take_commands();
}

// ---------------------------------------------------------------------------
// Events

TEST(AppEvents, AnswerForAFolderLeftMeanwhileChangesNothing) {
    // Folder 3 is left for folder 1 before two late answers for folder 3 arrive, one good and one
    // failed. The view must go on waiting for folder 1 in both cases.
    AppHarness h;
    show_folder_3(h);
    h.app->navigate(1);
    h.deliver(ev::FolderLoaded{3, api::Listing{}});
    EXPECT_TRUE(std::holds_alternative<ListingLoading>(h.app->listing()));
    EXPECT_TRUE(h.app->online);
    // A string in place of a listing is the failed form of the answer. For the folder on screen it
    // would switch the state to offline; for a folder already left it must not touch the
    // connection state either.
    h.deliver(ev::FolderLoaded{3, std::string("boom")});
    EXPECT_TRUE(std::holds_alternative<ListingLoading>(h.app->listing()));
    EXPECT_TRUE(h.app->online);
}

TEST(AppEvents, ListingErrorGoesOfflineUntilTheNextTreeOrListing) {
    // Each way back gets a harness of its own, so the state is offline again before the second one
    // is tried and the first recovery cannot hide a failure of the other.
    for (bool back_by_tree : {true, false}) {
        SCOPED_TRACE(back_by_tree ? "tree" : "listing");
        AppHarness h;
        h.app->navigate(0);
        h.deliver(ev::FolderLoaded{0, std::string("network error: timed out")});
        EXPECT_FALSE(h.app->online);
        ASSERT_TRUE(std::holds_alternative<ListingError>(h.app->listing()));
        EXPECT_EQ(std::get<ListingError>(h.app->listing()).message, "network error: timed out");
        if (back_by_tree) {
            h.deliver(ev::TreeLoaded{kTree});
        } else {
            h.deliver(ev::FolderLoaded{0, api::Listing{}});
        }
        EXPECT_TRUE(h.app->online);
    }
}

// Creating a folder takes two steps: the command goes out with a name and that name is remembered,
// then the next good listing of the folder is searched for it. The row found is selected and put
// into rename mode, so the user can type the real name at once.
TEST(AppEvents, NewFolderSelectsAndRenamesTheNewestOfThatName) {
    AppHarness h;
    show_folder_3(h);
    // Starts with the root alone expanded, so that folder 3 being in the set at the end shows that
    // the new folder's parent was opened in the tree.
    h.app->expanded = {0};
    h.app->dispatch(act::NewFolder{});
    EXPECT_EQ(describe(h.take_commands()), std::vector<std::string>{"CreateFolder(3,New folder)"});
    ASSERT_EQ(h.app->pending_new_folder, "New folder");

    // A failed listing keeps the name for the next good one.
    h.deliver(ev::FolderLoaded{3, std::string("oops")});
    EXPECT_EQ(h.app->pending_new_folder, "New folder");

    // Two folders carry the exact name, 12 and 15, and the higher id is taken as the newest.
    // Folder 20 has a higher id still, but its name is `New folder 2`; the whole name is compared,
    // not its beginning, so 15 wins.
    h.deliver(ev::FolderLoaded{
        3, listing_of({{12, "New folder"}, {15, "New folder"}, {20, "New folder 2"}, {4, "x"}})});
    EXPECT_FALSE(h.app->pending_new_folder);
    EXPECT_EQ(h.app->selection, std::set<RowKey>{RowKey::folder(15)});
    ASSERT_TRUE(h.app->rename);
    EXPECT_EQ(h.app->rename->key, RowKey::folder(15));
    EXPECT_EQ(h.app->rename->buffer, "New folder");
    // The request for focus is what lets the rename box take the keyboard when it is first drawn.
    EXPECT_TRUE(h.app->rename->focus_request);
    EXPECT_TRUE(h.app->expanded.contains(3));
    EXPECT_TRUE(std::holds_alternative<api::Listing>(h.app->listing()));
}

// The listing holds `New Folder` with a capital F, which does not match `New folder`: the
// comparison respects case. A good listing uses the remembered name up even without a match, so a
// later reload cannot start a rename out of nowhere, and the user's selection stays as it was.
TEST(AppEvents, NewFolderNameNotInTheListingSelectsNothing) {
    AppHarness h;
    show_folder_3(h);
    h.app->selection = {RowKey::file(7)};
    h.app->dispatch(act::NewFolder{});
    h.deliver(ev::FolderLoaded{3, listing_of({{4, "New Folder"}}, {file_of(7, "cover.png")})});
    EXPECT_FALSE(h.app->pending_new_folder);
    EXPECT_FALSE(h.app->rename);
    EXPECT_EQ(h.app->selection, std::set<RowKey>{RowKey::file(7)});
}

TEST(AppEvents, RevealWaitsForBothTheTreeAndTheListingAfterARename) {
    AppHarness h;
    show_folder_3(h);
    h.app->selection = {RowKey::file(7)};
    // The reveal starts unarmed with nothing to wait for. Arming it is the job of the answer that
    // confirms the rename.
    h.app->pending_reveal = PendingReveal{RowKey::file(7), false, 0};
    // Answers before the rename is confirmed do not count.
    h.deliver(ev::TreeLoaded{kTree});
    // Had the unarmed reveal counted this tree answer, the unsigned counter would have gone below
    // zero and wrapped round to a huge number.
    EXPECT_EQ(h.app->pending_reveal->waiting, 0u);
    EXPECT_FALSE(h.app->pending_reveal->armed);

    // The confirmation does three things together: it arms the reveal, sets the counter to 2 and
    // sends the reload. It sends three loads, yet the counter covers the tree and the listing
    // only, since the storage figures have no part in finding a row.
    h.deliver(ev::OperationDone{""});
    EXPECT_TRUE(h.app->pending_reveal->armed);
    EXPECT_EQ(h.app->pending_reveal->waiting, 2u);
    EXPECT_TRUE(h.app->selection.empty());
    EXPECT_TRUE(h.app->toasts.empty());  // an empty message shows nothing
    // The reload after an operation keeps the current listing on screen, unlike a refresh asked
    // for by the user, which shows the loading state at once.
    EXPECT_EQ(describe(h.take_commands()),
              (std::vector<std::string>{"LoadTree", "LoadFolder(3)", "LoadStat"}));
    // The old listing stays on screen meanwhile.
    EXPECT_TRUE(std::holds_alternative<api::Listing>(h.app->listing()));

    // The counter goes from 2 to 1 with the tree, stays at 1 for the listing of folder 1, which is
    // not the one shown, and reaches 0 with the listing of folder 3. Armed with nothing left to
    // wait for is the state in which the row can be revealed.
    h.deliver(ev::TreeLoaded{kTree});
    EXPECT_EQ(h.app->pending_reveal->waiting, 1u);  // not revealed yet
    h.deliver(ev::FolderLoaded{1, api::Listing{}});  // another folder: no count
    EXPECT_EQ(h.app->pending_reveal->waiting, 1u);
    h.deliver(ev::FolderLoaded{3, api::Listing{}});
    EXPECT_EQ(h.app->pending_reveal->waiting, 0u);
    EXPECT_TRUE(h.app->pending_reveal->armed);
}

// Both notes describe what to do once an operation has succeeded. If they outlived the failure,
// the next unrelated success would act on them, which is why a second, successful operation is
// delivered here and the reveal checked again.
TEST(AppEvents, OperationFailedClearsThePendingRevealAndNewFolder) {
    AppHarness h;
    show_folder_3(h);
    h.app->pending_reveal = PendingReveal{RowKey::file(7), false, 0};
    h.app->pending_new_folder = "New folder";
    h.deliver(ev::OperationFailed{"Folder name is taken"});
    EXPECT_FALSE(h.app->pending_reveal);
    EXPECT_FALSE(h.app->pending_new_folder);
    EXPECT_EQ(toast_texts(*h.app), std::vector<std::string>{"Folder name is taken"});
    h.deliver(ev::OperationDone{"Made public"});
    EXPECT_FALSE(h.app->pending_reveal);
    EXPECT_EQ(toast_texts(*h.app),
              (std::vector<std::string>{"Folder name is taken", "Made public"}));
}

// A repeat is recognised by text and kind together. On a match the existing toast moves to the
// newest place, its count goes up and its time starts again, which is why the size stays at 2
// after four deliveries.
TEST(Toasts, FailuresShowAsErrorsAndARepeatIsCountedNotStacked) {
    AppHarness h;
    show_folder_3(h);
    h.deliver(ev::OperationFailed{"Folder name is taken"});
    h.deliver(ev::OperationDone{"Made public"});
    h.advance(1000ms);
    h.deliver(ev::OperationFailed{"Folder name is taken"});
    h.deliver(ev::OperationFailed{"Folder name is taken"});
    ASSERT_EQ(h.app->toasts.size(), 2u);
    // The repeated error is the newest toast, once, with its count.
    EXPECT_EQ(h.app->toasts[0].text, "Made public");
    EXPECT_EQ(h.app->toasts[0].kind, ToastKind::success);
    EXPECT_EQ(h.app->toasts[1].kind, ToastKind::error);
    // The failure came once at the start and twice a second later, hence 3. The label shows a
    // count only for repeats; `Made public`, shown once, keeps its plain text.
    EXPECT_EQ(toast_label(h.app->toasts[1]), "Folder name is taken \u00D73");
    EXPECT_EQ(toast_label(h.app->toasts[0]), "Made public");
    // Its time started again with the last repeat: it outlives the older one.
    h.advance(kToastLife - 500ms);
    h.frame();
    EXPECT_EQ(toast_texts(*h.app), std::vector<std::string>{"Folder name is taken"});
    // Once gone, the same message starts a new toast.
    h.advance(1000ms);
    h.frame();
    h.deliver(ev::OperationFailed{"Folder name is taken"});
    ASSERT_EQ(h.app->toasts.size(), 1u);
    EXPECT_EQ(h.app->toasts[0].count, 1);
    // The same words as a success are another toast.
    h.app->push_toast("Folder name is taken");
    EXPECT_EQ(h.app->toasts.size(), 2u);
}

TEST(AppEvents, SessionEndedReplacesAnyDialogWithTheSignInForm) {
    AppHarness h(two_accounts());
    // A dialog is open beforehand to show that the end of the session takes its place and does not
    // wait behind it.
    h.app->dispatch(act::About{});
    ASSERT_TRUE(std::holds_alternative<AboutDialog>(h.app->dialog));
    h.deliver(ev::SessionEnded{});
    ASSERT_TRUE(std::holds_alternative<SignInForm>(h.app->dialog));
    const auto& form = std::get<SignInForm>(h.app->dialog);
    // The server and the user name come from the active account, here index 1, and the secrets are
    // left empty. The second harness below has no account at all, so its form opens with an empty
    // server.
    EXPECT_EQ(form.server, "b.example");
    EXPECT_EQ(form.user, "bob");  // only the password is asked for again
    EXPECT_TRUE(form.again);
    EXPECT_TRUE(form.password.empty() && form.key.empty());
    EXPECT_FALSE(form.error);
    EXPECT_FALSE(form.use_key);
    EXPECT_FALSE(form.busy);
    EXPECT_EQ(toast_texts(*h.app), std::vector<std::string>{"Session expired. Sign in again."});

    AppHarness none;
    none.deliver(ev::SessionEnded{});
    EXPECT_EQ(std::get<SignInForm>(none.app->dialog).server, "");
}

// Many requests of one ended session fail together: one toast, one form, and
// what the user types there is never reset by the later failures. Signing in
// again to the same account lets the held uploads go on.
TEST(AppEvents, SessionEndedBatchGivesOneToastAndOneFormThatKeepsItsText) {
    AppHarness h(two_accounts());
    // Three uploads at once for three files, so all of them are running when the session ends and
    // each reports its own failure.
    h.app->config.prefs.parallel = 3;
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const auto dir =
        std::filesystem::temp_directory_path() / fmt::format("plim-expired-{}", ::getpid());
    std::filesystem::create_directories(dir);
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) std::ofstream(dir / name) << "12345";
    h.app->add_files({dir / "a.bin", dir / "b.bin", dir / "c.bin"});
    h.frame();
    ASSERT_EQ(h.take_commands().size(), 3u);
    h.app->toasts.clear();

    h.deliver(ev::SessionEnded{});
    // The last flag says that the session had expired. It makes the difference between a failed
    // transfer and one that is held: these end up paused and wait for the sign-in.
    h.deliver(ev::UploadFailed{1, "session expired", false, true});
    // This reference points into the dialog variant. The checks further down fetch the form again
    // with `std::get`, because a replaced dialog would leave the reference dangling and a
    // comparison through it would prove nothing.
    auto& form = std::get<SignInForm>(h.app->dialog);
    form.user = "bob";
    form.password = "typed";
    for (std::uint64_t id : {2, 3}) {
        h.deliver(ev::SessionEnded{});
        h.deliver(ev::UploadFailed{id, "session expired", false, true});
    }
    h.deliver(ev::SessionEnded{});  // a folder load of the same session
    ASSERT_TRUE(std::holds_alternative<SignInForm>(h.app->dialog));
    EXPECT_EQ(std::get<SignInForm>(h.app->dialog).user, "bob");
    EXPECT_EQ(std::get<SignInForm>(h.app->dialog).password, "typed");
    EXPECT_EQ(toast_texts(*h.app), std::vector<std::string>{"Session expired. Sign in again."});
    for (const auto& t : h.app->engine.transfers()) EXPECT_EQ(t.state, TransferState::Paused);
    EXPECT_TRUE(h.take_commands().empty()) << "retried against the ended session";

    // Host and user are the same as before and the token is new. That is enough to release the
    // held uploads, and with three slots all three start again.
    h.deliver(ev::SignedIn{{"b.example", "bob", "tok-2"}});
    std::size_t uploads = 0;
    // `holds_alternative` gives a bool, which adds 0 or 1, so the sum counts the upload starts
    // among the tree, folder and storage loads that a sign-in also sends.
    for (const auto& c : h.take_commands()) uploads += std::holds_alternative<cmd::StartUpload>(c);
    EXPECT_EQ(uploads, 3u);
    std::filesystem::remove_all(dir);
}

// Closing the sign-in form while its request runs abandons the sign-in
// before any answer is drained; closing an idle form does not.
TEST(AppEvents, ClosingAWaitingSignInFormAbandonsTheSignIn) {
    // The last value is `busy`: a request is running. The idle form is a copy that differs in this
    // flag alone, so a different number of cancels can have no other cause.
    const SignInForm waiting{"c.example", "carol", "pw", "", std::nullopt, false, true};
    SignInForm idle = waiting;
    idle.busy = false;
    struct Case {
        const char* what;
        std::function<void(AppState&)> step;
        int cancels;
    };
    const Case cases[] = {
        {"closed while waiting", [&](AppState& app) { app.settle_dialog(waiting, true); }, 1},
        {"kept while waiting", [&](AppState& app) { app.settle_dialog(waiting, false); }, 0},
        {"closed with nothing waiting", [&](AppState& app) { app.settle_dialog(idle, true); }, 0},
        {"another dialog opened from it",
         [&](AppState& app) {
             // The dialog slot already holds something else when the form is settled, so the form
             // has gone although it was not closed as such. That counts as leaving it, and the
             // waiting request is abandoned.
             app.dialog = AboutDialog{};
             app.settle_dialog(waiting, false);
         },
         1},
        {"replaced from outside the slot",
         [&](AppState& app) {
             // Here the form is overwritten by an action and not settled at all. With no uploads,
             // Quit puts up no question, and the preferences then take the slot; one cancel in
             // total is expected from the two actions.
             app.dialog = waiting;
             app.dispatch(act::Quit{});
             app.dispatch(act::OpenPreferences{});
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppHarness h(two_accounts());
        c.step(*h.app);
        // Two frames, so that a cancel noticed in the frame after the step is counted, and one
        // that was repeated frame after frame would show as a second.
        h.frame();
        h.frame();
        EXPECT_EQ(h.sign_in_cancels, c.cancels);
    }
}

// Accounts are matched by host and user name together. The same pair gets its token replaced in
// its old place, while a new pair is added at the end; either way the account becomes the active
// one and the configuration is saved.
TEST(AppEvents, SignedInReplacesTheSameHostAndUserAndSaves) {
    AppHarness h(two_accounts());
    show_folder_3(h);
    h.app->stat = api::Stat{1, 2, 3};
    // The form that waits for this answer is filled in and busy, and the sign-in closes it.
    h.app->dialog = SignInForm{"a.example", "alice", "pw", "", std::nullopt, false, true};
    h.deliver(ev::SignedIn{{"a.example", "alice", "tok-new"}});
    ASSERT_EQ(h.app->config.accounts.size(), 2u);
    EXPECT_EQ(h.app->config.accounts[0], (Account{"a.example", "alice", "tok-new"}));
    EXPECT_EQ(h.app->config.active, 0u);
    ASSERT_EQ(h.saves.size(), 1u);
    EXPECT_EQ(h.saves[0].accounts[0].session, "tok-new");
    EXPECT_EQ(h.saves[0].active, 0u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    // Everything that belonged to the account shown before is dropped: the folder, the tree and
    // the storage figures. The three loads that follow fetch them anew, starting from the root.
    EXPECT_EQ(h.app->current_folder, 0u);
    EXPECT_FALSE(h.app->tree());
    EXPECT_FALSE(h.app->stat);
    EXPECT_TRUE(std::holds_alternative<ListingLoading>(h.app->listing()));
    EXPECT_EQ(describe(h.take_commands()),
              (std::vector<std::string>{"LoadTree", "LoadFolder(0)", "LoadStat"}));

    // Same host, another user: appended. Another dialog stays open.
    h.app->dialog = AboutDialog{};
    h.app->online = false;
    // The host is already known, but with another user, so the list grows from two to three and
    // the new index 2 becomes active. The answer also proves that the server can be reached, which
    // ends the offline state.
    h.deliver(ev::SignedIn{{"a.example", "carol", "tok-c"}});
    ASSERT_EQ(h.app->config.accounts.size(), 3u);
    EXPECT_EQ(h.app->config.active, 2u);
    EXPECT_TRUE(h.app->online);
    EXPECT_TRUE(std::holds_alternative<AboutDialog>(h.app->dialog));
}

TEST(AppEvents, ScreenshotModeNeverSaves) {
    AppHarness h;
    // The account is still taken into the configuration in memory, so the program can draw a
    // signed-in window; what is suppressed is the save.
    h.app->screenshot = ScreenshotRequest{"out.png", "main", 0, false};
    h.deliver(ev::SignedIn{{"example.com", "user_481", "demo-tkn-007"}});
    EXPECT_EQ(h.app->config.accounts.size(), 1u);
    EXPECT_TRUE(h.saves.empty());
}

// What the user had open in one account means nothing in another: a new
// account starts at its root with nothing searched, selected or expanded.
TEST(AppEvents, ViewStateStartsAfreshWhenTheActiveAccountChanges) {
    // A switch to a saved account and a sign-in to a new one both arrive as `SignedIn`. Running
    // the same checks on each keeps the two ways from drifting apart.
    for (bool by_new_sign_in : {false, true}) {
        SCOPED_TRACE(by_new_sign_in ? "new sign-in" : "switch");
        AppHarness h(two_accounts());
        show_folder_3(h);
        // Every piece of view state gets a value first, so that an empty one afterwards can only
        // come from the reset. Ids are unique within an account alone: file 7 here and file 7
        // there are unrelated, and a leftover selection could act on the wrong file.
        h.app->search = "cover";
        h.app->selection = {RowKey::file(7)};
        h.app->anchor = RowKey::file(7);
        h.app->expanded = {0, 3};
        h.app->list_view.cursor = RowKey::file(7);
        h.app->pending_new_folder = "New folder";
        h.app->pending_reveal = PendingReveal{RowKey::file(7), false, 0};
        const Account next = by_new_sign_in ? Account{"c.example", "carol", "tok-c"}
                                            : Account{"a.example", "alice", "tok-a"};
        h.deliver(ev::SignedIn{next});
        EXPECT_EQ(h.app->search, "");
        EXPECT_TRUE(h.app->selection.empty());
        EXPECT_FALSE(h.app->anchor);
        EXPECT_EQ(h.app->expanded, std::set<std::uint64_t>{0});
        EXPECT_FALSE(h.app->list_view.cursor);
        EXPECT_FALSE(h.app->pending_new_folder);
        EXPECT_FALSE(h.app->pending_reveal);
        // The new root's listing is not filtered by the old search.
        h.deliver(ev::FolderLoaded{0, listing_of({}, {file_of(1, "notes.txt")})});
        // `notes.txt` does not contain `cover`. If the old search were still in force, the new
        // root would look empty.
        EXPECT_EQ(h.app->rows().size(), 1u);
    }
}

// The remembered name belongs to the folder in which the creation was asked for. Without
// forgetting it on navigation, folder 9 in this listing would be selected and put into rename mode
// by mistake.
TEST(AppEvents, ANewFolderPendingInOneFolderIsForgottenOnNavigation) {
    AppHarness h;
    show_folder_3(h);
    h.app->dispatch(act::NewFolder{});
    h.app->navigate(4);
    // A folder of the same name in the folder now shown is not the one created.
    h.deliver(ev::FolderLoaded{4, listing_of({{9, "New folder"}})});
    EXPECT_FALSE(h.app->rename);
    EXPECT_TRUE(h.app->selection.empty());
}

// Choosing an account that cannot be reached leaves the account shown
// before active, shown and where every command goes; "Connected" follows the
// shown account's answers.
TEST(AppAccounts, ASwitchThatFailsLeavesThePreviousAccountShown) {
    const Account alice{"a.example", "alice", "tok-a"};
    AppHarness h(two_accounts());  // Bob active
    // Bob signs in first, so that there is a live account to fall back on and exactly one save to
    // tell apart from any that the failed switch might make.
    h.deliver(ev::SignedIn{{"b.example", "bob", "tok-b"}});
    show_folder_3(h);
    // Forgets the activation made by Bob's sign-in. Any entry found later would mean that the
    // commands had been pointed at another account.
    h.activated.clear();
    // The choice sends nothing but a request to resume Alice's session. The switch itself happens
    // when the answer is good, so a failure has nothing to undo.
    h.app->dispatch(act::SwitchAccount{0});
    h.take_commands();
    h.deliver(ev::ResumeFailed{alice, "Can't reach the server: Connection refused"});
    EXPECT_EQ(h.app->config.active, 1u);
    EXPECT_TRUE(h.saves.size() == 1u && h.saves[0].active == 1u);  // only Bob's sign-in saved
    // The folder, its listing and the connection state all still describe Bob. The failure
    // concerns a server that is not on screen, so it is told in a toast and does not turn the view
    // offline.
    EXPECT_EQ(h.app->current_folder, 3u);
    EXPECT_TRUE(std::holds_alternative<api::Listing>(h.app->listing()));
    EXPECT_TRUE(h.app->online);
    EXPECT_TRUE(h.activated.empty()) << "commands were moved off the account shown";
    EXPECT_EQ(toast_texts(*h.app),
              std::vector<std::string>{
                  "Couldn't switch to alice: Can't reach the server: Connection refused"});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));

    // An expired session of the account chosen asks to sign in to it; the
    // account shown stays until that succeeds.
    h.app->toasts.clear();
    // The third value marks an expired session. That can be cured by signing in, so a form for
    // Alice's server opens where an unreachable server gets a toast.
    h.deliver(ev::ResumeFailed{alice, "Session expired", true});
    EXPECT_EQ(h.app->config.active, 1u);
    ASSERT_TRUE(std::holds_alternative<SignInForm>(h.app->dialog));
    EXPECT_EQ(std::get<SignInForm>(h.app->dialog).server, "a.example");

    // A refresh goes where the screen says and fails offline.
    h.app->dialog = std::monostate{};
    h.app->dispatch(act::Refresh{});
    // The flag on `OperationFailed` means that no answer came from the server, and it decides the
    // connection state: with it the state goes offline, without it a refusal such as a name
    // already taken leaves it online. Any good answer, here the storage figures, brings the state
    // back online.
    h.deliver(ev::OperationFailed{"network error: timed out", true});
    EXPECT_FALSE(h.app->online);
    h.deliver(ev::StatLoaded{api::Stat{1, 2, 3}});
    EXPECT_TRUE(h.app->online);
    h.deliver(ev::OperationFailed{"A folder with that name exists"});
    EXPECT_TRUE(h.app->online) << "the server answered";
}

// The account on screen that cannot be resumed (at start, or after a sign-out)
// shows offline with the reason, its commands bound to its own server.
TEST(AppAccounts, TheShownAccountThatCannotBeResumedShowsOfflineWithItsError) {
    AppHarness h(two_accounts());
    // The account is made the target of the commands before its session has been resumed. Should
    // the resume fail, a later refresh still goes to Bob's server.
    begin_session(*h.app);
    const Account bob{"b.example", "bob", "tok-b"};
    EXPECT_EQ(h.activated, std::vector<Account>{bob});
    EXPECT_EQ(describe(h.take_commands()),
              std::vector<std::string>{"ResumeSession(b.example,bob,tok-b)"});
    // The same event as in a failed switch, but for the account on screen. There is no other view
    // to keep, so the reason takes the place of the listing and the state goes offline.
    h.deliver(ev::ResumeFailed{bob, "Can't reach the server: Connection refused"});
    EXPECT_FALSE(h.app->online);
    ASSERT_TRUE(std::holds_alternative<ListingError>(h.app->listing()));
    EXPECT_EQ(std::get<ListingError>(h.app->listing()).message,
              "Can't reach the server: Connection refused");
    EXPECT_EQ(h.app->config.active, 1u);
    EXPECT_EQ(h.activated.back(), bob);
}

// Files belong to the account they were added in; its expired session asks
// for that account's sign-in and holds only its files, and signing in to it
// lets them go on.
TEST(AppAccounts, UploadsKeepTheirAccountAcrossASwitch) {
    const Account alice{"a.example", "alice", "tok-a"};
    const Account bob{"b.example", "bob", "tok-b"};
    AppHarness h(two_accounts());
    h.deliver(ev::SignedIn{bob});
    // One slot for uploads in total, shared by both accounts. It makes the order of the starts
    // predictable, and the steps below depend on it.
    h.app->config.prefs.parallel = 1;
    const auto dir = std::filesystem::temp_directory_path() / "plim-accounts-test";
    std::filesystem::create_directories(dir);
    for (const char* name : {"b1", "b2", "a1"}) std::ofstream(dir / name) << name;
    h.app->add_files({dir / "b1", dir / "b2"});
    h.frame();  // b1 starts on Bob's session
    // Alice becomes the shown account while `b1` is running. Her file `a1` is queued third and
    // finds the slot taken, so one start in all has been sent so far, and it carries Bob's
    // account.
    h.deliver(ev::SignedIn{alice});
    h.app->add_files({dir / "a1"});
    std::vector<cmd::StartUpload> starts;
    for (auto& c : h.take_commands()) {
        if (auto* s = std::get_if<cmd::StartUpload>(&c)) starts.push_back(*s);
    }
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].account, bob);

    // Bob's session ends while Alice is shown.
    h.deliver(ev::UploadFailed{starts[0].transfer_id, "session expired", false, true});
    ASSERT_TRUE(std::holds_alternative<SignInForm>(h.app->dialog));
    EXPECT_EQ(std::get<SignInForm>(h.app->dialog).server, "b.example");
    const auto& list = h.app->transfers();
    EXPECT_EQ(list[1].state, TransferState::Paused);  // b2 held
    std::vector<cmd::StartUpload> next;
    for (auto& c : h.take_commands()) {
        if (auto* s = std::get_if<cmd::StartUpload>(&c)) next.push_back(*s);
    }
    // The failure has freed the slot. `b2` is next in the list but held, so the start goes to
    // `list[2]`, which is `a1`, on Alice's own session.
    ASSERT_EQ(next.size(), 1u);  // Alice's file goes on, on her session
    EXPECT_EQ(next[0].transfer_id, list[2].id);
    EXPECT_EQ(next[0].account, alice);

    // Bob's files leave the held state but stay queued: `a1` still occupies the single slot, so
    // neither of them can start yet.
    h.deliver(ev::SignedIn{{"b.example", "bob", "tok-b2"}});
    EXPECT_EQ(h.app->transfers()[0].state, TransferState::Queued);
    EXPECT_EQ(h.app->transfers()[1].state, TransferState::Queued);
    std::filesystem::remove_all(dir);
}

TEST(AppEvents, SignInFailedOnlyReachesTheSignInForm) {
    AppHarness h;
    // No form is open, so there is nowhere to show the reason, and none is opened for it. This can
    // happen when the form was closed before the answer came.
    h.deliver(ev::SignInFailed{"Username or password is wrong."});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    h.app->dialog = SignInForm{"s", "u", "p", "", std::nullopt, false, true};
    h.deliver(ev::SignInFailed{"Username or password is wrong."});
    const auto& form = std::get<SignInForm>(h.app->dialog);
    // The form becomes usable again with the reason shown, and the typed password stays so that a
    // small mistake can be corrected without typing everything again.
    EXPECT_FALSE(form.busy);
    EXPECT_EQ(form.error, "Username or password is wrong.");
    EXPECT_EQ(form.password, "p");
}

TEST(AppEvents, LinksReadyAndStatLoaded) {
    AppHarness h;
    // The event carries the joined text, the number of links and the links one by one. One link
    // and several get different words in the toast, and each delivery is a separate write to the
    // clipboard.
    h.deliver(ev::LinksReady{"https://a", 1, {"https://a"}});
    h.deliver(ev::LinksReady{"https://a\nhttps://b", 2, {"https://a", "https://b"}});
    h.deliver(ev::StatLoaded{api::Stat{0.5, 10, 20}});
    EXPECT_EQ(h.shell.clipboard, (std::vector<std::string>{"https://a", "https://a\nhttps://b"}));
    EXPECT_EQ(toast_texts(*h.app), (std::vector<std::string>{"Link copied", "2 links copied"}));
    EXPECT_EQ(h.app->stat, (api::Stat{0.5, 10, 20}));
}

// Links from the server reach the clipboard only when they pass the check
// that opening uses; folders without files leave the clipboard alone.
TEST(AppEvents, FolderLinksAreCheckedBeforeTheClipboard) {
    struct Case {
        const char* what;
        std::vector<std::string> items;
        std::vector<std::string> clipboard;
        std::string toast;
    };
    const Case cases[] = {
        {"no files in the folders", {}, {}, "Nothing to copy"},
        {"a link hiding a line break", {"https://a", "https://b\nhttps://evil"}, {"https://a"},
         "Link copied"},
        {"not web addresses", {"javascript:alert(1)", "file:///etc/passwd", ""}, {},
         "Nothing to copy"},
        {"forum codes around good and bad links",
         {"[URL=https://a]a.txt[/URL]", "[URL=javascript:x]b[/URL]", "[URL=https://c]c\nd[/URL]",
          "[URL=https://e]e.txt[/URL]"},
         {"[URL=https://a]a.txt[/URL]\n[URL=https://e]e.txt[/URL]"},
         "2 links copied"},
    };
    // In the joined text a line break inside a link looks the same as the break between two links.
    // The items are therefore passed separately and checked one by one, and the clipboard text is
    // put together from those that pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppHarness h;
        std::string text;
        for (const auto& item : c.items) text += (text.empty() ? "" : "\n") + item;
        // The count sent is that of all items, but the toast has to name what was really copied:
        // of the four forum codes two pass, so it says `2 links copied`. When none pass, the
        // clipboard is not written at all, so its earlier content survives.
        h.deliver(ev::LinksReady{text, c.items.size(), c.items});
        EXPECT_EQ(h.shell.clipboard, c.clipboard);
        EXPECT_EQ(toast_texts(*h.app), std::vector<std::string>{c.toast});
    }
}

TEST(AppEvents, LinkOfAFinishedUploadIsCopiedOnlyWhenItPasses) {
    for (const std::string link : {"https://x/ok", "https://x/a\r\nhttps://evil"}) {
        SCOPED_TRACE(link);
        AppHarness h;
        // The preference to copy a link as soon as its upload ends has to be on, otherwise the
        // clipboard would stay empty for both links and the second case would pass for the wrong
        // reason.
        h.app->config.prefs.copy_link = true;
        Transfer running;
        running.id = 5;
        running.state = TransferState::Uploading;
        // Marks the transfer as really running in the backend, so that the answer for id 5 finds
        // an upload to finish.
        running.upload_in_progress = true;
        h.app->engine.adopt(running);
        h.deliver(ev::UploadFinished{5, {"code", link, ""}});
        EXPECT_EQ(h.shell.clipboard, link == "https://x/ok" ? std::vector<std::string>{link}
                                                           : std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// Actions

TEST(AppActions, RemoveConfirmedDeletesTheRowsFilesAndFolders) {
    AppHarness h;
    // Empties the list of anything sent while the harness was set up, since the test reads the
    // first command by its position.
    h.take_commands();
    // Files and folders are mixed in the request and have to be sorted into two lists, because the
    // same number may name both a file and a folder. Within each list the order of the rows is
    // kept: 10 before 11.
    h.app->dispatch(act::RemoveConfirmed{{RowKey::file(10), RowKey::folder(4), RowKey::file(11)}});
    const auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 1u);
    const auto* del = std::get_if<cmd::DeleteItems>(&commands[0]);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->file_ids, (std::vector<std::uint64_t>{10, 11}));
    EXPECT_EQ(del->folder_ids, (std::vector<std::uint64_t>{4}));
}

TEST(AppActions, PublicSwitchSendsTheFlagForItsFileOnly) {
    AppHarness h;
    h.take_commands();
    // The action names its file itself. Nothing is selected here, which shows that the switch on a
    // row does not go through the selection as the toggle command does.
    h.app->dispatch(act::SetPublic{12, true});
    h.app->dispatch(act::SetPublic{13, false});
    const auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 2u);
    const auto* on = std::get_if<cmd::SetPublic>(&commands[0]);
    const auto* off = std::get_if<cmd::SetPublic>(&commands[1]);
    ASSERT_TRUE(on && off);
    EXPECT_TRUE(on->is_public);
    EXPECT_EQ(on->file_ids, (std::vector<std::uint64_t>{12}));
    EXPECT_FALSE(off->is_public);
    EXPECT_EQ(off->file_ids, (std::vector<std::uint64_t>{13}));
}

// Each row button's action acts on its own transfer; the other rows stay.
TEST(AppActions, TransferRowCommandsActOnTheirTransferOnly) {
    struct Case {
        TransferState state;
        Action action;
        std::optional<TransferState> after;  // none: left the list
    };
    const Case cases[] = {
        {TransferState::Uploading, act::PauseTransfer{2}, TransferState::Paused},
        {TransferState::Paused, act::ResumeTransfer{2}, TransferState::Queued},
        {TransferState::Failed, act::RetryTransfer{2}, TransferState::Queued},
        {TransferState::Queued, act::CancelTransfer{2}, std::nullopt},
        {TransferState::Finished, act::RemoveTransfer{2}, std::nullopt},
        {TransferState::Failed, act::RemoveTransfer{2}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        AppHarness h;
        // All three rows start in the same state, so an action applied to every row, or to the
        // wrong one, would show up in the first or the last row. The action itself aims at the
        // middle one, id 2.
        for (std::uint64_t id : {1, 2, 3}) {
            Transfer t;
            t.id = id;
            t.name = fmt::format("f{}.bin", id);
            t.state = c.state;
            h.app->engine.adopt(t);
        }
        h.app->dispatch(c.action);
        // Ends the engine's frame before the list is read, so that a row on its way out has left.
        // A cancelled or removed transfer then gives two rows, and every other action leaves
        // three.
        h.app->engine.end_frame();
        const auto& list = h.app->transfers();
        ASSERT_EQ(list.size(), c.after ? 3u : 2u);
        EXPECT_EQ(list.front().id, 1u);
        EXPECT_EQ(list.back().id, 3u);
        EXPECT_EQ(list.front().state, c.state);
        EXPECT_EQ(list.back().state, c.state);
        if (c.after) {
            EXPECT_EQ(list[1].state, *c.after);
        }
    }
}

TEST(AppActions, TransferRowCopyAndOpenUseTheirTransfersLink) {
    AppHarness h;
    for (std::uint64_t id : {1, 2}) {
        Transfer t;
        t.id = id;
        t.state = TransferState::Finished;
        t.link = fmt::format("https://x/{}", id);
        h.app->engine.adopt(t);
    }
    // Copies from one transfer and opens the other, so a mix-up of ids would put the wrong address
    // in either place.
    h.app->dispatch(act::CopyTransferLink{2});
    h.app->dispatch(act::OpenTransferLink{1});
    EXPECT_EQ(h.shell.clipboard, (std::vector<std::string>{"https://x/2"}));
    EXPECT_EQ(h.shell.opened_urls, (std::vector<std::string>{"https://x/1"}));
}

TEST(AppActions, CopyErrorPutsAFailedTransfersWholeMessageOnTheClipboard) {
    AppHarness h;
    const std::string long_error = "chunk 0 failed after 6 attempts: HTTP 500: internal trouble";
    // The first pair spells out its type and thereby fixes the element type of the list; the
    // second can then be written as plain braces.
    for (auto [id, error] : {std::pair<std::uint64_t, std::string>{1, long_error}, {2, ""}}) {
        Transfer t;
        t.id = id;
        t.state = TransferState::Failed;
        t.error = error;
        h.app->engine.adopt(t);
    }
    Transfer running;
    running.id = 3;
    running.state = TransferState::Uploading;
    h.app->engine.adopt(running);
    h.app->dispatch(act::CopyTransferError{1});
    h.app->dispatch(act::CopyTransferError{2});
    h.app->dispatch(act::CopyTransferError{3});  // nothing failed there
    // Three requests give two clipboard entries. The first is the full message, the second is the
    // general text that stands in for an empty error, and the running transfer has no error to
    // copy.
    EXPECT_EQ(h.shell.clipboard, (std::vector<std::string>{long_error, "Connection lost"}));
}

TEST(AppActions, GoingUpSelectsTheFolderLeftOnceTheParentIsListed) {
    AppHarness h;
    show_folder_3(h);
    h.app->navigate(4);
    h.deliver(ev::FolderLoaded{4, listing_of({}, {file_of(20, "deep.txt")})});
    // Lowers the flag that the earlier navigation may have raised, so that finding it raised later
    // is the work of going up.
    h.app->tree_scroll_pending = false;

    h.app->dispatch(act::GoUp{});
    EXPECT_EQ(h.app->current_folder, 3u);
    EXPECT_TRUE(h.app->tree_scroll_pending);  // the tree shows where the list is
    EXPECT_TRUE(h.app->selection.empty());    // nothing to select before the listing
    // An answer for another folder changes nothing.
    h.deliver(ev::FolderLoaded{4, listing_of({}, {})});
    EXPECT_TRUE(h.app->selection.empty());
    // The folder just left, 4, is looked up in the parent's listing when that arrives. The
    // selection, the anchor for range selection, the keyboard cursor and the scroll target all
    // move to it together, so the keyboard goes on from where the user was.
    h.deliver(ev::FolderLoaded{3, listing_of({{4, "Archive 2025"}, {5, "Zeta"}}, {})});
    EXPECT_EQ(h.app->selection, std::set<RowKey>{RowKey::folder(4)});
    EXPECT_EQ(h.app->anchor, RowKey::folder(4));
    EXPECT_EQ(h.app->list_view.cursor, RowKey::folder(4));
    EXPECT_EQ(h.app->list_view.scroll_to, RowKey::folder(4));
    // A later reload of the same folder leaves the selection to the user.
    h.app->selection.clear();
    // The wish to select is spent with the first listing. If it were kept, each reload would pull
    // the selection back to folder 4 against the user's will.
    h.deliver(ev::FolderLoaded{3, listing_of({{4, "Archive 2025"}}, {})});
    EXPECT_TRUE(h.app->selection.empty());

    // Up again to the root: folder 3 is selected there.
    h.app->dispatch(act::GoUp{});
    h.deliver(ev::FolderLoaded{0, listing_of({{1, "Folder1"}, {3, "Test Folder"}}, {})});
    EXPECT_EQ(h.app->selection, std::set<RowKey>{RowKey::folder(3)});
}

TEST(AppActions, OpenNavigatesIntoASingleFolderOrOpensTheFirstFileLink) {
    AppHarness h;
    show_folder_3(h);
    h.app->selection = {RowKey::folder(4)};
    // The search matches `Archive 2025` without regard to case, so the folder is still visible. A
    // search that hid it would have taken it out of the selection, and Open would have had nothing
    // to act on.
    h.app->search = "arch";
    h.app->rename = RenameState{RowKey::folder(4), "x", false};
    h.app->menu = OpenMenu{};
    h.app->dispatch(act::Open{});
    EXPECT_FALSE(h.app->menu);
    EXPECT_EQ(h.app->current_folder, 4u);
    EXPECT_TRUE(h.app->selection.empty());
    EXPECT_TRUE(h.app->search.empty());
    EXPECT_FALSE(h.app->rename);
    // Entering a folder expands it and the folders above it, so that its place in the tree is
    // visible.
    EXPECT_TRUE(h.app->expanded.contains(3));
    EXPECT_TRUE(h.app->expanded.contains(4));
    EXPECT_EQ(describe(h.take_commands()), std::vector<std::string>{"LoadFolder(4)"});

    show_folder_3(h);
    // With several rows selected no folder is entered; the first selected file that counts is
    // opened, alone. That is `cover.png`, which comes first in the listing, although `b.txt`
    // stands above it when sorted by name.
    h.app->selection = {RowKey::folder(4), RowKey::file(8), RowKey::file(7)};
    h.app->dispatch(act::Open{});
    EXPECT_EQ(h.shell.opened_urls, std::vector<std::string>{"https://x.example/7"});
    EXPECT_EQ(toast_texts(*h.app), std::vector<std::string>{"Opening cover.png in browser"});
    EXPECT_EQ(h.app->current_folder, 3u);

    h.app->selection = {RowKey::file(9)};  // no link: nothing
    h.app->dispatch(act::Open{});
    // File 9 has no link. The counts are still those of the step before: no page opened and no
    // message added.
    EXPECT_EQ(h.shell.opened_urls.size(), 1u);
    EXPECT_EQ(h.app->toasts.size(), 1u);
}

TEST(AppActions, OpenRefusesALinkThatIsNotAWebAddressAndSaysSo) {
    AppHarness h;
    h.deliver(ev::TreeLoaded{kTree});
    h.app->navigate(3);
    h.deliver(ev::FolderLoaded{3, listing_of({}, {file_of(7, "cover.png", "file:///etc/passwd")})});
    h.app->selection = {RowKey::file(7)};
    // A scheme other than a web address is not handed to the platform. The file is named in the
    // message, because otherwise a click without any effect would look like a fault of the
    // program.
    h.app->dispatch(act::Open{});
    EXPECT_TRUE(h.shell.opened_urls.empty());
    EXPECT_EQ(toast_texts(*h.app),
              std::vector<std::string>{"Can't open cover.png: its link is not a web address"});
}

TEST(AppActions, CopyTexts) {
    struct Case {
        std::set<RowKey> selection;
        Action action;
        std::vector<std::string> clipboard;
        std::string toast;
    };
    const Case cases[] = {
        {{RowKey::folder(4)}, act::CopyLinks{}, {}, "Nothing to copy"},
        {{RowKey::file(7)}, act::CopyLinks{}, {"https://x.example/7"}, "Link copied"},
        {{RowKey::file(9), RowKey::file(7), RowKey::folder(4)},
         act::CopyLinks{},
         {"https://x.example/7"},  // a file without a link is left out
         "Link copied"},
        {{RowKey::file(8), RowKey::file(7)},
         act::CopyBbCodes{},
         {"[URL=https://x.example/7]cover.png[/URL]\n[URL=https://x.example/8]b.txt[/URL]"},
         "2 links copied"},
    };
    // The cases cover what is left out and how the rest is ordered. A folder or a file without a
    // link adds nothing, and when nothing remains the clipboard is not written. In the last case
    // `b.txt` is named first in the selection, yet the codes come out as 7, then 8, each on its
    // own line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast);
        AppHarness h;
        show_folder_3(h);
        h.app->selection = c.selection;
        h.app->dispatch(c.action);
        EXPECT_EQ(h.shell.clipboard, c.clipboard);
        EXPECT_EQ(toast_texts(*h.app), std::vector<std::string>{c.toast});
    }
}

TEST(AppActions, FolderLinksGoToTheBackendInSelectionOrder) {
    AppHarness h;
    show_folder_3(h);
    h.deliver(ev::FolderLoaded{
        3, listing_of({{9, "Later"}, {4, "Archive 2025"}}, {file_of(1, "a"), file_of(2, "b")})});
    // The selection is an ordered set, so the order written here does not survive. The folders
    // come out as 4, 9 by key, although the listing names 9 first, and the two files are skipped
    // because these commands are about the content of folders.
    h.app->selection = {RowKey::file(2), RowKey::folder(9), RowKey::folder(4), RowKey::file(1)};
    EXPECT_EQ(h.app->selected_folder_ids(), (std::vector<std::uint64_t>{4, 9}));
    h.app->dispatch(act::CopyAllLinks{});
    h.app->dispatch(act::CopyAllBbCodes{});
    // The two actions send the same folders and differ in the flag alone, which asks for forum
    // codes instead of plain links. The links themselves come back later in `LinksReady`.
    EXPECT_EQ(describe(h.take_commands()),
              (std::vector<std::string>{"CopyFolderLinks(false,[4,9])",
                                        "CopyFolderLinks(true,[4,9])"}));
}

TEST(AppActions, RenameStartsOnlyForOneRow) {
    AppHarness h;
    show_folder_3(h);
    // A new name can be given to one row at a time, so with two selected the action does nothing,
    // without an error.
    h.app->selection = {RowKey::file(7), RowKey::file(8)};
    h.app->dispatch(act::Rename{});
    EXPECT_FALSE(h.app->rename);

    h.app->selection = {RowKey::file(8)};
    h.app->dispatch(act::Rename{});
    ASSERT_TRUE(h.app->rename);
    EXPECT_EQ(h.app->rename->key, RowKey::file(8));
    EXPECT_EQ(h.app->rename->buffer, "b.txt");
    EXPECT_TRUE(h.app->rename->focus_request);

    // A row the search hides is no longer selected: nothing to rename.
    h.app->rename.reset();
    // The key of `b.txt` is still in the set, but the search for `cover` hides the row. The action
    // uses the rows that are visible, so it finds nothing to rename.
    h.app->search = "cover";
    h.app->dispatch(act::Rename{});
    EXPECT_FALSE(h.app->rename);
}

TEST(AppActions, TogglePublicMakesAllPublicWhenAnyIsPrivate) {
    AppHarness h;
    show_folder_3(h);
    // File 7 is private and file 8 public, a mixed selection, so both are sent with true. File 8
    // alone is all public and is sent with false. Folders have no such flag and drop out; a
    // selection of folders alone sends no command.
    h.app->selection = {RowKey::file(8), RowKey::file(7), RowKey::folder(4)};
    h.app->dispatch(act::TogglePublic{});
    h.app->selection = {RowKey::file(8)};
    h.app->dispatch(act::TogglePublic{});
    h.app->selection = {RowKey::folder(4)};
    h.app->dispatch(act::TogglePublic{});  // no file: nothing to send
    EXPECT_EQ(describe(h.take_commands()),
              (std::vector<std::string>{"SetPublic(true,[7,8])", "SetPublic(false,[8])"}));
}

TEST(AppActions, RemoveAsksFirst) {
    AppHarness h;
    show_folder_3(h);
    // With nothing selected no question is asked, so the dialog can rely on having at least one
    // row.
    h.app->dispatch(act::Remove{});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));

    h.app->selection = {RowKey::folder(4)};
    h.app->dispatch(act::Remove{});
    // A copy is taken, not a reference, because the next Remove puts a new confirmation into the
    // same dialog slot.
    auto one = std::get<RemoveConfirmation>(h.app->dialog);
    EXPECT_EQ(one.title, "Remove 1 item?");
    EXPECT_EQ(one.body, "This permanently deletes the item from your account. It can't be undone.");

    h.app->selection = {RowKey::file(9), RowKey::file(7), RowKey::folder(4)};
    h.app->dispatch(act::Remove{});
    auto three = std::get<RemoveConfirmation>(h.app->dialog);
    EXPECT_EQ(three.title, "Remove 3 items?");
    EXPECT_EQ(three.body, "This permanently deletes them from your account. It can't be undone.");
    EXPECT_EQ(three.rows,
              (std::vector<RowKey>{RowKey::folder(4), RowKey::file(7), RowKey::file(9)}));
    // Asking sends nothing. The deletion goes out with `RemoveConfirmed`, which carries the rows
    // of the question.
    EXPECT_TRUE(h.take_commands().empty());
}

// The selection is what the list shows: whatever hides a row takes it out of
// the selection, and actions see only what is left.
TEST(AppSelection, RowsThatStopShowingLeaveTheSelection) {
    // Short names for the functions that make a folder key and a file key, to keep the expected
    // sets in the table readable.
    const auto d = RowKey::folder;
    const auto f = RowKey::file;
    struct Case {
        const char* what;
        std::function<void(AppHarness&)> hide;
        std::set<RowKey> left;
    };
    const Case cases[] = {
        {"a search", [](AppHarness& h) { h.app->search = "TXT"; }, {f(8), f(9)}},
        {"the sidebar preference", [](AppHarness& h) { h.app->folders_hidden = true; },
         {f(7), f(8), f(9)}},
        {"a reload without two of them",
         [](AppHarness& h) {
             h.deliver(ev::FolderLoaded{3, listing_of({{4, "Archive 2025"}},
                                                      {file_of(8, "b.txt")})});
         },
         {d(4), f(8)}},
        {"a reload that fails",
         [](AppHarness& h) {
             h.deliver(ev::FolderLoaded{3, std::string("Server error")});
         },
         {}},
        {"a refresh (nothing shows while it loads)",
         [](AppHarness& h) { h.app->dispatch(act::Refresh{}); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<RowKey> all{d(4), f(7), f(8), f(9)};
        // Actions take the selection as shown even before a frame has passed.
        {
            // No frame runs between hiding the rows and the action. The set still holds all four
            // keys at this point, so Remove itself has to leave out what is no longer visible.
            AppHarness h;
            show_folder_3(h);
            h.app->selection = all;
            c.hide(h);
            h.app->dispatch(act::Remove{});
            if (c.left.empty()) {
                EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
            } else {
                const auto& confirm = std::get<RemoveConfirmation>(h.app->dialog);
                // The rows of the question come in key order, folders first and then files by id,
                // which is the order of the set. The list on screen is sorted by name: 8, 7, 9
                // there is 7, 8, 9 here.
                EXPECT_EQ(confirm.rows, std::vector<RowKey>(c.left.begin(), c.left.end()));
            }
        }
        // And the next frame leaves only what shows.
        AppHarness h;
        show_folder_3(h);
        h.app->selection = all;
        c.hide(h);
        h.frame();
        EXPECT_EQ(h.app->selection, c.left);
    }
}

// What the status line and the header check box read of the selection
// follows every change, however it came: steps taken one after another on
// the same state, each followed by a frame.
TEST(AppSelection, SelectedSizeAndHeaderCheckFollowEveryChange) {
    const auto d = RowKey::folder;
    const auto f = RowKey::file;
    // The sizes 100, 20 and 3 give a different total for every combination of files, so a wrong
    // total also tells which file was counted or missed.
    const auto sized = [](std::uint64_t id, const char* name, std::uint64_t size) {
        api::File file = file_of(id, name);
        file.size = size;
        return file;
    };
    AppHarness h;
    show_folder_3(h);
    h.deliver(ev::FolderLoaded{3, listing_of({{4, "Archive 2025"}},
                                             {sized(7, "cover.png", 100), sized(8, "b.txt", 20),
                                              sized(9, "nolink.txt", 3)})});
    struct Step {
        const char* what;
        std::function<void(AppHarness&)> change;
        std::set<RowKey> selected;
        std::uint64_t bytes;
        CheckState check;
    };
    const Step steps[] = {
        {"select all", [](AppHarness& h) { h.app->select_all_rows(); },
         {d(4), f(7), f(8), f(9)}, 123, CheckState::all},
        {"a file leaves", [&](AppHarness& h) { h.app->selection.erase(f(8)); },
         {d(4), f(7), f(9)}, 103, CheckState::some},
        {"the folder leaves (it weighs nothing)",
         [&](AppHarness& h) { h.app->selection.erase(d(4)); }, {f(7), f(9)}, 103,
         CheckState::some},
        {"the file comes back", [&](AppHarness& h) { h.app->selection.insert(f(8)); },
         {f(7), f(8), f(9)}, 123, CheckState::some},
        {"one file for another, the count unchanged",
         [&](AppHarness& h) {
             // Three rows are selected before and three after, but the total falls from 123 to
             // 120. A result remembered by the number of selected rows would be out of date here.
             h.app->selection.erase(f(9));
             h.app->selection.insert(d(4));
         },
         {d(4), f(7), f(8)}, 120, CheckState::some},
        {"a reload without a selected file",
         [&](AppHarness& h) {
             // File 7 disappears from the listing while selected. Its key and its 100 bytes must
             // both go, which leaves file 8 with 20.
             h.deliver(ev::FolderLoaded{3, listing_of({{4, "Archive 2025"}},
                                                      {sized(8, "b.txt", 20),
                                                       sized(9, "nolink.txt", 3)})});
         },
         {d(4), f(8)}, 20, CheckState::some},
        {"the same file bigger on the next reload",
         [&](AppHarness& h) {
             // The selection does not change at all in this step; the size behind the key does,
             // from 20 to 2000. The total therefore has to follow the listing as well as the set.
             h.deliver(ev::FolderLoaded{3, listing_of({{4, "Archive 2025"}},
                                                      {sized(8, "b.txt", 2000),
                                                       sized(9, "nolink.txt", 3)})});
         },
         {d(4), f(8)}, 2000, CheckState::some},
        {"a search that hides the folder", [](AppHarness& h) { h.app->search = "b.t"; },
         {f(8)}, 2000, CheckState::all},
        {"the search cleared", [](AppHarness& h) { h.app->search.clear(); }, {f(8)}, 2000,
         CheckState::some},
        {"select all again", [](AppHarness& h) { h.app->select_all_rows(); },
         {d(4), f(8), f(9)}, 2003, CheckState::all},
        {"cleared", [](AppHarness& h) { h.app->selection.clear(); }, {}, 0, CheckState::none},
    };
    // The steps build on each other and cannot be reordered. The search hides the selected folder,
    // the frame removes it from the selection, and clearing the search does not bring it back: one
    // row of three is then selected, so the box goes from all to some with the same set.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(h);
        // The frame takes hidden rows out of the selection before the total and the check box are
        // read.
        h.frame();
        EXPECT_EQ(h.app->selection, step.selected);
        EXPECT_EQ(h.app->selected_file_bytes(), step.bytes);
        EXPECT_EQ(h.app->header_check(), step.check);
    }
}

// A listing that names an id twice shows both rows under one key: selecting
// all counts the key once, by the first of its rows, as any selection does.
TEST(AppSelection, SelectAllOverARepeatedIdWeighsEachKeyOnce) {
    AppHarness h;
    show_folder_3(h);
    // Two files share id 7 with sizes 100 and 5. The first one counts, so the total is 100 + 20 =
    // 120; adding both would give 125, and letting the later one win would give 25.
    api::File first = file_of(7, "a.png"), again = file_of(7, "b.png"), other = file_of(8, "c.txt");
    first.size = 100;
    again.size = 5;
    other.size = 20;
    h.deliver(ev::FolderLoaded{3, listing_of({}, {first, again, other})});
    h.app->select_all_rows();
    h.frame();
    EXPECT_EQ(h.app->selection, (std::set<RowKey>{RowKey::file(7), RowKey::file(8)}));
    EXPECT_EQ(h.app->selected_file_bytes(), 120u);
    // Three rows are shown but two keys selected. Comparing these two numbers would say that some
    // rows are missing; each row's key is in the set, so the answer is all.
    EXPECT_EQ(h.app->header_check(), CheckState::all);
    // Taken apart and put together again, the total is the same.
    h.app->selection.erase(RowKey::file(7));
    // Read straight after the change, with no frame in between, so the total has to notice an
    // edited set by itself.
    EXPECT_EQ(h.app->selected_file_bytes(), 20u);
    h.app->selection.insert(RowKey::file(7));
    EXPECT_EQ(h.app->selected_file_bytes(), 120u);
}

// The confirmation names what goes, in the order the list shows it: up to
// three names, then how many more.
TEST(AppActions, RemovalNamesUpToThreeItemsAndCountsTheRest) {
    struct Case {
        std::vector<RowKey> selected;
        std::vector<std::string> names;
        std::size_t more;
        std::string question;
    };
    const auto f = RowKey::file;
    const Case cases[] = {
        {{f(7)}, {"cover.png"}, 0, "Remove \"cover.png\"?"},
        {{f(7), f(8)}, {"b.txt", "cover.png"}, 0, "Remove \"b.txt\" and \"cover.png\"?"},
        {{f(9), f(7), RowKey::folder(4)},
         {"Archive 2025", "cover.png", "nolink.txt"},
         0,
         "Remove \"Archive 2025\", \"cover.png\" and \"nolink.txt\"?"},
        {{f(5), f(6), f(7), f(8), f(9)},
         {"a.txt", "b.txt", "cover.png"},
         2,
         "Remove \"a.txt\", \"b.txt\" and 3 more?"},
    };
    for (const Case& c : cases) {
        // The number of selected rows differs from case to case, which makes it enough to name the
        // case in a failure message.
        SCOPED_TRACE(c.selected.size());
        AppHarness h;
        show_folder_3(h);
        h.deliver(ev::FolderLoaded{
            3, listing_of({{4, "Archive 2025"}},
                          {file_of(9, "nolink.txt"), file_of(8, "b.txt"), file_of(7, "cover.png"),
                           file_of(6, "a.txt"), file_of(5, "zz.txt")})});
        // Sorted by name: a.txt (6), b.txt (8), cover.png (7), nolink.txt (9), zz.txt (5).
        h.app->selection = std::set<RowKey>(c.selected.begin(), c.selected.end());
        h.app->dispatch(act::Remove{});
        const auto& confirm = std::get<RemoveConfirmation>(h.app->dialog);
        // With five selected, three names are kept and `more` is 2. The question then spells out
        // two of them and adds the third to the rest, 1 + 2, giving `and 3 more`. With up to three
        // items all names are spelled out.
        EXPECT_EQ(confirm.names, c.names);
        EXPECT_EQ(confirm.more, c.more);
        EXPECT_EQ(removal_question(confirm), c.question);
        // Cutting the names short affects the text alone. All the rows are still in the
        // confirmation, or the deletion would miss those that were not named.
        EXPECT_EQ(confirm.rows.size(), c.selected.size());
    }
}

TEST(AppActions, RefreshAndAccountsAndDialogs) {
    AppHarness h(two_accounts());
    show_folder_3(h);
    h.app->dispatch(act::Refresh{});
    // A refresh the user asked for clears the list to the loading state and fetches the tree, the
    // current folder and the storage figures again, without leaving folder 3.
    EXPECT_TRUE(std::holds_alternative<ListingLoading>(h.app->listing()));
    EXPECT_EQ(describe(h.take_commands()),
              (std::vector<std::string>{"LoadTree", "LoadFolder(3)", "LoadStat"}));

    // There are two accounts, so index 7 is out of range; no command is sent and nothing is saved.
    h.app->dispatch(act::SwitchAccount{7});  // not an account: nothing
    EXPECT_TRUE(h.take_commands().empty());
    EXPECT_TRUE(h.saves.empty());
    h.app->dispatch(act::SwitchAccount{0});
    // Nothing changes until the account has answered.
    EXPECT_EQ(h.app->config.active, 1u);
    EXPECT_TRUE(h.saves.empty());
    EXPECT_EQ(h.app->current_folder, 3u);
    EXPECT_EQ(describe(h.take_commands()),
              std::vector<std::string>{"ResumeSession(a.example,alice,tok-a)"});
    // The good answer is what completes the switch: the index, the save, the return to the root
    // and the redirected commands all happen here and once each.
    h.deliver(ev::SignedIn{{"a.example", "alice", "tok-a"}});
    EXPECT_EQ(h.app->config.active, 0u);
    ASSERT_EQ(h.saves.size(), 1u);
    EXPECT_EQ(h.saves[0].active, 0u);
    EXPECT_EQ(h.app->current_folder, 0u);
    EXPECT_EQ(h.activated, (std::vector<Account>{{"a.example", "alice", "tok-a"}}));
    h.take_commands();

    h.app->dispatch(act::OpenInBrowser{});
    // The address is made from the host of the account now active, with the scheme put in front.
    EXPECT_EQ(h.shell.opened_urls, std::vector<std::string>{"https://a.example"});

    // Changes a preference from its default first, so that the form can be seen to start from the
    // current settings.
    h.app->config.prefs.parallel = 4;
    h.app->dispatch(act::OpenPreferences{});
    ASSERT_TRUE(std::holds_alternative<PreferencesForm>(h.app->dialog));
    EXPECT_EQ(std::get<PreferencesForm>(h.app->dialog).prefs.parallel, 4u);
    // Each of these actions replaces the dialog before it, and the form for a further account
    // starts without a server, unlike the one for an expired session.
    h.app->dispatch(act::AddAccount{});
    EXPECT_EQ(std::get<SignInForm>(h.app->dialog).server, "");
    h.app->dispatch(act::About{});
    EXPECT_FALSE(std::get<AboutDialog>(h.app->dialog).checked);
}

TEST(AppActions, ChosenOptionWaitsForItsOwnSelectBoxAndIsHandedOverOnce) {
    AppHarness h;
    h.app->menu = OpenMenu{};
    // The choice is stored under the id of its select box, and the menu closes at once. The box
    // collects it when it is next drawn.
    h.app->dispatch(act::ChooseOption{"sel_lang", 2});
    EXPECT_FALSE(h.app->menu);
    // Asking with another id must leave the choice in place. If the first box to ask emptied it,
    // the language chosen here would be lost as soon as the theme box was drawn first.
    EXPECT_FALSE(h.app->take_select_choice("sel_theme"));  // another box: not its choice
    EXPECT_EQ(h.app->take_select_choice("sel_lang"), 2u);
    // The second request finds nothing, so one click cannot be applied again in each following
    // frame.
    EXPECT_FALSE(h.app->take_select_choice("sel_lang"));
    EXPECT_EQ(h.app->config.prefs, Prefs{});  // the box's caller decides what it sets
}

TEST(AppActions, SignOut) {
    {
        SCOPED_TRACE("the only account");
        Config one;
        one.accounts = {{"a.example", "alice", "tok"}};
        AppHarness h(one);
        show_folder_3(h);
        h.app->dispatch(act::SignOut{});
        EXPECT_TRUE(h.app->config.accounts.empty());
        ASSERT_EQ(h.saves.size(), 1u);
        EXPECT_TRUE(h.saves[0].accounts.empty());
        // With no account left there is nothing to load, so the listing goes to idle and not to
        // loading, which would wait for an answer that cannot come. The sign-in form opens empty.
        EXPECT_TRUE(std::holds_alternative<ListingIdle>(h.app->listing()));
        ASSERT_TRUE(std::holds_alternative<SignInForm>(h.app->dialog));
        EXPECT_EQ(std::get<SignInForm>(h.app->dialog).server, "");
        EXPECT_TRUE(h.take_commands().empty());
    }
    {
        SCOPED_TRACE("two accounts, the second active");
        AppHarness h(two_accounts());
        // Bob, at index 1, is removed, and an unchanged index would point past the end of the
        // shorter list. It moves to 0 and Alice's session is resumed, so no sign-in form is
        // needed.
        h.app->dispatch(act::SignOut{});
        EXPECT_EQ(h.app->config.accounts, (std::vector<Account>{{"a.example", "alice", "tok-a"}}));
        EXPECT_EQ(h.app->config.active, 0u);
        EXPECT_EQ(describe(h.take_commands()),
                  std::vector<std::string>{"ResumeSession(a.example,alice,tok-a)"});
        EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    }
}

TEST(AppActions, SignOutWithUnfinishedUploadsOfThatAccountAsksFirst) {
    AppHarness h(two_accounts());  // bob@b.example shown
    const auto add = [&](std::uint64_t id, TransferState state, AccountKey account) {
        Transfer t;
        t.id = id;
        t.state = state;
        t.account = std::move(account);
        h.app->engine.adopt(t);
    };
    // Alice's running upload does not hold up Bob's sign-out, and neither do Bob's finished and
    // failed ones: a failed transfer has ended and does not count as unfinished.
    add(1, TransferState::Uploading, {"a.example", "alice"});  // another account's
    add(2, TransferState::Finished, {"b.example", "bob"});
    add(3, TransferState::Failed, {"b.example", "bob"});
    h.app->dispatch(act::SignOut{});
    EXPECT_EQ(h.app->config.accounts.size(), 1u);  // nothing of bob's is unfinished
    // The first sign-out went through without a question, so Bob is put back by hand as the active
    // account for the second half.
    h.app->config.accounts.push_back({"b.example", "bob", "tok-b"});
    h.app->config.active = 1;

    add(4, TransferState::Queued, {"b.example", "bob"});
    // This transfer has an empty account key and is counted for the account on screen. Together
    // with the queued one that makes the 2 uploads of the question; the running upload of Alice is
    // still left out.
    add(5, TransferState::Paused, {});  // added while bob's account was shown
    // Drops the resume command for Alice that the first sign-out sent, so that the empty list
    // below speaks for the second one.
    h.take_commands();
    h.app->dispatch(act::SignOut{});
    const auto* confirm = std::get_if<SignOutConfirmation>(&h.app->dialog);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(sign_out_confirmation_body(*confirm), "2 uploads of bob@b.example are not finished");
    EXPECT_EQ(h.app->config.accounts.size(), 2u);
    EXPECT_TRUE(h.take_commands().empty());

    // The confirmed action does not look at the uploads again, otherwise the same question would
    // come back for ever.
    h.app->dispatch(act::SignOutConfirmed{});
    EXPECT_EQ(h.app->config.accounts, (std::vector<Account>{{"a.example", "alice", "tok-a"}}));
}

TEST(AppActions, TransferLinks) {
    AppHarness h;
    auto dir = std::filesystem::temp_directory_path() / fmt::format("plim-app-{}", ::getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.bin") << "12345";
    h.app->add_files({dir / "a.bin"});
    // Adding a file only queues it; the frame hands it to the backend. The first transfer of a
    // fresh harness has id 1, which the following events and actions rely on.
    h.frame();  // scheduled
    auto started = h.take_commands();
    ASSERT_EQ(describe(started), std::vector<std::string>{"StartUpload(1)"});
    // The answer holds a code, the link and the link for deletion, in that order. The two links
    // differ, so a mix-up would be seen on the clipboard.
    h.deliver(ev::UploadFinished{1, {"code", "https://x.example/up", "https://x.example/up?k"}});
    h.app->toasts.clear();
    h.shell.clipboard.clear();

    h.app->dispatch(act::CopyTransferLink{1});
    h.app->dispatch(act::CopyTransferDeleteLink{1});
    h.app->dispatch(act::OpenTransferLink{1});
    // Id 99 leaves no trace, neither on the clipboard nor as a toast. A row can go away between
    // the click and the action, so an unknown id has to be harmless.
    h.app->dispatch(act::CopyTransferLink{99});  // no such transfer
    EXPECT_EQ(h.shell.clipboard,
              (std::vector<std::string>{"https://x.example/up", "https://x.example/up?k"}));
    EXPECT_EQ(h.shell.opened_urls, std::vector<std::string>{"https://x.example/up"});
    EXPECT_EQ(toast_texts(*h.app), (std::vector<std::string>{"Link copied", "Delete link copied"}));

    // The same file again becomes a transfer of its own with id 2. It has not finished, so it has
    // no link, and both actions answer with the same message.
    h.app->add_files({dir / "a.bin"});
    h.app->toasts.clear();
    h.app->dispatch(act::CopyTransferLink{2});
    h.app->dispatch(act::OpenTransferLink{2});
    // The same message twice is one toast that counts it.
    EXPECT_EQ(toast_texts(*h.app), (std::vector<std::string>{"No link returned by server"}));
    EXPECT_EQ(h.app->toasts[0].count, 2);
    std::filesystem::remove_all(dir);
}

// First start: no account saved, so the sign-in form is the only way on;
// Escape and a click beside it do not close it (its buttons still do).
TEST(AppDialogs, OnlyTheFirstStartSignInFormStaysOnEscapeAndScrim) {
    struct Case {
        const char* what;
        bool account_saved;
        // The dialog is passed to the question as an argument and not opened, so the answer
        // depends on the dialog's type and on whether an account is saved.
        Dialog dialog;
        bool dismissable;
    };
    const Case cases[] = {
        {"sign-in, first start", false, SignInForm{}, false},
        {"sign-in, an account saved", true, SignInForm{}, true},
        {"About, first start", false, AboutDialog{}, true},
        {"preferences, first start", false, PreferencesForm{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config config;
        if (c.account_saved) config.accounts.push_back({"a.example", "alice", "tok"});
        // The sign-in form is refused dismissal when the account list is empty, since nothing
        // useful would lie behind it. The other dialogs can be dismissed even then.
        AppHarness h(config);
        EXPECT_EQ(h.app->dialog_dismissable(c.dialog), c.dismissable);
    }
}

// Links of finished uploads come from the server: the transfers header's
// "Copy links" and "Open in browser" hand on only web addresses, as every
// other copy does, and opening says why nothing opens.
TEST(AppActions, FinishedUploadLinksPassTheWebAddressCheck) {
    AppHarness h;
    // Builds a finished transfer with the given link, taking the shortcut past the engine's own
    // upload steps so that any text can stand as the server's link.
    const auto finished = [](std::uint64_t id, std::string link) {
        Transfer t;
        t.id = id;
        t.name = fmt::format("f{}", id);
        t.state = TransferState::Finished;
        t.link = std::move(link);
        return t;
    };
    h.app->engine.adopt(finished(1, "https://x.example/1"));
    h.app->engine.adopt(finished(2, "javascript:alert(1)"));
    h.app->engine.adopt(finished(3, "https://x.example/3\nrm -rf"));
    h.app->engine.adopt(finished(4, "http://x.example/4"));

    // Of the four links, 2 has another scheme and 3 contains a line break, so 1 and 4 remain;
    // plain http passes as well as https. They are joined with a line break in list order, and the
    // toast counts the two that were copied.
    h.app->copy_finished_links();
    EXPECT_EQ(h.shell.clipboard,
              std::vector<std::string>{"https://x.example/1\nhttp://x.example/4"});
    EXPECT_EQ(toast_texts(*h.app), std::vector<std::string>{"2 links copied"});

    h.app->toasts.clear();
    // The first two requests are refused with the same words, which merge into one toast with
    // count 2. The third opens, so a refusal does not get in the way of a good link.
    h.app->dispatch(act::OpenTransferLink{2});
    h.app->dispatch(act::OpenTransferLink{3});
    h.app->dispatch(act::OpenTransferLink{1});
    EXPECT_EQ(h.shell.opened_urls, std::vector<std::string>{"https://x.example/1"});
    EXPECT_EQ(toast_texts(*h.app), (std::vector<std::string>{"This link cannot be opened"}));
    EXPECT_EQ(h.app->toasts[0].count, 2);
}

TEST(AppActions, UploadFilesPicksOnAnotherThreadAndQueuesIntoTheCurrentFolder) {
    AppHarness h;
    show_folder_3(h);
    // Allows no upload at all to run, so both files stay queued and the checks do not depend on
    // what a started upload would change.
    h.app->config.prefs.parallel = 0;
    auto dir = std::filesystem::temp_directory_path() / fmt::format("plim-pick-{}", ::getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "one.txt") << "1";
    std::ofstream(dir / "two.txt") << "22";

    h.app->dispatch(act::UploadFiles{});
    ASSERT_EQ(h.shell.pick_titles, std::vector<std::string>{"Upload files"});
    ASSERT_TRUE(h.shell.pending_pick);
    // The callback is run on a second thread, as a file dialog of the platform may do. It must
    // therefore not touch the state directly: it leaves the paths to be collected and wakes the
    // window. Joining the thread before the checks keeps the test itself free of a race.
    std::thread dialog(h.shell.pending_pick,
                       std::vector<std::filesystem::path>{dir / "one.txt", dir / "two.txt"});
    dialog.join();
    EXPECT_EQ(h.shell.wakes, 1);
    EXPECT_TRUE(h.app->transfers().empty());  // taken in the next logic phase
    // The frame collects the paths on the thread that owns the state. The files go into the folder
    // shown, 3, and take the ids 1 and 2, so the next free id is 3.
    h.frame();
    ASSERT_EQ(h.app->transfers().size(), 2u);
    EXPECT_EQ(h.app->transfers()[0].folder, 3u);
    EXPECT_EQ(h.app->transfers()[0].folder_label, "/Test Folder");
    EXPECT_EQ(h.app->next_transfer_id(), 3u);
    EXPECT_EQ(toast_texts(*h.app), std::vector<std::string>{"2 files added to transfers"});
    std::filesystem::remove_all(dir);
}

TEST(AppActions, UploadFolderPicksAFolderAndHandsItToTheBackendToWalk) {
    AppHarness h;
    show_folder_3(h);
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("plim-pickdir-{}", ::getpid());
    std::filesystem::create_directories(dir);
    h.app->dispatch(act::UploadFolder{});
    ASSERT_EQ(h.shell.pick_titles, std::vector<std::string>{"Upload folder"});
    ASSERT_TRUE(h.shell.pending_pick);
    // The answer is given on the test's own thread this time; the hand-over to the next frame is
    // the same.
    h.shell.pending_pick({dir});
    // Nothing expected can be lost here, because the folder is not handed on before the frame that
    // follows.
    h.take_commands();
    h.frame();
    std::vector<cmd::UploadFolders> jobs;
    for (auto& c : h.take_commands()) {
        if (auto* job = std::get_if<cmd::UploadFolders>(&c)) jobs.push_back(*job);
    }
    // One job for the whole folder and no transfers yet. The target folder and its label travel
    // with the job, so the files found later still go to folder 3 if the user has moved elsewhere
    // by then.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].paths, std::vector<std::filesystem::path>{dir});
    EXPECT_EQ(jobs[0].folder, 3u);
    EXPECT_EQ(jobs[0].folder_label, "/Test Folder");
    std::filesystem::remove_all(dir);
}

TEST(AppActions, ARefusedPickIsToldOnceAndAddsNothing) {
    AppHarness h;
    show_folder_3(h);
    h.app->dispatch(act::UploadFiles{});
    ASSERT_TRUE(h.shell.pending_pick);
    // An empty list of paths is how a refusal reaches the state. It must be told apart from no
    // answer at all, since the user chose something and would otherwise wait for it.
    h.shell.pending_pick({});  // the platform layer refused the dialog's answer
    h.frame();
    EXPECT_TRUE(h.app->transfers().empty());
    EXPECT_EQ(toast_texts(*h.app),
              std::vector<std::string>{
                  "Nothing added: the file dialog's answer is not a list of existing files"});
}

// ---------------------------------------------------------------------------
// Helpers and the frame

TEST(AppHelpers, FolderPathFollowsParentsAndStopsAfter65) {
    AppHarness h;
    EXPECT_TRUE(h.app->folder_path(4).empty());  // tree not loaded
    EXPECT_EQ(h.app->current_folder_name(), "My files");
    h.deliver(ev::TreeLoaded{kTree});
    using Path = std::vector<std::pair<std::uint64_t, std::string>>;
    // The path runs from the top down and ends with the folder itself. The root is not part of it,
    // so the root and an unknown id both give an empty path.
    EXPECT_EQ(h.app->folder_path(4), (Path{{3, "Test Folder"}, {4, "Archive 2025"}}));
    EXPECT_TRUE(h.app->folder_path(0).empty());
    EXPECT_TRUE(h.app->folder_path(77).empty());
    h.app->current_folder = 4;
    EXPECT_EQ(h.app->current_folder_name(), "Archive 2025");

    // A parent the tree lacks ends the path; a loop ends after 65 entries.
    h.deliver(ev::TreeLoaded{{{10, "orphan", 99, "", 0, 0}, {20, "a", 21, "", 0, 0},
                              {21, "b", 20, "", 0, 0}}});
    EXPECT_EQ(h.app->folder_path(10), (Path{{10, "orphan"}}));
    auto loop = h.app->folder_path(20);
    // The walk upwards visits 20, 21, 20 and so on until the limit stops it at 65 entries. The
    // folder asked for is visited first and placed last, so the path still ends with 20.
    EXPECT_EQ(loop.size(), 65u);
    EXPECT_EQ(loop.back().first, 20u);
}

TEST(AppHelpers, SelectedFilesFollowTheListingOrder) {
    AppHarness h;
    h.app->selection = {RowKey::file(7)};
    EXPECT_TRUE(h.app->selected_files().empty());  // nothing loaded
    show_folder_3(h);
    // Folder 7 has the same number as file 7. The kind is part of the key, so the folder adds no
    // file and does not double the one that is there.
    h.app->selection = {RowKey::file(9), RowKey::file(7), RowKey::folder(7)};
    auto files = h.app->selected_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].id, 7u);
    EXPECT_EQ(files[1].id, 9u);
}

TEST(AppFrame, ToastsExpireAfterTwoPointTwoSecondsWithRepaintsMeanwhile) {
    AppHarness h;
    h.app->push_toast("first");
    // The second toast starts one second after the first, so the two have to expire separately.
    h.advance(1000ms);
    h.app->push_toast("second");
    h.frame();
    EXPECT_EQ(h.shell.repaints.back(), 100ms);
    // The clock stands at 2199 ms, one short of the first toast's life, and both are shown. One
    // more millisecond removes the first: a toast goes when its age reaches the limit, not when it
    // passes it. The second is then 1200 ms old and goes after a further 1000 ms.
    h.advance(1199ms);
    h.frame();
    EXPECT_EQ(toast_texts(*h.app), (std::vector<std::string>{"first", "second"}));
    h.advance(1ms);  // 2.2 s after the first
    h.frame();
    EXPECT_EQ(toast_texts(*h.app), std::vector<std::string>{"second"});
    h.advance(1000ms);
    // Forgets the requests of the earlier frames, so that an empty list means that this frame
    // asked for none. A request left over here would keep an idle program drawing.
    h.shell.repaints.clear();
    h.frame();
    EXPECT_TRUE(h.app->toasts.empty());
    EXPECT_TRUE(h.shell.repaints.empty());  // nothing moves: no repaint asked
}

// Moving uploads alone ask for a frame every 200 ms; a toast on screen (it
// fades) keeps them at 100 ms; nothing asks once the upload has ended.
TEST(AppFrame, UploadsRepaintFiveTimesASecondAndToastsTenTimes) {
    AppHarness h(two_accounts());
    const auto dir =
        std::filesystem::temp_directory_path() / fmt::format("plim-repaints-{}", ::getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.bin") << "12345";
    h.app->add_files({dir / "a.bin"});
    h.frame();
    ASSERT_EQ(h.take_commands().size(), 1u);  // the upload started
    // Adding a file puts up a toast, which asks for the faster rate. Without it the upload is the
    // only thing that moves.
    h.app->toasts.clear();
    // Several parts of a frame may ask for a repaint, and the earliest request decides when it
    // comes. The function reads through the result of `min_element`, which is not allowed on an
    // empty list, so each use is preceded by a check that there is a request.
    const auto soonest = [&] {
        return *std::min_element(h.shell.repaints.begin(), h.shell.repaints.end());
    };

    h.shell.repaints.clear();
    h.advance(200ms);
    h.frame();
    ASSERT_FALSE(h.shell.repaints.empty());
    EXPECT_EQ(soonest(), 200ms);

    h.app->push_toast("note");
    h.shell.repaints.clear();
    h.frame();
    ASSERT_FALSE(h.shell.repaints.empty());
    EXPECT_EQ(soonest(), 100ms);

    h.app->toasts.clear();
    const auto id = h.app->engine.transfers().front().id;
    // The flag marks a failure that is really a cancellation. It ends the upload and leaves no
    // toast on screen, so neither of the two reasons for a repaint remains.
    h.deliver(ev::UploadFailed{id, "Cancelled", true});
    h.shell.repaints.clear();
    h.frame();
    EXPECT_TRUE(h.shell.repaints.empty());
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Request numbers: the newest answer wins

template <class C>
std::uint64_t request_of(const std::vector<BackendCommand>& commands) {
    // Finds the first command of the type asked for. A list with two loads of that type gives the
    // number of the earlier one, so a test that needs the later one has to pick it by position.
    for (const auto& c : commands) {
        if (const auto* load = std::get_if<C>(&c)) return load->request;
    }
    // `ADD_FAILURE` records the failure and goes on. The fatal assertions of GoogleTest return
    // without a value and so cannot be used in a function that returns a number.
    ADD_FAILURE() << "no such command";
    return 0;
}

TEST(AppRequests, AnAnswerOvertakenByANewerRequestIsDropped) {
    AppHarness h;
    show_folder_3(h);
    h.app->dispatch(act::Refresh{});
    const auto older = h.take_commands();
    h.app->dispatch(act::Refresh{});  // a second refresh before the first has answered
    const auto newer = h.take_commands();
    // The numbers grow with each request, which is what lets an answer be recognised as older than
    // the latest request for the same thing.
    ASSERT_LT(request_of<cmd::LoadFolder>(older), request_of<cmd::LoadFolder>(newer));

    // The newer answers arrive first, the older ones after them.
    const std::vector<api::Folder> new_tree{{5, "New", 0, "", 0, 0}};
    // The tree, the listing and the storage figures each get their new answer before the old one,
    // and each has to keep the new. Folder 3 is the current folder throughout, so the folder id
    // alone could not tell the two listings apart.
    h.deliver(ev::FolderLoaded{3, listing_of({}, {file_of(2, "new.txt")}),
                               request_of<cmd::LoadFolder>(newer)});
    h.deliver(ev::TreeLoaded{new_tree, request_of<cmd::LoadTree>(newer)});
    h.deliver(ev::StatLoaded{{0, 2, 10}, request_of<cmd::LoadStat>(newer)});
    h.deliver(ev::FolderLoaded{3, listing_of({}, {file_of(1, "old.txt")}),
                               request_of<cmd::LoadFolder>(older)});
    // An old failure counts as little as an old success: it must not replace the good listing, and
    // it must not turn the state offline.
    h.deliver(ev::FolderLoaded{3, std::string("old failure"), request_of<cmd::LoadFolder>(older)});
    h.deliver(ev::TreeLoaded{kTree, request_of<cmd::LoadTree>(older)});
    h.deliver(ev::StatLoaded{{0, 1, 10}, request_of<cmd::LoadStat>(older)});

    const auto* listing = std::get_if<api::Listing>(&h.app->listing());
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->files.size(), 1u);
    EXPECT_EQ(listing->files[0].name, "new.txt");
    EXPECT_TRUE(h.app->online);
    ASSERT_TRUE(h.app->tree());
    EXPECT_EQ(h.app->tree()->folders(), new_tree);
    EXPECT_EQ(h.app->stat->space_used, 2u);
}

TEST(AppRequests, AFolderLeftAndEnteredAgainTakesOnlyTheLatestVisitsAnswer) {
    AppHarness h;
    h.deliver(ev::TreeLoaded{kTree});
    h.app->navigate(3);
    const std::uint64_t first_visit = request_of<cmd::LoadFolder>(h.take_commands());
    h.app->navigate(1);
    h.app->navigate(3);
    const auto commands = h.take_commands();
    ASSERT_EQ(describe(commands), (std::vector<std::string>{"LoadFolder(1)", "LoadFolder(3)"}));
    // Taken by position, because the list also holds the load for folder 1, and `request_of` would
    // return the number of that one.
    const std::uint64_t latest = std::get<cmd::LoadFolder>(commands[1]).request;

    // The answer names the folder that is on screen, but it belongs to the first visit. It is
    // dropped and the view stays in the loading state until the answer of the second visit
    // arrives.
    h.deliver(ev::FolderLoaded{3, listing_of({}, {file_of(1, "stale.txt")}), first_visit});
    EXPECT_TRUE(std::holds_alternative<ListingLoading>(h.app->listing()));
    h.deliver(ev::FolderLoaded{3, listing_of({}, {file_of(2, "fresh.txt")}), latest});
    ASSERT_TRUE(std::holds_alternative<api::Listing>(h.app->listing()));
    EXPECT_EQ(std::get<api::Listing>(h.app->listing()).files[0].name, "fresh.txt");
}

// ---------------------------------------------------------------------------
// Rows and the tree index

TEST(AppRows, RebuiltOnlyWhenAnInputChanges) {
    AppHarness h;
    show_folder_3(h);
    const std::vector<Row>* first = &h.app->rows().rows();
    ASSERT_EQ(first->size(), 4u);  // the folder, then the three files
    // Keeps the address of the row storage. Asking again with unchanged inputs must give the same
    // address, since the rows are asked for many times in a frame and sorting them each time would
    // be wasted work.
    const Row* kept = first->data();
    EXPECT_EQ(h.app->rows().rows().data(), kept);  // same inputs: the same rows, not rebuilt

    struct Case {
        const char* what;
        std::function<void(AppState&)> change;
        std::vector<std::string> names;
    };
    // The cases are applied one after another to the same state. The descending sort still holds
    // in the third case, which clears the search and hides the folder: `nolink.txt`, `cover.png`,
    // `b.txt`. The last one replaces the listing itself.
    const std::vector<Case> cases{
        {"search", [](AppState& a) { a.search = "TXT"; }, {"b.txt", "nolink.txt"}},
        {"sort", [](AppState& a) { a.sort = {SortColumn::Name, false}; },
         {"nolink.txt", "b.txt"}},
        {"folders hidden", [](AppState& a) { a.search.clear(); a.folders_hidden = true; },
         {"nolink.txt", "cover.png", "b.txt"}},
        {"listing", [](AppState& a) { a.set_listing(listing_of({}, {file_of(1, "x")})); },
         {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(*h.app);
        std::vector<std::string> names;
        // Asking for the rows is what brings them up to date; no frame runs between the change and
        // this loop.
        for (const Row& row : h.app->rows()) names.push_back(row.name());
        EXPECT_EQ(names, c.names);
    }
}

TEST(AppTree, ChildrenByParentInTheAnswersOrder) {
    // Folder 4 comes before its parent 3 in the answer, so the index cannot count on parents being
    // listed first. Children keep the order of the answer and are not sorted.
    const FolderTree tree({{4, "d", 3, "", 0, 0},
                           {1, "a", 0, "", 0, 0},
                           {3, "c", 0, "", 0, 0},
                           {5, "e", 3, "", 0, 0}});
    auto ids = [&](std::uint64_t parent) {
        std::vector<std::uint64_t> out;
        for (const api::Folder* f : tree.children(parent)) out.push_back(f->id);
        return out;
    };
    EXPECT_EQ(ids(0), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(ids(3), (std::vector<std::uint64_t>{4, 5}));
    // A folder without children gives an empty list and not an error, while looking up an unknown
    // id gives a null pointer, which callers have to check.
    EXPECT_TRUE(ids(4).empty());
    EXPECT_EQ(tree.find(5)->name, "e");
    EXPECT_EQ(tree.find(9), nullptr);

    // The look-ups survive the tree moving into the state.
    AppHarness h;
    // The look-ups hand out pointers to folders. Once the tree has moved into the state they must
    // point to folders that the state holds, so the children are read again through the state and
    // their names checked.
    h.deliver(ev::TreeLoaded{tree.folders()});
    ASSERT_EQ(h.app->tree()->children(3).size(), 2u);
    EXPECT_EQ(h.app->tree()->children(3)[1]->name, "e");
}

// ---------------------------------------------------------------------------
// Start-up

TEST(AppStart, DemoWithoutAccountsSignsInAsTheDemoUser) {
    AppHarness h;
    // The demo account is made up only when there is no saved one. It is then resumed like any
    // other account, so no sign-in form appears.
    h.app->demo = true;
    begin_session(*h.app);
    EXPECT_EQ(h.app->config.accounts,
              (std::vector<Account>{{"example.com", "user_481", "demo-tkn-007"}}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    EXPECT_EQ(describe(h.take_commands()),
              std::vector<std::string>{"ResumeSession(example.com,user_481,demo-tkn-007)"});
    EXPECT_TRUE(h.saves.empty());  // kept in memory until the next save
}

TEST(AppStart, ResumeTheActiveAccountOrAskToSignIn) {
    {
        AppHarness h(two_accounts());
        // The flag is set although accounts exist. The list must stay at two and the saved active
        // account, Bob, must be the one resumed.
        h.app->demo = true;  // saved accounts: no demo account added
        begin_session(*h.app);
        EXPECT_EQ(h.app->config.accounts.size(), 2u);
        EXPECT_EQ(describe(h.take_commands()),
                  std::vector<std::string>{"ResumeSession(b.example,bob,tok-b)"});
    }
    // With two accounts the valid indexes are 0 and 1. The value 2 lies just past the end and 5
    // well beyond it, as a damaged or hand-edited configuration might have; both lead to the
    // sign-in form and not to a read outside the list.
    for (std::uint64_t active : {2u, 5u}) {
        Config config = two_accounts();
        config.active = active;
        AppHarness h(config);
        begin_session(*h.app);
        EXPECT_TRUE(h.take_commands().empty());
        ASSERT_TRUE(std::holds_alternative<SignInForm>(h.app->dialog));
        EXPECT_EQ(std::get<SignInForm>(h.app->dialog).server, "");
    }
    AppHarness empty;
    begin_session(*empty.app);
    EXPECT_TRUE(std::holds_alternative<SignInForm>(empty.app->dialog));
}

}  // namespace
}  // namespace plim::app
