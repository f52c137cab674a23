/*
 * Lays out and draws the toolbar in one pass per frame and turns clicks into dispatched actions or
 * a folder change. The buttons advance from the left edge, while the refresh button and search
 * field are placed from the right edge; the breadcrumbs get what remains between them, so both
 * sides must be known before the crumbs are drawn. breadcrumbs_of supplies the path and
 * layout_breadcrumbs decides which crumbs fit, taking its text measurement as a function so that
 * the layout itself does no drawing.
 */
#include "gui/chrome/toolbar.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/chrome/chrome.hpp"
#include "gui/widgets/visual_text.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

constexpr float kCrumbTextSize = 13.0f;
constexpr float kCrumbHeight = 26.0f;
constexpr float kCrumbPadding = 16.0f;  // box width beyond the text
constexpr float kCrumbGap = 16.0f;      // from a box to the next one (chevron in the middle)

void breadcrumbs(AppState& app, float start_x, float limit_x, float c) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const auto boxes = layout_breadcrumbs(
        breadcrumbs_of(app), start_x, limit_x, [](const std::string& text, bool last) {
            // Measures the same server_text form and weight that are painted below; measuring the
            // raw name could give a box that does not match its text.
            return text_width(server_text(text), kCrumbTextSize,
                              last ? Weight::bold : Weight::semibold);
        });
    // A click is only noted in the loop and carried out after it, so the folder changes once all
    // crumbs of this frame are drawn.
    std::optional<std::uint64_t> go_to;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const CrumbBox& box = boxes[i];
        const ImVec2 min(box.x0, c - kCrumbHeight * 0.5f);
        const ImVec2 max(box.x1, c + kCrumbHeight * 0.5f);
        ImGui::PushID("crumb");
        // Every box uses the name "box", so the index keeps their ids apart, even for folders with
        // equal names.
        ImGui::PushID(static_cast<int>(i));
        const Response r = interact("box", min, max);
        ImGui::PopID();
        ImGui::PopID();
        if (r.hovered) fill_rect(painter, min, max, p.hover, 6.0f);
        // Folder names come from the server: shown with their controls as marks.
        const std::string name = server_text(box.name);
        const TextLayout text =
            box.last ? layout(text_style(name, kCrumbTextSize, Weight::bold, p.text))
                     : layout(text_style(name, kCrumbTextSize, Weight::semibold, p.text_secondary));
        paint_text(painter, text, (box.x0 + box.x1) * 0.5f, c, Align::center);
        if (!box.last) {
            icon(painter, "chevron-right", ImVec2(box.x1 + 8.0f, c), 13.0f, p.text_muted);
            if (r.clicked) go_to = box.folder;
        }
    }
    if (go_to) app.navigate(*go_to);
}

}  // namespace

std::vector<CrumbBox> layout_breadcrumbs(
    const std::vector<std::pair<std::uint64_t, std::string>>& crumbs, float start_x, float limit_x,
    const std::function<float(const std::string&, bool last)>& measure) {
    std::vector<CrumbBox> boxes;
    float x = start_x;
    for (std::size_t i = 0; i < crumbs.size(); ++i) {
        const bool last = i + 1 == crumbs.size();
        const float end = x + measure(crumbs[i].second, last) + kCrumbPadding;
        // With start 100, limit 300 and texts 60, 50 and 80 wide, the boxes are 100 to 176 and 192
        // to 258; the third would end at 370 and is dropped. No remaining box is then marked last,
        // so all of them stay clickable and carry a chevron. If the first crumb does not fit, the
        // result is empty.
        if (end > limit_x) break;  // this crumb and all after it are dropped
        boxes.push_back(CrumbBox{crumbs[i].first, crumbs[i].second, x, end, last});
        x = end + kCrumbGap;
    }
    return boxes;
}

std::vector<std::pair<std::uint64_t, std::string>> breadcrumbs_of(const AppState& app) {
    // Folder id 0 stands for the root, which gets a translated name here and comes first even when
    // the path is empty.
    std::vector<std::pair<std::uint64_t, std::string>> crumbs{{0, tr("My files")}};
    for (auto& entry : app.folder_path(app.current_folder)) crumbs.push_back(std::move(entry));
    return crumbs;
}

float search_field_width(float window_width) {
    // A fifth of the window: 1000 gives 200, while widths below 600 stay at 120 and those above
    // 1200 at 240.
    return std::clamp(0.2f * window_width, 120.0f, 240.0f);
}

// Falls back to the root, 0, both when no tree is loaded and when the current folder is not found
// in it.
std::uint64_t parent_folder(const AppState& app) {
    if (!app.tree()) return 0;
    const api::Folder* current = app.tree()->find(app.current_folder);
    return current ? current->parent_id : 0;
}

void draw_toolbar(AppState& app, ChromeFrame& frame) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const ImRect& band = frame.toolbar;
    const float c = band.Min.y + 24.0f;
    const float right = band.Max.x;

    hline(painter, band.Min.x, band.Max.x, band.Max.y - 0.5f, p.border);

    float x = band.Min.x + 14.0f;
    if (button(painter, "upload", x, c, tr("Upload"), "upload", ButtonVariant::primary,
               ButtonSize::small)
            .clicked) {
        app.dispatch(act::UploadFiles{});
    }
    // Label, icon and size must match the button drawn above, because this width decides where the
    // next control starts.
    x += button_width(tr("Upload"), "upload", ButtonSize::small) + 8.0f;
    if (button(painter, "newfolder", x, c, tr("New folder"), "folder-plus", ButtonVariant::secondary,
               ButtonSize::small)
            .clicked) {
        app.dispatch(act::NewFolder{});
    }
    x += button_width(tr("New folder"), "folder-plus", ButtonSize::small) + 8.0f;
    vline(painter, x, c - 10.0f, c + 10.0f, p.border_control);

    const float up_x = x + 9.0f;
    if (icon_button(painter, "up", 30.0f, up_x, c, "arrow-up", app.current_folder != 0,
                    tr("Up one level"))
            .clicked) {
        app.dispatch(act::GoUp{});
    }

    // Leaves 12 to the right of the 30-wide button. In a window 1000 wide, refresh starts at 958,
    // the field spans 750 to 950, and the crumbs must end by 738.
    const float refresh_x = right - 42.0f;
    const float field_w = search_field_width(frame.size.x);
    const float field_right = refresh_x - 8.0f;
    const float field_left = field_right - field_w;

    breadcrumbs(app, up_x + 32.0f, field_left - 12.0f, c);

    if (icon_button(painter, "refresh", 30.0f, refresh_x, c, "refresh-cw", true, tr("Refresh"))
            .clicked) {
        app.dispatch(act::Refresh{});
    }

    // The clear button is painted above the field but registered before it,
    // so that it wins the pointer over the editor underneath.
    painter->ChannelsSplit(2);
    // Channel 1 is merged on top of channel 0, so the button drawn first still appears over the
    // field drawn second.
    painter->ChannelsSetCurrent(1);
    bool clear = false;
    if (!app.search.empty()) {
        clear = icon_button(painter, "clearsearch", 22.0f, field_right - 24.0f, c, "x").clicked;
    }
    painter->ChannelsSetCurrent(0);
    TextFieldOptions options;
    options.icon = "search";
    const std::string placeholder = fmt::format(fmt::runtime(tr("Search in {}")), app.current_folder_name());
    options.placeholder = placeholder;
    // The exchange resets the flag as it is read, so one request asks for focus in a single frame
    // and does not keep pulling it back.
    options.request_focus = std::exchange(app.focus_search, false);  // Ctrl+F in the list
    text_field(painter, "search", ImVec2(field_left, c - 15.0f), ImVec2(field_right, c + 15.0f),
               app.search, options);
    painter->ChannelsMerge();
    // Emptied after text_field has run, so the field works on the unchanged text in this frame and
    // shows the placeholder state from the next.
    if (clear) app.search.clear();
}

}  // namespace plim::app
