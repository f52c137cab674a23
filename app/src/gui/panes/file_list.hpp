#pragma once
// The file list: the table of the current folder's subfolders and files, with
// its header band, its empty, loading and error states, the rows (only those
// in view are laid out), the selection by pointer and keyboard, the public
// switch, the "more" button and the inline rename field.

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/state/app_state.hpp"
#include "gui/state/file_type.hpp"
#include "gui/state/row_heights.hpp"

namespace plim::app {

inline constexpr float kListHeaderHeight = 30.4f;
// The blank area below the last row is at least this high.
inline constexpr float kListBlankMin = 30.0f;

// Draws the list into `area` for one frame and applies the user's input.
void file_list(AppState& app, const ImRect& area);



// The size column: "{} item{}" for a folder ("—" when empty), the size for a
// file.
std::string size_text(const Row& row);

// The id of a widget repeated per row: "{what}/folder/{id}" or "{what}/file/{id}".
std::string row_item_id(std::string_view what, const RowKey& key);

}  // namespace plim::app
