/*
 * Paints the stack of toasts in three steps: measure the labels, turn their widths into boxes,
 * then paint shadow, box, icon and text. The boxes are worked out before anything is painted
 * because the pointer resting on one of them fades the whole stack. They keep the order of
 * app.toasts, so one index serves label, box and toast.
 */
#include "gui/overlays/toasts.hpp"

#include "gui/overlays/soft_shadow.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

namespace {

constexpr float kHeight = 36.0f;
constexpr float kNewestBottom = 46.0f;  // above the window's bottom
constexpr float kStep = 44.0f;          // from one toast to the next older one
constexpr float kFaint = 0.18f;         // opacity of toasts that give way to the pointer

}  // namespace

std::vector<ImRect> toast_boxes(const std::vector<float>& text_widths, ImVec2 size) {
    std::vector<ImRect> boxes;
    const std::size_t n = text_widths.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The text starts 36 inside the box, so 52 leaves 16 to its right.
        const float w = text_widths[i] + 52.0f;
        // The newest toast is last in the list: in a window 600 high with three toasts, index 2
        // ends at 554 and index 0 at 466, with 8 between neighbours.
        const float bottom = size.y - kNewestBottom - kStep * static_cast<float>(n - 1 - i);
        const float x0 = (size.x - w) * 0.5f;
        boxes.emplace_back(x0, bottom - kHeight, x0 + w, bottom);
    }
    return boxes;
}

ToastIcon toast_icon(ToastKind kind, const Palette& p) {
    switch (kind) {
        case ToastKind::error:
            return {"circle-alert", p.danger};
        case ToastKind::info:
            return {"info", p.on_accent};
        case ToastKind::success:
            break;
    }
    return {"check", p.on_accent};
}

bool toasts_give_way(const std::vector<ImRect>& boxes, ImVec2 pointer) {
    for (const ImRect& box : boxes) {
        if (box.Contains(pointer)) return true;
    }
    return false;
}

void draw_toasts(ImDrawList* painter, const AppState& app, ImVec2 size, ImVec2 pointer) {
    if (app.toasts.empty()) return;
    const Palette& p = palette();
    std::vector<std::string> labels;
    std::vector<float> widths;
    for (const Toast& toast : app.toasts) {
        labels.push_back(toast_label(toast));
        // Measured at the size and weight the text is painted with below, so the box fits it.
        widths.push_back(layout(text_style(labels.back(), 13, Weight::semibold, p.on_accent)).size.x);
    }
    const std::vector<ImRect> boxes = toast_boxes(widths, size);
    const float f = toasts_give_way(boxes, pointer) ? kFaint : 1.0f;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const ImRect& box = boxes[i];
        const float cy = box.GetCenter().y;
        const ToastIcon mark = toast_icon(app.toasts[i].kind, p);
        soft_shadow(painter, box.Min, box.Max, 6.0f, faded(p.shadow, f), 14.0f, 4.0f);
        fill_rect(painter, box.Min, box.Max, faded(p.text_strong, f), 6.0f);
        icon(painter, mark.name, ImVec2(box.Min.x + 20.0f, cy), 15.0f, faded(mark.colour, f));
        paint_text(painter,
                   layout(text_style(labels[i], 13, Weight::semibold, faded(p.on_accent, f))),
                   box.Min.x + 36.0f, cy);
    }
}

}  // namespace plim::app
