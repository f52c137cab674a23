/*
 * Runs the frame of a modal dialog in two halves, with the caller drawing the contents between
 * them. `begin_modal` moves the dialog out of the app state into a slot and leaves an ImGui window
 * open; `end_modal` ends that window and hands the dialog back with the decision whether it
 * closes. Each slot returned must therefore reach `end_modal` in the same frame, and when none is
 * returned `end_modal` must not be called.
 */
#include "gui/overlays/modal_slot.hpp"

#include <utility>

#include "gui/widgets/widgets.hpp"

namespace plim::app {

ImVec2 dialog_box_size(const Dialog& dialog) {
    if (const auto* form = std::get_if<SignInForm>(&dialog)) {
        // Without a key and with an error showing: 74 + 298 + 54 = 426.
        const float h = 74.0f + (form->use_key ? 252.0f : 298.0f) + (form->error ? 54.0f : 0.0f);
        return ImVec2(480.0f, h);
    }
    if (std::holds_alternative<PreferencesForm>(dialog)) return ImVec2(680.0f, 496.0f);
    if (std::holds_alternative<AboutDialog>(dialog)) return ImVec2(420.0f, 388.0f);
    if (const auto* confirm = std::get_if<RemoveConfirmation>(&dialog)) {
        // A line more for each item it names.
        return ImVec2(420.0f, 200.0f + 20.0f * static_cast<float>(confirm->name_lines()));
    }
    if (std::holds_alternative<QuitConfirmation>(dialog)) return ImVec2(420.0f, 200.0f);
    if (std::holds_alternative<SignOutConfirmation>(dialog)) return ImVec2(420.0f, 200.0f);
    if (std::holds_alternative<UploadTargetChoice>(dialog)) return ImVec2(420.0f, 420.0f);
    return ImVec2(0, 0);
}

std::optional<ModalSlot> begin_modal(AppState& app, ImVec2 size) {
    if (std::holds_alternative<std::monostate>(app.dialog)) return std::nullopt;
    ModalSlot slot;
    // Until `end_modal` the state holds no dialog, so code that looks at `app.dialog` while the
    // contents draw sees an empty one, or a new one they have just opened.
    slot.dialog = std::exchange(app.dialog, std::monostate{});
    slot.screen = ImRect(ImVec2(0, 0), size);
    const ImVec2 box_size = dialog_box_size(slot.dialog);
    const ImVec2 box_min((size.x - box_size.x) * 0.5f, (size.y - box_size.y) * 0.5f);
    slot.box = ImRect(box_min, ImVec2(box_min.x + box_size.x, box_min.y + box_size.y));

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##modal", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(3);
    // Layers brought to the front later in the frame end up above the dialog.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());

    fill_rect(ImGui::GetWindowDrawList(), slot.screen.Min, slot.screen.Max, palette().scrim, 10.0f);
    return slot;
}

void end_modal(AppState& app, ModalSlot& slot, bool asked, bool escape) {
    // The scrim senses clicks outside the box. It is registered after the
    // dialog's contents so that they win the pointer; while a pop-up menu is
    // open a click outside it only closes the menu.
    bool scrim_clicked = false;
    if (!app.menu && !slot.box.Contains(ImGui::GetIO().MousePos)) {
        scrim_clicked = interact("scrim", slot.screen.Min, slot.screen.Max).clicked;
    }
    ImGui::End();
    // Has to be worked out before the dialog is moved away below. `asked` closes the dialog even
    // if it is not dismissable; Escape and the scrim do not.
    const bool dismissed =
        app.dialog_dismissable(slot.dialog) && (scrim_clicked || (escape && !app.menu));
    app.settle_dialog(std::move(slot.dialog), asked || dismissed);
}

}  // namespace plim::app
