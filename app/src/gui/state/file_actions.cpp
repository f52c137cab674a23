// Actions on the selection and the current folder.

#include <algorithm>

#include <fmt/format.h>

#include "gui/state/action_handlers.hpp"
#include "gui/state/file_list_state.hpp"
#include "platform/platform.hpp"
#include "i18n/tr.hpp"

namespace plim::app::handlers {

void run(AppState& app, const act::Open&) {
    if (app.selection.size() == 1 && app.selection.begin()->kind == RowKey::Kind::Folder) {
        app.navigate(app.selection.begin()->id);
        return;
    }
    auto files = app.selected_files();
    if (files.empty() || files.front().link.empty()) return;
    // A link comes from the server: only web addresses are handed to the
    // browser, and the toast must not claim otherwise.
    if (platform::is_web_address(files.front().link)) {
        app.shell().open_url(files.front().link);
        app.push_toast(fmt::format(fmt::runtime(tr("Opening {} in browser")), files.front().name));
    } else {
        app.push_error(
            fmt::format(fmt::runtime(tr("Can't open {}: its link is not a web address")), files.front().name));
    }
}

// Links come from the server: only those that pass the check that opening
// uses reach the clipboard; the rest are left out of the count.
void run(AppState& app, const act::CopyLinks&) {
    std::vector<std::string> texts;
    for (const auto& file : app.selected_files()) {
        if (platform::is_web_address(file.link)) texts.push_back(file.link);
    }
    app.copy_texts(texts);
}

void run(AppState& app, const act::CopyBbCodes&) {
    std::vector<std::string> texts;
    for (const auto& file : app.selected_files()) {
        if (!platform::is_web_address(file.link)) continue;
        texts.push_back(fmt::format("[URL={}]{}[/URL]", file.link, file.name));
    }
    app.copy_texts(texts);
}

void run(AppState& app, const act::CopyAllLinks&) {
    app.submit(cmd::CopyFolderLinks{false, app.selected_folder_ids()});
}

void run(AppState& app, const act::CopyAllBbCodes&) {
    app.submit(cmd::CopyFolderLinks{true, app.selected_folder_ids()});
}

// Only a row the list shows can be renamed: the field is drawn on it.
void run(AppState& app, const act::Rename&) {
    if (app.selection.size() != 1) return;
    const RowKey key = *app.selection.begin();
    const RowList& rows = app.rows();
    const auto at = rows.find(key);
    if (!at) return;
    app.rename = RenameState{key, rows[*at].name(), true};
    app.rename->select_end = rename_stem_end(app.rename->buffer, key.kind == RowKey::Kind::Folder);
}

void run(AppState& app, const act::TogglePublic&) {
    auto files = app.selected_files();
    // Nothing to change: no request, and no "Made private" for nothing.
    if (files.empty()) return;
    cmd::SetPublic command;
    command.is_public =
        std::any_of(files.begin(), files.end(), [](const api::File& f) { return !f.is_public; });
    for (const auto& file : files) command.file_ids.push_back(file.id);
    app.submit(std::move(command));
}

void run(AppState& app, const act::Remove&) {
    if (app.selection.empty()) return;
    RemoveConfirmation confirm;
    if (app.selection.size() == 1) {
        confirm.title = tr("Remove 1 item?");
        confirm.body = tr("This permanently deletes the item from your account. It can't be undone.");
    } else {
        confirm.title = fmt::format(fmt::runtime(tr_n("Remove {} item?", "Remove {} items?", app.selection.size())),
                                    app.selection.size());
        confirm.body = tr("This permanently deletes them from your account. It can't be undone.");
    }
    confirm.rows.assign(app.selection.begin(), app.selection.end());
    // The first names as the list shows them, so the user sees what goes.
    for (const Row& row : app.rows()) {
        if (confirm.names.size() == kRemovalNamesShown) break;
        if (app.selection.contains(row.key)) confirm.names.push_back(row.name());
    }
    confirm.more = confirm.rows.size() - confirm.names.size();
    app.show_dialog(std::move(confirm));
}

void run(AppState& app, const act::GoUp&) {
    go_up(app);
}

void run(AppState& app, const act::NewFolder&) {
    // The new folder is put into rename where it shows: no search may hide it.
    app.search.clear();
    // The new folder's name on the site is in the user's language.
    app.pending_new_folder = tr("New folder");
    app.submit(cmd::CreateFolder{app.current_folder, *app.pending_new_folder});
}

void run(AppState& app, const act::UploadFiles&) {
    auto channel = app.pick_channel();
    auto wake = app.shell().waker();
    app.shell().pick_files(tr("Upload files"),
                           [channel, wake](std::vector<std::filesystem::path> paths) {
                               channel->send(std::move(paths));
                               if (wake) wake();
                           });
}

void run(AppState& app, const act::UploadFolder&) {
    auto channel = app.pick_channel();
    auto wake = app.shell().waker();
    // The chosen folder comes back like picked files; adding it walks it.
    app.shell().pick_folder(tr("Upload folder"),
                            [channel, wake](std::vector<std::filesystem::path> paths) {
                                channel->send(std::move(paths));
                                if (wake) wake();
                            });
}

void run(AppState& app, const act::Refresh&) {
    app.set_listing(ListingLoading{});
    app.reload_all();
}

void run(AppState& app, const act::RemoveConfirmed& a) {
    cmd::DeleteItems command;
    for (const RowKey& key : a.rows) {
        (key.kind == RowKey::Kind::File ? command.file_ids : command.folder_ids).push_back(key.id);
    }
    app.submit(std::move(command));
}

void run(AppState& app, const act::SetPublic& a) {
    app.submit(cmd::SetPublic{a.is_public, {a.file_id}});
}

void run(AppState& app, const act::SelectAll&) {
    // Only once the listing is there.
    if (!std::holds_alternative<api::Listing>(app.listing())) return;
    app.select_all_rows();
}

void run(AppState& app, const act::ClearSelection&) {
    app.selection.clear();
}

}  // namespace plim::app::handlers
