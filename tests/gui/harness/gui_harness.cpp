#include "harness/gui_harness.hpp"

#include <cstdint>

#include "gui/frame.hpp"

namespace plim::app::testing {

GuiHarness::GuiHarness(Config config, float width, float height) : AppHarness(std::move(config)) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    // 1.86 reads keys through KeyMap into KeysDown; map every named key to
    // its own index so tests press keys by their ImGuiKey.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
}

GuiHarness::~GuiHarness() {
    app.reset();
    ImGui::DestroyContext(context_);
}

void GuiHarness::frame() {
    ImGui::SetCurrentContext(context_);
    ImGui::NewFrame();
    logic_phase(*app);
    drawing_phase(*app);
    ImGui::Render();
}

void GuiHarness::frame_drawing(const std::function<void()>& draw) {
    ImGui::SetCurrentContext(context_);
    ImGui::NewFrame();
    logic_phase(*app);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##test", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    draw();
    ImGui::End();
    ImGui::Render();
}

void GuiHarness::mouse_move(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }

void GuiHarness::mouse_button(int button, bool down) { ImGui::GetIO().MouseDown[button] = down; }

void GuiHarness::key(ImGuiKey key, bool down) { ImGui::GetIO().KeysDown[key] = down; }

void GuiHarness::modifiers(bool ctrl, bool shift) {
    ImGui::GetIO().KeyCtrl = ctrl;
    ImGui::GetIO().KeyShift = shift;
}

}  // namespace plim::app::testing
