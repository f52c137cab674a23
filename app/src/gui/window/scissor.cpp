#include "gui/window/scissor.hpp"

#include <cmath>

namespace plim::app {

namespace {

// Beyond this a float-to-int conversion in the renderer no longer gives the
// plain truncation reproduced here.
constexpr float kSafe = 1e9f;

bool safe(float v) { return std::isfinite(v) && std::fabs(v) < kSafe; }

}  // namespace

PixelRect renderer_scissor(const ImVec4& clip, ImVec2 offset, ImVec2 scale, int fb_height) {
    // The same float operations, in the same order, as the renderer.
    const ImVec2 lo((clip.x - offset.x) * scale.x, (clip.y - offset.y) * scale.y);
    const ImVec2 hi((clip.z - offset.x) * scale.x, (clip.w - offset.y) * scale.y);
    if (hi.x <= lo.x || hi.y <= lo.y) return {};
    const int x = static_cast<int>(lo.x);
    const int y = static_cast<int>(static_cast<float>(fb_height) - hi.y);
    const int w = static_cast<int>(hi.x - lo.x);
    const int h = static_cast<int>(hi.y - lo.y);
    // The box counts rows from the bottom; ours from the top.
    return PixelRect{x, fb_height - y - h, x + w, fb_height - y};
}

std::optional<ImVec4> narrow_clip(const ImVec4& clip, const PixelRect& region, ImVec2 offset,
                                  ImVec2 scale, int fb_height) {
    if (!safe(clip.x) || !safe(clip.y) || !safe(clip.z) || !safe(clip.w) ||
        !(scale.x > 0) || !(scale.y > 0)) {
        return std::nullopt;
    }
    const ImVec2 plo((clip.x - offset.x) * scale.x, (clip.y - offset.y) * scale.y);
    const ImVec2 phi((clip.z - offset.x) * scale.x, (clip.w - offset.y) * scale.y);
    if (!safe(plo.x) || !safe(plo.y) || !safe(phi.x) || !safe(phi.y) ||
        !safe(static_cast<float>(fb_height) - phi.y)) {
        return std::nullopt;
    }
    if (phi.x <= plo.x || phi.y <= plo.y) return clip;  // skipped either way
    const PixelRect want =
        intersect(renderer_scissor(clip, offset, scale, fb_height), region);
    if (want.empty()) {
        // A rectangle of no size: the renderer skips the command.
        return ImVec4(offset.x, offset.y, offset.x, offset.y);
    }
    // Pixel edges with a quarter pixel of room on the side the renderer's
    // truncation needs, back in the toolkit's coordinates.
    const float x0 = static_cast<float>(want.x0) + 0.25f;
    const float x1 = static_cast<float>(want.x1) + 0.5f;
    const float y0 = static_cast<float>(want.y0) - 0.5f;
    const float y1 = static_cast<float>(want.y1) - 0.25f;
    const ImVec4 out(x0 / scale.x + offset.x, y0 / scale.y + offset.y, x1 / scale.x + offset.x,
                     y1 / scale.y + offset.y);
    if (renderer_scissor(out, offset, scale, fb_height) != want) return std::nullopt;
    return out;
}

}  // namespace plim::app
