#include "gui/state/menu_items.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace plim::app {

namespace {

MenuEntry entry(std::string label, Action action, std::string icon, std::string shortcut = {}) {
    MenuEntry e;
    e.label = std::move(label);
    e.action = std::move(action);
    e.icon = std::move(icon);
    e.shortcut = std::move(shortcut);
    return e;
}

}  // namespace

std::vector<MenuItem> file_menu_items(const AppState& app) {
    const std::size_t n = app.selection.size();
    const std::vector<api::File> files = app.selected_files();
    const std::vector<std::uint64_t> folders = app.selected_folder_ids();
    std::vector<MenuItem> items;

    if (n == 1 && !folders.empty()) {
        items.push_back(entry("Open", act::Open{}, "folder-open", "Enter"));
        items.push_back(MenuSeparator{});
    }
    if (!files.empty()) {
        items.push_back(entry(files.size() == 1 ? std::string("Copy link")
                                                : fmt::format("Copy links ({})", files.size()),
                              act::CopyLinks{}, "link", "Ctrl+C"));
        items.push_back(entry("Copy BB code", act::CopyBbCodes{}, "code", "Ctrl+Shift+C"));
    }
    if (!folders.empty()) {
        items.push_back(MenuHeading{"Include subfolders"});
        items.push_back(entry("Copy all links", act::CopyAllLinks{}, "link"));
        items.push_back(entry("Copy all BB codes", act::CopyAllBbCodes{}, "code"));
    }
    items.push_back(MenuSeparator{});
    if (n == 1) items.push_back(entry("Rename", act::Rename{}, "pencil", "F2"));
    if (folders.empty() && !files.empty()) {
        const bool any_private = std::any_of(files.begin(), files.end(),
                                             [](const api::File& f) { return !f.is_public; });
        items.push_back(entry(any_private ? "Make public" : "Make private", act::TogglePublic{},
                              any_private ? "globe" : "lock"));
    }
    items.push_back(MenuSeparator{});
    MenuEntry remove =
        entry(n < 2 ? std::string("Remove\u2026") : fmt::format("Remove {} items\u2026", n),
              act::Remove{}, "trash-2", "Del");
    remove.danger = true;
    items.push_back(std::move(remove));
    return items;
}

std::vector<MenuItem> background_menu_items() {
    return {
        entry("Create folder", act::NewFolder{}, "folder-plus", "Ctrl+Shift+N"),
        entry("Upload files\u2026", act::UploadFiles{}, "upload", "Ctrl+U"),
        entry("Upload folder\u2026", act::UploadFolder{}, "folder-up"),
        MenuSeparator{},
        entry("Refresh", act::Refresh{}, "refresh-cw", "Ctrl+R"),
    };
}

std::vector<MenuItem> account_menu_items(const AppState& app) {
    std::vector<MenuItem> items;
    items.push_back(MenuHeading{"Accounts"});
    const auto& accounts = app.config.accounts;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const bool active = i == app.config.active;
        MenuEntry e = entry(fmt::format("{} \u00B7 {}", accounts[i].host, accounts[i].user),
                            act::SwitchAccount{i}, active ? "check" : "user");
        e.highlighted = active;
        items.push_back(std::move(e));
    }
    items.push_back(entry("Add account\u2026", act::AddAccount{}, "plus"));
    items.push_back(MenuSeparator{});
    items.push_back(entry("Preferences", act::OpenPreferences{}, "settings", "Ctrl+,"));
    items.push_back(entry("Open in browser", act::OpenInBrowser{}, "external-link"));
    items.push_back(entry("About Morvane Desktop", act::About{}, "info"));
    items.push_back(MenuSeparator{});
    items.push_back(entry("Sign out", act::SignOut{}, "log-out"));
    items.push_back(entry("Quit", act::Quit{}, "power", "Ctrl+Q"));
    return items;
}

std::vector<MenuItem> transfer_menu_items(const Transfer& transfer) {
    std::vector<MenuItem> items;
    items.push_back(entry("Copy link", act::CopyTransferLink{transfer.id}, "link"));
    items.push_back(entry("Open in browser", act::OpenTransferLink{transfer.id}, "external-link"));
    if (!transfer.delete_link.empty()) {
        items.push_back(MenuSeparator{});
        items.push_back(
            entry("Copy delete link", act::CopyTransferDeleteLink{transfer.id}, "trash-2"));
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
        e.action = act::ChooseOption{std::string(select_id), i};
        e.highlighted = i == current;
        e.icon = e.highlighted ? "check" : "minus";
        items.push_back(std::move(e));
    }
    return items;
}

void file_menu(AppState& app, float x, float y) {
    app.open_menu(file_menu_items(app), x, y, kFileMenuWidth);
}

void background_menu(AppState& app, float x, float y) {
    app.open_menu(background_menu_items(), x, y, kBackgroundMenuWidth);
}

void account_menu(AppState& app, float x, float y) {
    app.open_menu(account_menu_items(app), x, y, kAccountMenuWidth);
}

void transfer_menu(AppState& app, float x, float y, const Transfer& transfer) {
    app.open_menu(transfer_menu_items(transfer), x, y, kTransferMenuWidth);
}

}  // namespace plim::app
