/*
 * Draws the transfers band in immediate mode: a header bar and, while the panel is open, a
 * scrolling list of uploads under it. transfers_panel paints the background, then runs the header
 * and then the rows. A click is noted while drawing and acted on once that part is drawn, so one
 * frame shows one consistent state. For rows it travels as a RowClick from draw_row through
 * draw_rows to apply, which dispatches its action or opens a menu at the mouse.
 */
#include "gui/widgets/visual_text.hpp"
#include "gui/panes/transfers_panel.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "gui/state/sidebar_model.hpp"
#include "gui/state/transfers_model.hpp"
#include "gui/state/menu_items.hpp"
#include "gui/state/format.hpp"
#include "gui/state/file_type.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

// draw_header centres its contents at half of this, 19 below the top, and transfers_panel starts
// the rows right under it.
constexpr float kHeaderHeight = 38.0f;

struct Family {
    Color fill, outline, text, dot;
};

// What a click on a row asks for: an action, or the row's menu; applied
// once every row is drawn.
struct RowClick {
    // Lets apply look the transfer up again for the menu; an action carries its own id.
    std::uint64_t id = 0;
    std::optional<Action> action;  // else the menu
};

// Queued and uploading leave the switch for the accent colour, as would a state added without a
// case of its own.
Color bar_colour(TransferState state) {
    const Palette& p = palette();
    switch (state) {
        case TransferState::Failed:
            return p.danger;
        case TransferState::Finished:
            return p.success;
        case TransferState::Paused:
            return p.warning;
        case TransferState::Queued:
        case TransferState::Uploading:
            break;
    }
    return p.accent;
}

// Places the buttons from the right edge leftwards, then fits the counts and the failed pill into
// what is left. Wording, icon and action of the pause/resume button all come from the one `bulk`
// value, so a click does what the button said.
void draw_header(AppState& app, const ImRect& rect) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const float left = rect.Min.x;
    const float right = rect.Max.x;
    const float cy = rect.Min.y + kHeaderHeight * 0.5f;
    const auto& list = app.transfers();

    // The click area covers the chevron and the title's start. It begins 5 below the top and is 28
    // high, so its middle is at 5 + 14 = 19, level with cy.
    const ImVec2 toggle_min(left + 8, rect.Min.y + 5);
    const Response toggle =
        interact("xfer_toggle", toggle_min, ImVec2(toggle_min.x + 110, toggle_min.y + 28));
    if (toggle.hovered) fill_rect(painter, toggle.min, toggle.max, p.hover, 6);
    icon(painter, app.transfers_open ? "chevron-down" : "chevron-up", ImVec2(left + 22, cy), 14,
         p.text_secondary);
    const TextLayout title = layout(text_style(tr("Transfers"), 13, Weight::bold, p.text));
    paint_text(painter, title, left + 36, cy);

    const BulkButtons bulk = bulk_buttons(list);
    // Each button keeps its place unless its wording is wider: then the
    // buttons move left rather than past the edge or over each other.
    const char* clear_text = tr("Clear finished");
    const char* all_text = bulk.pause_mode ? tr("Pause all") : tr("Resume all");
    const char* links_text = tr("Copy links");
    // Each place depends on the one to its right, so keep this order. With right = 1000, a clear
    // button 120 wide goes to min(868, 872) = 868, and one 150 wide to min(868, 842) = 842. From
    // 868 the next button goes to 868 - 102 = 766, or further left if it is wider than 96.
    const float clear_x = std::min(right - 132, right - 8 - button_width(clear_text, "eraser", ButtonSize::small));
    const float all_x = std::min(clear_x - 6 - 96,
                                 clear_x - 6 - button_width(all_text, bulk.pause_mode ? "pause" : "play", ButtonSize::small));
    const float links_x = std::min(all_x - 6 - 100, all_x - 6 - button_width(links_text, "link", ButtonSize::small));

    // The counts follow a longer title, and are cut before the failed pill
    // and the buttons.
    float x = std::max(left + 126, left + 36 + title.size.x + 14);
    const std::size_t failed = failed_count(list);
    const std::string failed_text =
        failed ? fmt::format(fmt::runtime(tr_n("{} failed", "{} failed", failed)), failed) : std::string();
    // Measured here with a null painter and drawn further down: the counts' room depends on the
    // pill's width, while the pill's place depends on how long the counts turn out.
    const float pill_w = failed ? status_pill(nullptr, 0, cy, failed_text, p.danger_soft, p.danger_border,
                                              p.danger_text, p.danger) + 12
                                : 0.0f;
    const std::string counts = transfers_header_text(list);
    if (!counts.empty()) {
        // Clamped at 0 for a narrow window where the title already reaches the buttons. With
        // links_x = 660, pill_w = 92 and x = 126, the room is 660 - 12 - 92 - 126 = 430.
        const float room = std::max(0.0f, links_x - 12 - pill_w - x);
        const TextLayout l = label(painter, counts, 12, Weight::regular, p.text_muted, room);
        paint_text(painter, l, x, cy);
        // Advances by the width really used, so the pill follows short counts closely; without
        // counts it takes their place.
        x += l.size.x + 12;
    }
    if (failed) {
        status_pill(painter, x, cy, failed_text, p.danger_soft, p.danger_border, p.danger_text, p.danger);
    }

    const Response links = button(painter, "xfer_links", links_x, cy, links_text, "link",
                                  ButtonVariant::ghost, ButtonSize::small, bulk.links_enabled);
    const Response all =
        button(painter, "xfer_all", all_x, cy, all_text,
               bulk.pause_mode ? "pause" : "play", ButtonVariant::ghost, ButtonSize::small,
               bulk.all_enabled);
    const Response clear = button(painter, "xfer_clear", clear_x, cy, clear_text, "eraser",
                                  ButtonVariant::ghost, ButtonSize::small, bulk.clear_enabled);

    // The chevron and counts above are already drawn, so they show the state from before the click
    // until the next frame.
    if (toggle.clicked) app.transfers_open = !app.transfers_open;
    if (links.clicked) app.dispatch(act::CopyFinishedLinks{});
    if (all.clicked) {
        app.dispatch(bulk.pause_mode ? Action{act::PauseAllTransfers{}}
                                     : Action{act::ResumeAllTransfers{}});
    }
    if (clear.clicked) app.dispatch(act::ClearFinishedTransfers{});
}

// The state button's action: pause, resume, retry or (finished) copy the link.
Action state_button_action(const Transfer& t) {
    // draw_row asks for this only when row_actions reports a state button; a queued transfer would
    // get the link action too.
    switch (t.state) {
        case TransferState::Uploading:
            return act::PauseTransfer{t.id};
        case TransferState::Paused:
            return act::ResumeTransfer{t.id};
        case TransferState::Failed:
            return act::RetryTransfer{t.id};
        case TransferState::Queued:
        case TransferState::Finished:
            break;
    }
    return act::CopyTransferLink{t.id};
}

// Draws one row and returns what was asked of it, or nothing. It changes no app state, because
// draw_rows is still walking the list. A later click test overwrites `command`. The caller must
// push an id for the transfer first, since the widget names here are the same in every row.
std::optional<RowClick> draw_row(const Transfer& t, std::optional<TransferClock::duration> retry_in,
                                   const AccountKey& shown, ImVec2 min, ImVec2 max) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const float L = min.x;
    const float y = (min.y + max.y) * 0.5f;
    const TransferRowLayout col = transfer_row_layout(min.x, max.x);
    // Read once, so that the bar, the percentage and the status agree even if the count rises
    // meanwhile. Relaxed order is enough because no other data is read on the strength of this
    // number. Without a progress object the count is 0.
    const std::uint64_t sent = t.progress ? t.progress->sent.load(std::memory_order_relaxed) : 0;
    std::optional<RowClick> command;

    hline(painter, min.x, max.x, max.y - 0.5f, p.divider);
    const FileType type = file_type(t.name);
    icon(painter, type.icon, ImVec2(L + 23, y), 15, type.muted ? p.text_muted : rgb(type.rgb));
    const std::string name = server_text(t.name);
    const TextLayout name_shown = label(painter, name, 13, Weight::semibold, p.text, col.name_w);
    paint_text(painter, name_shown, col.name_x, y);
    // A laid-out text that differs from the full name was cut, and only then is a tooltip of use.
    // IsMouseHoveringRect tests just the rectangle, so IsWindowHovered rules out a pointer over
    // another window on top.
    if (name_shown.text != name && ImGui::IsWindowHovered() &&
        ImGui::IsMouseHoveringRect(ImVec2(col.name_x, y - 10), ImVec2(col.name_x + col.name_w, y + 10))) {
        ImGui::SetTooltip("%s", name.c_str());
    }

    // The 12-wide arrow ends at dest_x + 12 and the text starts 4 after it; the 18 taken off its
    // width is that offset of 16 plus 2 to spare.
    icon(painter, "corner-down-right", ImVec2(col.dest_x + 6, y), 12, p.text_muted);
    paint_text(painter,
               label(painter, server_text(transfer_destination(t, shown)), 12, Weight::regular, p.text_muted, col.dest_w - 18),
               col.dest_x + 16, y);
    paint_text(painter,
               layout(text_style(format_size(t.size), 12, Weight::regular, p.text_secondary)),
               col.size_x, y);

    const double ratio = transfer_ratio(t, sent);
    const ImVec2 bar_min(col.bar_x, y - 3);
    const ImVec2 bar_max(col.bar_x + col.bar_w, y + 3);
    fill_rect(painter, bar_min, bar_max, p.border, 3);
    // At zero width just the empty track shows.
    if (const float fill = bar_fill_width(ratio, col.bar_w); fill > 0) {
        fill_rect(painter, bar_min, ImVec2(bar_min.x + fill, bar_max.y), bar_colour(t.state), 3);
    }
    paint_text(painter, layout(text_style(percent_text(ratio), 12, Weight::regular, p.text_muted)),
               col.percent_right, y, Align::right);

    const TransferStatus status = transfer_status(t, sent, retry_in);
    switch (status.kind) {
        case StatusKind::queued_pill:
            status_pill(painter, col.status_x, y, status.text, p.neutral_soft, p.neutral_border,
                        p.neutral_text, p.text_muted);
            break;
        case StatusKind::paused_pill:
            status_pill(painter, col.status_x, y, status.text, p.warning_soft, p.warning_border,
                        p.warning_text, p.warning);
            break;
        case StatusKind::done_pill: {
            const float w = status_pill(painter, col.status_x, y, status.text, p.success_soft,
                                        p.success_border, p.success_text, p.success);
            // The hit area uses the width status_pill returned, as it varies with the wording.
            const Response pill =
                interact("xdone", ImVec2(col.status_x, y - 10), ImVec2(col.status_x + w, y + 10));
            if (pill.hovered && !t.link.empty()) ImGui::SetTooltip("%s", t.link.c_str());
            // The pill takes the pointer from its row: its secondary click
            // opens the row's menu as the rest of the row does.
            if (pill.secondary_clicked) command = RowClick{t.id, std::nullopt};
            break;
        }
        case StatusKind::speed_text:
            // A longer wording is cut before the row's buttons.
            paint_text(painter, label(painter, status.text, 12, Weight::regular, p.text_secondary, 138),
                       col.status_x, y);
            break;
        case StatusKind::error_text: {
            paint_text(painter,
                       label(painter, server_text(status.text), 12, Weight::semibold, p.danger_text, 130),
                       col.status_x, y);
            // A message cut to its slot shows whole while hovered.
            const Response error =
                interact("xerr", ImVec2(col.status_x, y - 10), ImVec2(col.status_x + 130, y + 10));
            if (error.hovered && text_width(status.text, 12, Weight::semibold) > 130)
                ImGui::SetTooltip("%s", status.text.c_str());
            if (error.secondary_clicked) command = RowClick{t.id, std::nullopt};
            break;
        }
    }

    const RowActions actions = row_actions(t.state, !t.no_folder);
    // Without a state button the remove button moves up into the first slot, leaving no gap.
    float x = col.action1_x;
    if (actions.has_state_button) {
        if (small_icon_button(painter, "a1", x, y, actions.state.icon, true, actions.state.tooltip)
                .clicked) {
            command = RowClick{t.id, state_button_action(t)};
        }
        x = col.action2_x;
    }
    if (small_icon_button(painter, "a2", x, y, actions.remove.icon, true, actions.remove.tooltip)
            .clicked) {
        // One button serves both cases: a settled transfer is removed from the list, while a
        // queued, uploading or paused one is cancelled.
        const bool settled = t.state == TransferState::Finished || t.state == TransferState::Failed;
        command = RowClick{t.id, settled ? Action{act::RemoveTransfer{t.id}}
                                         : Action{act::CancelTransfer{t.id}}};
    }
    // The row's own area goes last, so that the buttons on it keep the pointer.
    const Response row = interact("row", min, max);
    if (row.secondary_clicked &&
        (t.state == TransferState::Finished || t.state == TransferState::Failed)) {
        command = RowClick{t.id, std::nullopt};
    }
    return command;
}

// The menu's transfer is looked up afresh by id, and nothing opens if it is gone.
void apply(AppState& app, const RowClick& c) {
    if (c.action) {
        app.dispatch(*c.action);
    } else if (const Transfer* t = app.engine.find(c.id)) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        transfer_menu(app, mouse.x, mouse.y, *t);
    }
}

void draw_rows(AppState& app, const ImRect& area) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    // Entries leaving the list at the end of this frame are not shown.
    std::vector<std::size_t> shown;
    const auto& list = app.transfers();
    const Account* active = app.active_account();
    const AccountKey shown_account = active ? key_of(*active) : AccountKey{};
    shown.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A position in `shown` is the row number on screen. If entry 1 of 0, 1, 2 is being
        // removed, shown is {0, 2} and row 1 is entry 2.
        if (!list[i].removing) shown.push_back(i);
    }
    if (shown.empty()) {
        const TextLayout hint =
            layout(text_style(tr("No transfers. Drop files anywhere in this window to upload."), 13,
                              Weight::regular, p.text_muted));
        paint_text(painter, hint, area.GetCenter().x, area.GetCenter().y, Align::center);
        return;
    }
    const ImVec2 size = area.GetSize();
    // A panel no taller than its header leaves no room: 38 - 38 = 0.
    if (size.x <= 0 || size.y <= 0) return;
    std::optional<RowClick> command;
    std::vector<std::uint64_t> ids;
    ids.reserve(shown.size());
    // Same order as `shown`, so the index in `added` is also the row number scroll_to_show needs.
    for (std::size_t i : shown) ids.push_back(list[i].id);
    const auto added = first_new_transfer(ids, app.newest_transfer_seen);
    ImGui::SetCursorScreenPos(area.Min);
    if (begin_scroll_area("xferscroll", size, ImGuiWindowFlags_NoBackground)) {
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const float scroll = ImGui::GetScrollY();
        // Rows just added come into view, the first of them at least.
        if (added) {
            if (auto y = scroll_to_show(*added, kTransferRowHeight, scroll, size.y)) {
                // ImGui applies this scroll when the window next begins, so this frame still uses
                // the old position and a repaint is requested at once.
                ImGui::SetScrollY(*y);
                app.request_repaint(std::chrono::milliseconds(0));
            }
        }
        // Only rows near the view are drawn. If rows were 40 high, a scroll of 100 in a view of
        // 200 would give first = 2 and last = ceil(7.5) + 1 = 9, so rows 2 to 8. The max keeps a
        // negative value out of the unsigned cast, and a first past the end just skips the loop.
        const auto first = static_cast<std::size_t>(std::max(0.0f, scroll / kTransferRowHeight));
        const auto last = std::min(
            shown.size(),
            static_cast<std::size_t>(std::ceil((scroll + size.y) / kTransferRowHeight)) + 1);
        for (std::size_t k = first; k < last; ++k) {
            const Transfer& t = list[shown[k]];
            // The cursor position behind `origin` already includes the scroll, so it must not be
            // subtracted again.
            const float top = origin.y + static_cast<float>(k) * kTransferRowHeight;
            // Ids ("a1", transfer id) and the like.
            ImGui::PushID(fmt::format("{}", t.id).c_str());
            if (auto c = draw_row(t, app.engine.retry_wait(t), shown_account,
                                  ImVec2(origin.x, top),
                                  ImVec2(origin.x + size.x, top + kTransferRowHeight))) {
                command = c;
            }
            ImGui::PopID();
        }
        ImGui::SetCursorScreenPos(origin);
        // Reserves the height of the whole list, so that the scroll range also covers the rows
        // skipped above.
        ImGui::Dummy(ImVec2(size.x, static_cast<float>(shown.size()) * kTransferRowHeight));
    }
    end_scroll_area();
    if (command) apply(app, *command);
}

}  // namespace

void transfers_panel(AppState& app, const ImRect& rect) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    // Goes first, since later shapes in a draw list cover earlier ones.
    fill_rect(painter, rect.Min, rect.Max, p.surface);
    hline(painter, rect.Min.x, rect.Max.x, rect.Min.y + 0.5f, p.border);
    // The rows' state is read before the header's buttons change it.
    const bool open = app.transfers_open;
    draw_header(app, rect);
    if (open)
        draw_rows(app, ImRect(rect.Min.x, rect.Min.y + kHeaderHeight, rect.Max.x, rect.Max.y));
}

}  // namespace plim::app
