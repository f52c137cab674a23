#include "gui/overlays/soft_shadow.hpp"

#include <algorithm>
#include <cmath>

namespace plim::app {

void soft_shadow(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, Color colour,
                 float blur, float offset_y) {
    if (!painter || colour.a == 0) return;
    const int layers = std::clamp(static_cast<int>(std::lround(blur / 2.0f)), 1, 24);
    const float spread = blur * 0.5f;
    // Each layer adds the same share of opacity; together they reach the
    // colour's own alpha in the middle and fade towards the outer edge.
    const float share = static_cast<float>(colour.a) / static_cast<float>(layers) / 255.0f;
    painter->PushClipRect(ImVec2(min.x - spread - 1, min.y - spread - 1 + offset_y),
                          ImVec2(max.x + spread + 1, max.y + spread + 1 + offset_y), false);
    for (int i = 0; i < layers; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(layers);
        const float grow = spread * (1.0f - t);
        Color layer = colour;
        layer.a = static_cast<std::uint8_t>(std::clamp(std::lround(share * 255.0f), 1L, 255L));
        painter->AddRectFilled(ImVec2(min.x - grow, min.y - grow + offset_y),
                               ImVec2(max.x + grow, max.y + grow + offset_y), layer.u32(),
                               radius + grow);
    }
    painter->PopClipRect();
}

}  // namespace plim::app
