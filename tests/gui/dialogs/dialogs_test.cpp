// The four dialogs driven through whole headless frames (a 1000 × 640
// window): clicks on their items by id, keys, and what reaches the backend,
// the settings file and the desktop.

#include <chrono>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "gui/state/prefs_rules.hpp"
#include "gui/widgets/palette.hpp"
#include "harness/gui_harness.hpp"

namespace plim::app {
namespace {

using namespace std::chrono_literals;
using testing::GuiHarness;

// The key goes down in one frame and up in the next, so the dialog sees a full press and has drawn
// its result by the time this returns. Shift is released along with the key and does not leak into
// later input.
void press(GuiHarness& h, ImGuiKey key, bool shift = false) {
    h.modifiers(false, shift);
    h.key(key, true);
    h.frame();
    h.key(key, false);
    h.modifiers(false, false);
    h.frame();
}

// The light theme after each test.
struct Dialogs {
    // The theme is set through a free function and outlives the harness. Tests declare this object
    // before the harness, so it is destroyed after it, and it runs even when a failed ASSERT
    // leaves the test early.
    ~Dialogs() { set_dark_mode(false); }
};

// Gives null when a different dialog, or none, is open. The pointer goes into the app's variant
// and is stale once another dialog is assigned, so tests fetch it afresh after steps that may
// replace it.
template <class T>
T* overlay_as(GuiHarness& h) {
    return std::get_if<T>(&h.app->dialog);
}

TEST(ConfirmDialog, RemoveSendsFilesAndFoldersApartAndCancelSendsNothing) {
    Dialogs d;
    GuiHarness h;
    h.app->dialog = RemoveConfirmation{"Remove 3 items?",
                                        "body",
                                        {RowKey::folder(4), RowKey::file(7), RowKey::file(9)},
                                        {"a", "b", "c"},
                                        0};
    // Clicks look items up by id, so the dialog has to be drawn once before its buttons can be
    // found.
    h.frame();
    h.click_item("cf_ok");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 1u);
    const auto& del = std::get<cmd::DeleteItems>(commands[0]);
    // The rows came in as folder 4, file 7, file 9. They are split by kind into one command, and
    // the files keep their order.
    EXPECT_EQ(del.file_ids, (std::vector<std::uint64_t>{7, 9}));
    EXPECT_EQ(del.folder_ids, (std::vector<std::uint64_t>{4}));

    h.app->dialog = RemoveConfirmation{"Remove 1 item?", "body", {RowKey::file(7)}, {"f"}, 0};
    h.frame();
    h.click_item("cf_cancel");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    EXPECT_TRUE(h.take_commands().empty());
}

TEST(AboutDialog, UpdateCheckLinksAndClose) {
    Dialogs d;
    GuiHarness h;
    h.app->dialog = AboutDialog{};
    h.frame();
    h.click_item("chk");
    auto* about = overlay_as<AboutDialog>(h);
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->checked);
    ASSERT_TRUE(about->check_started);
    // The start is read from the harness clock, so a test controls how long the check appears to
    // run.
    EXPECT_EQ(*about->check_started, h.clock);
    // Drops the requests made so far, so that what follows can only come from the next frame.
    h.shell.repaints.clear();
    h.frame();
    EXPECT_FALSE(h.shell.repaints.empty());  // repaints while "Checking…" shows
    EXPECT_TRUE(h.take_commands().empty());  // nothing is asked of anyone

    h.click_item(0, "lnk");  // "Website"
    EXPECT_EQ(h.shell.opened_urls, (std::vector<std::string>{"https://morvane.example/"}));

    h.click_item("about_close");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
}

// The values are as a user might type them: a scheme and trailing slash on the server, spaces
// around the name. The key is filled in next to the password so that either sign-in mode can be
// submitted.
SignInForm filled() {
    SignInForm form;
    form.server = "https://site.example/";
    form.user = " bob ";
    form.password = "pw";
    form.key = "0123456789abcdef";
    return form;
}

// Enter stands for the confirming button and Escape for the cancelling one. The same confirmation
// is assigned twice because closing the dialog empties the variant.
TEST(ConfirmDialog, EnterRemovesAndEscapeCancels) {
    Dialogs d;
    GuiHarness h;
    const RemoveConfirmation confirm{"Remove 1 item?", "body", {RowKey::file(7)}, {"f"}, 0};
    h.app->dialog = confirm;
    h.frame();
    press(h, ImGuiKey_Escape);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    EXPECT_TRUE(h.take_commands().empty());

    h.app->dialog = confirm;
    h.frame();
    press(h, ImGuiKey_Enter);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(std::get<cmd::DeleteItems>(commands[0]).file_ids, std::vector<std::uint64_t>{7});
}

TEST(SignInDialog, ButtonAndEnterSubmitOnceAndNothingWhileBusy) {
    Dialogs d;
    GuiHarness h;
    h.app->dialog = filled();
    h.frame();
    h.click_item("signin");
    auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 1u);
    const auto& sent = std::get<cmd::SignIn>(commands[0]);
    // The command carries cleaned values: the server loses its scheme and slash, and the name its
    // spaces.
    EXPECT_EQ(sent.host, "site.example");
    EXPECT_EQ(sent.login, "bob");
    // Submitting leaves the form open but busy; it stays up until an answer arrives.
    EXPECT_TRUE(overlay_as<SignInForm>(h)->busy);

    h.frame();
    EXPECT_FALSE(h.item("signin"));  // "Connecting…" senses no clicks
    press(h, ImGuiKey_Enter);
    EXPECT_TRUE(h.take_commands().empty());

    // The failure comes back: busy ends, and Enter submits again.
    h.deliver(ev::SignInFailed{"Username or password is wrong."});
    EXPECT_FALSE(overlay_as<SignInForm>(h)->busy);
    EXPECT_EQ(overlay_as<SignInForm>(h)->error, "Username or password is wrong.");
    press(h, ImGuiKey_Enter);
    EXPECT_EQ(h.take_commands().size(), 1u);
}

// The ended session opens the form with server and name taken from the saved account, and the
// keyboard already in the password field. No click comes before the typing.
TEST(SignInDialog, AfterAnExpiredSessionTypingGoesToThePasswordAndEnterSignsIn) {
    Dialogs d;
    Config config;
    config.accounts = {{"b.example", "bob", "tok-b"}};
    GuiHarness h(config);
    h.deliver(ev::SessionEnded{});
    h.frame();
    // Discards what start-up and the ended session queued, so the count below is of sign-in
    // commands alone.
    h.take_commands();
    // The two characters arrive in separate frames, so the field has to keep the keyboard after
    // the first one as well as take it at the start.
    ImGui::GetIO().AddInputCharacter('s');
    h.frame();
    ImGui::GetIO().AddInputCharacter('3');
    h.frame();
    ASSERT_TRUE(overlay_as<SignInForm>(h));
    EXPECT_EQ(overlay_as<SignInForm>(h)->password, "s3");
    EXPECT_EQ(overlay_as<SignInForm>(h)->user, "bob");
    press(h, ImGuiKey_Enter);
    auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 1u);
    const auto& sent = std::get<cmd::SignIn>(commands[0]);
    EXPECT_EQ(sent.host, "b.example");
    EXPECT_EQ(sent.login, "bob");
    EXPECT_EQ(sent.password, "s3");
}

TEST(SignInDialog, SwitchingModesKeepsWhatWasTyped) {
    Dialogs d;
    GuiHarness h;
    h.app->dialog = filled();
    h.frame();
    h.click_item(1, "seg");  // "API key"
    ASSERT_TRUE(overlay_as<SignInForm>(h)->use_key);
    press(h, ImGuiKey_Enter);
    auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::get<cmd::SignIn>(commands[0]).use_key);
    // The key travels in the command's `password` member; `use_key` tells the receiver which of
    // the two it holds.
    EXPECT_EQ(std::get<cmd::SignIn>(commands[0]).password, "0123456789abcdef");

    // The submission left the form busy, and the failure releases it before the mode is switched
    // back.
    h.deliver(ev::SignInFailed{"This API key isn't valid for this server."});
    h.click_item(0, "seg");  // back to "Username & password"
    const auto* form = overlay_as<SignInForm>(h);
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->use_key);
    // The spaces are still there: cleaning applies to the command, not to the text in the form.
    EXPECT_EQ(form->user, " bob ");
    EXPECT_EQ(form->password, "pw");
    EXPECT_EQ(form->key, "0123456789abcdef");
}

TEST(SignInDialog, TabAndShiftTabMoveBetweenFields) {
    Dialogs d;
    GuiHarness h;
    h.app->dialog = SignInForm{};
    h.frame();
    // ImGui derives an item's id from its window's id and its label, so the id is computed through
    // the modal window. It matches only while the fields are drawn there without a further id
    // pushed around them.
    auto active_is = [&](const char* id) {
        ImGuiWindow* modal = ImGui::FindWindowByName("##modal");
        return modal && ImGui::GetActiveID() == modal->GetID((std::string("##") + id).c_str());
    };
    h.click_item("srv");
    EXPECT_TRUE(active_is("srv"));
    press(h, ImGuiKey_Tab);
    EXPECT_TRUE(active_is("usr"));
    press(h, ImGuiKey_Tab);
    EXPECT_TRUE(active_is("pwd"));
    press(h, ImGuiKey_Tab);
    EXPECT_TRUE(active_is("srv"));  // around again
    // Shift+Tab from the first field wraps backwards to the last.
    press(h, ImGuiKey_Tab, true);
    EXPECT_TRUE(active_is("pwd"));
}

// A blank server opens nothing. With an address, the scheme and host are kept, the typed path is
// dropped and the account query is put in its place.
TEST(SignInDialog, FindMyKeyOpensTheAccountPageOnlyForAWebAddress) {
    Dialogs d;
    GuiHarness h;
    SignInForm form;
    form.server = "   ";
    h.app->dialog = form;
    h.frame();
    h.click_item("findkey");
    EXPECT_TRUE(h.shell.opened_urls.empty());
    overlay_as<SignInForm>(h)->server = "https://site.example/path";
    h.click_item("findkey");
    EXPECT_EQ(h.shell.opened_urls,
              (std::vector<std::string>{"https://site.example/?op=my_account"}));
}

// `closed` counts requests to close the program. Without an account, giving up the form ends the
// program; with one saved, the form goes and the program stays. The second half leaves through the
// dialog's `dlg_x` item instead of its Cancel button.
TEST(SignInDialog, CancelClosesTheProgramOnlyWithoutSavedAccounts) {
    Dialogs d;
    {
        GuiHarness h;
        h.app->dialog = SignInForm{};
        h.frame();
        h.click_item("cancel");
        EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
        EXPECT_EQ(h.shell.closed, 1);
    }
    {
        Config config;
        config.accounts.push_back({"site.example", "bob", "s"});
        GuiHarness h(config);
        h.app->dialog = SignInForm{};
        h.frame();
        h.click_item("dlg_x");
        EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
        EXPECT_EQ(h.shell.closed, 0);
    }
}

// On a first start Escape and a click beside the form leave it up (the
// window behind it has nothing to show); with an account saved both close it.
TEST(SignInDialog, FirstStartFormStaysOnEscapeAndAClickBesideIt) {
    Dialogs d;
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "an account saved" : "first start");
        Config config;
        if (saved) config.accounts.push_back({"site.example", "bob", "s"});
        for (const bool escape : {true, false}) {
            SCOPED_TRACE(escape ? "Escape" : "a click on the scrim");
            // A fresh harness for each combination, since a form closed by one would spoil the
            // next.
            GuiHarness h(config);
            h.app->open_sign_in("");
            h.frame();
            if (escape) {
                press(h, ImGuiKey_Escape);
            } else {
                // This point is near the lower left corner of the 1000 × 640 window, outside the
                // form. Moving, pressing and releasing take a frame each.
                h.mouse_move(20, 600);
                h.frame();
                h.mouse_button(0, true);
                h.frame();
                h.mouse_button(0, false);
                h.frame();
            }
            // The form survives exactly when no account is saved.
            EXPECT_EQ(std::holds_alternative<SignInForm>(h.app->dialog), !saved);
            // Neither way out closes the program, unlike Cancel on a first start.
            EXPECT_EQ(h.shell.closed, 0);
        }
    }
}

// Tabs go by position: 0 has the theme and the defaults button, 1 the parallel transfers and speed
// limit, 2 the proxy.
void open_prefs(GuiHarness& h, int tab) {
    h.app->dispatch(act::OpenPreferences{});
    h.frame();
    h.click_item(tab, "pt");
    h.advance(200ms);
}

// Opens a select box and picks the option at `index` in its pop-up.
void pick(GuiHarness& h, const char* select_id, int index) {
    h.click_item(select_id);
    // A failed ASSERT returns from this helper alone and the calling test goes on, so callers
    // check the chosen value themselves where it matters.
    ASSERT_TRUE(h.app->menu);
    h.advance(200ms);
    // `index` counts options from 0 and need not equal the stored value: in the parallel list,
    // index 2 stores 3.
    h.click_item("mi", index, "row");
    ASSERT_FALSE(h.app->menu);
    h.frame();  // the box takes the choice when it draws next
}

TEST(PreferencesDialog, SaveNeedsAChangeAndWritesAppliesAndSays) {
    Dialogs d;
    GuiHarness h;
    open_prefs(h, 0);
    // The dialog edits a copy of the settings, and with the copy unchanged there is nothing to
    // save.
    EXPECT_FALSE(h.item("p_save"));  // disabled: senses no clicks
    EXPECT_TRUE(overlay_as<PreferencesForm>(h));
    EXPECT_TRUE(h.saves.empty());

    pick(h, "sel_theme", 2);  // Theme: Dark
    ASSERT_EQ(overlay_as<PreferencesForm>(h)->prefs.theme, 2u);
    EXPECT_FALSE(dark_mode());  // nothing applies before "Save"
    h.click_item("p_save");
    // One click on Save closes the dialog, writes the settings once, reports them once through
    // `prefs_saved`, switches the theme and shows a toast.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    ASSERT_EQ(h.saves.size(), 1u);
    EXPECT_EQ(h.saves[0].prefs.theme, 2u);
    ASSERT_EQ(h.prefs_saved.size(), 1u);
    EXPECT_TRUE(dark_mode());
    ASSERT_FALSE(h.app->toasts.empty());
    EXPECT_EQ(h.app->toasts.back().text, "Preferences saved");
}

// The steps of `pick` are written out here because its closing frame would hide the point: the
// choice must be in the copy as soon as the click returns, while the fields that depend on it
// appear with the next drawing.
TEST(PreferencesDialog, APickedOptionIsInTheCopyBeforeTheNextFrame) {
    Dialogs d;
    GuiHarness h;
    open_prefs(h, 2);
    h.click_item("sel_proxy");
    h.advance(200ms);
    h.click_item("mi", 2, "row");  // HTTP
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.proxy, 2u);
    h.frame();
    EXPECT_TRUE(h.item("p_host"));
}

// Enter has two meanings, depending on whether a field has the keyboard. The first press ends the
// edit, the second saves; typed text is in the copy before either save.
TEST(PreferencesDialog, KeyboardTabsBetweenFieldsAndEnterSavesOutsideThem) {
    Dialogs d;
    GuiHarness h;
    open_prefs(h, 2);
    pick(h, "sel_proxy", 3);  // SOCKS5
    h.click_item("p_host");
    ImGui::GetIO().AddInputCharactersUTF8("gw");
    h.frame();
    press(h, ImGuiKey_Tab);
    ImGui::GetIO().AddInputCharactersUTF8("1080");
    h.frame();
    press(h, ImGuiKey_Enter);  // ends the edit in the field, saves nothing
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.proxy_host, "gw");
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.proxy_port, "1080");
    EXPECT_TRUE(h.saves.empty());
    press(h, ImGuiKey_Enter);  // no field has the keyboard now
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    ASSERT_EQ(h.saves.size(), 1u);
    EXPECT_EQ(h.saves[0].prefs.proxy_port, "1080");
}

TEST(PreferencesDialog, SpeedLimitTakesDigitsOnlyAndAnInvalidOneCannotBeSaved) {
    Dialogs d;
    Config config;
    config.prefs.limit = true;
    // The field itself would refuse these letters, but a settings file can hold them, so the
    // stored value has to be checked too.
    config.prefs.speed_kbs = "abc";  // written by hand
    GuiHarness h(config);
    open_prefs(h, 1);
    EXPECT_TRUE(speed_field_in_error(overlay_as<PreferencesForm>(h)->prefs));
    pick(h, "sel_par", 3);  // a change, but the limit is still wrong
    // Save needs both a change and a valid limit; the change alone does not enable it.
    EXPECT_FALSE(h.item("p_save"));

    overlay_as<PreferencesForm>(h)->prefs.speed_kbs.clear();
    h.click_item("p_speed");
    ImGui::GetIO().AddInputCharactersUTF8("1a2.5");
    h.frame();
    h.frame();
    // The letter and the point are filtered out of "1a2.5" and the digits close up to 125. With
    // the parallel change still in the copy, Save becomes available.
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.speed_kbs, "125");
    EXPECT_TRUE(h.item("p_save"));
}

TEST(PreferencesDialog, CancelKeepsTheThemeAndTheSettings) {
    Dialogs d;
    GuiHarness h;
    open_prefs(h, 0);
    pick(h, "sel_theme", 2);
    h.click_item("p_cancel");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->dialog));
    // The picked theme lived in the dialog's copy and went with it, so neither the screen nor the
    // settings changed.
    EXPECT_FALSE(dark_mode());
    EXPECT_EQ(h.app->config.prefs.theme, 0u);
    EXPECT_TRUE(h.saves.empty());
}

TEST(PreferencesDialog, RestoreDefaultsReplacesTheCopyOnly) {
    Dialogs d;
    Config config;
    config.prefs.retry = false;
    GuiHarness h(config);
    open_prefs(h, 0);
    h.click_item("p_restore");
    // A newly built `Prefs` is the set of defaults, and the whole copy is compared with it, not
    // just the changed setting.
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs, Prefs{});
    EXPECT_TRUE(h.saves.empty());  // nothing is saved until "Save"
    EXPECT_FALSE(h.app->config.prefs.retry);
}

TEST(PreferencesDialog, ProxyFieldsShowForHttpAndKeepTheirText) {
    Dialogs d;
    GuiHarness h;
    open_prefs(h, 2);
    pick(h, "sel_proxy", 2);  // HTTP
    ASSERT_EQ(overlay_as<PreferencesForm>(h)->prefs.proxy, 2u);
    ASSERT_TRUE(h.item("p_host"));
    h.click_item("p_host");
    ImGui::GetIO().AddInputCharactersUTF8("proxy.lan");
    h.frame();
    h.frame();
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.proxy_host, "proxy.lan");

    pick(h, "sel_proxy", 0);  // No proxy: the fields go, their text stays
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.proxy_host, "proxy.lan");
    EXPECT_FALSE(h.item("p_host"));
    EXPECT_FALSE(h.item("p_port"));

    h.click_item("p_test");  // nowhere to test without an account
    // Without an account no command goes out, and the user is told why.
    EXPECT_TRUE(h.take_commands().empty());
    EXPECT_EQ(h.app->toasts.back().text, "Add an account first");

    // The test takes the dialog's proxy, not the one in force.
    h.app->config.accounts = {{"a.example", "alice", "tok-a"}};
    // The proxy in force is set to 1 while the dialog's copy holds 0, so the command shows which
    // of the two was used. The copy was taken when the dialog opened and does not follow this
    // change.
    h.app->config.prefs.proxy = 1;
    h.click_item("p_test");
    auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 1u);
    const auto* test = std::get_if<cmd::TestConnection>(&commands[0]);
    ASSERT_TRUE(test);
    EXPECT_EQ(test->account, (Account{"a.example", "alice", "tok-a"}));
    // The host is sent although its field is hidden; the port is empty because none was typed.
    EXPECT_EQ(test->proxy, (api::ProxyChoice{0, "proxy.lan", ""}));
    EXPECT_EQ(h.app->toasts.back().text, "Testing connection\xE2\x80\xA6");
    EXPECT_EQ(h.app->config.prefs.proxy, 1u);  // nothing saved
    // A result without a message means success; otherwise the message itself becomes the toast.
    h.deliver(ev::ConnectionTested{});
    EXPECT_EQ(h.app->toasts.back().text, "Connection OK");
    h.deliver(ev::ConnectionTested{"network error: Connection refused"});
    EXPECT_EQ(h.app->toasts.back().text, "network error: Connection refused");
}

// A proxy without a host does not block saving: the choice is stored as picked, and the warning is
// the newest toast, after at least one other.
TEST(PreferencesDialog, UnusableProxyIsSavedWithAWarning) {
    Dialogs d;
    GuiHarness h;
    open_prefs(h, 2);
    pick(h, "sel_proxy", 3);  // SOCKS5, host and port left empty
    h.click_item("p_save");
    ASSERT_EQ(h.prefs_saved.size(), 1u);
    EXPECT_EQ(h.prefs_saved[0].proxy, 3u);
    ASSERT_GE(h.app->toasts.size(), 2u);
    EXPECT_EQ(h.app->toasts.back().text, "Proxy not used: no proxy host given");
}

TEST(PreferencesDialog, HandWrittenParallelValueAndTheSpeedField) {
    Dialogs d;
    Config config;
    // A stored count of 7, as a settings file may hold, must not stop the user from choosing a
    // listed one.
    config.prefs.parallel = 7;
    config.prefs.speed_kbs = "250";
    GuiHarness h(config);
    open_prefs(h, 1);
    pick(h, "sel_par", 2);  // "3"
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.parallel, 3u);

    EXPECT_FALSE(h.item("p_speed"));
    h.click_item("p_limit");  // on: the KB/s field shows
    ASSERT_TRUE(overlay_as<PreferencesForm>(h)->prefs.limit);
    h.click_item("p_speed");
    ImGui::GetIO().AddInputCharactersUTF8("0");
    h.frame();
    h.frame();
    // The typed 0 goes after the existing 250 rather than replacing it, which gives 2500.
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.speed_kbs, "2500");
    // Turning the limit off hides the field but keeps its text in the copy, so the number is there
    // if the limit is turned on again.
    h.click_item("p_limit");  // off again: the field goes, the text stays
    EXPECT_FALSE(overlay_as<PreferencesForm>(h)->prefs.limit);
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.speed_kbs, "2500");
    EXPECT_FALSE(h.item("p_speed"));
}

}  // namespace
}  // namespace plim::app
