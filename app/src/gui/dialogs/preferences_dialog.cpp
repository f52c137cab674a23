/*
 * Edits a copy of the preferences held in the form, one tab at a time. Each frame draws the frame
 * and the tab column, then the rows of the chosen tab, which pass a Pane along: every row takes
 * its place from it and moves it down, and text fields report to it whether they have the
 * keyboard. The controls write straight into the copy, and the footer is drawn last, so its
 * buttons judge the values as edited in this frame. Nothing reaches the application's settings
 * until Save dispatches the copy.
 */
#include "gui/dialogs/preferences_dialog.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/dialogs/dialog_frame.hpp"
#include "gui/overlays/menus.hpp"
#include "gui/state/prefs_rules.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

constexpr float kTabColumn = 160.0f;
// Added to the pane's y after each row, so it has to match the height that pref_row paints.
constexpr float kRow = 56.0f;
constexpr float kToggleWidth = 30.0f;  // a toggle's width

// What one frame of the dialog draws into.
struct Pane {
    // Built anew each frame, so `editing` and `focus` start out cleared and hold for that frame
    // alone.
    AppState& app;
    ImDrawList* painter;
    float left;
    float right;
    float y;  // top of the next row
    bool editing = false;  // a text field has the keyboard (or took Enter) this frame
    int focus = -1;        // the field (by its place among the tab's fields) Tab moves to
};

void note_field(Pane& pane, const TextFieldResponse& r) {
    // Submitting counts as editing because Enter may already have taken the focus from the field.
    // Without it, the Enter that ends an edit would also save the dialog. The flag is only ever
    // set, so a later field can't clear it.
    pane.editing |= r.focused || r.submitted;
}

// The text fields of a tab in Tab order.
std::vector<const char*> tab_fields(int tab, const Prefs& prefs) {
    // A field's place in these lists is the number that its tab compares with pane.focus. Adding
    // or moving a field means changing both, and hidden fields must be left out so that Tab skips
    // them.
    if (tab == 1 && shows_speed_field(prefs)) return {"p_speed"};
    if (tab == 2 && shows_proxy_fields(prefs)) return {"p_host", "p_port"};
    return {};
}

// The options as the language in use words them; the language names are
// always each in its own language.
std::vector<std::string> strings_of(std::span<const char* const> options) {
    std::vector<std::string> texts;
    // Compares the addresses of the lists, not their texts: the language list is recognised by
    // being the very same array that language_options() returns. A copy of it would be translated
    // like the others.
    for (const char* option : options) texts.emplace_back(options.data() == language_options().data() ? option : tr(option));
    return texts;
}

void tabs(ImDrawList* painter, PreferencesForm& form, const ImRect& column) {
    const Palette& p = palette();
    fill_rect(painter, column.Min, column.Max, p.sunken);
    vline(painter, column.Max.x - 0.5f, column.Min.y, column.Max.y, p.border);
    const char* captions[3] = {tr("General"), tr("Uploads"), tr("Network")};
    const char* icons[3] = {"settings", "upload", "globe"};
    for (int i = 0; i < 3; ++i) {
        // Tabs are 32 high and 34 apart, which leaves 2 between them: the first starts 10 below
        // the column's top, the second 44, the third 78.
        const ImVec2 min(column.Min.x + 8, column.Min.y + 10 + 34.0f * static_cast<float>(i));
        const ImVec2 max(column.Max.x - 8, min.y + 32);
        // All three tabs use the id "pt", told apart by the index.
        ImGui::PushID(i);
        const Response r = interact("pt", min, max);
        ImGui::PopID();
        const bool selected = form.tab == i;
        if (selected) {
            fill_rect(painter, min, max, p.accent_soft, 6.0f);
        } else if (r.hovered) {
            fill_rect(painter, min, max, p.hover, 6.0f);
        }
        const float cy = (min.y + max.y) * 0.5f;
        icon(painter, icons[i], ImVec2(min.x + 16, cy), 15,
             selected ? p.accent_text : p.text_muted);
        paint_text(painter,
                   layout(text_style(captions[i], 13, selected ? Weight::bold : Weight::semibold,
                                     selected ? p.accent_text : p.text_secondary)),
                   min.x + 34, cy);
        // Takes effect for the content at once, as the pane is drawn after the tabs, while the
        // highlight follows in the next frame.
        if (r.clicked) form.tab = i;
    }
}

// `control` is the width of the row's control at its right; the texts stop
// 16 before it.
float row(Pane& pane, const char* title, const char* description, bool last, float control) {
    // The title and description come in untranslated, marked by tr_noop at the call, and are
    // translated here. The returned centre line is where the caller puts the row's control.
    const float cy =
        pref_row(pane.painter, pane.left, pane.right, pane.y, tr(title), tr(description), last,
                 pane.right - control - 16);
    pane.y += kRow;
    return cy;
}

void toggle_row(Pane& pane, const char* id, const char* title, const char* description, bool& value,
                bool last = false) {
    const float cy = row(pane, title, description, last, kToggleWidth);
    // The toggle works on the caller's value by reference, so there is no result to pass on.
    toggle(pane.painter, id, pane.right, cy, value);
}

// A select row; the option chosen in its pop-up, when one was.
std::optional<std::uint64_t> select_row(Pane& pane, const char* id, const char* title,
                                        const char* description, float width,
                                        const std::string& caption,
                                        std::span<const char* const> options, std::uint64_t current,
                                        bool last = false) {
    // The width is used twice, for the select box and for the room kept free beside the texts, so
    // the two can't overlap.
    const float cy = row(pane, title, description, last, width);
    const std::vector<std::string> texts = strings_of(options);
    auto chosen = select_box(pane.app, pane.painter, id, pane.right, cy, width, caption, texts,
                             static_cast<std::size_t>(current));
    // No choice in this frame is the usual case; callers then leave the stored value as it is.
    if (!chosen) return std::nullopt;
    return static_cast<std::uint64_t>(*chosen);
}

// The captions of the theme options are translated before they are shown, while those of the
// languages are passed on as they are, matching what strings_of does for the pop-up's entries.
void general_tab(Pane& pane, Prefs& prefs) {
    toggle_row(pane, "p_startup", tr_noop("Launch at startup"), tr_noop("Start Morvane Desktop when you sign in."),
               prefs.startup);
    toggle_row(pane, "p_tray", tr_noop("Minimize to tray"),
               tr_noop("Closing the window keeps uploads running in the background."), prefs.tray);
    toggle_row(pane, "p_notify", tr_noop("Notifications"), tr_noop("Show a notification when an upload finishes."),
               prefs.notify);
    toggle_row(pane, "p_sidebar", tr_noop("Show folder sidebar"),
               tr_noop("Folder tree and storage usage on the left."), prefs.sidebar);
    if (auto theme = select_row(pane, "sel_theme", tr_noop("Theme"), tr_noop("Follow the system or choose one."), 160,
                                tr(option_caption(theme_options(), prefs.theme).c_str()), theme_options(),
                                prefs.theme)) {
        prefs.theme = *theme;
    }
    if (auto lang = select_row(pane, "sel_lang", tr_noop("Language"), tr_noop("Interface language."), 160,
                               option_caption(language_options(), prefs.lang), language_options(),
                               prefs.lang, true)) {
        prefs.lang = *lang;
    }
}

void uploads_tab(Pane& pane, Prefs& prefs) {
    if (auto to = select_row(pane, "sel_to", tr_noop("Upload to"),
                             tr_noop("Where files go when you drop them on the tray icon."), 170,
                             tr(option_caption(upload_to_options(), prefs.upload_to).c_str()),
                             upload_to_options(), prefs.upload_to)) {
        prefs.upload_to = *to;
    }
    // The box shows the stored number; the highlighted option is that
    // number's, and choosing stores the option's number (index + 1).
    if (auto parallel = select_row(
            pane, "sel_par", tr_noop("Simultaneous uploads"), tr_noop("How many files upload at the same time."), 80,
            parallel_caption(prefs.parallel), parallel_options(),
            prefs.parallel > 0 ? prefs.parallel - 1 : parallel_options().size())) {
        // A stored 4 highlights index 3, and choosing index 3 stores 4 again. A stored 0 has no
        // option, so the index passed is the list's size, one past the last entry; it also keeps 0
        // - 1 from wrapping round to a huge unsigned number.
        prefs.parallel = *parallel + 1;
    }
    // With the speed field shown, the texts have to leave room for 30 of toggle, a gap of 12 and
    // 120 of field, 162 together; otherwise just for the toggle.
    const float cy = row(pane, tr_noop("Limit upload speed"), tr_noop("Cap the total upload rate."), false,
                         shows_speed_field(prefs) ? kToggleWidth + 12 + 120 : kToggleWidth);
    toggle(pane.painter, "p_limit", pane.right, cy, prefs.limit);
    // Asked again after the toggle, which may have changed the preferences in this frame.
    if (shows_speed_field(prefs)) {
        // Steps left over the toggle (30) and the gap (12). With pane.right at 580, the field runs
        // from 418 to 538.
        const float field_right = pane.right - 30 - 12;
        TextFieldOptions options;
        options.chip = tr("KB/s");
        options.digits_only = true;
        options.error = speed_field_in_error(prefs);
        options.request_focus = pane.focus == 0;
        note_field(pane, text_field(pane.painter, "p_speed", ImVec2(field_right - 120, cy - 15),
                                    ImVec2(field_right, cy + 15), prefs.speed_kbs, options));
    }
    toggle_row(pane, "p_pub", tr_noop("Make new uploads public"), tr_noop("Anyone with the link can download."),
               prefs.make_public);
    toggle_row(pane, "p_copy", tr_noop("Copy link when upload finishes"),
               tr_noop("Puts the file link on the clipboard."), prefs.copy_link);
    toggle_row(pane, "p_retry", tr_noop("Retry failed uploads"),
               tr_noop("Try again up to 3 times after a connection error."), prefs.retry, true);
}

void network_tab(AppState& app, Pane& pane, Prefs& prefs) {
    const Palette& p = palette();
    if (auto proxy = select_row(pane, "sel_proxy", tr_noop("Proxy"), tr_noop("Used for API calls and uploads."), 160,
                                tr(option_caption(proxy_options(), prefs.proxy).c_str()), proxy_options(),
                                prefs.proxy, true)) {
        prefs.proxy = *proxy;
    }
    if (shows_proxy_fields(prefs)) {
        // Kept fixed for both captions and fields, which stand side by side in one block; pane.y
        // moves on only after the block is done.
        const float top = pane.y;
        const auto caption = [&](const char* text, float x) {
            paint_text(pane.painter, layout(text_style(text, 12, Weight::bold, p.text)), x,
                       top + 14);
        };
        caption(tr("Host"), pane.left);
        TextFieldOptions host;
        host.placeholder = kExampleProxyHostPlaceholder;
        host.request_focus = pane.focus == 0;
        note_field(pane, text_field(pane.painter, "p_host", ImVec2(pane.left, top + 24),
                                    ImVec2(pane.left + 300, top + 54), prefs.proxy_host, host));
        caption(tr("Port"), pane.left + 316);
        TextFieldOptions port;
        port.placeholder = "8080";
        // The port is the second name in this tab's list, hence 1, while the host is 0.
        port.request_focus = pane.focus == 1;
        note_field(pane, text_field(pane.painter, "p_port", ImVec2(pane.left + 316, top + 24),
                                    ImVec2(pane.left + 416, top + 54), prefs.proxy_port, port));
        // The fields end 54 below the block's top, so this leaves 16 before what follows.
        pane.y += 70;
    }
    // Tests the proxy as the fields above say, saved or not.
    if (button(pane.painter, "p_test", pane.left, pane.y + 28, tr("Test connection"), "activity",
               ButtonVariant::secondary, ButtonSize::regular)
            .clicked) {
        app.dispatch(act::TestConnection{prefs});
    }
}

}  // namespace

bool preferences_dialog(AppState& app, PreferencesForm& form, const ImRect& box) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const DialogFrame f = dialog_frame(painter, box, tr("Preferences"), "settings", 56);

    const ImRect column(f.content.Min, ImVec2(f.content.Min.x + kTabColumn, f.content.Max.y));
    // Has to come before the Tab handling and the switch below, so that both go by the tab just
    // clicked.
    tabs(painter, form, column);

    Pane pane{app, painter, column.Max.x + 20, f.panel.Max.x - 20, f.content.Min.y + 6};
    // Must run before the fields are drawn, since they take their focus request from this value. A
    // tab without text fields gives an empty list and so -1, which matches no field.
    pane.focus = tab_target(tab_fields(form.tab, form.prefs));
    switch (form.tab) {
        case 1:
            uploads_tab(pane, form.prefs);
            break;
        case 2:
            network_tab(app, pane, form.prefs);
            break;
        // Takes every value but 1 and 2, so an unexpected tab number shows the general tab rather
        // than an empty pane.
        default:
            general_tab(pane, form.prefs);
            break;
    }

    const float footer_cy = (f.footer.Min.y + f.footer.Max.y) * 0.5f;
    if (button(painter, "p_restore", f.panel.Min.x + 14, footer_cy, tr("Restore defaults"),
               "rotate-ccw", ButtonVariant::ghost, ButtonSize::small,
               can_restore_defaults(form.prefs))
            .clicked) {
        // Replaces only the working copy: Save is still needed to apply it, and Cancel still drops
        // it. The rows were drawn already, so they show the defaults from the next frame.
        form.prefs = Prefs{};
    }
    // A longer translation moves the buttons left rather than out of the box.
    const char* save_text = tr("Save");
    const char* cancel_text = tr("Cancel");
    // The smaller x wins: a button up to 60 wide starts 74 from the panel's edge, and a wider one
    // moves left to keep 14 free at its right.
    const float save_x =
        std::min(f.panel.Max.x - 74, f.panel.Max.x - 14 - button_width(save_text, "", ButtonSize::small));
    const float cancel_x =
        std::min(save_x - 70, save_x - 8 - button_width(cancel_text, "", ButtonSize::small));
    // Worked out after the rows and Restore defaults, so an edit made in this frame already
    // counts.
    const bool savable = can_save(form.prefs, app.config.prefs);
    // Enter in a field ends the edit (and in an open select, picks); elsewhere
    // it saves, as the button would.
    const bool save = button(painter, "p_save", save_x, footer_cy, save_text, "",
                             ButtonVariant::primary, ButtonSize::small, savable)
                          .clicked ||
                      (savable && !pane.editing && !app.menu && enter_pressed());
    const bool cancel = button(painter, "p_cancel", cancel_x, footer_cy, cancel_text, "",
                               ButtonVariant::secondary, ButtonSize::small)
                            .clicked;
    if (save) {
        app.dispatch(act::SavePreferences{form.prefs});
        return true;
    }
    return cancel || f.close_clicked;
}

}  // namespace plim::app
