#pragma once
// Keys inside the file list, beside the shortcut table and sharing none of
// its keys: Up and Down move the selection by a row, Page Up and Page Down by
// a page, Home and End to either end (Shift extends from the anchor);
// Backspace and Alt+Up go up one folder; Ctrl+F puts the keyboard in the
// search field; letters typed select the next row whose name starts with
// them. None runs while a dialog or a menu is open, a rename runs or a text
// field has the keyboard.

#include "gui/state/app_state.hpp"

namespace plim::app {

void list_keys(AppState& app);

}  // namespace plim::app
