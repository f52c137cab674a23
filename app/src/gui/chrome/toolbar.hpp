#pragma once
// The toolbar under the title bar: Upload, New folder, Up one level, the
// breadcrumbs of the current folder, Refresh and the search field.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/state/app_state.hpp"

namespace plim::app {

struct ChromeFrame;

// One breadcrumb as laid out: its folder, its text and its box.
struct CrumbBox {
    std::uint64_t folder = 0;
    std::string name;
    float x0 = 0, x1 = 0;  // the box; the text is centred in it
    bool last = false;     // the current folder's crumb: bold, not clickable
};

// Lays the crumbs ("My files" and the path of `current_folder`) out from
// `start_x`; a crumb whose box would end beyond `limit_x` is left out with
// every crumb after it. `measure` gives a text's width for its weight (the
// last crumb is bold).
std::vector<CrumbBox> layout_breadcrumbs(
    const std::vector<std::pair<std::uint64_t, std::string>>& crumbs, float start_x, float limit_x,
    const std::function<float(const std::string&, bool last)>& measure);

// The crumbs of a state: ("My files", 0) followed by the folder path.
std::vector<std::pair<std::uint64_t, std::string>> breadcrumbs_of(const AppState& app);

// Width of the search field in a window `window_width` wide.
float search_field_width(float window_width);

// The folder "Up one level" goes to: the current folder's parent in the
// loaded tree, or the root.
std::uint64_t parent_folder(const AppState& app);

void draw_toolbar(AppState& app, ChromeFrame& frame);

}  // namespace plim::app
