#include "gui/dialogs/confirm_dialog.hpp"

namespace plim::app {

bool confirm_dialog(AppState& app, RemoveConfirmation& dialog, const ImRect& screen) {
    // The contents come with the dialog itself; until then the box stays
    // empty and only the slot's closing rules apply.
    (void)app;
    (void)dialog;
    (void)screen;
    return false;
}

}  // namespace plim::app
