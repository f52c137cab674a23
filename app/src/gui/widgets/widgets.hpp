#pragma once
// The widget kit: hand-painted controls over the toolkit's interaction
// handling. Each widget paints into `painter` (normally the current window's
// draw list), takes a short string id hashed into an interaction id, and
// returns what the pointer did to it this frame.

#include "gui/widgets/icons.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/text.hpp"

#include <imgui.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plim::app {

struct Response {
    bool hovered = false;
    bool pressed = false;  // held down
    bool clicked = false;
    bool double_clicked = false;
    bool secondary_clicked = false;
    bool dragged = false;
    ImVec2 min{0, 0};
    ImVec2 max{0, 0};
};

// Interaction of a rectangle registered under `id` in the current window.
Response interact(const char* id, ImVec2 min, ImVec2 max, bool sense_click = true);

// Where tests find what to click: while a log is attached to a toolkit
// context, every item that senses clicks (text fields included) adds its
// interaction id, its window's id and its rectangle, in drawing order.
struct LoggedItem {
    ImGuiID id = 0;
    ImGuiID window = 0;
    ImVec2 min{0, 0};
    ImVec2 max{0, 0};
};
struct ItemLog {
    std::vector<LoggedItem> items;
};
// Null detaches. The log must outlive the attachment.
void attach_item_log(ImGuiContext* context, ItemLog* log);

// For the gallery: while set, every enabled widget of the current window
// paints as if in this state (and reports no clicks), so all looks fit on one
// sheet. Kept in the window's own storage.
struct ForcedState {
    bool hovered = false;
    bool pressed = false;
    bool focused = false;  // text fields
};
void force_widget_state(std::optional<ForcedState> state);

enum class ButtonVariant { primary, secondary, ghost, danger };
enum class ButtonSize { small, regular };

// Width of a button with this label and/or icon.
float button_width(std::string_view label, std::string_view icon_name, ButtonSize size);

// A button starting at x, vertically centred on centre_y. A disabled button
// has no hover or press state and reports no clicks.
Response button(ImDrawList* painter, const char* id, float x, float centre_y,
                std::string_view label, std::string_view icon_name, ButtonVariant variant,
                ButtonSize size, bool enabled = true);

// A square icon button of side `side`, left edge x, centred on centre_y.
Response icon_button(ImDrawList* painter, const char* id, float side, float x, float centre_y,
                     std::string_view icon_name, bool enabled = true,
                     std::string_view tooltip = {});
// The same with a 26 × 26 square.
Response small_icon_button(ImDrawList* painter, const char* id, float x, float centre_y,
                           std::string_view icon_name, bool enabled = true,
                           std::string_view tooltip = {});

struct TextFieldOptions {
    std::string_view icon{};        // leading icon, empty for none
    std::string_view chip{};        // trailing chip text, empty for none
    std::string_view placeholder{};
    bool password = false;
    bool monospace = false;
    bool error = false;
    bool request_focus = false;
    bool digits_only = false;  // typing and pasting take the digits 0-9 only
};

struct TextFieldResponse : Response {
    bool changed = false;
    bool submitted = false;  // Enter pressed
    bool focused = false;
};

// A single-line editor over the toolkit's own, painted in the kit's style.
TextFieldResponse text_field(ImDrawList* painter, const char* id, ImVec2 min, ImVec2 max,
                             std::string& buffer, const TextFieldOptions& options = {});

// A 30 × 18 switch ending at right_x; a click flips `value`.
Response toggle(ImDrawList* painter, const char* id, float right_x, float centre_y, bool& value);

// A w × 30 drop-down box ending at right_x. A click returns the box and the
// options, for the caller to open its pop-up (overlays/menus: select_box).
struct SelectRequest {
    std::string id;
    ImVec2 min, max;  // the box
    std::vector<std::string> options;
    std::size_t current = 0;
    // Where the pop-up goes: 4 below the box, left-aligned, at least 150 wide.
    ImVec2 popup_pos{0, 0};
    float popup_width = 150.0f;
};
struct SelectResponse : Response {
    std::optional<SelectRequest> request;  // set when clicked
};

SelectResponse select(ImDrawList* painter, const char* id, float right_x, float centre_y, float w,
                std::string_view current_label, std::span<const std::string> options,
                std::size_t current_index = 0);

// A 30.4-high column header cell at (x, top). A click on the sort column
// reverses the direction; on another column makes it the sort column, ascending.
Response sort_header(ImDrawList* painter, int column, std::string_view caption, float x,
                     float top, float width, bool right_aligned, int& sort_column,
                     bool& ascending);
inline constexpr float kSortHeaderHeight = 30.4f;

// A status pill at left x centred on centre_y; returns its width.
float status_pill(ImDrawList* painter, float x, float centre_y, std::string_view text, Color fill,
                  Color outline, Color text_colour, Color dot);

// A 56-high preferences row; returns the y its right-hand control centres on.
// The caption and description are cut with an ellipsis at text_right when
// that is given (the left edge of the row's control).
float pref_row(ImDrawList* painter, float left, float right, float top, std::string_view title,
               std::string_view description, bool last, float text_right = 0);

// Icon, title and subtitle centred in the rectangle.
void empty_state(ImDrawList* painter, ImVec2 min, ImVec2 max, std::string_view icon_name,
                 std::string_view title, std::string_view subtitle);

// Painter primitives.
void fill_rect(ImDrawList* painter, ImVec2 min, ImVec2 max, Color colour, float radius = 0.0f);
void hline(ImDrawList* painter, float x0, float x1, float y, Color colour);
void vline(ImDrawList* painter, float x, float y0, float y1, Color colour);

}  // namespace plim::app
