/*
 * Runs ImGui frames for tests with no window, feeding each one a complete input state and
 * returning its draw data. The constructor sets up the context, then the fonts, then the theme.
 * Each frame makes its own context current and writes the held input afresh, so nothing stays
 * pressed unless the caller passes it again. Clicks and hovers are short sequences of such frames.
 */
#include "tests/gui/harness/headless.hpp"

#include "gui/widgets/palette.hpp"
#include "gui/widgets/theme.hpp"

namespace plim::test {

HeadlessGui::HeadlessGui(HeadlessOptions options) : options_(std::move(options)) {
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = options_.display;
    io.ConfigInputTextCursorBlink = false;
    // Keys map to themselves, so tests hold ImGuiKey_ values.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;

    plim::app::fonts::FontOptions fo;
    if (!options_.font_candidates.empty()) fo.candidates = options_.font_candidates;
    fo.background_builds = false;
    fonts_ = plim::app::fonts::install_fonts(ctx_, std::move(fo));

    plim::app::set_dark_mode(options_.dark);
    plim::app::apply_theme(ctx_);
}

HeadlessGui::~HeadlessGui() {
    // Another instance may have made its own context current since. The fonts go first, while the
    // context they were installed into still exists.
    ImGui::SetCurrentContext(ctx_);
    fonts_.reset();
    ImGui::DestroyContext(ctx_);
}

ImDrawData* HeadlessGui::frame(const Input& in, const std::function<void()>& draw) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // ImGui needs time to move forward, so a zero or negative dt becomes 1/60 s.
    io.DeltaTime = in.dt > 0 ? in.dt : 1.0f / 60.0f;
    io.DisplaySize = options_.display;
    io.MousePos = in.mouse;
    io.MouseDown[0] = in.left;
    io.MouseDown[1] = in.right;
    io.MouseWheel = in.wheel;
    io.KeyCtrl = in.ctrl;
    io.KeyShift = in.shift;
    io.KeyAlt = in.alt;
    for (bool& k : io.KeysDown) k = false;
    for (ImGuiKey k : in.keys) io.KeysDown[k] = true;
    if (!in.text.empty()) io.AddInputCharactersUTF8(in.text.c_str());

    fonts_->new_frame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(options_.display);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##headless", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    painter_ = ImGui::GetWindowDrawList();
    if (draw) draw();
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::Render();
    // The list belongs to the window being drawn, so painter() is null outside draw.
    painter_ = nullptr;
    return ImGui::GetDrawData();
}

void HeadlessGui::click(ImVec2 pos, const std::function<void()>& draw, bool right_button) {
    Input in;
    in.mouse = pos;
    // ImGui finds presses and releases by comparing frames, so each change gets its own frame, and
    // the pointer arrives before the press.
    frame(in, draw);
    (right_button ? in.right : in.left) = true;
    frame(in, draw);
    (right_button ? in.right : in.left) = false;
    frame(in, draw);
}

void HeadlessGui::hover(ImVec2 pos, const std::function<void()>& draw) {
    Input in;
    in.mouse = pos;
    frame(in, draw);
}

}  // namespace plim::test
