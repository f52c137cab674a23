/*
 * Draws a folder chooser for one frame and hands the waiting files to the chosen folder on
 * confirmation. The rows are rebuilt from the account each frame, while the choice persists as a
 * folder id in choice.folder, so it does not depend on row positions. Arrow keys change that id
 * before the rows are drawn; clicks are collected during drawing and applied after it. The footer
 * comes last and acts on the id that results.
 */
#include "gui/dialogs/upload_target_dialog.hpp"

#include <optional>

#include <fmt/format.h>

#include "gui/dialogs/dialog_frame.hpp"
#include "gui/state/handed_files.hpp"
#include "gui/widgets/icons.hpp"
#include "gui/widgets/text.hpp"
#include "gui/widgets/visual_text.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

constexpr float kRowHeight = 30.0f;
constexpr float kIndent = 16.0f;

}  // namespace

bool upload_target_dialog(AppState& app, UploadTargetChoice& choice, const ImRect& box) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const DialogFrame f = dialog_frame(painter, box, tr("Upload to"), "cloud-upload", 56);
    const std::vector<TreeRow> rows = upload_target_rows(app);
    // The chosen folder may have lost its row since the last frame; the choice then falls back to
    // id 0, the row drawn with the drive icon.
    if (!tree_row_index(rows, choice.folder)) choice.folder = 0;

    // Keyboard: move through the rows.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow))) {
        choice.folder = move_upload_target(rows, choice.folder, 1);
        // The flag stays set until the current row is drawn below, since the scroll position can
        // be set only inside the child window.
        choice.scroll_to_folder = true;
    }
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow))) {
        choice.folder = move_upload_target(rows, choice.folder, -1);
        choice.scroll_to_folder = true;
    }

    const std::size_t n = choice.files.size();
    // Zero files take the plural branch, so front() is not called on an empty list. fmt::runtime
    // is needed because a translated format string is not known at compile time.
    const std::string what =
        n == 1 ? fmt::format(fmt::runtime(tr("Upload {} to:")), choice.files.front().filename().string())
               : fmt::format(fmt::runtime(tr_n("Upload {} file to:", "Upload {} files to:", n)), n);
    const float left = f.panel.Min.x + 22;
    const float right = f.panel.Max.x - 22;
    paint_text(painter,
               label(painter, server_text(what), 13, Weight::regular, p.text_secondary, right - left),
               left, f.content.Min.y + 22);

    // The tree in a scrolling child, one row per folder.
    const ImVec2 list_min(left - 6, f.content.Min.y + 40);
    const ImVec2 list_max(right + 6, f.content.Max.y - 12);
    fill_rect(painter, list_min, list_max, p.sunken, 8);
    ImGui::SetCursorScreenPos(list_min);
    // Clicks are noted here and applied after the loop, so that the highlight does not change
    // between two rows of one frame.
    std::optional<std::uint64_t> clicked;
    bool double_clicked = false;
    if (ImGui::BeginChild("uptarget", ImVec2(list_max.x - list_min.x, list_max.y - list_min.y), false,
                          ImGuiWindowFlags_NoBackground)) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        // This position already includes the child's scroll offset, so rows placed relative to it
        // move with the scrolling. With origin.y 100, row 2 spans 164 to 194.
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const float width = list_max.x - list_min.x;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TreeRow& row = rows[i];
            const ImVec2 min(origin.x + 4, origin.y + 4 + static_cast<float>(i) * kRowHeight);
            const ImVec2 max(origin.x + width - 4, min.y + kRowHeight);
            // The folder id keeps the row's widget id distinct and tied to the folder, even when
            // other rows appear or vanish above it.
            ImGui::PushID(fmt::format("{}", row.id).c_str());
            const Response r = interact("row", min, max);
            ImGui::PopID();
            const bool current = row.id == choice.folder;
            if (current) {
                fill_rect(list, min, max, p.accent_soft, 6);
                if (choice.scroll_to_folder) {
                    // ImGui expects a position relative to the window, hence the subtraction. Half
                    // a row is added to aim at the row's centre, and 0.5 puts that centre in the
                    // middle of the list.
                    ImGui::SetScrollFromPosY(min.y - ImGui::GetWindowPos().y + kRowHeight * 0.5f, 0.5f);
                    choice.scroll_to_folder = false;
                }
            } else if (r.hovered) {
                fill_rect(list, min, max, p.hover, 6);
            }
            const float cy = (min.y + max.y) * 0.5f;
            // Each level shifts icon and label together: depth 2 gives min.x + 42, with the label
            // 24 further on. The label's width limit leaves 10 free before the row's right edge.
            const float x = min.x + 10 + kIndent * static_cast<float>(row.depth);
            const Color colour = current ? p.accent_text : p.text_secondary;
            if (row.id == 0) {
                icon(list, "hard-drive", ImVec2(x + 8, cy), 15, colour);
            } else {
                folder_glyph(list, ImVec2(x + 0.5f, cy - 7.5f), ImVec2(x + 15.5f, cy + 7.5f), p.folder_top,
                             p.folder_bottom);
            }
            paint_text(list,
                       label(list, server_text(row.name), 13, current ? Weight::bold : Weight::semibold,
                             colour, max.x - x - 34),
                       x + 24, cy);
            if (r.clicked) clicked = row.id;
            if (r.double_clicked) double_clicked = true;
        }
        // The rows sit at computed positions, so this item tells the child how tall its content is
        // and thereby how far it scrolls: 10 rows make 308, with 4 above and 4 below.
        ImGui::Dummy(ImVec2(width, static_cast<float>(rows.size()) * kRowHeight + 8));
    }
    // ImGui requires EndChild even when BeginChild returned false.
    ImGui::EndChild();
    // This must precede the confirmation below, so that a row clicked in the confirming frame is
    // the one that receives the files.
    if (clicked) choice.folder = *clicked;

    const float footer_cy = (f.footer.Min.y + f.footer.Max.y) * 0.5f;
    const float ok_x = f.panel.Max.x - 22 - button_width(tr("Upload here"), "upload", ButtonSize::small);
    const float cancel_x = ok_x - 8 - button_width(tr("Cancel"), "", ButtonSize::small);
    const bool ok = button(painter, "uptarget_ok", ok_x, footer_cy, tr("Upload here"), "upload",
                           ButtonVariant::primary, ButtonSize::small)
                        .clicked;
    const bool cancel = button(painter, "uptarget_cancel", cancel_x, footer_cy, tr("Cancel"), "",
                               ButtonVariant::secondary, ButtonSize::small)
                            .clicked;
    if (ok || double_clicked || enter_pressed()) {
        upload_to_folder(app, choice.files, choice.folder);
        return true;
    }
    return cancel || f.close_clicked;
}

}  // namespace plim::app
