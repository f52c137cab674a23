/*
 * Draws the controls of the user interface in immediate mode: a call takes absolute coordinates,
 * registers its item with ImGui, paints into the given draw list and reports what the pointer did
 * this frame. Click handling goes through interact(), except in the text field, which lays ImGui's
 * own editor over a painted frame. Values such as a toggle or a sort order belong to the caller
 * and are changed through references. Two hooks sit beside this: a forced look kept per window,
 * and an item log attached to the context. A forced look must be set in the same window before the
 * controls it should affect.
 */
#include "gui/widgets/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace plim::app {
namespace {

constexpr float kRadius = 6.0f;
constexpr Color kWhite{255, 255, 255, 255};

struct ButtonMetrics {
    float height, label_size, icon_size, padding, icon_only_width;
};

ButtonMetrics metrics(ButtonSize size) {
    if (size == ButtonSize::small) return {26, 12, 14, 9, 26};
    return {30, 13, 16, 12, 30};
}

// What a button paints in one state. An empty fill or outline is not drawn at all; content colours
// both the label and the icon.
struct ButtonLook {
    std::optional<Color> fill;
    std::optional<Color> outline;
    Color content;
};

ButtonLook button_look(ButtonVariant v, bool hovered, bool pressed) {
    const Palette& p = palette();
    switch (v) {
        case ButtonVariant::primary:
            return {pressed ? p.accent_pressed : hovered ? p.accent_hover : p.accent, p.accent, kWhite};
        case ButtonVariant::secondary:
            // Pressed is tested before hovered because a held button is normally hovered too. The
            // outline still follows the hover, so it weakens when the pointer slides off a held
            // button.
            if (pressed) return {p.sunken, hovered ? p.border_strong : p.border_control, p.text};
            if (hovered) return {p.hover, p.border_strong, p.text};
            return {p.surface, p.border_control, p.text};
        case ButtonVariant::ghost:
            if (pressed) return {p.sunken, std::nullopt, p.text_secondary};
            if (hovered) return {p.hover, std::nullopt, p.text_secondary};
            return {std::nullopt, std::nullopt, p.text_secondary};
        case ButtonVariant::danger:
            return {(pressed || hovered) ? p.danger_text : p.danger, p.danger, kWhite};
    }
    return {};
}

void outline_rect(ImDrawList* painter, ImVec2 min, ImVec2 max, Color colour, float radius,
                  float thickness = 1.0f) {
    painter->AddRect(min, max, colour.u32(), radius, 0, thickness);
}

ImVec2 snap2(ImVec2 v) { return ImVec2(snap(v.x), snap(v.y)); }

// The forced state lives in the current window's storage under a fixed key,
// as flags: set, hovered, pressed, focused.
constexpr ImGuiID kForcedKey = 0x666F7263;  // "forc"
// kForcedSet separates "forced to look idle" (1) from "not forced" (0). Hovered and focused
// together are stored as 1 + 2 + 8 = 11.
enum : int { kForcedSet = 1, kForcedHovered = 2, kForcedPressed = 4, kForcedFocused = 8 };

std::optional<ForcedState> forced_state() {
    if (!ImGui::GetCurrentWindowRead()) return std::nullopt;
    const int flags = ImGui::GetStateStorage()->GetInt(kForcedKey, 0);
    if (!(flags & kForcedSet)) return std::nullopt;
    return ForcedState{(flags & kForcedHovered) != 0, (flags & kForcedPressed) != 0,
                       (flags & kForcedFocused) != 0};
}

// The context's test-engine slot holds the attached item log; nothing else
// of ours or of the toolkit as built uses it.
void log_item(ImGuiWindow* window, ImGuiID id, ImVec2 min, ImVec2 max) {
    // The slot is an untyped pointer, so the cast holds only while attach_item_log() is its sole
    // writer. Entries are only ever appended here; emptying the list is up to its owner.
    if (auto* log = static_cast<ItemLog*>(ImGui::GetCurrentContext()->TestEngine)) {
        log->items.push_back(LoggedItem{id, window->ID, min, max});
    }
}

}  // namespace

// Keeps the raw pointer without taking ownership, so the log has to outlive its attachment.
// Passing a null log stops the recording.
void attach_item_log(ImGuiContext* context, ItemLog* log) {
    if (context) context->TestEngine = log;
}

// Works on the window that is current at the call, so it belongs between Begin and End; a child
// window has its own storage and is not affected. The flags persist across frames until a call
// with nullopt writes 0.
void force_widget_state(std::optional<ForcedState> state) {
    if (!ImGui::GetCurrentWindowRead()) return;
    int flags = 0;
    if (state) {
        flags = kForcedSet | (state->hovered ? kForcedHovered : 0) |
                (state->pressed ? kForcedPressed : 0) | (state->focused ? kForcedFocused : 0);
    }
    ImGui::GetStateStorage()->SetInt(kForcedKey, flags);
}

// Registers a rectangle as an ImGui item and translates the button behaviour into a Response. The
// rectangle is absolute and ImGui's layout cursor is not advanced, so callers place everything
// themselves. The id is hashed with the window's id stack and has to be unique within that scope.
Response interact(const char* id, ImVec2 min, ImVec2 max, bool sense_click) {
    Response r;
    r.min = min;
    r.max = max;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (!window) return r;
    const ImGuiID iid = window->GetID(id);
    const ImRect bb(min, max);
    // ItemAdd() returns false for a clipped item. Such an item, like one without click sense,
    // reports its rectangle but no interaction, is not logged and ignores a forced state.
    if (!ImGui::ItemAdd(bb, iid) || !sense_click) return r;
    log_item(window, iid, min, max);
    // A forced state replaces the real pointer, so no click, double click or drag is reported
    // while it is set. Its focused flag matters only to text_field().
    if (const auto forced = forced_state()) {
        r.hovered = forced->hovered;
        r.pressed = forced->pressed;
        return r;
    }
    bool hovered = false, held = false;
    const bool activated = ImGui::ButtonBehavior(
        bb, iid, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const ImGuiIO& io = ImGui::GetIO();
    r.hovered = hovered;
    r.pressed = held;
    // One activation covers both mouse buttons, and the button released in this frame tells them
    // apart. A keyboard activation comes with no right release and therefore counts as a normal
    // click.
    r.secondary_clicked = activated && io.MouseReleased[1];
    r.clicked = activated && !r.secondary_clicked;
    // ImGui raises the double-click flag when the second press goes down, so this arrives before
    // the `clicked` that belongs to the release of that press.
    r.double_clicked = hovered && io.MouseDoubleClicked[0];
    r.dragged = held && ImGui::IsMouseDragging(0);
    return r;
}

// Must agree with the horizontal steps in button(), which sizes itself with this result. At normal
// size a label 50 wide with an icon gives 2 * 12 + 50 + 16 + 6 = 96; without a label the width is
// fixed at 30.
float button_width(std::string_view label, std::string_view icon_name, ButtonSize size) {
    const ButtonMetrics m = metrics(size);
    if (label.empty()) return m.icon_only_width;
    float w = 2 * m.padding + text_width(label, m.label_size, Weight::semibold);
    if (!icon_name.empty()) w += m.icon_size + 6;
    return w;
}

// Lays the button out from its left edge and vertical centre. A null painter skips the drawing,
// but the item is still registered and its response returned.
Response button(ImDrawList* painter, const char* id, float x, float centre_y,
                std::string_view label, std::string_view icon_name, ButtonVariant variant,
                ButtonSize size, bool enabled) {
    const ButtonMetrics m = metrics(size);
    const float w = button_width(label, icon_name, size);
    const ImVec2 min = snap2(ImVec2(x, centre_y - m.height * 0.5f));
    const ImVec2 max = snap2(ImVec2(x + w, centre_y + m.height * 0.5f));

    // A disabled button is registered without click sense, so it can neither
    // highlight nor report a click.
    const Response r = enabled ? interact(id, min, max) : interact("dis", min, max, false);
    ButtonLook look = button_look(variant, r.hovered, r.pressed);
    if (!enabled) {
        look.content = faded(look.content, 0.5f);
        // The outline keeps its full strength. A ghost button needs no case of its own: when
        // disabled it is never hovered or pressed, so it has no fill to fade.
        if (look.outline && look.fill) look.fill = faded(*look.fill, 0.5f);
    }
    if (painter) {
        if (look.fill) fill_rect(painter, min, max, *look.fill, kRadius);
        if (look.outline) outline_rect(painter, min, max, *look.outline, kRadius);
        const float cy = (min.y + max.y) * 0.5f;
        if (label.empty()) {
            if (!icon_name.empty())
                icon(painter, icon_name, ImVec2((min.x + max.x) * 0.5f, cy), m.icon_size, look.content);
        } else {
            // At normal size the icon spans 12 to 28 from the left edge and the text starts at 34,
            // the 6 between them being the gap counted in button_width().
            float tx = min.x + m.padding;
            if (!icon_name.empty()) {
                icon(painter, icon_name, ImVec2(tx + m.icon_size * 0.5f, cy), m.icon_size,
                     look.content);
                tx += m.icon_size + 6;
            }
            const TextLayout l = layout(text_style(label, m.label_size, Weight::semibold, look.content));
            paint_text(painter, l, tx, cy);
        }
    }
    return r;
}

Response icon_button(ImDrawList* painter, const char* id, float side, float x, float centre_y,
                     std::string_view icon_name, bool enabled, std::string_view tooltip) {
    const ImVec2 min = snap2(ImVec2(x, centre_y - side * 0.5f));
    const ImVec2 max = snap2(ImVec2(x + side, centre_y + side * 0.5f));
    const Response r = enabled ? interact(id, min, max) : interact("dis", min, max, false);
    const Palette& p = palette();
    if (painter) {
        if (r.hovered) fill_rect(painter, min, max, p.hover, kRadius);
        const Color tint = enabled ? p.text_secondary : faded(p.text_secondary, 0.4f);
        icon(painter, icon_name, ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), 15, tint);
    }
    // The precision bounds the read because a string_view need not end in a null, and the fixed
    // format keeps a percent sign in the tooltip from being parsed.
    if (r.hovered && !tooltip.empty())
        ImGui::SetTooltip("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
    return r;
}

Response small_icon_button(ImDrawList* painter, const char* id, float x, float centre_y,
                           std::string_view icon_name, bool enabled, std::string_view tooltip) {
    return icon_button(painter, id, 26, x, centre_y, icon_name, enabled, tooltip);
}

// Paints the frame, icon and chip, then places a frameless ImGui editor in the space left between
// them and draws its own caret on top. The text lives in the caller's buffer, which the editor
// changes in place. Colours, style variables, font and cursor position are restored before
// returning.
TextFieldResponse text_field(ImDrawList* painter, const char* id, ImVec2 min, ImVec2 max,
                             std::string& buffer, const TextFieldOptions& o) {
    const Palette& p = palette();
    min = snap2(min);
    max = snap2(max);
    // The "##" prefix keeps ImGui from showing the label, yet it is part of the hash, so the
    // editor's id differs from the plain id used for the log.
    const std::string input_label = std::string("##") + id;
    const ImGuiID input_id = ImGui::GetID(input_label.c_str());
    const auto forced = forced_state();
    // Read before the editor runs, so the ring and border show the focus as it stood before this
    // frame's input. A forced focus lights them too, but brings no caret, which needs a really
    // active editor.
    const bool focused = ImGui::GetActiveID() == input_id || (forced && forced->focused);

    TextFieldResponse r;
    r.min = min;
    r.max = max;
    if (painter) {
        if (focused) {
            outline_rect(painter, ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2),
                         faded(p.accent, 0.45f), 8, 2.0f);
        }
        fill_rect(painter, min, max, p.surface, kRadius);
        // An error outranks focus in the border; the ring around the field still shows the focus.
        const Color border = o.error ? p.danger : focused ? p.accent : p.border_strong;
        outline_rect(painter, min, max, border, kRadius);
    }
    const float cy = (min.y + max.y) * 0.5f;
    float text_left = min.x + 9;
    if (!o.icon.empty()) {
        if (painter) icon(painter, o.icon, ImVec2(min.x + 16, cy), 14, p.text_muted);
        // The icon is 14 wide and centred at 16, so it ends at 23 and leaves 8 before the text.
        text_left = min.x + 31;
    }
    float text_right = max.x - 9;
    if (!o.chip.empty()) {
        // The chip is a painted label: it goes through the display-order form.
        const TextLayout chip = layout(text_style(o.chip, 12, Weight::semibold, p.text_muted));
        // The chip sits 1 inside the border, with 10 of padding on either side of its text. With
        // the field ending at 300 and chip text 30 wide, the chip starts at 300 - 1 - 50 = 249 and
        // the editor has to stop at 243.
        const ImVec2 cmin(max.x - 1 - (chip.size.x + 20), min.y + 1);
        const ImVec2 cmax(max.x - 1, max.y - 1);
        if (painter) {
            fill_rect(painter, cmin, cmax, p.sunken, 5);
            paint_text(painter, chip, (cmin.x + cmax.x) * 0.5f, cy, Align::center);
        }
        text_right = cmin.x - 6;
    }

    // The toolkit's editor does the editing; its frame is invisible and the
    // content is laid out from the raw string.
    const float size = o.monospace ? 12.5f : 13.0f;
    fonts::FontRef font{ImGui::GetFont(), size};
    if (auto* fs = fonts::current()) {
        font = fs->font(o.monospace ? fonts::Family::mono400 : fonts::Family::mr600, size);
        fs->require_text(buffer);
        fs->require_text(o.placeholder);
    }
    ImGui::PushFont(font.font);
    // Measured after PushFont(), so it is the height of the editor's own font. With the frame
    // padding at zero the editor is exactly this tall, which is what makes the centring below
    // work.
    const float line_h = ImGui::GetFontSize();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, p.text.vec4());
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, p.text_faint.vec4());
    // The editor moves the layout cursor; putting it back at the end leaves the caller's layout as
    // it was.
    const ImVec2 saved_cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(text_left, snap(cy - line_h * 0.5f)));
    // A negative width would be measured from the window's right edge, so a field too narrow for
    // its icon and chip gets a width of 1 instead.
    ImGui::SetNextItemWidth(std::max(1.0f, text_right - text_left));
    // Targets the next item submitted, so no other item may come between this call and the editor.
    if (o.request_focus) ImGui::SetKeyboardFocusHere();
    // With this flag the editor returns true on Enter only, which is why edits are picked up
    // separately through IsItemEdited().
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
    if (o.password) flags |= ImGuiInputTextFlags_Password;
    const std::string hint(o.placeholder);
    ImGuiInputTextCallback filter = nullptr;
    if (o.digits_only) {
        flags |= ImGuiInputTextFlags_CallbackCharFilter;
        // Returning 1 discards the character. The filter sees characters as they are typed or
        // pasted; text already in the buffer is not checked.
        filter = [](ImGuiInputTextCallbackData* data) -> int {
            return data->EventChar >= '0' && data->EventChar <= '9' ? 0 : 1;
        };
    }
    r.submitted =
        ImGui::InputTextWithHint(input_label.c_str(), hint.c_str(), &buffer, flags, filter);
    // These queries refer to the last submitted item, so they have to follow the editor directly.
    r.changed = ImGui::IsItemEdited();
    r.focused = ImGui::IsItemActive();
    r.hovered = ImGui::IsItemHovered();
    r.clicked = ImGui::IsItemClicked(0);
    // Logged under the field's own id, with the editor's rectangle.
    if (ImGuiWindow* window = ImGui::GetCurrentWindow()) {
        log_item(window, window->GetID(id), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }

    // The caret in the accent colour, 1.5 wide, over the toolkit's own.
    if (painter && r.focused) {
        if (ImGuiInputTextState* st = ImGui::GetInputTextState(input_id)) {
            const ImGuiIO& io = ImGui::GetIO();
            // The blink cycle lasts 1.2 seconds with the caret shown for the first 0.8: at 1.0 it
            // is hidden, at 1.3 it is back. ImGui sets the timer below zero after a keystroke,
            // which keeps the caret solid while typing.
            const bool visible = !io.ConfigInputTextCursorBlink || st->CursorAnim <= 0.0f ||
                                 std::fmod(st->CursorAnim, 1.20f) <= 0.80f;
            if (visible) {
                const float scale = ImGui::GetFontSize() / font.font->FontSize;
                // Adds up the advances of the characters before the cursor, counting '*' for each
                // one in a password field since that is what is displayed. Four characters of 7
                // with the text starting at 31 and no scrolling put the caret at 59.
                float x = 0;
                const int cursor = std::clamp(st->Stb.cursor, 0, st->CurLenW);
                for (int i = 0; i < cursor; ++i) {
                    const ImWchar c = o.password ? ImWchar('*') : st->TextW[i];
                    x += font.font->GetCharAdvance(c) * scale;
                }
                const float cx = text_left + x - st->ScrollX;
                // Horizontal scrolling can move the caret position outside the editor; there it is
                // not drawn, so it cannot land on the icon or chip.
                if (cx >= text_left - 1 && cx <= text_right + 1) {
                    const float top = snap(cy - line_h * 0.5f);
                    painter->AddLine(ImVec2(cx + 0.5f, top), ImVec2(cx + 0.5f, top + line_h),
                                     p.accent.u32(), 1.5f);
                }
            }
        }
    }
    // The counts must match the pushes above: five colours, two style variables and one font.
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    ImGui::SetCursorScreenPos(saved_cursor);
    return r;
}

Response toggle(ImDrawList* painter, const char* id, float right_x, float centre_y, bool& value) {
    const Palette& p = palette();
    const ImVec2 min = snap2(ImVec2(right_x - 30, centre_y - 9));
    // Derived from the snapped corner, so the track is exactly 30 by 18 and its radius of 9 gives
    // round ends.
    const ImVec2 max(min.x + 30, min.y + 18);
    const Response r = interact(id, min, max);
    // Flipped before painting, so the new position shows in the same frame. The knob centre sits 9
    // from the left end when off and 9 from the right end (21) when on.
    if (r.clicked) value = !value;
    if (painter) {
        fill_rect(painter, min, max, value ? p.accent : p.border_strong, 9);
        const float knob_x = min.x + (value ? 21.0f : 9.0f);
        painter->AddCircleFilled(ImVec2(knob_x, min.y + 9), 7, kWhite.u32(), 24);
    }
    return r;
}

// Draws only the closed box. A click fills in a request describing the list to open; showing that
// list and applying the choice are left to the caller, so current_label changes only when the
// caller passes another one.
SelectResponse select(ImDrawList* painter, const char* id, float right_x, float centre_y, float w,
                std::string_view current_label, std::span<const std::string> options,
                std::size_t current_index) {
    const Palette& p = palette();
    const ImVec2 min = snap2(ImVec2(right_x - w, centre_y - 15));
    const ImVec2 max = snap2(ImVec2(right_x, centre_y + 15));
    SelectResponse r;
    static_cast<Response&>(r) = interact(id, min, max);
    if (painter) {
        fill_rect(painter, min, max, p.surface, kRadius);
        outline_rect(painter, min, max, r.hovered ? p.border_strong : p.border_control, kRadius);
        // The text starts at 10 and may run to w - 26, while the chevron begins at w - 21, so a
        // long label stops 5 short of it.
        const TextLayout l = label(painter, current_label, 13, Weight::semibold, p.text, w - 36);
        paint_text(painter, l, right_x - w + 10, centre_y);
        icon(painter, "chevron-down", ImVec2(right_x - 14, centre_y), 14, p.text_muted);
    }
    if (r.clicked) {
        SelectRequest req;
        req.id = id;
        req.min = min;
        req.max = max;
        req.options.assign(options.begin(), options.end());
        req.current = current_index;
        // The list opens 4 below the box and is at least 150 wide, so a box of 120 gets a list
        // wider than itself.
        req.popup_pos = ImVec2(min.x, max.y + 4);
        req.popup_width = std::max(w, 150.0f);
        r.request = std::move(req);
    }
    return r;
}

// Draws one column caption and updates the caller's sort order on a click. The arrow is painted
// before the click is handled, so it shows a new order from the next frame on.
Response sort_header(ImDrawList* painter, int column, std::string_view caption, float x,
                     float top, float width, bool right_aligned, int& sort_column,
                     bool& ascending) {
    const Palette& p = palette();
    const bool active = column == sort_column;
    const ImVec2 min(x, top);
    const ImVec2 max(x + width, top + kSortHeaderHeight);
    // The id is built from the caption, so two columns with the same caption in one id scope would
    // collide.
    const std::string cell_id = "sort" + std::string(caption);
    const Response r = interact(cell_id.c_str(), min, max);
    if (painter) {
        const float cy = top + kSortHeaderHeight * 0.5f;
        const TextLayout l =
            layout(text_style(caption, 12, Weight::semibold, active ? p.text : p.text_muted));
        const char* arrow = ascending ? "arrow-up" : "arrow-down";
        if (right_aligned) {
            // The active column gives up 16 for its arrow. With the cell ending at 200 an inactive
            // caption ends at 188; an active one ends at 172, with the arrow spanning 174 to 186.
            const float end = max.x - 12 - (active ? 16.0f : 0.0f);
            paint_text(painter, l, end, cy, Align::right);
            if (active) icon(painter, arrow, ImVec2(end + 8, cy), 12, p.text);
        } else {
            paint_text(painter, l, x, cy);
            if (active) icon(painter, arrow, ImVec2(x + l.size.x + 10, cy), 12, p.text);
        }
    }
    if (r.clicked) {
        // Clicking the sorted column reverses it; clicking another one makes it the sorted column
        // and starts ascending, whatever the previous direction was.
        if (active) {
            ascending = !ascending;
        } else {
            sort_column = column;
            ascending = true;
        }
    }
    return r;
}

float status_pill(ImDrawList* painter, float x, float centre_y, std::string_view text, Color fill,
                  Color outline, Color text_colour, Color dot) {
    const TextLayout l = layout(text_style(text, 11.5f, Weight::semibold, text_colour));
    // 18 before the text for the dot and its margins plus 7 after it, so text 40 wide makes a pill
    // of 65. The width is returned even with a null painter, which allows measuring without
    // drawing.
    const float w = l.size.x + 25;
    const ImVec2 min = snap2(ImVec2(x, centre_y - 10));
    const ImVec2 max(min.x + w, min.y + 20);
    if (painter) {
        fill_rect(painter, min, max, fill, 10);
        outline_rect(painter, min, max, outline, 10);
        painter->AddCircleFilled(ImVec2(min.x + 10, min.y + 10), 3, dot.u32(), 16);
        paint_text(painter, l, min.x + 18, min.y + 10);
    }
    return w;
}

// Returns the vertical centre of the 56 high row, where a control can be aligned, and not the
// row's height. A text_right beyond left limits the width of both texts; otherwise they are laid
// out without a limit.
float pref_row(ImDrawList* painter, float left, float right, float top, std::string_view title,
               std::string_view description, bool last, float text_right) {
    const Palette& p = palette();
    if (painter) {
        if (text_right > left) {
            const float room = text_right - left;
            paint_text(painter, label(painter, title, 13, Weight::semibold, p.text, room), left, top + 20);
            paint_text(painter, label(painter, description, 12, Weight::regular, p.text_muted, room), left,
                       top + 38);
        } else {
            paint_text(painter, layout(text_style(title, 13, Weight::semibold, p.text)), left, top + 20);
            paint_text(painter, layout(text_style(description, 12, Weight::regular, p.text_muted)), left,
                       top + 38);
        }
        if (!last) hline(painter, left, right, top + 56, p.divider);
    }
    return top + 28;
}

void empty_state(ImDrawList* painter, ImVec2 min, ImVec2 max, std::string_view icon_name,
                 std::string_view title, std::string_view subtitle) {
    const Palette& p = palette();
    const float cx = (min.x + max.x) * 0.5f;
    // The block is centred 20 above the middle of the area. In an area from 0 to 200 this gives
    // 80, with the icon at 58, the title at 84 and the subtitle at 104.
    const float c = (min.y + max.y) * 0.5f - 20;
    icon(painter, has_icon(icon_name) ? icon_name : "info", ImVec2(cx, c - 22), 20, p.text_muted);
    paint_text(painter, layout(text_style(title, 13, Weight::bold, p.text)), cx, c + 4, Align::center);
    paint_text(painter, layout(text_style(subtitle, 13, Weight::regular, p.text_muted)), cx, c + 24,
               Align::center);
}

void fill_rect(ImDrawList* painter, ImVec2 min, ImVec2 max, Color colour, float radius) {
    // A fully transparent colour adds no geometry, and a null painter is accepted.
    if (painter && colour.a != 0) painter->AddRectFilled(min, max, colour.u32(), radius);
}

// Lines one point thick, laid on whole pixels so they stay sharp.
void hline(ImDrawList* painter, float x0, float x1, float y, Color colour) {
    if (!painter) return;
    // Starting half a unit above y centres the bar on y before snapping moves it to a whole
    // position.
    const float top = snap(y - 0.5f);
    painter->AddRectFilled(ImVec2(x0, top), ImVec2(x1, top + 1.0f), colour.u32());
}

void vline(ImDrawList* painter, float x, float y0, float y1, Color colour) {
    if (!painter) return;
    const float left = snap(x - 0.5f);
    painter->AddRectFilled(ImVec2(left, y0), ImVec2(left + 1.0f, y1), colour.u32());
}

}  // namespace plim::app
