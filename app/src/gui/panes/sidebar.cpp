/*
 * Draws the folder tree with the storage figures below it, and in a second call the strip that
 * resizes them. sidebar() serves pending scroll requests, draws the rows in view plus the one
 * being renamed, and keeps the click and the rename's outcome in locals. Both are applied once the
 * tree is drawn, the rename first. Folder 0 is the root. sidebar_splitter() runs after the file
 * list in the same frame and writes the dragged width to app.config.tree_w, from which main_body()
 * works out the sidebar's width.
 */
#include "gui/panes/sidebar.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "gui/panes/rename_field.hpp"
#include "gui/state/sidebar_model.hpp"
#include "gui/state/file_list_state.hpp"
#include "gui/state/menu_items.hpp"
#include "gui/state/tree_rows.hpp"
#include "gui/widgets/drag_saves.hpp"
#include "gui/state/format.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/visual_text.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

// Width of the strip that takes the drag, centred on the sidebar's edge with 4 on either side.
constexpr float kSplitStrip = 8.0f;

// What the pointer did to one row. With neither flag set it is a plain click, which opens the
// folder; draw_row() does not set both at once.
struct RowInput {
    std::uint64_t id = 0;
    bool toggle = false;  // the chevron's box
    bool secondary = false;
};

// Scrolls the tree so that row `index` is in view (applied by the toolkit on
// the next frame).
void scroll_to_row(std::size_t index, float view_height) {
    // Must run inside the tree's scroll area, because it reads and sets the scroll of the current
    // window. If rows were 30 high and a view of 100 stood at 0, row 3 would span 90 to 120 and
    // the offset would become 20, just enough to show it.
    const float top = static_cast<float>(index) * kTreeRowHeight;
    const float scroll = ImGui::GetScrollY();
    if (top < scroll) {
        ImGui::SetScrollY(top);
    } else if (top + kTreeRowHeight > scroll + view_height) {
        ImGui::SetScrollY(top + kTreeRowHeight - view_height);
    }
}

// One row; returns what the pointer did to it. The row being renamed shows
// the rename field in place of its name and reports how the field ended.
std::optional<RowInput> draw_row(AppState& app, const TreeRow& row, ImVec2 min, ImVec2 max,
                                 RenameOutcome& rename) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const bool current = row.id == app.current_folder;
    const float cy = (min.y + max.y) * 0.5f;

    const bool hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(min, max);
    if (current) {
        fill_rect(painter, min, max, p.accent_soft, 6);
    } else if (hovered) {
        fill_rect(painter, min, max, p.hover, 6);
    }
    // The row's parts are placed from this indent: the chevron's centre at 7, the icon's at 24 and
    // the name at 38.
    const float h = tree_indent(min.x, row.depth);
    if (row.has_children) {
        icon(painter, row.expanded ? "chevron-down" : "chevron-right", ImVec2(h + 7, cy), 14,
             p.text_muted);
    }
    const Color text_colour = current ? p.accent_text : p.text_secondary;
    if (row.id == 0) {
        icon(painter, "hard-drive", ImVec2(h + 24, cy), 15, text_colour);
    } else {
        folder_glyph(painter, ImVec2(h + 24 - 7.5f, cy - 7.5f), ImVec2(h + 24 + 7.5f, cy + 7.5f),
                     p.folder_top, p.folder_bottom);
    }
    float name_end = max.x - 8;
    // A count of 0 is left out and the name gets its room. With max.x at 200 the name may run to
    // 192; beside a count 20 wide it ends at 166.
    if (row.count != 0) {
        const TextLayout count =
            layout(text_style(format_count(row.count), 12, Weight::regular, p.text_muted));
        paint_text(painter, count, max.x - 8, cy, Align::right);
        name_end = max.x - 8 - count.size.x - 6;
    }
    const float name_x = h + 38;
    // The root has no rename field, even if a rename carried its id.
    if (row.id != 0 && app.rename && app.rename->key == RowKey::folder(row.id)) {
        rename = rename_field(app, ImRect(name_x - 4, cy - 12, name_end, cy + 12));
    } else {
        const TextLayout name =
            label(painter, server_text(row.name), 13, current ? Weight::bold : Weight::semibold,
                  text_colour, name_end - name_x);
        paint_text(painter, name, name_x, cy);
    }

    // Id ("row", folder id); the root is "0". After the rename field, so that
    // a click on the field edits the name instead of opening the folder.
    ImGui::PushID(fmt::format("{}", row.id).c_str());
    const Response r = interact("row", min, max);
    ImGui::PopID();
    if (!r.clicked && !r.secondary_clicked) return std::nullopt;
    RowInput in;
    in.id = row.id;
    in.secondary = r.secondary_clicked;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The chevron is no widget of its own: the whole row takes the click, and the mouse position
    // decides between expanding and opening. A secondary click, or a click on a row without
    // children, does not toggle.
    in.toggle = !in.secondary && row.has_children && in_chevron_box(mouse.x, mouse.y, h, cy);
    return in;
}

void apply_row_input(AppState& app, const RowInput& in) {
    if (in.toggle) {
        // erase() tells whether the folder was expanded: if so it is now collapsed, otherwise it
        // is expanded. The current folder stays as it is.
        if (!app.expanded.erase(in.id)) app.expanded.insert(in.id);
        return;
    }
    // background_menu() is not told a folder, so a secondary click opens the clicked one first.
    app.navigate(in.id);
    if (in.secondary) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        background_menu(app, mouse.x, mouse.y);
    }
}

// Fills the lowest 56 of the sidebar. Until app.stat is there, just the separating line is drawn.
void draw_storage(AppState& app, const ImRect& area) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const float y1 = area.Max.y - 56;
    hline(painter, area.Min.x, area.Max.x - 1, y1, p.border);
    if (!app.stat) return;
    const float cy = y1 + 18;
    const TextLayout caption = layout(text_style(tr("Storage"), 12, Weight::bold, p.text));
    paint_text(painter, caption, area.Min.x + 12, cy);
    // The figures give way to the caption: cut, never over it.
    const float room = area.Max.x - 13 - (area.Min.x + 12 + caption.size.x + 8);
    paint_text(painter,
               label(painter, storage_text(*app.stat), 12, Weight::regular, p.text_muted, std::max(room, 10.0f)),
               area.Max.x - 13, cy, Align::right);
    const ImVec2 track_min(area.Min.x + 12, y1 + 32);
    const ImVec2 track_max(area.Max.x - 13, y1 + 38);
    fill_rect(painter, track_min, track_max, p.border, 3);
    const double ratio = storage_ratio(*app.stat);
    const float fill = bar_fill_width(ratio, track_max.x - track_min.x);
    // Without a width there is no bar to paint, just the empty track.
    if (fill > 0) {
        const BarTone tone = storage_tone(ratio);
        const Color colour = tone == BarTone::danger    ? p.danger
                             : tone == BarTone::warning ? p.warning
                                                        : p.accent;
        fill_rect(painter, track_min, ImVec2(track_min.x + fill, track_max.y), colour, 3);
    }
}

}  // namespace

// Draws first and changes the app's state last, because the rows drawn here come from that state.
void sidebar(AppState& app, const ImRect& area) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    fill_rect(painter, area.Min, area.Max, p.surface);
    vline(painter, area.Max.x - 0.5f, area.Min.y, area.Max.y, p.border);
    paint_heading(painter, tr("Folders"), area.Min.x + 16, area.Min.y + 18);

    const ImVec2 tree_min(area.Min.x + 8, area.Min.y + 34);
    const ImVec2 tree_max(area.Max.x - 9, area.Max.y - 60);
    // Held by reference until the tree is drawn. Expanding, navigating or committing a rename may
    // rebuild the rows, so none of these happens before the loop is done.
    const std::vector<TreeRow>& rows = app.tree_rows();

    std::optional<RowInput> input;
    RenameOutcome rename = RenameOutcome::editing;
    // A sidebar too small for the heading and the storage block leaves no room for the tree, which
    // is then skipped; the storage block is drawn all the same.
    if (tree_max.x > tree_min.x && tree_max.y > tree_min.y) {
        ImGui::SetCursorScreenPos(tree_min);
        const ImVec2 size(tree_max.x - tree_min.x, tree_max.y - tree_min.y);
        if (begin_scroll_area("treescroll", size, ImGuiWindowFlags_NoBackground)) {
            // A renamed folder once its new name is in, or a folder whose
            // rename has just started, is brought into view.
            if (app.pending_reveal && app.pending_reveal->key.kind == RowKey::Kind::Folder &&
                app.pending_reveal->armed && app.pending_reveal->waiting == 0) {
                // A folder not among the rows, perhaps under a collapsed parent, leaves the
                // request pending for a later frame.
                if (auto index = tree_row_index(rows, app.pending_reveal->key.id)) {
                    scroll_to_row(*index, size.y);
                    app.pending_reveal.reset();
                }
            }
            // After a navigation, the folder now shown.
            if (app.tree_scroll_pending) {
                // The flag is cleared once the folder has been found, so the scroll waits until
                // the tree shows it.
                if (auto index = tree_row_index(rows, app.current_folder)) {
                    scroll_to_row(*index, size.y);
                    app.tree_scroll_pending = false;
                }
            }
            // rename_field() clears focus_request when it draws, so this does not hold the tree in
            // place while the user scrolls during a rename.
            if (app.rename && app.rename->focus_request &&
                app.rename->key.kind == RowKey::Kind::Folder) {
                if (auto index = tree_row_index(rows, app.rename->key.id)) {
                    scroll_to_row(*index, size.y);
                }
            }

            const ImVec2 origin = ImGui::GetCursorScreenPos();
            const float scroll = ImGui::GetScrollY();
            // The range of rows to draw, `last` excluded. If rows were 30 high and a view of 100
            // stood at 45, first would be 1 and last ceil(145 / 30) + 1 = 6: rows 1 to 4 are in
            // view and row 5 is a spare.
            const auto first = static_cast<std::size_t>(std::max(0.0f, scroll / kTreeRowHeight));
            const auto last = std::min(
                rows.size(),
                static_cast<std::size_t>(std::ceil((scroll + size.y) / kTreeRowHeight)) + 1);
            auto draw = [&](std::size_t i) {
                const float top = origin.y + static_cast<float>(i) * kTreeRowHeight;
                const ImVec2 min(origin.x, top);
                const ImVec2 max(origin.x + size.x, top + kTreeRowHeight);
                // Rows without input leave `input` alone, so an earlier row's click is not lost.
                // `rename` is likewise changed just by the row that holds the field.
                if (auto r = draw_row(app, rows[i], min, max, rename)) input = r;
            };
            // The row being renamed stays drawn while scrolled away, so that
            // its field keeps the keyboard (as in the file list).
            std::optional<std::size_t> renamed;
            if (app.rename && app.rename->key.kind == RowKey::Kind::Folder) {
                renamed = tree_row_index(rows, app.rename->key.id);
            }
            if (renamed && *renamed < first) draw(*renamed);
            for (std::size_t i = first; i < last; ++i) draw(i);
            if (renamed && *renamed >= last) draw(*renamed);
            // The widgets in the rows may have moved the cursor, so it goes back to the start. The
            // dummy then claims the height of the whole tree, from which the scroll range follows;
            // the rows skipped above claim none.
            ImGui::SetCursorScreenPos(origin);
            ImGui::Dummy(ImVec2(size.x, static_cast<float>(rows.size()) * kTreeRowHeight));
        }
        end_scroll_area();
    }
    draw_storage(app, area);
    // A click on another folder can both end the field and navigate, so the rename is settled
    // before the current folder changes.
    if (rename == RenameOutcome::cancelled) app.rename.reset();
    if (rename == RenameOutcome::committed && app.rename) commit_rename(app);
    if (input) apply_row_input(app, *input);
}

void sidebar_splitter(AppState& app, const ImRect& body, float width) {
    const float edge = body.Min.x + width;
    const ImVec2 min(edge - kSplitStrip * 0.5f, body.Min.y);
    const ImVec2 max(edge + kSplitStrip * 0.5f, body.Max.y);
    // Its own small window, so that it lies above the file list beside it.
    ImGui::SetCursorScreenPos(min);
    ImGui::BeginChild("tree_split", ImVec2(max.x - min.x, max.y - min.y), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav);
    const Response r = interact("tree_split", min, max);

    DragSaves saves("tree_split");
    if (r.hovered || r.pressed) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);

    // Tested before `pressed`, so that the second press of a double-click resets the width instead
    // of dragging. The stored width is dropped, not set to a number, which leaves the choice to
    // sidebar_width(); cancel() then gives up the drag that the press began.
    if (r.double_clicked) {
        app.config.tree_w.reset();
        app.save_config();
        saves.cancel();
    } else if (r.pressed) {
        const float dx = ImGui::GetIO().MouseDelta.x;
        if (dx != 0.0f) {
            // Adds to the width drawn in this frame, so a drag also works when none is stored:
            // from 220, a move of 5 stores 225. The config changes with each move, while moved()
            // decides whether it is saved as well.
            app.config.tree_w = static_cast<double>(width + dx);
            if (saves.moved()) app.save_config();
        }
    } else if (saves.ended()) {
        // The end of a drag always saves the last width.
        app.save_config();
    }
    ImGui::EndChild();
}

}  // namespace plim::app
