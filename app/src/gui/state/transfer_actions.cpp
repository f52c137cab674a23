// Actions on a finished transfer's links.

#include "gui/state/action_handlers.hpp"
#include "platform/platform.hpp"

namespace plim::app::handlers {

namespace {

void copy_link(AppState& app, std::uint64_t id, bool delete_link) {
    const Transfer* transfer = app.engine.find(id);
    if (!transfer) return;
    const std::string& text = delete_link ? transfer->delete_link : transfer->link;
    if (text.empty()) {
        app.push_toast("No link returned by server");
        return;
    }
    if (!platform::is_web_address(text)) {
        app.push_toast("Nothing to copy");
        return;
    }
    app.copy_to_clipboard(text);
    app.push_toast(delete_link ? "Delete link copied" : "Link copied");
}

}  // namespace

void run(AppState& app, const act::CopyTransferLink& a) {
    copy_link(app, a.id, false);
}

void run(AppState& app, const act::CopyTransferDeleteLink& a) {
    copy_link(app, a.id, true);
}

void run(AppState& app, const act::OpenTransferLink& a) {
    const Transfer* transfer = app.engine.find(a.id);
    if (!transfer) return;
    if (transfer->link.empty()) {
        app.push_toast("No link returned by server");
    } else if (!platform::is_web_address(transfer->link)) {
        // A link from the server that is no web address is never handed on.
        app.push_toast("This link cannot be opened");
    } else {
        app.shell().open_url(transfer->link);
    }
}

}  // namespace plim::app::handlers
