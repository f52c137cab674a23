/*
 * Lays out and draws the open menu each frame from the item list in the app state, and turns
 * clicks into actions. One row height function serves both the measuring and the drawing pass, so
 * the rectangle and the rows inside it agree. A row click is only noted while the rows are drawn;
 * acting on it, or closing the menu, waits until the menu's window has ended. Select boxes use the
 * same menu: a request from the box opens it, and the choice is picked up through the app state.
 */
#include "gui/overlays/menus.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "gui/overlays/soft_shadow.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

namespace {

// Changing a separator or heading height also means changing the offsets 4.5 and 13 in
// `draw_menu`, which are half of these values.
constexpr float kEntryHeight = 30.0f;
constexpr float kSeparatorHeight = 9.0f;
constexpr float kHeadingHeight = 26.0f;
constexpr float kPadding = 4.0f;  // above the first and below the last row
constexpr float kMargin = 6.0f;   // kept between a menu and the window's edges

// No background, because `draw_menu` paints its own shadow, fill and border.
constexpr ImGuiWindowFlags kMenuFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoScrollWithMouse;

float row_height(const MenuItem& item) {
    if (std::holds_alternative<MenuEntry>(item)) return kEntryHeight;
    if (std::holds_alternative<MenuSeparator>(item)) return kSeparatorHeight;
    return kHeadingHeight;
}

// Upper case for ASCII letters; other characters unchanged.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A heading: upper case, size 11, bold, with 0.06 × size between letters.
void paint_heading(ImDrawList* painter, std::string_view label, float x, float cy) {
    const Palette& p = palette();
    constexpr float kSize = 11.0f;
    const std::string text = upper_ascii(label);
    float pen = x;
    // Steps through the text one UTF-8 character at a time, as the extra spacing needs each one
    // laid out alone. The lead byte gives the length: 0xC3, which starts "é", is at least 0xC0 and
    // below 0xE0, so 2 bytes are taken.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0xF0)
            n = 4;
        else if (b >= 0xE0)
            n = 3;
        else if (b >= 0xC0)
            n = 2;
        // A character cut off at the end of the text must not push `i` past its size.
        n = std::min(n, text.size() - i);
        const TextLayout glyph = layout(
            text_style(std::string_view(text).substr(i, n), kSize, Weight::bold, p.text_muted));
        paint_text(painter, glyph, pen, cy);
        pen += glyph.size.x + 0.06f * kSize;
        i += n;
    }
}

// One entry row; returns whether it was clicked.
bool entry_row(ImDrawList* painter, const MenuEntry& e, int index, ImVec2 min, ImVec2 max) {
    const Palette& p = palette();
    // Every row uses the id "row", so the index is what tells them apart.
    ImGui::PushID("mi");
    ImGui::PushID(index);
    const Response r = interact("row", min, max);
    ImGui::PopID();
    ImGui::PopID();
    if (r.hovered) fill_rect(painter, min, max, p.sunken, 6.0f);

    const float cy = (min.y + max.y) * 0.5f;
    const Color icon_colour = e.danger        ? p.danger_text
                              : e.highlighted ? p.accent_text
                                              : p.text_muted;
    const Color label_colour = e.danger ? p.danger_text : p.text;
    if (!e.icon.empty()) icon(painter, e.icon, ImVec2(min.x + 17.0f, cy), 15.0f, icon_colour);

    // The label gets what the icon column and shortcut leave. In a menu 240 wide a row is 232, so
    // a label runs from 30 to 224, 194 wide; a shortcut 30 wide with its gap of 8 cuts that to
    // 156.
    float label_end = max.x - 8.0f;
    if (!e.shortcut.empty()) {
        const TextLayout shortcut =
            layout(text_style(e.shortcut, 11, Weight::regular, p.text_muted));
        paint_text(painter, shortcut, max.x - 8.0f, cy, Align::right);
        label_end = max.x - 8.0f - shortcut.size.x - 8.0f;
    }
    const float label_x = min.x + 30.0f;
    const TextLayout text =
        label(painter, e.label, 13, e.highlighted ? Weight::bold : Weight::semibold, label_colour,
              label_end - label_x);
    paint_text(painter, text, label_x, cy);
    return r.clicked;
}

}  // namespace

// Two entries and a separator give 8 + 60 + 9 = 77; an empty list gives 8.
float menu_height(const std::vector<MenuItem>& items) {
    float h = 2 * kPadding;
    for (const MenuItem& item : items) h += row_height(item);
    return h;
}

ImRect menu_rect(const OpenMenu& menu, ImVec2 window) {
    const float w = menu.width;
    const float h = menu_height(menu.items);
    // A menu 240 wide opened at x 700 in a window 800 wide moves to 554. The margin on the left
    // and top is applied last, so a menu larger than the window keeps its start visible and runs
    // over the far edge.
    const float x = std::max(std::min(menu.x, window.x - w - kMargin), kMargin);
    const float y = std::max(std::min(menu.y, window.y - h - kMargin), kMargin);
    return ImRect(x, y, x + w, y + h);
}

std::optional<ImRect> draw_menu(AppState& app, bool escape) {
    if (!app.menu) return std::nullopt;
    const ImRect rect = menu_rect(*app.menu, ImGui::GetIO().DisplaySize);
    const Palette& p = palette();

    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(rect.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##menu", nullptr, kMenuFlags);
    // `Begin` has already read these values; popping them here keeps them off anything drawn
    // later.
    ImGui::PopStyleVar(3);
    // Repeated each frame, so that the menu stays above windows raised before it.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* painter = ImGui::GetWindowDrawList();

    soft_shadow(painter, rect.Min, rect.Max, 8.0f, p.shadow, 16.0f, 4.0f);
    fill_rect(painter, rect.Min, rect.Max, p.raised, 8.0f);
    painter->AddRect(rect.Min, rect.Max, p.border.u32(), 8.0f, 0, 1.0f);

    // Holds a copy of the action, since the entry it comes from lives in `app.menu` and is
    // destroyed when dispatching closes the menu.
    std::optional<Action> chosen;
    float y = rect.Min.y + kPadding;
    const std::vector<MenuItem>& items = app.menu->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const float h = row_height(items[i]);
        if (const auto* e = std::get_if<MenuEntry>(&items[i])) {
            if (entry_row(painter, *e, static_cast<int>(i), ImVec2(rect.Min.x + 4.0f, y),
                          ImVec2(rect.Max.x - 4.0f, y + h))) {
                chosen = e->action;
            }
        } else if (std::holds_alternative<MenuSeparator>(items[i])) {
            hline(painter, rect.Min.x, rect.Max.x, y + 4.5f, p.border);
        } else {
            paint_heading(painter, std::get<MenuHeading>(items[i]).label, rect.Min.x + 12.0f,
                          y + 13.0f);
        }
        y += h;
    }
    ImGui::End();

    // At most one of these happens per frame, and a chosen entry wins over Escape. A click on a
    // heading, separator or the padding is inside the rectangle and leaves the menu open.
    if (chosen) {
        dispatch(app, *chosen);  // closes the menu first
    } else if (escape) {
        app.menu.reset();
    } else if (ImGui::IsMouseClicked(0) && !rect.Contains(ImGui::GetIO().MousePos) &&
               app.now() - app.menu->opened_at > kMenuClickGuard) {
        app.menu.reset();
    }
    // Returned even if the menu was closed just above, as it has been drawn in this frame.
    return rect;
}

std::optional<std::size_t> select_box(AppState& app, ImDrawList* painter, const char* id,
                                      float right_x, float centre_y, float w,
                                      std::string_view current_label,
                                      std::span<const std::string> options,
                                      std::size_t current_index) {
    const SelectResponse r =
        select(painter, id, right_x, centre_y, w, current_label, options, current_index);
    if (r.request) {
        // Drops a choice still waiting from an earlier list, so that it cannot be taken as the
        // answer to this one.
        app.select_choice.reset();
        app.open_menu(select_menu_items(r.request->id, r.request->options, r.request->current),
                      r.request->popup_pos.x, r.request->popup_pos.y, r.request->popup_width);
    }
    return app.take_select_choice(id);
}

}  // namespace plim::app
