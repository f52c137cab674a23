/*
 * Turns the application state into lists of menu items and passes them to the app to show at a
 * point. A built list is a snapshot: counts, captions and account positions are those of the
 * moment it was made. Entries for table commands take caption, icon and shortcut from the command
 * table, while entries that carry an id or a position are put together from label, action and
 * icon. The item builders only return their list; the four functions at the end give one to
 * `open_menu` with that menu's fixed width.
 */
#include "gui/state/menu_items.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "gui/state/commands.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

// Shortcut, danger and highlight keep the defaults of MenuEntry here, so a caller that needs them
// sets them on the returned entry.
MenuEntry entry(std::string label, Action action, std::string icon) {
    MenuEntry e;
    e.label = std::move(label);
    e.action = std::move(action);
    e.icon = std::move(icon);
    return e;
}

// The entry of a command in the table, with its hint; `label` replaces the
// table's (a count, a state).
MenuEntry entry(const Action& action, std::optional<std::string> label = std::nullopt) {
    const Command& c = command_of(action);
    // The entry gets the table's own action, not the one passed in. An action that carries data,
    // such as SwitchAccount with its position, therefore has to use the three-argument form.
    MenuEntry e = entry(label ? std::move(*label) : std::string(tr(std::string(c.label).c_str())), c.action,
                        std::string(c.icon));
    if (c.chord) e.shortcut = chord_hint(*c.chord);
    return e;
}

}  // namespace

// `n` counts files and folders together, while `files` and `folders` split the same selection;
// which of the three a condition uses decides how a mixed selection is treated.
std::vector<MenuItem> file_menu_items(const AppState& app) {
    const std::size_t n = app.selection.size();
    const std::vector<api::File> files = app.selected_files();
    const std::vector<std::uint64_t> folders = app.selected_folder_ids();
    std::vector<MenuItem> items;

    // One selected item and a folder among the selection means that the item is that folder; a
    // single file gets no Open entry.
    if (n == 1 && !folders.empty()) {
        items.push_back(entry(act::Open{}));
        items.push_back(MenuSeparator{});
    }
    if (!files.empty()) {
        // The number is that of the files alone: two files and a folder give "Copy links (2)". A
        // single file keeps the table's caption.
        items.push_back(entry(act::CopyLinks{}, files.size() == 1 ? std::nullopt
                                                : std::optional(fmt::format(fmt::runtime(tr("Copy links ({})")), files.size()))));
        items.push_back(entry(act::CopyBbCodes{}));
    }
    // A mixed selection shows both groups: the plain copies above, and these under their heading.
    if (!folders.empty()) {
        items.push_back(MenuHeading{tr("Include subfolders")});
        items.push_back(entry(act::CopyAllLinks{}));
        items.push_back(entry(act::CopyAllBbCodes{}));
    }
    items.push_back(MenuSeparator{});
    if (n == 1) items.push_back(entry(act::Rename{}));
    // One folder in the selection is enough to leave the public toggle out.
    if (folders.empty() && !files.empty()) {
        // A single private file keeps the table's caption and icon; they change only when every
        // file is public. The check for an empty list above matters, since any_of over no files is
        // false and would choose "Make private".
        const bool any_private = std::any_of(files.begin(), files.end(),
                                             [](const api::File& f) { return !f.is_public; });
        MenuEntry toggle = entry(act::TogglePublic{});
        if (!any_private) {
            toggle.label = tr("Make private");
            toggle.icon = "lock";
        }
        items.push_back(std::move(toggle));
    }
    items.push_back(MenuSeparator{});
    // Here folders count too: two files and a folder give "Remove 3 items…". `n` goes in twice,
    // once to choose the plural form and once to fill the placeholder.
    MenuEntry remove = entry(act::Remove{}, n < 2 ? std::nullopt
                                                  : std::optional(fmt::format(fmt::runtime(tr_n("Remove {} item\u2026", "Remove {} items\u2026", n)), n)));
    remove.danger = true;
    items.push_back(std::move(remove));
    return items;
}

std::vector<MenuItem> background_menu_items() {
    return {
        entry(act::NewFolder{}),
        entry(act::UploadFiles{}),
        entry(act::UploadFolder{}),
        MenuSeparator{},
        entry(act::Refresh{}),
    };
}

std::vector<MenuItem> account_menu_items(const AppState& app) {
    std::vector<MenuItem> items;
    items.push_back(MenuHeading{tr("Accounts")});
    const auto& accounts = app.config.accounts;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        // With three accounts and `active` at 1, the second entry gets the check and the highlight
        // and the other two the user icon.
        const bool active = i == app.config.active;
        // The action holds the position in `config.accounts`, not the account itself, so it names
        // the right account only while that list keeps its order.
        MenuEntry e = entry(fmt::format("{} \u00B7 {}", accounts[i].host, accounts[i].user),
                            act::SwitchAccount{i}, active ? "check" : "user");
        e.highlighted = active;
        items.push_back(std::move(e));
    }
    items.push_back(entry(act::AddAccount{}));
    items.push_back(MenuSeparator{});
    items.push_back(entry(act::OpenPreferences{}));
    items.push_back(entry(act::OpenInBrowser{}));
    items.push_back(entry(act::About{}));
    items.push_back(MenuSeparator{});
    items.push_back(entry(act::SignOut{}));
    items.push_back(entry(act::Quit{}));
    return items;
}

std::vector<MenuItem> transfer_menu_items(const Transfer& transfer) {
    std::vector<MenuItem> items;
    // Every state but Failed falls through to the link entries, so callers pass a transfer that
    // has failed or has its link.
    if (transfer.state == TransferState::Failed) {
        // A failed row's menu: its whole error, for a report or a search.
        items.push_back(entry(tr("Copy error"), act::CopyTransferError{transfer.id}, "copy"));
        return items;
    }
    items.push_back(entry(tr("Copy link"), act::CopyTransferLink{transfer.id}, "link"));
    items.push_back(entry(tr("Open in browser"), act::OpenTransferLink{transfer.id}, "external-link"));
    // The separator is added together with the entry, so a transfer without a delete link does not
    // end in a bare line.
    if (!transfer.delete_link.empty()) {
        items.push_back(MenuSeparator{});
        items.push_back(
            entry(tr("Copy delete link"), act::CopyTransferDeleteLink{transfer.id}, "trash-2"));
    }
    return items;
}

std::vector<MenuItem> select_menu_items(std::string_view select_id,
                                        const std::vector<std::string>& options,
                                        std::size_t current) {
    std::vector<MenuItem> items;
    for (std::size_t i = 0; i < options.size(); ++i) {
        MenuEntry e;
        e.label = options[i];
        // The id is copied because the menu outlives this call and the view may not. `i` is the
        // position counted from zero, also for lists whose captions are numbers.
        e.action = act::ChooseOption{std::string(select_id), i};
        // A `current` past the end matches no option, and the list then has no highlighted entry.
        e.highlighted = i == current;
        e.icon = e.highlighted ? "check" : "minus";
        items.push_back(std::move(e));
    }
    return items;
}

// The items are worked out before the menu opens, so a click that also changes the selection has
// to change it before calling this.
void file_menu(AppState& app, float x, float y) {
    app.open_menu(file_menu_items(app), x, y, kFileMenuWidth);
}

void background_menu(AppState& app, float x, float y) {
    app.open_menu(background_menu_items(), x, y, kBackgroundMenuWidth);
}

void account_menu(AppState& app, float x, float y) {
    app.open_menu(account_menu_items(app), x, y, kAccountMenuWidth);
}

// `transfer` is read only while the items are built; they keep its id, not a reference to it.
void transfer_menu(AppState& app, float x, float y, const Transfer& transfer) {
    app.open_menu(transfer_menu_items(transfer), x, y, kTransferMenuWidth);
}

}  // namespace plim::app
