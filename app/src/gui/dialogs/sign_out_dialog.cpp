#include "gui/dialogs/sign_out_dialog.hpp"

#include "gui/dialogs/dialog_frame.hpp"
#include "gui/state/word_wrap.hpp"
#include "gui/state/quit_guard.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

bool sign_out_dialog(AppState& app, SignOutConfirmation& confirm, const ImRect& box) {
    using plim::i18n::tr;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const DialogFrame f = dialog_frame(painter, box, tr("Sign out?"), "triangle-alert", 56);

    const float width = f.panel.GetWidth() - 44;
    const auto lines =
        wrap_words(sign_out_confirmation_body(confirm), width,
                   [](std::string_view s) { return text_width(s, 13, Weight::regular); });
    float y = f.content.Min.y + 31;
    for (const auto& line : lines) {
        paint_text(painter, layout(text_style(line, 13, Weight::regular, p.text_secondary)),
                   f.panel.Min.x + 22, y);
        y += 20;
    }

    const float footer_cy = (f.footer.Min.y + f.footer.Max.y) * 0.5f;
    const char* sign_out = tr("Sign out");
    const char* cancel = tr("Cancel");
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
