/*
 * Decides whether ending the program needs a question first, and carries out the answers. Closing
 * the window either hides it to the tray or goes on to the quit action. That action counts the
 * unfinished uploads: with none the shell closes at once, otherwise a QuitConfirmation holding the
 * count is shown, to be answered by `keep_running` or `confirm_quit`.
 */
#include "gui/state/quit_guard.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "gui/state/action_handlers.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

bool unfinished(const Transfer& t) {
    return !t.removing && (t.state == TransferState::Queued || t.state == TransferState::Uploading ||
                           t.state == TransferState::Paused);
}

}  // namespace

std::size_t unfinished_uploads(const TransferList& transfers) {
    return static_cast<std::size_t>(std::count_if(transfers.begin(), transfers.end(), unfinished));
}

std::size_t unfinished_uploads_of(const TransferList& transfers, const AccountKey& account) {
    return static_cast<std::size_t>(
        std::count_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
            // A transfer without an account counts for whichever account is asked about, so it
            // would appear in the totals of two accounts if both were asked.
            return (t.account.empty() || t.account == account) && unfinished(t);
        }));
}

std::string sign_out_confirmation_body(const SignOutConfirmation& confirm) {
    // The placeholders are filled in order, count first and account second; a translation that
    // swaps them has to number them {1} and {0}.
    return fmt::format(fmt::runtime(plim::i18n::tr_n("{} upload of {} is not finished",
                                                     "{} uploads of {} are not finished",
                                                     confirm.unfinished)),
                       confirm.unfinished, confirm.account);
}

bool transfer_queue_kept() { return true; }

std::string quit_confirmation_body(std::size_t unfinished) {
    return fmt::format("{} {}",
                       fmt::format(fmt::runtime(tr_n("{} upload is not finished.", "{} uploads are not finished.",
                                                     unfinished)),
                                   unfinished),
                       transfer_queue_kept() ? tr("They will continue the next time you start Morvane Desktop.")
                                             : tr("They will be stopped."));
}

void keep_running(AppState& app) {
    // The check leaves a different dialog open if one has taken the place of the question; the
    // window is hidden either way when the icon is shown.
    if (std::holds_alternative<QuitConfirmation>(app.dialog)) app.dialog = std::monostate{};
    if (app.tray_shown) app.shell().hide_window();
}

void confirm_quit(AppState& app) {
    // Set before close(), so that whatever closing sets off already finds the flag.
    app.quit_by_user = true;
    app.shell().close();
}

namespace handlers {

void run(AppState& app, const act::Quit&) {
    const std::size_t unfinished = unfinished_uploads(app.transfers());
    if (unfinished == 0) {
        app.quit_by_user = true;
        app.shell().close();
        return;
    }
    // Asked from the tray or a later start while hidden: the question needs
    // the window.
    app.shell().show_window();
    // The dialog gets the count as it is now; uploads that finish while it is open do not change
    // that number.
    app.show_dialog(QuitConfirmation{unfinished});
}

void run(AppState& app, const act::CloseWindow&) {
    // Both are needed: with the preference on but no icon shown, hiding would leave no tray icon
    // to bring the window back.
    if (app.config.prefs.tray && app.tray_shown) {
        app.shell().hide_window();
        return;
    }
    run(app, act::Quit{});
}

}  // namespace handlers

}  // namespace plim::app
