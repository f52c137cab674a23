#pragma once
// What the file list remembers between frames besides the selection, and the
// list's operations that need no drawing: the rename commit and going up one
// folder.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gui/state/list_selection.hpp"

namespace plim::app {

class AppState;

struct FileListView {
    // The row the keyboard moves from (see list_selection.hpp).
    std::optional<RowKey> cursor;
    TypeAhead type_ahead;
    // A row to bring into view when the list draws next (keyboard moves).
    std::optional<RowKey> scroll_to;
    // The scroll area as last drawn: its offset and visible height.
    float scroll_y = 0;
    float view_height = 0;
};

// What the area below the list's header shows in place of rows: "Loading…"
// before the listing arrives, the error, or why there are no rows. Nothing
// while there are rows.
struct ListMessage {
    bool loading = false;  // "Loading…" alone, no icon
    std::string icon;
    std::string title;
    std::string subtitle;
    bool operator==(const ListMessage&) const = default;
};
std::optional<ListMessage> list_message(const AppState& app);

// Ends the rename in progress as a loss of focus does: trims the buffer and,
// when that gives a new non-empty name, asks for the rename and marks the row
// to be revealed once the refreshed listing shows it. The current name of a
// file comes from the visible rows, of a folder from the tree; one not found
// counts as empty.
void commit_rename(AppState& app);

// The width a row's name may take: what the columns right of it leave
// (`right` is the list's right edge, `name_x` where the name starts), at
// least 60. A longer name is cut with "…" and shows whole in a tooltip.
float list_name_width(float name_x, float right);

// Where a rename's first selection ends: a file's name up to its last "."
// ("report" of "report.pdf"), the whole name for a folder, a name without
// a dot or one whose only dot leads it (".profile").
std::size_t rename_stem_end(std::string_view name, bool folder);

// Goes to the parent of the current folder (the root when the tree does not
// know it); nothing at the root. Once the parent's listing is in, the folder
// left is selected and brought into view.
void go_up(AppState& app);

}  // namespace plim::app
