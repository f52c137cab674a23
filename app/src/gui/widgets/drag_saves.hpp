#pragma once
// A splitter's drag keeps the settings file current without writing it every
// frame: at most every 0.2 s while the pointer moves, and always once when the
// drag ends. The state lives in the toolkit's per-widget memory under `id`.

#include <imgui.h>

namespace plim::app {

class DragSaves {
public:
    explicit DragSaves(const char* id);

    // The drag moved this frame; true when a save is due.
    bool moved();
    // The button is up: true once, on the frame the drag has just ended.
    bool ended();
    // The drag was abandoned (a double-click reset the size and saved it).
    void cancel();

private:
    ImGuiStorage* memory_;
    ImGuiID dragging_key_;
    ImGuiID saved_key_;
};

}  // namespace plim::app
