/*
 * Builds the pop-up menus as plain lists of items, opens them through the app state and draws the
 * open one. An opener calls its builder once and stores the result with a position and width by
 * app.open_menu; draw_menu then paints app.menu in each frame until a choice, Escape or a press
 * outside ends it. A chosen entry is carried out by dispatching the action stored in it. Size and
 * painting both take their row heights from row_height, which keeps the panel and its rows in
 * step.
 */
#include "gui/menus.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "gui/overlays/soft_shadow.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

namespace {

constexpr float kEntryHeight = 30.0f;
constexpr float kSeparatorHeight = 9.0f;
constexpr float kHeadingHeight = 26.0f;
constexpr float kPadding = 4.0f;  // above the first and below the last row
constexpr float kMargin = 6.0f;   // kept between a menu and the window's edges

// The window only carries input and a draw list: its panel is painted by hand, and its opening
// does not take the focus from another window.
constexpr ImGuiWindowFlags kMenuFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoScrollWithMouse;

// The argument travels in the action's last field: an account's index or a transfer's id here, 0
// where the action needs none. Danger and highlight are left for the caller to set.
MenuEntry entry(std::string label, ActionKind kind, std::string icon, std::string shortcut = {},
                std::uint64_t arg = 0) {
    MenuEntry e;
    e.label = std::move(label);
    e.action = Action{kind, 0, arg};
    e.icon = std::move(icon);
    e.shortcut = std::move(shortcut);
    return e;
}

float row_height(const MenuItem& item) {
    if (std::holds_alternative<MenuEntry>(item)) return kEntryHeight;
    if (std::holds_alternative<MenuSeparator>(item)) return kSeparatorHeight;
    return kHeadingHeight;
}

// Upper case for ASCII letters; other characters unchanged.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Working byte by byte is harmless to UTF-8, because the bytes of a multi-byte character
        // all lie outside a to z.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A heading: upper case, size 11, bold, with 0.06 × size between letters.
void paint_heading(ImDrawList* painter, std::string_view label, float x, float cy) {
    const Palette& p = palette();
    constexpr float kSize = 11.0f;
    const std::string text = upper_ascii(label);
    float pen = x;
    // Letter spacing requires painting one character at a time. The lead byte gives the length of
    // each UTF-8 sequence: 0x41 means 1 byte, 0xC3 means 2, 0xE2 means 3 and 0xF0 means 4. Cutting
    // between those bytes would leave invalid text.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0xF0)
            n = 4;
        else if (b >= 0xE0)
            n = 3;
        else if (b >= 0xC0)
            n = 2;
        // A sequence cut short at the end of the text must not carry the index past it.
        n = std::min(n, text.size() - i);
        const TextLayout glyph = layout(
            text_style(std::string_view(text).substr(i, n), kSize, Weight::bold, p.text_muted));
        paint_text(painter, glyph, pen, cy);
        pen += glyph.size.x + 0.06f * kSize;
        i += n;
    }
}

// One entry row; returns whether it was clicked.
bool entry_row(ImDrawList* painter, const MenuEntry& e, int index, ImVec2 min, ImVec2 max) {
    const Palette& p = palette();
    // The row's index is part of its id, so entries with equal labels stay separate.
    ImGui::PushID("mi");
    ImGui::PushID(index);
    const Response r = interact("row", min, max);
    ImGui::PopID();
    ImGui::PopID();
    if (r.hovered) fill_rect(painter, min, max, p.sunken, 6.0f);

    const float cy = (min.y + max.y) * 0.5f;
    // Danger outranks highlight in the icon's colour. In the label, highlight shows as bold
    // weight, not as a colour.
    const Color icon_colour = e.danger        ? p.danger_text
                              : e.highlighted ? p.accent_text
                                              : p.text_muted;
    const Color label_colour = e.danger ? p.danger_text : p.text;
    if (!e.icon.empty()) icon(painter, e.icon, ImVec2(min.x + 17.0f, cy), 15.0f, icon_colour);

    float label_end = max.x - 8.0f;
    if (!e.shortcut.empty()) {
        const TextLayout shortcut =
            layout(text_style(e.shortcut, 11, Weight::regular, p.text_muted));
        paint_text(painter, shortcut, max.x - 8.0f, cy, Align::right);
        // The label ends 8 before the shortcut, which itself ends 8 before the row's edge: with
        // the edge at 200 and a shortcut 40 wide, the label must end by 144.
        label_end = max.x - 8.0f - shortcut.size.x - 8.0f;
    }
    const float label_x = min.x + 30.0f;
    const TextLayout text =
        label(painter, e.label, 13, e.highlighted ? Weight::bold : Weight::semibold, label_colour,
              label_end - label_x);
    paint_text(painter, text, label_x, cy);
    return r.clicked;
}

}  // namespace

// The selection decides which entries appear: n counts folders and files together, while the two
// lists tell them apart. A mixed selection gets both the link entries and the subfolder entries,
// but not the public or private switch.
std::vector<MenuItem> file_menu_items(const AppState& app) {
    const std::size_t n = app.selection.size();
    const std::vector<api::File> files = app.selected_files();
    const std::vector<std::uint64_t> folders = app.selected_folder_ids();
    std::vector<MenuItem> items;

    if (n == 1 && !folders.empty()) {
        items.push_back(entry("Open", ActionKind::Open, "folder-open", "Enter"));
        items.push_back(MenuSeparator{});
    }
    if (!files.empty()) {
        items.push_back(entry(files.size() == 1 ? std::string("Copy link")
                                                : fmt::format("Copy links ({})", files.size()),
                              ActionKind::CopyLinks, "link", "Ctrl+C"));
        items.push_back(entry("Copy BB code", ActionKind::CopyBbCodes, "code", "Ctrl+Shift+C"));
    }
    if (!folders.empty()) {
        items.push_back(MenuHeading{"Include subfolders"});
        items.push_back(entry("Copy all links", ActionKind::CopyAllLinks, "link"));
        items.push_back(entry("Copy all BB codes", ActionKind::CopyAllBbCodes, "code"));
    }
    items.push_back(MenuSeparator{});
    if (n == 1) items.push_back(entry("Rename", ActionKind::Rename, "pencil", "F2"));
    if (folders.empty() && !files.empty()) {
        // One private file among several is enough to offer "Make public"; "Make private" appears
        // when all of them are public.
        const bool any_private = std::any_of(files.begin(), files.end(),
                                             [](const api::File& f) { return !f.is_public; });
        items.push_back(entry(any_private ? "Make public" : "Make private",
                              ActionKind::TogglePublic, any_private ? "globe" : "lock"));
    }
    items.push_back(MenuSeparator{});
    MenuEntry remove =
        entry(n < 2 ? std::string("Remove\u2026") : fmt::format("Remove {} items\u2026", n),
              ActionKind::Remove, "trash-2", "Del");
    remove.danger = true;
    items.push_back(std::move(remove));
    return items;
}

std::vector<MenuItem> background_menu_items() {
    return {
        entry("Create folder", ActionKind::NewFolder, "folder-plus", "Ctrl+Shift+N"),
        entry("Upload files\u2026", ActionKind::UploadFiles, "upload", "Ctrl+U"),
        MenuSeparator{},
        entry("Refresh", ActionKind::Refresh, "refresh-cw", "Ctrl+R"),
    };
}

std::vector<MenuItem> account_menu_items(const AppState& app) {
    std::vector<MenuItem> items;
    items.push_back(MenuHeading{"Accounts"});
    const auto& accounts = app.config.accounts;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const bool active = i == app.config.active;
        // The action carries the account's position in config.accounts, not its host or user name,
        // so the entries must follow that list's order.
        MenuEntry e = entry(fmt::format("{} \u00B7 {}", accounts[i].host, accounts[i].user),
                            ActionKind::SwitchAccount, active ? "check" : "user", {}, i);
        e.highlighted = active;
        items.push_back(std::move(e));
    }
    items.push_back(entry("Add account\u2026", ActionKind::AddAccount, "plus"));
    items.push_back(MenuSeparator{});
    items.push_back(entry("Preferences", ActionKind::OpenPreferences, "settings", "Ctrl+,"));
    items.push_back(entry("Open in browser", ActionKind::OpenInBrowser, "external-link"));
    items.push_back(entry("About Morvane Desktop", ActionKind::About, "info"));
    items.push_back(MenuSeparator{});
    items.push_back(entry("Sign out", ActionKind::SignOut, "log-out"));
    return items;
}

// The entries hold the transfer's id, not a reference to it, so an open menu does not depend on
// the transfer staying in the list.
std::vector<MenuItem> transfer_menu_items(const Transfer& transfer) {
    std::vector<MenuItem> items;
    items.push_back(entry("Copy link", ActionKind::CopyTransferLink, "link", {}, transfer.id));
    items.push_back(
        entry("Open in browser", ActionKind::OpenTransferLink, "external-link", {}, transfer.id));
    if (!transfer.delete_link.empty()) {
        items.push_back(MenuSeparator{});
        items.push_back(entry("Copy delete link", ActionKind::CopyTransferDeleteLink, "trash-2", {},
                              transfer.id));
    }
    return items;
}

std::vector<MenuItem> select_menu_items(std::uint32_t sub_code,
                                        const std::vector<std::string>& options,
                                        std::size_t current) {
    std::vector<MenuItem> items;
    for (std::size_t i = 0; i < options.size(); ++i) {
        MenuEntry e;
        e.label = options[i];
        // The sub code tells which select box was opened, and the last field is the index of the
        // option picked in it.
        e.action = Action{ActionKind::PickOption, sub_code, i};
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

// An id not listed here shares 0 with the theme box, so a new select box needs a code of its own.
std::uint32_t select_sub_code(std::string_view select_id) {
    if (select_id == "sel_lang") return 1;
    if (select_id == "sel_to") return 2;
    if (select_id == "sel_par") return 3;
    if (select_id == "sel_proxy") return 4;
    return 0;  // "sel_theme"
}

void install_select_menu(AppState& app) {
    // The hook keeps this pointer after the function returns, so app must live for as long as the
    // hook can be called.
    AppState* state = &app;
    set_select_hook([state](const SelectRequest& request) {
        // The box gives the place: 4 below it, left-aligned, at least 150 wide.
        state->open_menu(
            select_menu_items(select_sub_code(request.id), request.options, request.current),
            request.popup_pos.x, request.popup_pos.y, request.popup_width);
    });
}

// Three entries and one separator give 8 + 90 + 9 = 107; an empty list still has its padding of 8.
float menu_height(const std::vector<MenuItem>& items) {
    float h = 2 * kPadding;
    for (const MenuItem& item : items) h += row_height(item);
    return h;
}

ImRect menu_rect(const OpenMenu& menu, ImVec2 window) {
    const float w = menu.width;
    const float h = menu_height(menu.items);
    // The far edge is applied first and the near margin last. In a window 800 wide, a menu 200
    // wide asked for at 700 lands at 594; one wider than the window starts at 6 and runs over the
    // far side, so its beginning stays visible.
    const float x = std::max(std::min(menu.x, window.x - w - kMargin), kMargin);
    const float y = std::max(std::min(menu.y, window.y - h - kMargin), kMargin);
    return ImRect(x, y, x + w, y + h);
}

// Returns the menu's area even in the frame that closes it, since it was still drawn there; the
// result is empty when no menu was open at the start.
std::optional<ImRect> draw_menu(AppState& app, bool escape) {
    if (!app.menu) return std::nullopt;
    const ImRect rect = menu_rect(*app.menu, ImGui::GetIO().DisplaySize);
    const Palette& p = palette();

    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(rect.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##menu", nullptr, kMenuFlags);
    // Begin has already read these styles, so they can be restored before anything is drawn.
    ImGui::PopStyleVar(3);
    // Repeated each frame, because the window does not come to the front by taking focus.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* painter = ImGui::GetWindowDrawList();

    soft_shadow(painter, rect.Min, rect.Max, 8.0f, p.shadow, 16.0f, 4.0f);
    fill_rect(painter, rect.Min, rect.Max, p.raised, 8.0f);
    painter->AddRect(rect.Min, rect.Max, p.border.u32(), 8.0f, 0, 1.0f);

    // The choice waits until the window is ended: dispatching closes the menu, which would destroy
    // the items while the loop still refers to them.
    std::optional<Action> chosen;
    float y = rect.Min.y + kPadding;
    const std::vector<MenuItem>& items = app.menu->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const float h = row_height(items[i]);
        if (const auto* e = std::get_if<MenuEntry>(&items[i])) {
            if (entry_row(painter, *e, static_cast<int>(i), ImVec2(rect.Min.x + 4.0f, y),
                          ImVec2(rect.Max.x - 4.0f, y + h))) {
                chosen = e->action;
            }
        } else if (std::holds_alternative<MenuSeparator>(items[i])) {
            // Half of the separator's height of 9; headings likewise centre their text at 13 of
            // 26.
            hline(painter, rect.Min.x, rect.Max.x, y + 4.5f, p.border);
        } else {
            paint_heading(painter, std::get<MenuHeading>(items[i]).label, rect.Min.x + 12.0f,
                          y + 13.0f);
        }
        y += h;
    }
    ImGui::End();

    if (chosen) {
        app.dispatch(*chosen);  // closes the menu first
    } else if (escape) {
        // A choice in the same frame wins over Escape, and Escape over a press outside.
        app.menu.reset();
    } else if (ImGui::IsMouseClicked(0) && !rect.Contains(ImGui::GetIO().MousePos) &&
               app.now() - app.menu->opened_at > kMenuClickGuard) {
        app.menu.reset();
    }
    return rect;
}

}  // namespace plim::app
