// A shortcut typed quickly reaches the window as one batch of events: by the
// time the letter is handled, the modifier's release is already queued. The
// modifiers must be those the letter's own event carries, not the keyboard's
// state after the whole batch. Runs under Xvfb.

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/window/window.hpp"

namespace plim::app {
namespace {

SDL_Event key(Uint32 type, SDL_Keycode code, SDL_Scancode scancode, Uint16 mod) {
    SDL_Event event{};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = code;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = mod;
    event.key.windowID = 0;
    return event;
}

class QuickShortcut : public FrameHandler {
public:
    explicit QuickShortcut(Uint16 ctrl) : ctrl_(ctrl) {}

    int ctrl_u_frames = 0;
    int plain_u_frames = 0;

    void logic(Shell&) override {}
    void ui(Shell& shell) override {
        ImGui::Begin("w");
        ImGui::End();
        if (frame_ == 1) {
            // Ctrl down, U down, U up, Ctrl up, all queued before the next frame.
            // Pushed events leave the keyboard's own modifier state alone, as
            // a release already read from the display server would.
            for (SDL_Event e : {key(SDL_KEYDOWN, SDLK_LCTRL, SDL_SCANCODE_LCTRL, ctrl_),
                                key(SDL_KEYDOWN, SDLK_u, SDL_SCANCODE_U, ctrl_),
                                key(SDL_KEYUP, SDLK_u, SDL_SCANCODE_U, ctrl_),
                                key(SDL_KEYUP, SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_NONE)}) {
                SDL_PushEvent(&e);
            }
        }
        if (shell.key_code_pressed(SDLK_u)) {
            (ImGui::GetIO().KeyCtrl ? ctrl_u_frames : plain_u_frames) += 1;
        }
        if (++frame_ < 12) {
            shell.request_repaint(std::chrono::milliseconds(0));
        } else {
            shell.close();
        }
    }

private:
    Uint16 ctrl_;
    int frame_ = 0;
};

TEST(KeyModifiers, AQuickShortcutKeepsTheModifierItWasTypedWith) {
    auto opened = AppWindow::open(WindowOptions{});
    ASSERT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
    // Kept open until the process ends, so the OpenGL driver is not unloaded
    // while leak checks still run.
    static auto* window = opened->release();
    // With Ctrl: the letter is seen once, with Ctrl held.
    QuickShortcut with_ctrl(KMOD_LCTRL);
    window->run(with_ctrl);
    EXPECT_EQ(with_ctrl.ctrl_u_frames, 1);
    EXPECT_EQ(with_ctrl.plain_u_frames, 0);
}

}  // namespace
}  // namespace plim::app
