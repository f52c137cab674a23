/*
 * Pure calculations for the folder sidebar: they take plain numbers or a storage record, keep no
 * state and can be called in any order. The storage figures meet in one fraction: storage_ratio
 * makes it from the byte counts, and storage_tone and bar_fill_width each accept such a fraction.
 * tree_indent and in_chevron_box share an indent in the same way, so a hit test needs the indent
 * its row was laid out with.
 */
#include "gui/state/sidebar_model.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gui/state/format.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

// `what` must not be empty: an empty match is found again at the same place and the loop would not
// end.
void erase_all(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
}

}  // namespace

float sidebar_width(float body_width, std::optional<double> saved_width) {
    // A width that is not a number (a hand-edited settings file) counts as none.
    const float wanted = saved_width && std::isfinite(*saved_width)
                             ? static_cast<float>(*saved_width)
                             : kSidebarDefaultWidth;
    // The file list's claim caps the wish, but the cap itself stops at 120: a body of 1000 with
    // 600 saved gives 480, and a body of 600 gives 120, leaving the list 480.
    return std::min(std::max(body_width - kFileListMinWidth, kSidebarMinWidth),
                    std::max(wanted, kSidebarMinWidth));
}

std::string storage_text(const api::Stat& stat) {
    std::string text =
        stat.space_total == 0
            ? fmt::format(fmt::runtime(tr("{} of \u221E")), format_size(stat.space_used))
            : fmt::format(fmt::runtime(tr("{} of {}")), format_size(stat.space_used), format_size(stat.space_total));
    erase_all(text, ".00");
    erase_all(text, ",00");
    return text;
}

double storage_ratio(const api::Stat& stat) {
    if (stat.space_total == 0) return 0.0;
    return std::min(1.0,
                    static_cast<double>(stat.space_used) / static_cast<double>(stat.space_total));
}

BarTone storage_tone(double ratio) {
    if (ratio > 0.9) return BarTone::danger;
    if (ratio > 0.8) return BarTone::warning;
    return BarTone::accent;
}

float bar_fill_width(double ratio, float track) {
    // Written as a negation so that a NaN ratio also gives an empty bar.
    if (!(ratio > 0.0) || track <= 0.0f) return 0.0f;
    const float wanted = static_cast<float>(std::min(ratio, 1.0)) * track;
    // The track bounds last, so a track of 4 is filled to 4, not 6.
    return std::min(std::max(wanted, kBarMinFill), track);
}

float tree_indent(float row_left, std::uint32_t depth) {
    return row_left + 8.0f + 16.0f * static_cast<float>(depth);
}

bool in_chevron_box(float x, float y, float indent, float centre_y) {
    return x >= indent - 2.0f && x <= indent + 16.0f && y >= centre_y - 12.0f &&
           y <= centre_y + 12.0f;
}

}  // namespace plim::app
