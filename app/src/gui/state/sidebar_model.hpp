#pragma once
// What the folder sidebar computes without drawing: the split of the body,
// the storage block's texts and bar, and where a click on a tree row lands.

#include <cstdint>
#include <optional>
#include <string>

#include "api/records.hpp"

namespace plim::app {

inline constexpr float kSidebarDefaultWidth = 200.0f;
inline constexpr float kSidebarMinWidth = 120.0f;
// The file list keeps at least this much of the body.
inline constexpr float kFileListMinWidth = 520.0f;
inline constexpr float kTreeRowHeight = 25.0f;
// A filled bar is never drawn narrower than this.
inline constexpr float kBarMinFill = 6.0f;

// Width of the sidebar in a body `body_width` wide, with the saved width
// override (none: the default 200). Never below 120, and it leaves the file
// list 520 while it can.
float sidebar_width(float body_width, std::optional<double> saved_width);

// "{used} of {total}" (every ".00" removed, so 2,000,000,000 reads "2 GB"), or
// "{used} of ∞" when the account has no limit (a total of 0).
std::string storage_text(const api::Stat& stat);

// Share of the storage in use, 0 when there is no limit, at most 1.
double storage_ratio(const api::Stat& stat);

enum class BarTone { accent, warning, danger };
// The storage bar's colour: danger above 90 %, warning above 80 %.
BarTone storage_tone(double ratio);

// Width of a bar's fill for `ratio` of a `track`-wide track: nothing for 0,
// else at least 6 and at most the track.
float bar_fill_width(double ratio, float track);

// Horizontal start of a tree row's content (chevron box) at `depth`, for a
// row whose left edge is `row_left`.
float tree_indent(float row_left, std::uint32_t depth);

// Whether a click at (x, y) on a row hits its chevron's box: from indent − 2
// to indent + 16 across, 12 above and below the row's centre.
bool in_chevron_box(float x, float y, float indent, float centre_y);

}  // namespace plim::app
