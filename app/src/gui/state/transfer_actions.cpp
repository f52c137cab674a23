// Actions on transfers: one row's buttons, the panel's header, a finished
// transfer's links.

#include "gui/state/action_handlers.hpp"
#include "i18n/tr.hpp"
#include "platform/platform.hpp"
#include "i18n/tr.hpp"

namespace plim::app::handlers {

namespace {

// Shared by both link actions; `delete_link` picks the address and the toast. An id the engine no
// longer knows is ignored without a message.
void copy_link(AppState& app, std::uint64_t id, bool delete_link) {
    const Transfer* transfer = app.engine.find(id);
    if (!transfer) return;
    // A reference into the engine's transfer, so no call that could drop that transfer may come
    // before its last use.
    const std::string& text = delete_link ? transfer->delete_link : transfer->link;
    if (text.empty()) {
        app.push_error(tr("No link returned by server"));
        return;
    }
    // Tested after the empty case so that a missing link and an unusable one get different
    // messages; neither reaches the clipboard.
    if (!platform::is_web_address(text)) {
        app.push_info(tr("Nothing to copy"));
        return;
    }
    app.copy_to_clipboard(text);
    app.push_toast(delete_link ? tr("Delete link copied") : tr("Link copied"));
}

}  // namespace

// The handlers from here to the removal only pass the id on; whether the step fits the transfer's
// present state is left to the engine.
void run(AppState& app, const act::PauseTransfer& a) {
    app.engine.pause(a.id);
}

void run(AppState& app, const act::ResumeTransfer& a) {
    app.engine.resume(a.id);
}

void run(AppState& app, const act::RetryTransfer& a) {
    app.engine.retry(a.id);
}

void run(AppState& app, const act::CancelTransfer& a) {
    app.engine.cancel(a.id);
}

void run(AppState& app, const act::RemoveTransfer& a) {
    app.engine.remove(a.id);
}

// The panel-wide actions carry no id, and the engine picks the transfers concerned.
void run(AppState& app, const act::PauseAllTransfers&) {
    app.engine.pause_all();
}

void run(AppState& app, const act::ResumeAllTransfers&) {
    app.engine.resume_all();
}

void run(AppState& app, const act::ClearFinishedTransfers&) {
    app.engine.clear_finished();
}

void run(AppState& app, const act::CopyFinishedLinks&) {
    app.copy_finished_links();
}

void run(AppState& app, const act::CopyTransferLink& a) {
    copy_link(app, a.id, false);
}

void run(AppState& app, const act::CopyTransferDeleteLink& a) {
    copy_link(app, a.id, true);
}

void run(AppState& app, const act::CopyTransferError& a) {
    const Transfer* transfer = app.engine.find(a.id);
    // The state is checked again when the action runs: a transfer that has left Failed, for
    // instance after a retry, has no error to copy, and the clipboard stays as it was.
    if (!transfer || transfer->state != TransferState::Failed) return;
    // The text the row shows, whole.
    app.copy_to_clipboard(transfer->error.empty() ? std::string(tr("Connection lost")) : transfer->error);
    app.push_info(plim::i18n::tr("Error copied"));
}

// Uses the same two checks as copying a link, but an address that is not a web address is reported
// as an error here, since the click asked for something to open.
void run(AppState& app, const act::OpenTransferLink& a) {
    const Transfer* transfer = app.engine.find(a.id);
    if (!transfer) return;
    if (transfer->link.empty()) {
        app.push_error(tr("No link returned by server"));
    } else if (!platform::is_web_address(transfer->link)) {
        // A link from the server that is no web address is never handed on.
        app.push_error(tr("This link cannot be opened"));
    } else {
        app.shell().open_url(transfer->link);
    }
}

}  // namespace plim::app::handlers
