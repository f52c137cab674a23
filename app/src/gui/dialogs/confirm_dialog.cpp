#include "gui/dialogs/confirm_dialog.hpp"

#include <fmt/format.h>

#include "gui/dialogs/dialog_frame.hpp"
#include "gui/state/word_wrap.hpp"
#include "gui/widgets/visual_text.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

bool confirm_dialog(AppState& app, RemoveConfirmation& confirm, const ImRect& box) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const DialogFrame f =
        dialog_frame(painter, box, confirm.title, "triangle-alert", 56);

    const float width = f.panel.GetWidth() - 44;
    const auto lines = wrap_words(
        confirm.body, width, [](std::string_view s) { return text_width(s, 13, Weight::regular); });
    float y = f.content.Min.y + 31;
    for (const auto& line : lines) {
        paint_text(painter, layout(text_style(line, 13, Weight::regular, p.text_secondary)),
                   f.panel.Min.x + 22, y);
        y += 20;
    }
    // The items themselves, each on a line of its own, then how many more.
    y += 6;
    for (const std::string& name : confirm.names) {
        paint_text(painter, label(painter, server_text(name), 13, Weight::semibold, p.text, width),
                   f.panel.Min.x + 22, y);
        y += 20;
    }
    if (confirm.more) {
        paint_text(painter,
                   layout(text_style(fmt::format("and {} more", confirm.more), 13,
                                     Weight::regular, p.text_muted)),
                   f.panel.Min.x + 22, y);
    }

    const float footer_cy = (f.footer.Min.y + f.footer.Max.y) * 0.5f;
    const float ok_x = f.panel.Max.x - 96;
    const bool remove = button(painter, "cf_ok", ok_x, footer_cy, "Remove", "trash-2",
                               ButtonVariant::danger, ButtonSize::small)
                            .clicked;
    const bool cancel = button(painter, "cf_cancel", ok_x - 70, footer_cy, "Cancel", "",
                               ButtonVariant::secondary, ButtonSize::small)
                            .clicked;
    if (remove) {
        app.dispatch(act::RemoveConfirmed{confirm.rows});
        return true;
    }
    return cancel || f.close_clicked;
}

}  // namespace plim::app
