#include "gui/overlays/modal_slot.hpp"

#include <utility>

#include "gui/widgets/widgets.hpp"

namespace plim::app {

namespace {

DialogHooks& hooks() {
    static DialogHooks installed;
    return installed;
}

template <class Form>
bool run_hook(const DialogHook<Form>& hook, AppState& app, Form& form, ImRect screen) {
    return hook ? hook(app, form, screen) : false;
}

}  // namespace

void set_dialog_hooks(DialogHooks h) {
    hooks() = std::move(h);
}

ImVec2 dialog_box_size(const Overlay& overlay) {
    if (const auto* form = std::get_if<SignInForm>(&overlay)) {
        const float h = 74.0f + (form->use_key ? 252.0f : 298.0f) + (form->error ? 54.0f : 0.0f);
        return ImVec2(480.0f, h);
    }
    if (std::holds_alternative<PreferencesForm>(overlay)) return ImVec2(680.0f, 496.0f);
    if (std::holds_alternative<AboutDialog>(overlay)) return ImVec2(420.0f, 388.0f);
    if (std::holds_alternative<RemoveConfirmation>(overlay)) return ImVec2(420.0f, 200.0f);
    return ImVec2(0, 0);
}

bool draw_modal(AppState& app, ImVec2 size, bool escape) {
    if (std::holds_alternative<std::monostate>(app.overlay)) return false;
    // The slot stays empty while the dialog draws, so that it can open another.
    Overlay taken = std::exchange(app.overlay, std::monostate{});
    const ImRect screen(ImVec2(0, 0), size);
    const ImVec2 box_size = dialog_box_size(taken);
    const ImVec2 box_min((size.x - box_size.x) * 0.5f, (size.y - box_size.y) * 0.5f);
    const ImRect box(box_min, ImVec2(box_min.x + box_size.x, box_min.y + box_size.y));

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
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());

    fill_rect(ImGui::GetWindowDrawList(), screen.Min, screen.Max, palette().scrim, 10.0f);

    const bool asked = std::visit(
        [&](auto& form) -> bool {
            using T = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<T, SignInForm>) {
                return run_hook(hooks().sign_in, app, form, screen);
            } else if constexpr (std::is_same_v<T, PreferencesForm>) {
                return run_hook(hooks().preferences, app, form, screen);
            } else if constexpr (std::is_same_v<T, AboutDialog>) {
                return run_hook(hooks().about, app, form, screen);
            } else if constexpr (std::is_same_v<T, RemoveConfirmation>) {
                return run_hook(hooks().confirm, app, form, screen);
            } else {
                return false;
            }
        },
        taken);

    // The scrim senses clicks outside the box. It is registered after the
    // dialog's contents so that they win the pointer; while a pop-up menu is
    // open a click outside it only closes the menu.
    bool scrim_clicked = false;
    if (!app.menu && !box.Contains(ImGui::GetIO().MousePos)) {
        scrim_clicked = interact("scrim", screen.Min, screen.Max).clicked;
    }
    ImGui::End();

    const bool opened_other = !std::holds_alternative<std::monostate>(app.overlay);
    if (opened_other) return true;                                     // the new dialog stays
    if (asked || scrim_clicked || (escape && !app.menu)) return true;  // closed
    app.overlay = std::move(taken);
    return true;
}

}  // namespace plim::app
