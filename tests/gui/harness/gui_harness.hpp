#pragma once
// Whole frames of the program without a window or GPU: the application
// harness inside an ImGui context of its own with a built font atlas, driven
// by synthetic input.

#include <functional>

#include <imgui.h>

#include "harness/app_harness.hpp"

namespace plim::app::testing {

class GuiHarness final : public AppHarness {
public:
    explicit GuiHarness(Config config = {}, float width = 1000, float height = 640);
    ~GuiHarness() override;

    // One whole frame: input as set on the ImGui IO, the logic phase, the
    // drawing phase.
    void frame() override;
    // A frame whose drawing is `draw`, inside a full-window window "##test",
    // in place of the program's drawing phase (the logic phase still runs).
    void frame_drawing(const std::function<void()>& draw);

    // Synthetic input for the next frame.
    void mouse_move(float x, float y);
    void mouse_button(int button, bool down);
    void key(ImGuiKey key, bool down);
    void modifiers(bool ctrl, bool shift);

private:
    ImGuiContext* context_ = nullptr;
};

}  // namespace plim::app::testing
