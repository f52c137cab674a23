/*
 * Limits how often a drag asks for a save, using a dragging flag and a last-save time held in
 * ImGui's storage, so an object made anew each frame with the same window, ID stack and id
 * continues the same drag.
 */
#include "gui/widgets/drag_saves.hpp"

#include <string>

namespace plim::app {

namespace {

constexpr double kSaveInterval = 0.2;  // seconds between saves while dragging

}  // namespace

DragSaves::DragSaves(const char* id)
    : memory_(ImGui::GetStateStorage()),
      dragging_key_(ImGui::GetID((std::string(id) + "_dragging").c_str())),
      saved_key_(ImGui::GetID((std::string(id) + "_saved").c_str())) {}

bool DragSaves::moved() {
    memory_->SetBool(dragging_key_, true);
    const double now = ImGui::GetTime();
    // A negative time means nothing saved yet, so the first move saves at once.
    const double last = memory_->GetFloat(saved_key_, -1.0f);
    if (last >= 0 && now - last < kSaveInterval) return false;
    memory_->SetFloat(saved_key_, static_cast<float>(now));
    return true;
}

bool DragSaves::ended() {
    if (!memory_->GetBool(dragging_key_, false)) return false;
    cancel();
    return true;
}

void DragSaves::cancel() {
    memory_->SetBool(dragging_key_, false);
    memory_->SetFloat(saved_key_, -1.0f);
}

}  // namespace plim::app
