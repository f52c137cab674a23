/*
 * Asks whether to quit while uploads are unfinished, with a body text made from their number. Each
 * of the two buttons passes its decision to the quit guard and then closes the dialog. The
 * header's close button closes it without calling either of them.
 */
#include "gui/dialogs/quit_dialog.hpp"

#include "gui/dialogs/dialog_frame.hpp"
#include "gui/state/quit_guard.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

bool quit_dialog(AppState& app, QuitConfirmation& confirm, const ImRect& box) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const DialogFrame f = dialog_frame(painter, box, tr("Stop uploads?"), "triangle-alert", 56);

    dialog_body(painter, f, quit_confirmation_body(confirm.unfinished));

    const float footer_cy = (f.footer.Min.y + f.footer.Max.y) * 0.5f;
    // Buttons are placed from the right: Quit ends 22 before the panel's edge, and Keep running
    // ends 8 before Quit. Both are measured, so longer translations extend to the left.
    const float quit_x = f.panel.Max.x - 22 - button_width(tr("Quit"), "log-out", ButtonSize::small);
    const float keep_x = quit_x - 8 - button_width(tr("Keep running"), "", ButtonSize::small);
    // Both buttons are drawn before either answer is acted on, so the frame is complete even when
    // it is the last one.
    const bool quit = button(painter, "quit_ok", quit_x, footer_cy, tr("Quit"), "log-out", ButtonVariant::danger,
                             ButtonSize::small)
                          .clicked;
    const bool keep = button(painter, "quit_keep", keep_x, footer_cy, tr("Keep running"), "",
                             ButtonVariant::secondary, ButtonSize::small)
                          .clicked;
    if (quit) {
        confirm_quit(app);
        return true;
    }
    if (keep) {
        keep_running(app);
        return true;
    }
    return f.close_clicked;
}

}  // namespace plim::app
