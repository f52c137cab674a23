// Actions on the accounts, the dialogs and the program.

#include <fmt/format.h>

#include "api/client.hpp"
#include "gui/state/action_handlers.hpp"
#include "gui/state/prefs_rules.hpp"
#include "gui/state/quit_guard.hpp"

namespace plim::app::handlers {

void run(AppState& app, const act::SwitchAccount& a) {
    auto& config = app.config;
    if (a.index >= config.accounts.size()) return;
    // The account shown now stays active and shown until the other one has
    // answered: its SignedIn makes the switch, a failure leaves everything
    // as it is.
    app.submit(cmd::ResumeSession{config.accounts[a.index]});
}

void run(AppState& app, const act::AddAccount&) {
    app.open_sign_in({});
}

void run(AppState& app, const act::OpenPreferences&) {
    app.show_dialog(PreferencesForm{app.config.prefs, 0});
}

void run(AppState& app, const act::OpenInBrowser&) {
    if (const Account* account = app.active_account()) {
        app.shell().open_url(api::base_address(account->host));
    }
}

void run(AppState& app, const act::About&) {
    app.show_dialog(AboutDialog{});
}

void run(AppState& app, const act::SignOut&) {
    // Uploads of the account that are not finished are not left behind unasked.
    if (const Account* account = app.active_account()) {
        const std::size_t unfinished = unfinished_uploads_of(app.engine.transfers(), key_of(*account));
        if (unfinished > 0) {
            app.show_dialog(
                SignOutConfirmation{unfinished, fmt::format("{}@{}", account->user, account->host)});
            return;
        }
    }
    run(app, act::SignOutConfirmed{});
}

void run(AppState& app, const act::SignOutConfirmed&) {
    auto& config = app.config;
    if (app.active_account()) {
        config.accounts.erase(config.accounts.begin() + static_cast<std::ptrdiff_t>(config.active));
    }
    config.active = 0;
    app.save_config();
    app.reset_view();
    if (!config.accounts.empty()) {
        // The removed account is no longer shown; nothing may go to it.
        app.bind_account(config.accounts.front());
        app.submit(cmd::ResumeSession{config.accounts.front()});
    } else {
        app.open_sign_in({});
    }
}

void run(AppState& app, const act::ChooseOption& a) {
    // The preferences' boxes take the choice into the working copy at once,
    // so the box already reads it in the frame drawn next.
    if (auto* form = std::get_if<PreferencesForm>(&app.dialog);
        form && apply_pref_choice(form->prefs, a.select_id, a.index)) {
        app.request_repaint(std::chrono::milliseconds(0));
        return;
    }
    app.select_choice = SelectChoice{a.select_id, a.index};
}

void run(AppState& app, const act::SetTheme& a) {
    app.config.prefs.theme = a.theme;
    app.save_config();
    app.theme_changed = true;
}

void run(AppState& app, const act::SavePreferences& a) {
    app.save_prefs(a.prefs);
}

void run(AppState& app, const act::TestConnection& a) {
    app.test_connection(a.prefs);
}

void run(AppState& app, const act::CancelSignIn&) {
    // The form itself closes as its dialog asks; a sign-in it still waits
    // for is abandoned there.
    if (app.config.accounts.empty()) app.shell().close();
}

}  // namespace plim::app::handlers
