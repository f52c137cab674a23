#pragma once
// The gallery's sheets: every widget in every state, the icon set and
// labels in several scripts. Each draws into the current ImGui window.

#include <imgui.h>

#include <string>
#include <vector>

namespace plim::gallery {

inline constexpr int kSheetWidth = 1280;

// Every widget of the kit in each of its states, in the current theme.
int widget_sheet_height();
void draw_widget_sheet();

// Every icon with its name.
int icon_sheet_height();
void draw_icon_sheet();

// One-line labels in Latin, Greek, Cyrillic, Hebrew, Arabic (with harakat),
// mixed text with brackets, CJK, and emoji with a Han character beyond the
// basic plane. Records where each sample landed.
struct ScriptSample {
    std::string name;
    std::string text;  // logical order, as a program would hold it
    ImVec2 min, max;   // painted rectangle of the 20-point sample
};
int script_sheet_height();
std::vector<ScriptSample> draw_script_sheet();

}  // namespace plim::gallery
