#pragma once
// Narrowing a draw command's clip rectangle to a region of the framebuffer so
// that the renderer lets through exactly the pixels it would have drawn there
// anyway: the renderer truncates the projected rectangle to whole pixels in
// its own way, and a region redrawn alone must match a full redraw bit for bit.

#include <imgui.h>

#include <optional>

#include "gui/window/damage.hpp"

namespace plim::app {

// The pixels the OpenGL 3 renderer lets a command with this clip rectangle
// draw, reproduced from how it computes its scissor box; empty when it skips
// the command. `offset` and `scale` are the draw data's DisplayPos and
// FramebufferScale.
PixelRect renderer_scissor(const ImVec4& clip, ImVec2 offset, ImVec2 scale, int fb_height);

// A clip rectangle for which the renderer's scissor is the original one cut to
// `region`; nullopt when no such rectangle could be found exactly (the caller
// then draws the whole frame).
std::optional<ImVec4> narrow_clip(const ImVec4& clip, const PixelRect& region, ImVec2 offset,
                                  ImVec2 scale, int fb_height);

}  // namespace plim::app
