/*
 * Draws the file table for one frame and turns the user's clicks into changes. file_list() paints
 * the header first, since a click there can change the sort order, and then either a message or
 * the rows. rows_area() settles the scroll offset, draws the rows through draw_row() and acts once
 * the scroll area is closed. In between, a click travels as a RowInput, because acting on it may
 * replace the listing that the rows belong to. SortableColumn and Columns give the header and the
 * rows the same column edges.
 */
#include "gui/panes/file_list.hpp"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "fonts/fonts.hpp"
#include "gui/panes/rename_field.hpp"
#include "gui/state/file_list_state.hpp"
#include "gui/state/list_selection.hpp"
#include "gui/state/menu_items.hpp"
#include "gui/state/format.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/visual_text.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

constexpr Color kWhite{255, 255, 255, 255};
constexpr float kCheckBox = 16.0f;
constexpr float kCheckSlop = 4.0f;  // a check box is clickable this far around it

// The sortable columns, which the header's cells and the rows both read: a
// cell starts `from_right` before the list's right edge (the name's at its
// own column from the left) and is `width` wide; a right-aligned value ends
// 12 inside its cell, where the header's caption ends.
struct SortableColumn {
    SortColumn column;
    const char* caption;
    float from_right;
    float width;
    bool right_aligned;
};
constexpr SortableColumn kSortableColumns[] = {
    {SortColumn::Name, tr_noop("Name"), 0, 200, false},
    {SortColumn::Size, tr_noop("Size"), 420, 92, true},
    {SortColumn::Created, tr_noop("Created"), 320, 120, false},
    {SortColumn::Downloads, tr_noop("Downloads"), 192, 88, true},
};
constexpr float kValueInset = 12.0f;

// Falls back to the name column for a value that the table does not hold, so callers get a valid
// reference.
constexpr const SortableColumn& sortable(SortColumn column) {
    for (const SortableColumn& c : kSortableColumns) {
        if (c.column == column) return c;
    }
    return kSortableColumns[0];
}

// Column edges from the list's left (L) and right (R) edges.
struct Columns {
    float left, right;
    float check_x() const { return left + 18; }
    float name_col() const { return left + 36; }
    float icon_x() const { return name_col() + 8; }
    float name_x() const { return name_col() + 24; }
    float name_width() const { return list_name_width(name_x(), right); }
    // A sortable column's cell.
    float cell_x(const SortableColumn& c) const {
        // The name column is placed from the left edge, so its from_right of 0 is not read.
        return c.column == SortColumn::Name ? name_col() : right - c.from_right;
    }
    // Where a right-aligned value ends. For Size that is right - 420 + 92 - 12 = right - 340, for
    // Downloads right - 192 + 88 - 12 = right - 116.
    float value_end(SortColumn column) const {
        const SortableColumn& c = sortable(column);
        return cell_x(c) + c.width - kValueInset;
    }
    float size_end() const { return value_end(SortColumn::Size); }
    float created_x() const { return cell_x(sortable(SortColumn::Created)); }
    float created_width() const { return sortable(SortColumn::Created).width; }
    float downloads_end() const { return value_end(SortColumn::Downloads); }
    float public_caption_x() const { return right - 92; }
    float switch_x() const { return right - 88; }
    float more_x() const { return right - 34; }
};

// Follows ImGui's macOS setting, under which the Super key takes the place of Ctrl.
bool ctrl_held() {
    const ImGuiIO& io = ImGui::GetIO();
    return io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
}

// A 16 × 16 check box centred on (cx, cy), snapped to pixels; clickable
// within 4 around it.
Response check_box(ImDrawList* painter, const char* id, float cx, float cy, CheckState state) {
    const Palette& p = palette();
    const ImVec2 min(snap(cx - kCheckBox * 0.5f), snap(cy - kCheckBox * 0.5f));
    const ImVec2 max(min.x + kCheckBox, min.y + kCheckBox);
    // The clickable area is 24 × 24: the 16 of the box and 4 on either side.
    const Response r = interact(id, ImVec2(min.x - kCheckSlop, min.y - kCheckSlop),
                                ImVec2(max.x + kCheckSlop, max.y + kCheckSlop));
    if (state == CheckState::none) {
        fill_rect(painter, min, max, p.surface, 3);
        painter->AddRect(min, max, p.border_strong.u32(), 3, 0, 1.5f);
    } else {
        fill_rect(painter, min, max, p.accent, 3);
        // A state that is neither none nor all gets the minus, which marks a partial selection.
        icon(painter, state == CheckState::all ? "check" : "minus",
             ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), 12, kWhite);
    }
    return r;
}

int column_number(SortColumn c) { return static_cast<int>(c); }

// Draws the header band and applies its clicks straight to app.selection and app.sort. `rows` is
// in the order from before this call, so the caller must fetch the rows again afterwards.
void header(AppState& app, ImDrawList* painter, const RowList& rows, const Columns& col,
            float top) {
    const Palette& p = palette();
    const float bottom = top + kListHeaderHeight;
    fill_rect(painter, ImVec2(col.left, top), ImVec2(col.right, bottom), p.sunken);
    hline(painter, col.left, col.right, bottom - 0.5f, p.border);
    const float cy = top + kListHeaderHeight * 0.5f;

    const CheckState state = app.header_check();
    if (check_box(painter, "hdr_cb", col.check_x(), cy, state).clicked) {
        header_check_click(rows, app.selection);
    }

    // The sort order goes through the header cells as two plain locals and is written back into
    // app.sort after the loop, so a click on a caption takes effect there.
    int column = column_number(app.sort.column);
    bool ascending = app.sort.ascending;
    for (const SortableColumn& c : kSortableColumns) {
        sort_header(painter, column_number(c.column), tr(c.caption), col.cell_x(c), top, c.width,
                    c.right_aligned, column, ascending);
    }
    app.sort = SortOrder{static_cast<SortColumn>(column), ascending};

    paint_text(painter, layout(text_style(tr("Public"), 12, Weight::semibold, p.text_muted)),
               col.public_caption_x(), cy);
}

// What the pointer did to one row.
struct RowInput {
    std::size_t index = 0;
    bool toggle_check = false;
    bool clicked = false;
    bool double_clicked = false;
    bool secondary = false;
    std::optional<ImVec2> more_menu_at;  // the "more" button: its menu's corner
    std::optional<bool> set_public;      // the switch: the flag to send
    RenameOutcome rename = RenameOutcome::editing;
    // Leaves out `rename`: its outcome is collected separately in rows_area(), so a field that
    // ends does not displace a click on another row.
    bool any() const {
        return toggle_check || clicked || double_clicked || secondary || more_menu_at ||
               set_public;
    }
};

// Draws one row and reports what the pointer did to it, without changing the selection or the
// listing, because the caller is still walking the rows. The rename field is the exception: it
// edits the state in app.rename directly.
RowInput draw_row(AppState& app, const RowList& rows, std::size_t index, float top,
                  const Columns& col, ImDrawList* painter) {
    const Palette& p = palette();
    const Row& row = rows[index];
    RowInput in;
    in.index = index;
    const ImVec2 min(col.left, top);
    const ImVec2 max(col.right, top + kListRowHeight);
    const float cy = top + kListRowHeight * 0.5f;
    const bool selected = app.selection.contains(row.key);
    // The rectangle test is plain geometry. The window test keeps a row from lighting up when a
    // menu or another window lies over it.
    const bool hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(min, max);

    if (selected) {
        fill_rect(painter, min, max, p.accent_soft);
    } else if (hovered) {
        fill_rect(painter, min, max, p.hover);
    }
    hline(painter, col.left, col.right, max.y - 0.5f, p.divider);

    // The controls register before the row's body, so they take the pointer
    // where they overlap it.
    const std::string cb_id = row_item_id("cb", row.key);
    if (check_box(painter, cb_id.c_str(), col.check_x(), cy,
                  selected ? CheckState::all : CheckState::none)
            .clicked) {
        in.toggle_check = true;
    }

    if (row.folder) {
        folder_glyph(painter, ImVec2(col.icon_x() - 8, cy - 8), ImVec2(col.icon_x() + 8, cy + 8),
                     p.folder_top, p.folder_bottom);
    } else {
        const FileType type = file_type(row.file->name);
        icon(painter, type.icon, ImVec2(col.icon_x(), cy), 16,
             type.muted ? p.text_muted : rgb(type.rgb));
    }

    const float name_w = col.name_width();
    // The row being renamed shows the field in place of its name; rows that do not hold it leave
    // in.rename at `editing`.
    if (app.rename && app.rename->key == row.key) {
        const float x = col.name_x() - 4;
        in.rename = rename_field(app, ImRect(x, cy - 12, x + name_w, cy + 12));
    } else {
        const std::string shown = server_text(row.name());
        const TextLayout name =
            label(painter, shown, 13, row.folder ? Weight::bold : Weight::semibold,
                  selected ? p.accent_text : p.text, name_w);
        paint_text(painter, name, col.name_x(), cy);
        // A cut name shows whole while the pointer is on it.
        if (name.text != shown && ImGui::IsWindowHovered() &&
            ImGui::IsMouseHoveringRect(ImVec2(col.name_x(), cy - 10),
                                       ImVec2(col.name_x() + name_w, cy + 10))) {
            ImGui::SetTooltip("%s", shown.c_str());
        }
    }

    paint_text(painter, layout(text_style(size_text(row), 13, Weight::regular, p.text_secondary)),
               col.size_end(), cy, Align::right);

    // Folders have no date, download count or public switch, so those cells stay blank for them.
    if (row.file) {
        const api::File& f = *row.file;
        paint_text(painter, label(painter, server_text(created_text(f.created)), 13, Weight::regular, p.text_muted,
                         col.created_width()),
                   col.created_x(), cy);
        paint_text(painter,
                   layout(text_style(format_count(f.downloads), 13, Weight::regular, p.text_muted)),
                   col.downloads_end(), cy, Align::right);
        bool shown = f.is_public;
        const std::string pub_id = row_item_id("pub", row.key);
        if (toggle(painter, pub_id.c_str(), col.switch_x() + 30, cy, shown).clicked) {
            // Asks for the opposite of the file's own flag. The file is not changed here; the
            // request goes out through app.dispatch() later.
            in.set_public = !f.is_public;
        }
    }

    const std::string more_id = row_item_id("more", row.key);
    const Response more = icon_button(painter, more_id.c_str(), 28, col.more_x(), cy, "ellipsis");
    // The menu hangs from the button's lower left corner, 2 below it.
    if (more.clicked) in.more_menu_at = ImVec2(more.min.x, more.max.y + 2);

    const std::string row_id = row_item_id("row", row.key);
    const Response body = interact(row_id.c_str(), min, max);
    in.clicked = body.clicked;
    in.double_clicked = body.double_clicked;
    in.secondary = body.secondary_clicked;
    return in;
}

// Applied once the rows are drawn: a double-click on a folder replaces the
// listing the rows point into.
void apply_row_input(AppState& app, const RowList& rows, const RowInput& in) {
    const Row& row = rows[in.index];
    FileListView& view = app.list_view;
    ListSelection sel{app.selection, app.anchor, view.cursor};
    // One action is applied per call: the tests run from the row's controls to its body, and the
    // first that holds returns. A click on the switch therefore leaves the selection alone.
    if (in.set_public) {
        app.dispatch(act::SetPublic{row.key.id, *in.set_public});
        return;
    }
    if (in.toggle_check) {
        // erase() tells whether the row was selected: if so it is now deselected, otherwise it is
        // added. Other selected rows and the anchor stay as they are.
        if (!app.selection.erase(row.key)) app.selection.insert(row.key);
        return;
    }
    if (in.more_menu_at) {
        // The selection is settled for this row before the menu opens, since file_menu() is not
        // told which row was clicked.
        secondary_click_row(rows, in.index, sel);
        file_menu(app, in.more_menu_at->x, in.more_menu_at->y);
        return;
    }
    if (in.secondary) {
        secondary_click_row(rows, in.index, sel);
        const ImVec2 at = ImGui::GetIO().MousePos;
        file_menu(app, at.x, at.y);
        return;
    }
    if (in.double_clicked) {
        if (row.folder) {
            app.navigate(row.key.id);  // the rows are stale from here on
        } else {
            // act::Open carries no file, so the row is first clicked as if without Ctrl or Shift.
            click_row(rows, in.index, false, false, sel);
            app.dispatch(act::Open{});
        }
        return;
    }
    if (in.clicked) {
        const ImGuiIO& io = ImGui::GetIO();
        click_row(rows, in.index, ctrl_held(), io.KeyShift, sel);
    }
}

// The scroll offset that brings row `index` into a view of `height` scrolled
// to `y`, or nothing when it is in view already.
std::optional<float> scroll_for(std::size_t index, float y, float height) {
    const float top = static_cast<float>(index) * kListRowHeight;
    const float bottom = top + kListRowHeight;
    if (top < y) return top;
    // Whole points: the toolkit floors a scroll offset.
    if (bottom > y + height) return std::max(0.0f, std::ceil(bottom - height));
    return std::nullopt;
}

// Runs in a fixed order: choose the row to reveal, set the scroll offset, draw, close the scroll
// area, then apply the input. The three sources of a reveal overwrite one another, so a finished
// rename beats one that starts, and that beats a keyboard move.
void rows_area(AppState& app, const RowList& rows, const ImRect& area, const Columns& col) {
    FileListView& view = app.list_view;
    const float height = area.GetHeight();

    // A row to bring into view: a keyboard move, a rename that starts, or a
    // renamed row once the refreshed listing shows it.
    std::optional<std::size_t> show;
    if (view.scroll_to) {
        show = rows.find(*view.scroll_to);
        // Dropped even if the row was not found, so an old request cannot scroll a later listing.
        view.scroll_to.reset();
    }
    // rename_field() clears focus_request when it draws, so the row is not pulled back into view
    // once the user scrolls away from it.
    if (app.rename && app.rename->focus_request) {
        if (auto at = rows.find(app.rename->key)) show = at;
    }
    // Unlike scroll_to, this request stays until a listing holds the row.
    if (app.pending_reveal && app.pending_reveal->armed && app.pending_reveal->waiting == 0) {
        if (auto at = rows.find(app.pending_reveal->key)) {
            show = at;
            app.pending_reveal.reset();
        }
    }
    if (show) {
        // The scroll area is not open yet, so this compares against the offset saved in the last
        // frame. SetNextWindowScroll() acts on the window begun next, so the rows already appear
        // at the new offset in this frame.
        if (auto y = scroll_for(*show, view.scroll_y, height)) {
            ImGui::SetNextWindowScroll(ImVec2(0.0f, *y));
        }
    }

    ImGui::SetCursorScreenPos(area.Min);
    if (begin_scroll_area("filescroll", area.GetSize(), ImGuiWindowFlags_NoBackground)) {
        ImDrawList* painter = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetCursorScreenPos();  // top of the first row
        const float width = col.right - col.left;

        std::optional<RowInput> input;
        RenameOutcome rename_outcome = RenameOutcome::editing;
        std::optional<std::size_t> renamed;
        if (app.rename) renamed = rows.find(app.rename->key);

        ImGuiListClipper clipper;
        // With a fixed row height the clipper works out the visible range by arithmetic, so rows
        // out of view cost nothing. A row drawn at another height would throw off the positions
        // below it.
        clipper.Begin(static_cast<int>(rows.size()), kListRowHeight);
        // The rename field stays drawn while scrolled away, so it keeps focus.
        if (renamed) clipper.ForceDisplayRangeByIndices(int(*renamed), int(*renamed) + 1);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const auto index = static_cast<std::size_t>(i);
                const float top = origin.y + static_cast<float>(i) * kListRowHeight;
                ImGui::SetCursorScreenPos(ImVec2(col.left, top));
                RowInput in = draw_row(app, rows, index, top, col, painter);
                // If two rows report input in one frame, the one drawn later is kept.
                if (in.any()) input = in;
                if (in.rename != RenameOutcome::editing) rename_outcome = in.rename;
                // Painting takes up no room in the layout, so the row's space is claimed here.
                ImGui::ItemSize(ImVec2(width, kListRowHeight));
            }
        }
        clipper.End();

        // Below the last row: a click clears the selection, a secondary click
        // opens the background menu.
        const float rows_h = static_cast<float>(rows.size()) * kListRowHeight;
        // With a view of 400 and rows taking 300, the blank area is 100 high. With rows taking 390
        // it is 30 instead of 10, and the content of 420 scrolls, so there is still somewhere to
        // click beside the rows.
        const float blank_h = std::max(kListBlankMin, height - rows_h);
        const ImVec2 blank_min(col.left, origin.y + rows_h);
        ImGui::SetCursorScreenPos(blank_min);
        const Response blank =
            interact("blank", blank_min, ImVec2(col.right, blank_min.y + blank_h));
        ImGui::ItemSize(ImVec2(width, blank_h));

        // Read while the scroll area is the current window, and kept for the scroll test of the
        // next frame.
        view.scroll_y = ImGui::GetScrollY();
        view.view_height = height;
        end_scroll_area();

        // Outside the scroll area and after the last use of the rows for drawing, so an action may
        // now replace the listing. Input on a row takes precedence over the blank area.
        if (input) {
            apply_row_input(app, rows, *input);
        } else if (blank.clicked) {
            app.selection.clear();
        } else if (blank.secondary_clicked) {
            const ImVec2 at = ImGui::GetIO().MousePos;
            background_menu(app, at.x, at.y);
        }
        // Last: committing looks the name up in the rows, which may rebuild them.
        if (rename_outcome == RenameOutcome::cancelled) app.rename.reset();
        // Tests app.rename again because the action applied above comes first and may have ended
        // the rename.
        if (rename_outcome == RenameOutcome::committed && app.rename) commit_rename(app);
    } else {
        // ImGui wants a child window closed even when its begin reports nothing to draw.
        end_scroll_area();
    }
}

}  // namespace

std::string size_text(const Row& row) {
    if (row.file) return format_size(row.file->size);
    // A row without a file must carry a folder; the pointer is not tested here.
    const std::uint64_t items = row.folder->items;
    if (items == 0) return "\u2014";
    // The translated format is known only at run time, so fmt::runtime() lifts fmt's compile-time
    // check of it.
    return fmt::format(fmt::runtime(tr_n("{} item", "{} items", items)), items);
}

std::string row_item_id(std::string_view what, const RowKey& key) {
    // The kind keeps a folder and a file with the same number apart: "cb/folder/7" and
    // "cb/file/7". Under one id, ImGui would take their widgets for the same one.
    return fmt::format("{}/{}/{}", what, key.kind == RowKey::Kind::Folder ? "folder" : "file",
                       key.id);
}

// The header is drawn whether or not there are rows. When list_message() has something to say, it
// replaces the rows and rows_area() is not called.
void file_list(AppState& app, const ImRect& area) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const Columns col{area.Min.x, area.Max.x};
    const ImRect below(area.Min.x, area.Min.y + kListHeaderHeight, area.Max.x, area.Max.y);
    fill_rect(painter, below.Min, below.Max, p.surface);
    header(app, painter, app.rows(), col, area.Min.y);
    // A new sort order shows in this frame already.
    const RowList& rows = app.rows();

    if (auto message = list_message(app)) {
        // While the listing loads, the area below the header shows just this line and takes no
        // clicks.
        if (message->loading) {
            paint_text(painter,
                       layout(text_style(message->title, 13, Weight::semibold, p.text_muted)),
                       below.GetCenter().x, below.GetCenter().y, Align::center);
            return;
        }
        empty_state(painter, below.Min, below.Max, message->icon, message->title,
                    server_text(message->subtitle));
        // The whole area opens the background menu.
        if (interact("emptybg", below.Min, below.Max).secondary_clicked) {
            const ImVec2 at = ImGui::GetIO().MousePos;
            background_menu(app, at.x, at.y);
        }
        return;
    }
    rows_area(app, rows, below, col);
}

}  // namespace plim::app
