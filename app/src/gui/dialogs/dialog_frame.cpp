/*
 * Gives the dialogs their shared look and keyboard handling. dialog_frame paints the panel and
 * returns the rectangles that a dialog places its own parts in, so it has to run before them;
 * dialog_body then fills the content area from its top. tab_target and enter_pressed read the keys
 * of the current frame and keep no state of their own.
 */
#include "gui/dialogs/dialog_frame.hpp"

#include <string>

#include "gui/overlays/soft_shadow.hpp"
#include "gui/state/word_wrap.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

DialogFrame dialog_frame(ImDrawList* painter, const ImRect& box, std::string_view title,
                         std::string_view icon_name, float footer_height) {
    const Palette& p = palette();
    // Only the origin is snapped; the size is added to it unchanged, so snapping moves the panel
    // without resizing it.
    const ImVec2 min(snap(box.Min.x), snap(box.Min.y));
    const ImVec2 max(min.x + box.GetWidth(), min.y + box.GetHeight());

    soft_shadow(painter, min, max, 10.0f, p.shadow, 50.0f, 20.0f);
    fill_rect(painter, min, max, p.raised, 10.0f);
    painter->AddRect(min, max, p.border.u32(), 10.0f, 0, 1.0f);

    // Header.
    const float header_y = min.y + 24;
    icon(painter, icon_name, ImVec2(min.x + 26, header_y), 16, p.text_secondary);
    paint_text(painter, layout(text_style(title, 15, Weight::bold, p.text)), min.x + 44, header_y);
    const bool close = icon_button(painter, "dlg_x", 28, max.x - 42, header_y, "x").clicked;
    hline(painter, min.x, max.x, min.y + 48, p.border);

    // Footer band, inset by 1 so the panel's outline stays visible around it.
    const ImRect footer(ImVec2(min.x + 1, max.y - footer_height), ImVec2(max.x - 1, max.y - 1));
    painter->AddRectFilled(footer.Min, footer.Max, p.sunken.u32(), 9.0f,
                           ImDrawFlags_RoundCornersBottom);
    hline(painter, min.x, max.x, footer.Min.y, p.border);

    return {ImRect(min, max), ImRect(ImVec2(min.x, min.y + 49), ImVec2(max.x, footer.Min.y)),
            footer, close};
}

// Holding Tab keeps moving, since the key's repeats count as presses here.
int tab_target(const std::vector<const char*>& fields) {
    if (fields.empty() || !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab))) return -1;
    const int n = static_cast<int>(fields.size());
    const bool back = ImGui::GetIO().KeyShift;
    for (int i = 0; i < n; ++i) {
        // Field ids are the names with "##" in front, hashed with the current ID stack. This must
        // therefore be called in the same window and ID scope as the fields, or none would match.
        if (ImGui::GetActiveID() == ImGui::GetID((std::string("##") + fields[i]).c_str())) {
            // Stepping back adds n - 1 rather than subtracting 1, so the value never goes
            // negative: with three fields, back from index 0 gives (0 + 2) % 3 = 2.
            return (i + (back ? n - 1 : 1)) % n;
        }
    }
    return back ? n - 1 : 0;
}

bool enter_pressed() {
    // Key repeat is off, so holding Enter counts as one press.
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

float dialog_body(ImDrawList* painter, const DialogFrame& frame, std::string_view text) {
    const Palette& p = palette();
    const float width = frame.panel.GetWidth() - 44;
    const auto lines = wrap_words(
        text, width, [](std::string_view s) { return text_width(s, 13, Weight::regular); });
    // Lines are 20 apart. Two lines are painted at 31 and 51 below the content's top and 71 is
    // returned; an empty result from the wrapping returns 31.
    float y = frame.content.Min.y + 31;
    for (const auto& line : lines) {
        paint_text(painter, layout(text_style(line, 13, Weight::regular, p.text_secondary)),
                   frame.panel.Min.x + 22, y);
        y += 20;
    }
    return y;
}

}  // namespace plim::app
