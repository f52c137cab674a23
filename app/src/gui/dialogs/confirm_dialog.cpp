/*
 * Asks before entries are removed, and acts on the answer. The body text is painted first and
 * returns the y from which the question goes on, then the footer buttons are laid out from right
 * to left. Confirming dispatches the rows held in the confirmation and closes the dialog;
 * cancelling or the header's close button closes it without dispatching.
 */
#include "gui/dialogs/confirm_dialog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "gui/dialogs/dialog_frame.hpp"
#include "gui/state/removal_question.hpp"
#include "gui/state/word_wrap.hpp"
#include "gui/widgets/visual_text.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

bool confirm_dialog(AppState& app, RemoveConfirmation& confirm, const ImRect& box) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const DialogFrame f =
        dialog_frame(painter, box, confirm.title, "triangle-alert", 56);

    const float width = f.panel.GetWidth() - 44;
    float y = dialog_body(painter, f, confirm.body);
    // The question naming what goes, on at most two lines.
    y += 6;
    // The measuring font must stay the same as the one the lines are painted in below (13,
    // semibold), or lines would break at the wrong width.
    const auto question =
        wrap_words(removal_question(confirm), width,
                   [](std::string_view s) { return text_width(s, 13, Weight::semibold); });
    // Lines beyond name_lines() are not painted; each painted line is also limited to the width,
    // for a single word too long to wrap.
    for (std::size_t i = 0; i < question.size() && i < confirm.name_lines(); ++i) {
        paint_text(painter,
                   label(painter, server_text(question[i]), 13, Weight::semibold, p.text, width),
                   f.panel.Min.x + 22, y);
        y += 20;
    }

    const float footer_cy = (f.footer.Min.y + f.footer.Max.y) * 0.5f;
    const char* remove_text = tr("Remove");
    const char* cancel_text = tr("Cancel");
    const float ok_x =
        std::min(f.panel.Max.x - 96, f.panel.Max.x - 14 - button_width(remove_text, "trash-2", ButtonSize::small));
    // Measured from the Remove button's left edge. With ok_x at 300, a Cancel 50 wide starts at
    // 230, while one 75 wide starts at 217 to keep the gap of 8.
    const float cancel_x = std::min(ok_x - 70, ok_x - 8 - button_width(cancel_text, "", ButtonSize::small));
    const bool remove = button(painter, "cf_ok", ok_x, footer_cy, remove_text, "trash-2",
                               ButtonVariant::danger, ButtonSize::small)
                            .clicked;
    const bool cancel = button(painter, "cf_cancel", cancel_x, footer_cy, cancel_text, "",
                               ButtonVariant::secondary, ButtonSize::small)
                            .clicked;
    // Enter confirms; Escape closes the dialog like Cancel (the modal slot's rule).
    if (remove || enter_pressed()) {
        app.dispatch(act::RemoveConfirmed{confirm.rows});
        return true;
    }
    return cancel || f.close_clicked;
}

}  // namespace plim::app
