#include "gui/dialogs/preferences_dialog.hpp"

namespace plim::app {

bool preferences_dialog(AppState& app, PreferencesForm& dialog, const ImRect& screen) {
    // The contents come with the dialog itself; until then the box stays
    // empty and only the slot's closing rules apply.
    (void)app;
    (void)dialog;
    (void)screen;
    return false;
}

}  // namespace plim::app
