#pragma once
// How clicks and keys change the file list's selection. Pure functions of the
// visible rows and the selection state, so the rules are tested without
// drawing anything.
//
// The anchor is where a Shift range starts (the row last clicked without
// Shift). The cursor is the row the keyboard moves from: the row last
// clicked or moved to, Shift included.

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "gui/state/row_selection.hpp"
#include "gui/state/visible_rows.hpp"

namespace plim::app {

struct ListSelection {
    RowSelection& selection;
    std::optional<RowKey>& anchor;
    std::optional<RowKey>& cursor;
};

// A primary click on the body of row `index`:
//  - Shift: exactly the range from the anchor to the row; no anchor: the row
//    alone; an anchor the rows do not show counts as the first row. The
//    anchor stays.
//  - Ctrl: the row's key toggles; the anchor moves to it.
//  - neither: just the row; the anchor moves to it.
void click_row(const RowList& rows, std::size_t index, bool ctrl, bool shift, ListSelection s);

// A secondary click: a selected row keeps the selection; otherwise just the
// row, with the anchor on it.
void secondary_click_row(const RowList& rows, std::size_t index, ListSelection s);

// The header check box.
enum class CheckState { none, some, all };
CheckState header_check_state(const RowList& rows, const RowSelection& selection);
// Its click: every row when not all are selected, else nothing.
void header_check_click(const RowList& rows, RowSelection& selection);

// Keyboard moves inside the list.
enum class ListMove { up, down, page_up, page_down, home, end };

// Moves the cursor (from the cursor row, else the anchor row) by one row, a
// page of `page` rows, or to either end; with neither shown, every move but
// End lands on the first row. Without
// `extend` the selection becomes the new row and the anchor follows it; with
// `extend` the selection becomes the range from the anchor (set to the start
// row when there was none; an anchor the rows do not show counts as the first
// row) to the new row. Returns the row to keep in view; nothing when there
// are no rows.
std::optional<std::size_t> move_selection(const RowList& rows, ListMove move, bool extend,
                                          std::size_t page, ListSelection s);

// Typing letters selects the next row whose name starts with what was typed;
// a pause of `kTypeAheadPause` starts a new prefix.
inline constexpr std::chrono::milliseconds kTypeAheadPause{1000};
struct TypeAhead {
    std::string prefix;  // folded
    std::chrono::steady_clock::time_point last{};
};

// Adds `typed` to the prefix and finds the row to select: searching from the
// cursor row (after it when the prefix is one character, so repeating a
// letter walks through the rows it starts) round to the cursor again. On a
// match the selection, anchor and cursor become that row. Returns it.
std::optional<std::size_t> type_ahead(const RowList& rows, TypeAhead& state,
                                      std::string_view typed,
                                      std::chrono::steady_clock::time_point now,
                                      ListSelection s);

// The name a rename commits: the buffer without leading and trailing white
// space, or nothing when that is empty or equal to the current name.
std::optional<std::string> rename_target(std::string_view buffer, std::string_view current);

// `text` without leading and trailing white space (ASCII and the Unicode
// space characters).
std::string_view trim_white_space(std::string_view text);

}  // namespace plim::app
