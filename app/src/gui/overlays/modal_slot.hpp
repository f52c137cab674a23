#pragma once
// The one modal dialog: the scrim over the window, the dialog's box centred
// with the size of its kind, and the rules that close it. The dialogs'
// contents plug in as hooks; each draws into the box's place and returns
// true to ask for closing.

#include <functional>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/app_state.hpp"

namespace plim::app {

// Each hook gets the state (whose overlay slot is empty while it draws), the
// dialog's own record and the window's rectangle to centre in.
template <class Form>
using DialogHook = std::function<bool(AppState&, Form&, ImRect screen)>;

struct DialogHooks {
    DialogHook<SignInForm> sign_in;
    DialogHook<PreferencesForm> preferences;
    DialogHook<AboutDialog> about;
    DialogHook<RemoveConfirmation> confirm;
};

// Installs the dialogs' contents (process-wide; empty hooks leave the box's
// place blank).
void set_dialog_hooks(DialogHooks hooks);

// The box of a dialog kind: sign-in 480 wide and 74 + (252 with an API key,
// else 298) + (54 with an error) high, preferences 680 × 496, About 420 × 388,
// confirmation 420 × 200. Zero for no dialog.
ImVec2 dialog_box_size(const Overlay& overlay);

// Draws the open dialog (when there is one) in its own layer and applies the
// closing rules: Escape with no pop-up menu open, the dialog's own request, a
// click on the scrim, or the dialog opening another one (which then stays).
// Returns whether a dialog was drawn.
bool draw_modal(AppState& app, ImVec2 size, bool escape);

}  // namespace plim::app
