/*
 * Draws the sign-out confirmation for one frame and turns its buttons into a result. The body text
 * comes from the pending confirmation; agreeing dispatches SignOutConfirmed, while declining
 * changes nothing here. Either way the caller learns from the return value that the dialog should
 * close.
 */
#include "gui/dialogs/sign_out_dialog.hpp"

#include "gui/dialogs/dialog_frame.hpp"
#include "gui/state/quit_guard.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

bool sign_out_dialog(AppState& app, SignOutConfirmation& confirm, const ImRect& box) {
    using plim::i18n::tr;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const DialogFrame f = dialog_frame(painter, box, tr("Sign out?"), "triangle-alert", 56);

    dialog_body(painter, f, sign_out_confirmation_body(confirm));

    const float footer_cy = (f.footer.Min.y + f.footer.Max.y) * 0.5f;
    const char* sign_out = tr("Sign out");
    const char* cancel = tr("Cancel");
    // Laid out from the right edge inwards, so a longer translation moves Cancel left instead of
    // overlapping it: panel edge 500 and widths 100 and 70 give ok_x 378 and cancel_x 300.
    const float ok_x = f.panel.Max.x - 22 - button_width(sign_out, "log-out", ButtonSize::small);
    const float cancel_x = ok_x - 8 - button_width(cancel, "", ButtonSize::small);
    const bool ok = button(painter, "so_ok", ok_x, footer_cy, sign_out, "log-out",
                           ButtonVariant::danger, ButtonSize::small)
                        .clicked;
    const bool cancelled = button(painter, "so_cancel", cancel_x, footer_cy, cancel, "",
                                  ButtonVariant::secondary, ButtonSize::small)
                               .clicked;
    if (ok || enter_pressed()) {
        app.dispatch(act::SignOutConfirmed{});
        return true;
    }
    return cancelled || f.close_clicked;
}

}  // namespace plim::app
