#include "gui/overlays/toasts.hpp"

#include "gui/overlays/soft_shadow.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {

namespace {

constexpr float kHeight = 36.0f;
constexpr float kNewestBottom = 46.0f;  // above the window's bottom
constexpr float kStep = 44.0f;          // from one toast to the next older one

}  // namespace

std::vector<ImRect> toast_boxes(const std::vector<float>& text_widths, ImVec2 size) {
    std::vector<ImRect> boxes;
    const std::size_t n = text_widths.size();
    for (std::size_t i = 0; i < n; ++i) {
        const float w = text_widths[i] + 52.0f;
        const float bottom = size.y - kNewestBottom - kStep * static_cast<float>(n - 1 - i);
        const float x0 = (size.x - w) * 0.5f;
        boxes.emplace_back(x0, bottom - kHeight, x0 + w, bottom);
    }
    return boxes;
}

void draw_toasts(ImDrawList* painter, const AppState& app, ImVec2 size) {
    if (app.toasts.empty()) return;
    const Palette& p = palette();
    std::vector<TextLayout> texts;
    std::vector<float> widths;
    for (const Toast& toast : app.toasts) {
        texts.push_back(layout(text_style(toast.text, 13, Weight::semibold, p.on_accent)));
        widths.push_back(texts.back().size.x);
    }
    const std::vector<ImRect> boxes = toast_boxes(widths, size);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const ImRect& box = boxes[i];
        const float cy = box.GetCenter().y;
        soft_shadow(painter, box.Min, box.Max, 6.0f, p.shadow, 14.0f, 4.0f);
        fill_rect(painter, box.Min, box.Max, p.text_strong, 6.0f);
        icon(painter, "check", ImVec2(box.Min.x + 20.0f, cy), 15.0f, p.on_accent);
        paint_text(painter, texts[i], box.Min.x + 36.0f, cy);
    }
}

}  // namespace plim::app
