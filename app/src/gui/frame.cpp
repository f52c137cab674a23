#include "gui/frame.hpp"

#include <type_traits>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/chrome/chrome.hpp"
#include "gui/chrome/status_line.hpp"
#include "gui/chrome/title_bar.hpp"
#include "gui/chrome/toolbar.hpp"
#include "gui/chrome/transfers_splitter.hpp"
#include "gui/dialogs/about_dialog.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/preferences_dialog.hpp"
#include "gui/dialogs/quit_dialog.hpp"
#include "gui/dialogs/sign_out_dialog.hpp"
#include "gui/dialogs/sign_in_dialog.hpp"
#include "gui/dialogs/upload_target_dialog.hpp"
#include "gui/input/list_keys.hpp"
#include "gui/input/shortcuts.hpp"
#include "gui/overlays/drop_target.hpp"
#include "gui/overlays/menus.hpp"
#include "gui/overlays/modal_slot.hpp"
#include "gui/overlays/painted_layer.hpp"
#include "gui/overlays/toasts.hpp"
#include "gui/panes/main_body.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/window/screenshot.hpp"

namespace plim::app {

namespace {

// What one drawing phase carries from step to step.
struct Frame {
    ChromeFrame chrome;
    bool escape = false;        // Escape pressed in this frame
    bool escape_taken = false;  // ... and taken by the shortcuts
};

// The open dialog's contents, by its kind; true asks for closing.
bool draw_dialog(AppState& app, ModalSlot& slot) {
    return std::visit(
        [&](auto& dialog) -> bool {
            using T = std::decay_t<decltype(dialog)>;
            if constexpr (std::is_same_v<T, SignInForm>) {
                return sign_in_dialog(app, dialog, slot.box);
            } else if constexpr (std::is_same_v<T, PreferencesForm>) {
                return preferences_dialog(app, dialog, slot.box);
            } else if constexpr (std::is_same_v<T, AboutDialog>) {
                return about_dialog(app, dialog, slot.box);
            } else if constexpr (std::is_same_v<T, RemoveConfirmation>) {
                return confirm_dialog(app, dialog, slot.box);
            } else if constexpr (std::is_same_v<T, QuitConfirmation>) {
                return quit_dialog(app, dialog, slot.box);
            } else if constexpr (std::is_same_v<T, UploadTargetChoice>) {
                return upload_target_dialog(app, dialog, slot.box);
            } else if constexpr (std::is_same_v<T, SignOutConfirmation>) {
                return sign_out_dialog(app, dialog, slot.box);
            } else {
                static_assert(std::is_same_v<T, std::monostate>, "a dialog kind is not drawn");
                return false;
            }
        },
        slot.dialog);
}

// Everything that floats above the window's bands, each layer above the
// previous: the drop target, the modal dialog, the pop-up menu, the toasts.
void overlays(AppState& app, Frame& f) {
    const ImVec2 size = f.chrome.size;
    if (app.files_hovering) {
        draw_drop_target(begin_painted_layer("##drop", size), app, size);
        ImGui::End();
    }
    if (auto slot = begin_modal(app, size)) {
        const bool asked = draw_dialog(app, *slot);
        end_modal(app, *slot, asked, f.escape);
        // Behind a dialog the window neither moves nor resizes from the title bar.
        f.chrome.hits.push_back({0, 0, size.x, size.y, HitKind::Normal});
    }
    // Escape taken by the shortcuts (which run only without a dialog) does
    // not reach the menu.
    if (auto rect = draw_menu(app, f.escape && !f.escape_taken)) {
        f.chrome.hits.push_back(
            {rect->Min.x, rect->Min.y, rect->Max.x, rect->Max.y, HitKind::Normal});
    }
    if (!app.toasts.empty()) {
        draw_toasts(begin_painted_layer("##toasts", size), app, size, ImGui::GetIO().MousePos);
        ImGui::End();
    }
}

}  // namespace

void logic_phase(AppState& app) {
    app.logic();
}

void drawing_phase(AppState& app) {
    // The sidebar preference decides whether the list shows folders.
    app.folders_hidden = app.config.prefs.sidebar;
    app.keep_selection_visible();
    Frame f;
    f.escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // The first-frame fit, the background and the band layout.
    f.chrome = begin_chrome(app);
    app.take_desktop_files();
    f.escape_taken = shortcuts(app);
    list_keys(app);
    draw_title_bar(app, f.chrome);
    draw_toolbar(app, f.chrome);
    app.keep_selection_visible();  // the search may have changed
    main_body(app, f.chrome.body, f.chrome.transfers);
    transfers_splitter(app, f.chrome);
    draw_status_line(app, f.chrome);
    overlays(app, f);
    // The outline, the resize zones and the areas handed to the window.
    end_chrome(app, f.chrome);
    if (app.screenshot) screenshot_frame(app, standard_screenshot_io());
    // Transfers cancelled or removed during this frame leave the list now.
    app.engine.end_frame();
    // The one place a changed theme preference reaches the palette; the
    // next frame draws in it.
    if (std::exchange(app.theme_changed, false)) {
        sync_theme(ImGui::GetCurrentContext(), app.config.prefs.theme);
    }
}

}  // namespace plim::app
