/*
 * Runs whole toolkit frames with no window or GPU, and logs the items drawn so that tests can find
 * them by id. Input calls only set fields in the toolkit's IO, which the next frame reads; a click
 * therefore takes several frames. The log holds the last frame alone, so an item must have been
 * drawn in it to be found.
 */
#include "harness/gui_harness.hpp"

#include <cstdint>

#include <gtest/gtest.h>

#include "gui/frame.hpp"

namespace plim::app::testing {

// The base class has already built the state by the time the toolkit context is created here.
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
    // Asking for the pixels builds the font atlas, which NewFrame needs; the pixels themselves go
    // unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    attach_item_log(context_, &log_);
}

GuiHarness::~GuiHarness() {
    // The base class would destroy the state only after this body, when the context is already
    // gone, so it is released first.
    app.reset();
    ImGui::DestroyContext(context_);
}

void GuiHarness::frame() {
    // Several harnesses can be alive in one test, each with its own context.
    ImGui::SetCurrentContext(context_);
    log_.items.clear();
    ImGui::NewFrame();
    logic_phase(*app);
    drawing_phase(*app);
    ImGui::Render();
}

// Runs the logic phase as usual, but puts draw, inside one window covering the display, in place
// of the program's drawing phase.
void GuiHarness::frame_drawing(const std::function<void()>& draw) {
    ImGui::SetCurrentContext(context_);
    log_.items.clear();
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

// Each logged item is tested against the path hashed from its own window's id, so the caller names
// no window. If several match, the last one logged wins.
std::optional<ImRect> GuiHarness::find_item(const std::vector<IdPart>& path) const {
    // The id the toolkit computes: the window's id, then each part hashed
    // onto it, as PushID and GetID do.
    auto id_in = [&](ImGuiID seed) {
        for (const IdPart& part : path) {
            if (const auto* text = std::get_if<std::string>(&part)) {
                seed = ImHashStr(text->c_str(), 0, seed);
            } else {
                const int n = std::get<int>(part);
                // An integer is hashed by its bytes, not as text, so 3 and "3" give different ids.
                seed = ImHashData(&n, sizeof n, seed);
            }
        }
        return seed;
    };
    std::optional<ImRect> found;
    for (const LoggedItem& item : log_.items) {
        if (item.id == id_in(item.window)) found = ImRect(item.min, item.max);
    }
    return found;
}

// Takes one frame to hover, then two per click: clicks = 2 runs five frames, with the presses two
// frames (1/30 s) apart. A failed assertion leaves only this function, and the calling test goes
// on.
void GuiHarness::click_path(const std::vector<IdPart>& path, int button, int clicks) {
    const auto rect = find_item(path);
    ASSERT_TRUE(rect) << "no item with that id was drawn in the last frame";
    mouse_move(rect->GetCenter().x, rect->GetCenter().y);
    frame();
    for (int i = 0; i < clicks; ++i) {
        mouse_button(button, true);
        frame();
        mouse_button(button, false);
        frame();
    }
}

void GuiHarness::mouse_move(float x, float y) {
    // Goes to the current context, and stays set over later frames until changed.
    ImGui::GetIO().MousePos = ImVec2(x, y);
}

void GuiHarness::mouse_button(int button, bool down) {
    ImGui::GetIO().MouseDown[button] = down;
}

void GuiHarness::key(ImGuiKey key, bool down) {
    ImGui::GetIO().KeysDown[key] = down;
}

void GuiHarness::modifiers(bool ctrl, bool shift) {
    ImGui::GetIO().KeyCtrl = ctrl;
    ImGui::GetIO().KeyShift = shift;
}

}  // namespace plim::app::testing
