#pragma once
// The heights of the list rows that more than one part of the window lays
// out: the file list (drawn by its pane, paged by the keyboard) and the
// transfers panel (drawn by its pane, sized by the window's bands).

namespace plim::app {

inline constexpr float kListRowHeight = 28.0f;
inline constexpr float kTransferRowHeight = 36.0f;

}  // namespace plim::app
