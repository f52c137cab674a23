/*
 * Works out what the list shows in place of rows, turns a finished rename into a backend command
 * and moves up one folder. The functions keep nothing themselves; they read and change AppState. A
 * rename and a step up finish later, through pending_reveal and select_when_listed, which name the
 * row to bring back once a new listing is in.
 */
#include "gui/state/file_list_state.hpp"

#include <algorithm>

#include <utility>

#include <fmt/format.h>

#include "gui/state/app_state.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

std::optional<ListMessage> list_message(const AppState& app) {
    const ListingState& listing = app.listing();
    // The listing's state is tested before the rows: having no rows means an empty folder only
    // once the listing has arrived.
    if (std::holds_alternative<ListingIdle>(listing) ||
        std::holds_alternative<ListingLoading>(listing)) {
        return ListMessage{true, "", tr("Loading\u2026"), ""};
    }
    if (const auto* error = std::get_if<ListingError>(&listing)) {
        return ListMessage{false, "info", tr("Couldn't load this folder"), error->message};
    }
    if (!app.rows().empty()) return std::nullopt;
    if (app.search.empty()) {
        return ListMessage{false, "folder-open", tr("This folder is empty"),
                           tr("Drop files here or use Upload.")};
    }
    return ListMessage{false, "search", fmt::format(fmt::runtime(tr("No files match \"{}\"")), app.search),
                       tr("Try a shorter name or search another folder.")};
}

void commit_rename(AppState& app) {
    // Taking the rename out first ends it on every path, including those that send nothing.
    const std::optional<RenameState> rename = std::exchange(app.rename, std::nullopt);
    if (!rename) return;
    const RowKey key = rename->key;
    std::string current;
    if (key.kind == RowKey::Kind::File) {
        const RowList& rows = app.rows();
        if (auto at = rows.find(key)) current = rows[*at].name();
    } else if (app.tree()) {
        if (const api::Folder* folder = app.tree()->find(key.id)) current = folder->name;
    }
    auto name = rename_target(rename->buffer, current);
    if (!name) return;
    app.pending_reveal = PendingReveal{key, false, 0};
    if (key.kind == RowKey::Kind::File) {
        app.submit(cmd::RenameFile{key.id, std::move(*name)});
    } else {
        app.submit(cmd::RenameFolder{key.id, std::move(*name)});
    }
}

// With `right` at 800 and `name_x` at 40 the name gets 328; with `right` at 500 only 28 would be
// left, so 60 is used.
float list_name_width(float name_x, float right) {
    // The size column's values end 340 before the right edge; 432 keeps
    // the name clear of its widest value.
    return std::max(right - 432.0f - name_x, 60.0f);
}

std::size_t rename_stem_end(std::string_view name, bool folder) {
    if (folder) return name.size();
    const std::size_t dot = name.rfind('.');
    // "archive.tar.gz" gives 11, which selects "archive.tar".
    if (dot == std::string_view::npos || dot == 0) return name.size();
    return dot;
}

void go_up(AppState& app) {
    if (app.current_folder == 0) return;
    // As the toolbar's button: a folder the tree does not know leads to the root.
    const api::Folder* folder = app.tree() ? app.tree()->find(app.current_folder) : nullptr;
    // Read before navigate, so it names the folder being left whatever navigate does to
    // current_folder.
    const std::uint64_t left = app.current_folder;
    app.navigate(folder ? folder->parent_id : 0);
    // The way back down starts where the user came from.
    app.select_when_listed = RowKey::folder(left);
}

}  // namespace plim::app
