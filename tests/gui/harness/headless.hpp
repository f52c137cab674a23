#pragma once
// A headless ImGui for tests: a context with the program's fonts (built
// synchronously), the theme applied, and frames driven by synthetic input.
// No window and no GPU: draw data is produced and can be inspected, but
// nothing is rendered.
//
//   plim::test::HeadlessGui gui;                 // 1280 × 800, light theme
//   gui.frame({.mouse = {40, 20}}, [&] { ... widgets ... });
//   gui.click({40, 20}, [&] { ... });            // move, press, release
//
// Each frame runs `draw` inside one borderless full-screen window
// ("##headless") whose draw list is HeadlessGui::painter(). Time advances by
// Input::dt per frame (never by the wall clock).

#include "fonts/fonts.hpp"

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plim::test {

struct Input {
    ImVec2 mouse{-FLT_MAX, -FLT_MAX};  // off-screen by default
    bool left = false;                  // mouse buttons held during the frame
    bool right = false;
    std::vector<ImGuiKey> keys{};       // keys held during the frame (ImGuiKey_ values)
    bool ctrl = false, shift = false, alt = false;
    std::string text{};                 // typed characters (UTF-8)
    float wheel = 0.0f;
    float dt = 1.0f / 60.0f;
};

struct HeadlessOptions {
    ImVec2 display{1280, 800};
    bool dark = false;
    // Font fallback candidates; the system list when empty.
    std::vector<std::string> font_candidates{};
};

class HeadlessGui {
public:
    explicit HeadlessGui(HeadlessOptions options = {});
    ~HeadlessGui();
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    // One complete frame (NewFrame .. Render) with `input`; returns the draw data.
    ImDrawData* frame(const Input& input, const std::function<void()>& draw);
    // Frames that move to `pos`, press and release the left (or right) button there.
    void click(ImVec2 pos, const std::function<void()>& draw, bool right_button = false);
    // A frame with the pointer resting at `pos`.
    void hover(ImVec2 pos, const std::function<void()>& draw);

    ImDrawList* painter() const { return painter_; }
    ImGuiContext* context() const { return ctx_; }
    plim::app::fonts::FontSystem* fonts() const { return fonts_.get(); }

private:
    ImGuiContext* ctx_ = nullptr;
    std::unique_ptr<plim::app::fonts::FontSystem> fonts_;
    ImDrawList* painter_ = nullptr;
    HeadlessOptions options_;
};

}  // namespace plim::test
