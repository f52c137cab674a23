#pragma once
// The frame every modal dialog shares: a centred panel with a shadow, a header
// with an icon, a title and a close button, a content area and a footer band.

#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace plim::app {

struct DialogFrame {
    ImRect panel;
    ImRect content;  // from 49 below the top to the footer's top
    ImRect footer;
    bool close_clicked = false;
};

// Paints the frame of a dialog into its box (the modal slot's) in the
// current window; the close button is "dlg_x".
DialogFrame dialog_frame(ImDrawList* painter, const ImRect& box, std::string_view title,
                         std::string_view icon_name, float footer_height);

// Paints a dialog's body text, wrapped to the panel's width in 13 pt
// secondary text, from the top of the content area; returns the y below it.
float dialog_body(ImDrawList* painter, const DialogFrame& frame, std::string_view text);

// Tab and Shift+Tab move between the text fields shown (by id), wrapping
// around; from outside the fields Tab enters the first (Shift+Tab the last).
// Returns the index of the field to focus this frame, or -1.
int tab_target(const std::vector<const char*>& fields);

// Enter pressed this frame (either Enter key), for dialogs that submit on it.
bool enter_pressed();

}  // namespace plim::app
