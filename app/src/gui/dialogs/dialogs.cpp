/*
 * Connects the modal slot to the dialogs. Each hook takes the state and the box the slot passes
 * in, forwards them to one dialog's function and hands back its answer, where true means that the
 * dialog asks to be closed.
 */
#include "gui/dialogs/dialogs.hpp"

#include "gui/dialogs/about_dialog.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/preferences_dialog.hpp"
#include "gui/dialogs/sign_in_dialog.hpp"
#include "gui/overlays/modal_slot.hpp"

namespace plim::app {

void install_dialogs() {
    DialogHooks hooks;
    hooks.sign_in = [](AppState& app, SignInForm& form, ImRect screen) {
        return sign_in_dialog(app, form, screen);
    };
    hooks.preferences = [](AppState& app, PreferencesForm& form, ImRect screen) {
        return preferences_dialog(app, form, screen);
    };
    hooks.about = [](AppState& app, AboutDialog& about, ImRect screen) {
        return about_dialog(app, about, screen);
    };
    hooks.confirm = [](AppState& app, RemoveConfirmation& confirm, ImRect screen) {
        return confirm_dialog(app, confirm, screen);
    };
    // The hooks are handed over as one complete set, after each of the four has been filled in.
    set_dialog_hooks(std::move(hooks));
}

}  // namespace plim::app
