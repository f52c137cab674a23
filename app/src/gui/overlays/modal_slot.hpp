#pragma once
// The one modal dialog's slot: the scrim over the window, the dialog's box
// centred with the size of its kind, and the rules that close it. The frame
// opens the slot, draws the dialog's contents into the box by its kind and
// closes the slot with what the contents asked for.

#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"

namespace plim::app {

// The box of a dialog kind: sign-in 480 wide and 74 + (252 with an API key,
// else 298) + (54 with an error) high, preferences 680 × 496, About 420 × 388,
// confirmation 420 × 200, quit confirmation 420 × 200, upload folder chooser
// 420 × 420. Zero for no dialog.
ImVec2 dialog_box_size(const Dialog& dialog);

// The open dialog, taken out of the state while it draws (so that it can
// open another one), and where it draws.
struct ModalSlot {
    Dialog dialog;
    ImRect screen;  // the window, to centre in
    ImRect box;
};

// Opens the dialog's layer and paints the scrim, when a dialog is open.
std::optional<ModalSlot> begin_modal(AppState& app, ImVec2 size);

// Senses a click on the scrim, closes the layer and applies the closing
// rules: Escape with no pop-up menu open, the dialog's own request
// (`asked`), a click on the scrim, or the dialog opening another one (which
// then stays).
void end_modal(AppState& app, ModalSlot& slot, bool asked, bool escape);

}  // namespace plim::app
