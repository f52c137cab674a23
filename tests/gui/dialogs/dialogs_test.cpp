// The four dialogs driven through the headless harness (a 1000 × 640 window):
// pointer clicks at the places their layout gives, keys, and what reaches the
// backend, the settings file and the desktop.

#include <chrono>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "gui/dialogs/dialogs.hpp"
#include "gui/widgets/palette.hpp"
#include "harness/app_harness.hpp"

namespace plim::app {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;

void click(AppHarness& h, float x, float y) {
    h.mouse_move(x, y);
    h.frame();
    h.mouse_button(0, true);
    h.frame();
    h.mouse_button(0, false);
    h.frame();
}

void press(AppHarness& h, ImGuiKey key, bool shift = false) {
    h.modifiers(false, shift);
    h.key(key, true);
    h.frame();
    h.key(key, false);
    h.modifiers(false, false);
    h.frame();
}

// Dialogs installed for one test, and the light theme afterwards.
struct Dialogs {
    Dialogs() { install_dialogs(); }
    ~Dialogs() {
        set_dark_mode(false);
        install_dialogs();
    }
};

template <class T>
T* overlay_as(AppHarness& h) {
    return std::get_if<T>(&h.app->overlay);
}

// ---- confirmation: 420 × 200 at (290, 220); footer buttons centred on y 392.

TEST(ConfirmDialog, RemoveSendsFilesAndFoldersApartAndCancelSendsNothing) {
    Dialogs d;
    AppHarness h;
    h.app->overlay = RemoveConfirmation{"Remove 3 items?", "body",
                                        {RowKey::folder(4), RowKey::file(7), RowKey::file(9)}};
    h.frame();
    click(h, 630, 392);  // "Remove"
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->overlay));
    auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 1u);
    const auto& del = std::get<cmd::DeleteItems>(commands[0]);
    EXPECT_EQ(del.file_ids, (std::vector<std::uint64_t>{7, 9}));
    EXPECT_EQ(del.folder_ids, (std::vector<std::uint64_t>{4}));

    h.app->overlay = RemoveConfirmation{"Remove 1 item?", "body", {RowKey::file(7)}};
    h.frame();
    click(h, 555, 392);  // "Cancel"
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->overlay));
    EXPECT_TRUE(h.take_commands().empty());
}

// ---- About: 420 × 388 at (290, 126).

TEST(AboutDialog, UpdateCheckLinksAndClose) {
    Dialogs d;
    AppHarness h;
    h.app->overlay = AboutDialog{};
    h.frame();
    click(h, 440, 393);  // "Check for updates"
    auto* about = overlay_as<AboutDialog>(h);
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->checked);
    ASSERT_TRUE(about->check_started);
    EXPECT_EQ(*about->check_started, h.clock);
    h.shell.repaints.clear();
    h.frame();
    EXPECT_FALSE(h.shell.repaints.empty());  // repaints while "Checking…" shows
    EXPECT_TRUE(h.take_commands().empty());  // nothing is asked of anyone

    click(h, 390, 433);  // "Website"
    EXPECT_EQ(h.shell.opened_urls, (std::vector<std::string>{"https://morvane.example/"}));

    click(h, 650, 488);  // "Close"
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->overlay));
}

// ---- sign-in, password mode without error: 480 × 372 at (260, 134), content
// from y 183; fields centred on 234 (server), 352 (user), 414 (password); the
// mode switch on 293; footer buttons on 478.

SignInForm filled() {
    SignInForm form;
    form.server = "https://site.example/";
    form.user = " bob ";
    form.password = "pw";
    form.key = "0123456789abcdef";
    return form;
}

TEST(SignInDialog, ButtonAndEnterSubmitOnceAndNothingWhileBusy) {
    Dialogs d;
    AppHarness h;
    h.app->overlay = filled();
    h.frame();
    click(h, 620, 478);  // "Sign in"
    auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 1u);
    const auto& sent = std::get<cmd::SignIn>(commands[0]);
    EXPECT_EQ(sent.host, "site.example");
    EXPECT_EQ(sent.login, "bob");
    EXPECT_TRUE(overlay_as<SignInForm>(h)->busy);

    click(h, 620, 478);
    press(h, ImGuiKey_Enter);
    EXPECT_TRUE(h.take_commands().empty());

    // The failure comes back: busy ends, and Enter submits again.
    h.deliver(ev::SignInFailed{"Username or password is wrong."});
    EXPECT_FALSE(overlay_as<SignInForm>(h)->busy);
    EXPECT_EQ(overlay_as<SignInForm>(h)->error, "Username or password is wrong.");
    press(h, ImGuiKey_Enter);
    EXPECT_EQ(h.take_commands().size(), 1u);
}

TEST(SignInDialog, SwitchingModesKeepsWhatWasTyped) {
    Dialogs d;
    AppHarness h;
    h.app->overlay = filled();
    h.frame();
    click(h, 600, 293);  // "API key"
    ASSERT_TRUE(overlay_as<SignInForm>(h)->use_key);
    press(h, ImGuiKey_Enter);
    auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::get<cmd::SignIn>(commands[0]).use_key);
    EXPECT_EQ(std::get<cmd::SignIn>(commands[0]).password, "0123456789abcdef");

    h.deliver(ev::SignInFailed{"This API key isn't valid for this server."});
    click(h, 400, 293);  // back to "Username & password"
    const auto* form = overlay_as<SignInForm>(h);
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->use_key);
    EXPECT_EQ(form->user, " bob ");
    EXPECT_EQ(form->password, "pw");
    EXPECT_EQ(form->key, "0123456789abcdef");
}

TEST(SignInDialog, TabAndShiftTabMoveBetweenFields) {
    Dialogs d;
    AppHarness h;
    h.app->overlay = SignInForm{};
    h.frame();
    auto active_is = [&](const char* id) {
        ImGuiWindow* modal = ImGui::FindWindowByName("##modal");
        return modal && ImGui::GetActiveID() == modal->GetID((std::string("##") + id).c_str());
    };
    click(h, 500, 234);  // the server field
    EXPECT_TRUE(active_is("srv"));
    press(h, ImGuiKey_Tab);
    EXPECT_TRUE(active_is("usr"));
    press(h, ImGuiKey_Tab);
    EXPECT_TRUE(active_is("pwd"));
    press(h, ImGuiKey_Tab);
    EXPECT_TRUE(active_is("srv"));  // around again
    press(h, ImGuiKey_Tab, true);
    EXPECT_TRUE(active_is("pwd"));
}

TEST(SignInDialog, FindMyKeyOpensTheAccountPageOnlyForAWebAddress) {
    Dialogs d;
    AppHarness h;
    SignInForm form;
    form.server = "   ";
    h.app->overlay = form;
    h.frame();
    click(h, 300, 478);
    EXPECT_TRUE(h.shell.opened_urls.empty());
    overlay_as<SignInForm>(h)->server = "http://site.example/path";
    click(h, 300, 478);
    EXPECT_EQ(h.shell.opened_urls,
              (std::vector<std::string>{"https://site.example/?op=my_account"}));
}

TEST(SignInDialog, CancelClosesTheProgramOnlyWithoutSavedAccounts) {
    Dialogs d;
    {
        AppHarness h;
        h.app->overlay = SignInForm{};
        h.frame();
        click(h, 545, 478);  // "Cancel"
        EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->overlay));
        EXPECT_EQ(h.shell.closed, 1);
    }
    {
        Config config;
        config.accounts.push_back({"site.example", "bob", "s"});
        AppHarness h(config);
        h.app->overlay = SignInForm{};
        h.frame();
        click(h, 720, 158);  // the frame's close button
        EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->overlay));
        EXPECT_EQ(h.shell.closed, 0);
    }
}

// ---- preferences: 680 × 496 at (160, 72); tabs centred on x 240, y 147 + 34i;
// rows' controls end at x 820, centred on y 155 + 56i; footer buttons on 540.

void open_prefs(AppHarness& h, int tab) {
    h.app->dispatch(Action{ActionKind::OpenPreferences});
    h.frame();
    click(h, 240, 147 + 34.0f * static_cast<float>(tab));
    h.advance(200ms);
}

// Opens the select ending at x 820 on row `row` (box width w) and picks the
// option at `index`.
void pick(AppHarness& h, int row, float w, int index) {
    const float cy = 155 + 56.0f * static_cast<float>(row);
    click(h, 820 - w / 2, cy);
    ASSERT_TRUE(h.app->menu);
    h.advance(200ms);
    click(h, 820 - w + 30, cy + 15 + 4 + 4 + 30.0f * static_cast<float>(index) + 15);
    ASSERT_FALSE(h.app->menu);
}

TEST(PreferencesDialog, SaveNeedsAChangeAndWritesAppliesAndSays) {
    Dialogs d;
    AppHarness h;
    open_prefs(h, 0);
    click(h, 780, 540);  // "Save", disabled
    EXPECT_TRUE(overlay_as<PreferencesForm>(h));
    EXPECT_TRUE(h.saves.empty());

    pick(h, 4, 160, 2);  // Theme: Dark
    ASSERT_EQ(overlay_as<PreferencesForm>(h)->prefs.theme, 2u);
    EXPECT_FALSE(dark_mode());  // nothing applies before "Save"
    click(h, 780, 540);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->overlay));
    ASSERT_EQ(h.saves.size(), 1u);
    EXPECT_EQ(h.saves[0].prefs.theme, 2u);
    ASSERT_EQ(h.prefs_saved.size(), 1u);
    EXPECT_TRUE(dark_mode());
    ASSERT_FALSE(h.app->toasts.empty());
    EXPECT_EQ(h.app->toasts.back().text, "Preferences saved");
}

TEST(PreferencesDialog, CancelKeepsTheThemeAndTheSettings) {
    Dialogs d;
    AppHarness h;
    open_prefs(h, 0);
    pick(h, 4, 160, 2);
    click(h, 710, 540);  // "Cancel"
    EXPECT_TRUE(std::holds_alternative<std::monostate>(h.app->overlay));
    EXPECT_FALSE(dark_mode());
    EXPECT_EQ(h.app->config.prefs.theme, 0u);
    EXPECT_TRUE(h.saves.empty());
}

TEST(PreferencesDialog, RestoreDefaultsReplacesTheCopyOnly) {
    Dialogs d;
    Config config;
    config.prefs.retry = false;
    AppHarness h(config);
    open_prefs(h, 0);
    click(h, 200, 540);  // "Restore defaults"
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs, Prefs{});
    EXPECT_TRUE(h.saves.empty());  // nothing is saved until "Save"
    EXPECT_FALSE(h.app->config.prefs.retry);
}

TEST(PreferencesDialog, ProxyFieldsShowForHttpAndKeepTheirText) {
    Dialogs d;
    AppHarness h;
    open_prefs(h, 2);
    pick(h, 0, 160, 2);  // HTTP
    ASSERT_EQ(overlay_as<PreferencesForm>(h)->prefs.proxy, 2u);
    click(h, 490, 222);  // the host field, 24 below the row
    ImGui::GetIO().AddInputCharactersUTF8("proxy.lan");
    h.frame();
    h.frame();
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.proxy_host, "proxy.lan");

    pick(h, 0, 160, 0);  // No proxy: the fields go, their text stays
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.proxy_host, "proxy.lan");
    click(h, 600, 222);  // where the host field was: nothing there now
    EXPECT_TRUE(h.take_commands().empty());

    click(h, 400, 211);  // "Test connection", 28 below the proxy row
    auto commands = h.take_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::LoadStat>(commands[0]));
    EXPECT_EQ(h.app->toasts.back().text, "Testing connection\xE2\x80\xA6");
}

TEST(PreferencesDialog, UnusableProxyIsSavedWithAWarning) {
    Dialogs d;
    AppHarness h;
    open_prefs(h, 2);
    pick(h, 0, 160, 3);  // SOCKS5, host and port left empty
    click(h, 780, 540);
    ASSERT_EQ(h.prefs_saved.size(), 1u);
    EXPECT_EQ(h.prefs_saved[0].proxy, 3u);
    ASSERT_GE(h.app->toasts.size(), 2u);
    EXPECT_EQ(h.app->toasts.back().text, "Proxy not used: no proxy host given");
}

TEST(PreferencesDialog, HandWrittenParallelValueAndTheSpeedField) {
    Dialogs d;
    Config config;
    config.prefs.parallel = 7;
    config.prefs.speed_kbs = "250";
    AppHarness h(config);
    open_prefs(h, 1);
    pick(h, 1, 80, 2);  // "3"
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.parallel, 3u);

    click(h, 805, 267);  // "Limit upload speed" on: the KB/s field shows
    ASSERT_TRUE(overlay_as<PreferencesForm>(h)->prefs.limit);
    click(h, 700, 267);  // into the field
    ImGui::GetIO().AddInputCharactersUTF8("0");
    h.frame();
    h.frame();
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.speed_kbs, "2500");
    click(h, 805, 267);  // off again: the field goes, the text stays
    EXPECT_FALSE(overlay_as<PreferencesForm>(h)->prefs.limit);
    EXPECT_EQ(overlay_as<PreferencesForm>(h)->prefs.speed_kbs, "2500");
}

}  // namespace
}  // namespace plim::app
