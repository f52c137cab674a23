/*
 * Redraws a list of framebuffer rectangles one after another. For each, the clip rectangles of the
 * draw commands are narrowed in place, the area is cleared and the renderer runs over the lists
 * that reach into it. The saved clips are put back before returning, so the caller can still draw
 * the same data whole.
 */
#include "gui/window/region_draw.hpp"

#include <SDL_opengl.h>
#include <imgui_impl_opengl3.h>

#include "gui/window/scissor.hpp"

namespace plim::app {

bool draw_regions(ImDrawData& data, const std::vector<PixelRect>& regions, int fb_width,
                  int fb_height) {
    std::vector<ImVec4> original;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        for (const ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) original.push_back(cmd.ClipRect);
    }
    // The lists that draw anything inside the region being drawn: the others
    // are left out of its pass, which saves uploading their vertices again.
    std::vector<ImDrawList*> touching;
    // Walks the commands in the order in which original was filled, so k pairs each with its own
    // clip. Narrowing starts from that saved clip, not from the last region's result. A null
    // region restores them.
    const auto set_clips = [&](const PixelRect* region) {
        std::size_t k = 0;
        touching.clear();
        for (int n = 0; n < data.CmdListsCount; ++n) {
            bool touches = false;
            for (ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) {
                const ImVec4& clip = original[k++];
                if (!region) {
                    cmd.ClipRect = clip;
                    continue;
                }
                auto narrowed = narrow_clip(clip, *region, data.DisplayPos,
                                            data.FramebufferScale, fb_height);
                if (!narrowed) return false;
                cmd.ClipRect = *narrowed;
                touches = touches || (cmd.ElemCount > 0 &&
                                      !renderer_scissor(cmd.ClipRect, data.DisplayPos,
                                                        data.FramebufferScale, fb_height)
                                           .empty());
            }
            if (touches) touching.push_back(data.CmdLists[n]);
        }
        return true;
    };
    bool exact = true;
    glViewport(0, 0, fb_width, fb_height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glEnable(GL_SCISSOR_TEST);
    for (const PixelRect& region : regions) {
        if (region.empty()) continue;
        if (!set_clips(&region)) {
            exact = false;
            break;
        }
        // OpenGL counts rows from the bottom: with fb_height 600, region rows 100 to 150 give a
        // box starting at 450, 50 high. The clear obeys this box.
        glScissor(region.x0, fb_height - region.y1, region.x1 - region.x0, region.y1 - region.y0);
        glClear(GL_COLOR_BUFFER_BIT);
        ImDrawData pass = data;
        pass.CmdLists = touching.data();
        pass.CmdListsCount = static_cast<int>(touching.size());
        // The renderer puts the scissor state back as it found it.
        if (!touching.empty()) ImGui_ImplOpenGL3_RenderDrawData(&pass);
    }
    // Needed after a break too, when some commands are already narrowed.
    set_clips(nullptr);
    glDisable(GL_SCISSOR_TEST);
    return exact;
}

}  // namespace plim::app
