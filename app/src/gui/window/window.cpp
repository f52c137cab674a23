#include "gui/window/window.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <stb_image.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <utility>

#include "fonts/fonts.hpp"
#include "gui/window/gl_texture.hpp"
#include "gui/window/region_draw.hpp"
#include "platform/platform.hpp"
#include "platform/window_bridge.hpp"

namespace plim::app {

namespace {

// While a font atlas is being built off this thread, look for it this often.
constexpr auto kFontBuildPoll = std::chrono::milliseconds(50);

// Frames drawn after an input event, so that hover and press states that
// ImGui resolves one frame late settle before the loop goes idle.
constexpr int kSettleFrames = 2;
// Frames that follow each other this closely (progress, animation, moving
// the pointer) ...
constexpr auto kFramesFollowWithin = std::chrono::milliseconds(500);
// ... for this long start keeping the last frame, so that the next ones
// redraw only what changed. A short burst (start-up, a click) is drawn whole:
// drawing into a second buffer makes the software renderer build and keep
// another set of shaders, which an idle program should not carry.
constexpr auto kKeepFramesAfter = std::chrono::milliseconds(1000);
// After this long without a frame the kept frame is freed: an idle window
// holds no second colour buffer.
constexpr auto kKeepFramesFor = std::chrono::milliseconds(1000);

// Measurement only: PLIM_WHOLE_FRAMES=1 never keeps a frame, so every frame
// is drawn whole straight to the back buffer (what the kept frame saves is
// the difference).
bool whole_frames_only() {
    static const bool whole = [] {
        const char* v = std::getenv("PLIM_WHOLE_FRAMES");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return whole;
}

SDL_HitTestResult to_sdl(HitKind kind) {
    switch (kind) {
        case HitKind::Normal: return SDL_HITTEST_NORMAL;
        case HitKind::Move: return SDL_HITTEST_DRAGGABLE;
        case HitKind::ResizeTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
        case HitKind::ResizeTop: return SDL_HITTEST_RESIZE_TOP;
        case HitKind::ResizeTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
        case HitKind::ResizeRight: return SDL_HITTEST_RESIZE_RIGHT;
        case HitKind::ResizeBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        case HitKind::ResizeBottom: return SDL_HITTEST_RESIZE_BOTTOM;
        case HitKind::ResizeBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        case HitKind::ResizeLeft: return SDL_HITTEST_RESIZE_LEFT;
    }
    return SDL_HITTEST_NORMAL;
}

SDL_HitTestResult hit_test(SDL_Window*, const SDL_Point* area, void* data) {
    auto* self = static_cast<AppWindow*>(data);
    return to_sdl(self->hit_at(static_cast<float>(area->x), static_cast<float>(area->y)));
}

void set_icon(SDL_Window* window, std::span<const std::uint8_t> png) {
    if (png.empty()) return;
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width,
                                            &height, &channels, 4);
    if (!pixels) return;  // an icon that cannot be decoded is skipped
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4,
                                                              SDL_PIXELFORMAT_RGBA32);
    if (surface) {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    }
    stbi_image_free(pixels);
}

}  // namespace

void Waker::wake() {
    if (pending_.exchange(true)) return;  // one waiting event is enough
    std::lock_guard lock(mutex_);
    if (!alive_) return;
    SDL_Event event{};
    event.type = event_type_;
    // A full queue takes nothing; let the next wake-up try again.
    if (SDL_PushEvent(&event) <= 0) pending_.store(false);
}

tl::expected<std::unique_ptr<AppWindow>, std::string> AppWindow::open(const WindowOptions& options) {
    std::unique_ptr<AppWindow> self(new AppWindow());
#if defined(__linux__) || defined(__FreeBSD__)
    // Without a display SDL would quietly pick an off-screen driver and run
    // an invisible window forever.
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER")) {
        return tl::unexpected(std::string("no display available"));
    }
#endif
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        return tl::unexpected(std::string(SDL_GetError()));
    }
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        SDL_Quit();
        return tl::unexpected(std::string("no display available"));
    }
    // Keep the compositor running for this window and let the first click
    // into an inactive window reach the UI.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Closing the window is a request the program answers (it may hide to
    // the tray or ask first); only a signal or the session's end quits.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    platform::prepare_transparent_window();
    // No context version or profile: together with the 32-bit visual a
    // requested core profile fails on some drivers; the default context runs
    // the GLSL 1.30 shaders of the renderer.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    const auto flags = static_cast<SDL_WindowFlags>(SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS |
                                                    SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN |
                                                    SDL_WINDOW_ALLOW_HIGHDPI);
    self->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                     SDL_WINDOWPOS_CENTERED, static_cast<int>(options.width),
                                     static_cast<int>(options.height), flags);
    if (!self->window_) {
        // Some servers offer no visual with alpha for OpenGL; fall back to an
        // opaque window rather than none.
        SDL_ResetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
        self->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                         SDL_WINDOWPOS_CENTERED, static_cast<int>(options.width),
                                         static_cast<int>(options.height), flags);
    }
    if (!self->window_) return tl::unexpected(std::string(SDL_GetError()));
    SDL_SetWindowMinimumSize(self->window_, static_cast<int>(options.min_width),
                             static_cast<int>(options.min_height));
    set_icon(self->window_, options.icon_png);

    self->gl_context_ = SDL_GL_CreateContext(self->window_);
    if (!self->gl_context_) return tl::unexpected(std::string(SDL_GetError()));
    SDL_GL_MakeCurrent(self->window_, self->gl_context_);
    SDL_GL_SetSwapInterval(1);

    self->waker_->event_type_ = SDL_RegisterEvents(1);
    if (self->waker_->event_type_ == static_cast<std::uint32_t>(-1)) {
        return tl::unexpected(std::string("no SDL user event left"));
    }
    {
        std::lock_guard lock(self->waker_->mutex_);
        self->waker_->alive_ = true;
    }
    std::weak_ptr<Waker> weak = self->waker_;
    self->bridge_ = std::make_unique<platform::WindowBridge>(
        self->window_, options.app_id.c_str(), [weak] {
            if (auto waker = weak.lock()) waker->wake();
        });
    SDL_SetWindowHitTest(self->window_, hit_test, self.get());

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // The settings file holds all the program keeps; the toolkit saves nothing.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    self->imgui_sdl_ = ImGui_ImplSDL2_InitForOpenGL(self->window_, self->gl_context_);
    self->imgui_gl_ = ImGui_ImplOpenGL3_Init("#version 130");
    if (!self->imgui_sdl_ || !self->imgui_gl_) {
        return tl::unexpected(std::string("cannot start the GUI toolkit"));
    }
    if (options.place) {
        const WindowPlacement placement = options.place(self->screens());
        if (placement.position) {
            SDL_SetWindowPosition(self->window_, (*placement.position)[0],
                                  (*placement.position)[1]);
        }
        if (placement.maximized) self->maximize_window();
        self->placed_ = placement.position || placement.maximized;
    }
    SDL_ShowWindow(self->window_);
    return self;
}

AppWindow::~AppWindow() {
    {
        std::lock_guard lock(waker_->mutex_);
        waker_->alive_ = false;
    }
    // The kept frame belongs to the context, which goes below.
    if (gl_context_) offscreen_.release();
    if (imgui_gl_) {
        ImGui_ImplOpenGL3_Shutdown();
    }
    if (imgui_sdl_) ImGui_ImplSDL2_Shutdown();
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    bridge_.reset();
    if (gl_context_) SDL_GL_DeleteContext(gl_context_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
}

std::function<void()> AppWindow::waker() const {
    std::weak_ptr<Waker> weak = waker_;
    return [weak] {
        if (auto waker = weak.lock()) waker->wake();
    };
}

HitKind AppWindow::hit_at(float x, float y) const {
    for (auto it = hit_regions_.rbegin(); it != hit_regions_.rend(); ++it) {
        if (x >= it->x0 && x < it->x1 && y >= it->y0 && y < it->y1) return it->kind;
    }
    return HitKind::Normal;
}

bool AppWindow::handle_event(const SDL_Event& event) {
    if (event.type == waker_->event_type_) {
        waker_->pending_.store(false);
        return true;
    }
    if (bridge_->on_event(event)) return true;
    switch (event.type) {
        case SDL_SYSWMEVENT:  // raw window-system traffic; the bridge took what matters
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPBEGIN:
        case SDL_DROPCOMPLETE:
            return false;
        case SDL_QUIT:
            quit_ = true;
            return false;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                close_requested_ = true;
                return true;
            }
            switch (event.window.event) {
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_MINIMIZED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_RESTORED:
                    window_changed_ = true;
                    break;
                default:
                    break;
            }
            break;
        case SDL_KEYDOWN:
            // Shortcuts follow the character a key gives in the current
            // layout, not where the key sits.
            if (!event.key.repeat) key_codes_.push_back(event.key.keysym.sym);
            break;
        default:
            break;
    }
    track_pointer(event);
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
        // The toolkit's backend reads the modifiers as they are now, after
        // every queued event; a quick Ctrl+U whose Ctrl release is already
        // queued would arrive as a plain "u". The event carries the modifiers
        // that were down when it happened.
        ImGuiIO& io = ImGui::GetIO();
        const auto mod = event.key.keysym.mod;
        io.KeyCtrl = (mod & KMOD_CTRL) != 0;
        io.KeyShift = (mod & KMOD_SHIFT) != 0;
        io.KeyAlt = (mod & KMOD_ALT) != 0;
        io.KeySuper = (mod & KMOD_GUI) != 0;
    }
    return true;
}

bool AppWindow::waits_for_next_frame(const SDL_Event& event) {
    // The toolkit keeps only whether a key or button is down, and where the
    // pointer is, when the frame starts. A quick press and release (or
    // release and press) of one key in one batch would be lost, so the second
    // half waits for the next frame. The pointer's moves and its button
    // changes never share a frame either: a drag's last move is seen with the
    // button still held, a press is seen where the pointer already was (and
    // a drag's first frame moves nothing), and a quick click is a click.
    const auto in = [](const std::vector<int>& keys, int key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    switch (event.type) {
        case SDL_KEYDOWN:
            if (in(batch_.keys_released, event.key.keysym.scancode)) return true;
            batch_.keys_pressed.push_back(event.key.keysym.scancode);
            return false;
        case SDL_KEYUP:
            if (in(batch_.keys_pressed, event.key.keysym.scancode)) return true;
            batch_.keys_released.push_back(event.key.keysym.scancode);
            return false;
        case SDL_MOUSEMOTION:
            if (batch_.buttons_changed) return true;
            batch_.pointer_moved = true;
            return false;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (batch_.pointer_moved || batch_.buttons_changed) return true;
            batch_.buttons_changed = true;
            return false;
        default:
            return false;
    }
}

void AppWindow::track_pointer(const SDL_Event& event) {
    switch (event.type) {
        case SDL_MOUSEMOTION:
            pointer_.x = event.motion.x;
            pointer_.y = event.motion.y;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            pointer_.x = event.button.x;
            pointer_.y = event.button.y;
            const Uint32 bit = SDL_BUTTON(event.button.button);
            pointer_.buttons = event.type == SDL_MOUSEBUTTONDOWN ? pointer_.buttons | bit
                                                                  : pointer_.buttons & ~bit;
            break;
        }
        default:
            break;
    }
}

void AppWindow::follow_pointer() {
    // The toolkit's backend takes the pointer from SDL's global position,
    // which on X11 is refreshed only by raw device input: a pointer that was
    // warped there (remote control, automation tools) would leave hover,
    // tooltips and drags where the last click put them. It also reads the
    // buttons as they are after every queued event. The window's own events,
    // up to the last one handled, give both as they were.
    ImGuiIO& io = ImGui::GetIO();
    // A button whose release was lost (focus taken away mid-drag) is up once
    // SDL says so, unless button events still wait to be handled (SDL's own
    // state is already past them).
    const bool buttons_waiting =
        (deferred_ && (deferred_->type == SDL_MOUSEBUTTONDOWN ||
                       deferred_->type == SDL_MOUSEBUTTONUP)) ||
        SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP) > 0;
    if (!buttons_waiting) pointer_.buttons &= SDL_GetMouseState(nullptr, nullptr);
    // While a button is held SDL keeps reporting the pointer outside the window.
    if (SDL_GetMouseFocus() == window_ || pointer_.buttons != 0) {
        io.MousePos = ImVec2(static_cast<float>(pointer_.x), static_cast<float>(pointer_.y));
    } else {
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);  // the pointer is elsewhere
    }
    io.MouseDown[0] = (pointer_.buttons & SDL_BUTTON_LMASK) != 0;
    io.MouseDown[1] = (pointer_.buttons & SDL_BUTTON_RMASK) != 0;
    io.MouseDown[2] = (pointer_.buttons & SDL_BUTTON_MMASK) != 0;
}

bool AppWindow::key_code_pressed(std::int32_t key_code) const {
    return std::find(key_codes_.begin(), key_codes_.end(), key_code) != key_codes_.end();
}

namespace {

fonts::FontOptions font_options(bool background_builds, float pixels_per_point) {
    fonts::FontOptions options;
    options.pixels_per_point = pixels_per_point;
    options.upload_texture = upload_alpha_texture;
    options.release_texture = release_rgba_texture;
    options.upload_colour_texture = upload_rgba_texture;
    options.background_builds = background_builds;
    return options;
}

}  // namespace

std::future<std::unique_ptr<fonts::FontSystem>> AppWindow::prepare_fonts(bool background_builds) {
    return fonts::prepare_fonts(font_options(background_builds, 1.0f));
}

std::unique_ptr<fonts::FontSystem> AppWindow::install_fonts(
    std::future<std::unique_ptr<fonts::FontSystem>> prepared) {
    // The renderer makes its own font texture with its device objects; make
    // them now and drop that texture, so the font system's atlas stays.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    int window_w = 0, window_h = 0, drawable_w = 0, drawable_h = 0;
    SDL_GetWindowSize(window_, &window_w, &window_h);
    SDL_GL_GetDrawableSize(window_, &drawable_w, &drawable_h);
    const float ppp =
        window_w > 0 && drawable_w > 0 ? static_cast<float>(drawable_w) / window_w : 1.0f;
    auto system = prepared.get();
    if (!system || system->pixels_per_point() != ppp) {
        const bool background_builds = system ? system->background_builds() : true;
        system = std::make_unique<fonts::FontSystem>(nullptr, font_options(background_builds, ppp));
    }
    system = fonts::install_fonts(ImGui::GetCurrentContext(), std::move(system));
    fonts_ = system.get();
    return system;
}

void AppWindow::draw_frame(FrameHandler& handler) {
    if (fonts_) {
        fonts_->new_frame();
        // A finished atlas is swapped in at the start of a frame; look again
        // shortly while one is being built.
        if (fonts_->busy()) request_repaint(kFontBuildPoll);
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    follow_pointer();
    ImGui::NewFrame();
    handler.logic(*this);
    handler.ui(*this);
    ImGui::Render();

    ImGuiIO& io = ImGui::GetIO();
    const int fb_width = static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x);
    const int fb_height = static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y);
    const bool capture = capture_ && fb_width > 0 && fb_height > 0;
    if (!render(*ImGui::GetDrawData(), fb_width, fb_height, capture)) {
        ++frames_;
        return;
    }

    std::function<void(FrameImage)> deliver;
    FrameImage image;
    if (capture) {
        deliver = std::move(capture_);
        capture_ = nullptr;
        image.width = fb_width;
        image.height = fb_height;
        const std::size_t row = static_cast<std::size_t>(fb_width) * 4;
        std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(fb_height));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, fb_width, fb_height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
        image.rgba.resize(bottom_up.size());
        for (int y = 0; y < fb_height; ++y) {
            std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * row,
                        bottom_up.data() + static_cast<std::size_t>(fb_height - 1 - y) * row, row);
        }
    }
    SDL_GL_SwapWindow(window_);
    ++frames_;
    handler.presented();
    if (deliver) deliver(std::move(image));
}

namespace {

// The whole frame into the bound colour buffer.
void draw_whole(ImDrawData& data, int fb_width, int fb_height) {
    glViewport(0, 0, fb_width, fb_height);
    // Fully transparent: the UI paints its own rounded window.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
}

}  // namespace

bool AppWindow::render(ImDrawData& data, int fb_width, int fb_height, bool capture) {
    const auto now = Clock::now();
    if (!last_frame_at_ || now - *last_frame_at_ > kFramesFollowWithin) frames_since_ = now;
    last_frame_at_ = now;
    const bool keep = redraws_ != Redraws::Adaptive || now - frames_since_ >= kKeepFramesAfter;
    if (!whole_frames_only() && (offscreen_.ready() || keep)) {
        const bool had = offscreen_.ready();
        if (!offscreen_.create(fb_width, fb_height) || !had ||
            offscreen_.width() != fb_width || offscreen_.height() != fb_height) {
            damage_.invalidate();
        }
    }
    // A texture made or freed since the last frame may have taken an old id.
    if (texture_generation() != texture_generation_seen_) {
        texture_generation_seen_ = texture_generation();
        damage_.invalidate();
    }
    bool must_present = capture;
    if (window_changed_) {
        window_changed_ = false;
        must_present = true;
        damage_.invalidate();
    }
    if (redraws_ == Redraws::KeptWhole) damage_.invalidate();

    // Captured frames (screenshots) are drawn the way they always were: whole,
    // straight to the back buffer. A buffer of another kind may round a
    // colour differently in its last bit.
    if (!offscreen_.ready() || (capture && redraws_ == Redraws::Adaptive)) {
        // The kept frame (if any) misses this frame.
        damage_.invalidate();
        draw_whole(data, fb_width, fb_height);
        return true;
    }
    const Damage damage = damage_.update(data, fb_width, fb_height);
    if (damage.none()) {
        ++unchanged_frames_;
        // The kept frame is this frame; show it only when asked to.
        if (!must_present) return false;
    }
    offscreen_.bind();
    bool whole = damage.full;
    if (!damage.full && !damage.none()) {
        whole = !draw_regions(data, damage.rects, fb_width, fb_height);
        if (!whole) ++partial_frames_;
    }
    if (whole) draw_whole(data, fb_width, fb_height);
    offscreen_.present();
    return true;
}

void AppWindow::release_idle_frame() {
    if (!offscreen_.ready() || !last_frame_at_) return;
    if (Clock::now() - *last_frame_at_ < kKeepFramesFor) return;
    offscreen_.release();
    damage_.release();
}

void AppWindow::run(FrameHandler& handler) {
    bool need_frame = true;  // the first frame
    bool had_event = true;   // settle the first frame as after input
    while (!quit_) {
        SDL_Event event;
        batch_ = Batch{};
        if (deferred_) {
            const SDL_Event held = *deferred_;
            deferred_.reset();
            waits_for_next_frame(held);  // the first of its batch: never waits
            if (handle_event(held)) need_frame = had_event = true;
        }
        if (!need_frame && settle_frames_ == 0) {
            // Idle: sleep in the event queue until input, a wake-up or the
            // next requested repaint.
            int timeout = -1;
            const auto wait_until = [&](Clock::time_point at) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now());
                const int ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            };
            if (repaint_at_) wait_until(*repaint_at_);
            // Wake up to free the kept frame as well.
            if (offscreen_.ready() && last_frame_at_) wait_until(*last_frame_at_ + kKeepFramesFor);
            if (timeout < 0 && frames_ != frames_at_release_) {
                // Nothing is due until input: hand back what the frames
                // since the last idle freed.
                platform::release_free_memory();
                frames_at_release_ = frames_;
            }
            int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
            release_idle_frame();
            if (got) waits_for_next_frame(event);  // the first of its batch
            if (got && handle_event(event)) need_frame = had_event = true;
        }
        while (SDL_PollEvent(&event)) {
            if (waits_for_next_frame(event)) {
                deferred_ = std::make_unique<SDL_Event>(event);
                need_frame = had_event = true;
                break;
            }
            if (handle_event(event)) need_frame = had_event = true;
        }
        if (quit_) break;
        if (repaint_at_ && Clock::now() >= *repaint_at_) {
            repaint_at_.reset();
            need_frame = true;
        }
        if (need_frame) {
            // A requested repaint alone (progress, toasts) is one frame;
            // input and wake-ups get the settling frames.
            if (had_event) settle_frames_ = kSettleFrames;
        } else if (settle_frames_ > 0) {
            --settle_frames_;
        } else {
            continue;
        }
        need_frame = had_event = false;
        draw_frame(handler);
        key_codes_.clear();
    }
}

void AppWindow::request_repaint(std::chrono::milliseconds delay) {
    auto at = Clock::now() + delay;
    if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
}

void AppWindow::set_clipboard(const std::string& text) { platform::set_clipboard_text(text); }

void AppWindow::open_url(const std::string& url) { platform::open_url(url); }

void AppWindow::pick_files(std::string title, platform::PickedFiles on_picked) {
    platform::pick_files_async(std::move(title), std::move(on_picked));
}

void AppWindow::pick_folder(std::string title, platform::PickedFiles on_picked) {
    platform::pick_folder_async(std::move(title), std::move(on_picked));
}

bool AppWindow::files_hovering() const { return bridge_->drop().hovering; }

std::vector<std::filesystem::path> AppWindow::take_dropped_files() {
    return std::exchange(bridge_->drop().dropped, {});
}

void AppWindow::minimize() { SDL_MinimizeWindow(window_); }

void AppWindow::toggle_maximized() {
    if (maximized()) {
        restore_window();
    } else {
        maximize_window();
    }
    window_changed_ = true;
}

void AppWindow::maximize_window() {
    if (own_maximized_) return;
    int display = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect usable;
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 ||
        usable.h <= 0) {
        return;
    }
    SDL_GetWindowPosition(window_, &normal_rect_[0], &normal_rect_[1]);
    SDL_GetWindowSize(window_, &normal_rect_[2], &normal_rect_[3]);
    own_maximized_ = true;
    SDL_SetWindowPosition(window_, usable.x, usable.y);
    SDL_SetWindowSize(window_, usable.w, usable.h);
}

void AppWindow::restore_window() {
    // The window manager may have maximized the window itself (a key of
    // its own); it undoes that.
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) SDL_RestoreWindow(window_);
    if (!own_maximized_) return;
    own_maximized_ = false;
    SDL_SetWindowSize(window_, normal_rect_[2], normal_rect_[3]);
    SDL_SetWindowPosition(window_, normal_rect_[0], normal_rect_[1]);
}

bool AppWindow::maximized() const {
    return own_maximized_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0;
}

void AppWindow::begin_window_move() {
    if (own_maximized_) {
        // Dragging a maximized window takes it back to its own size, under
        // the pointer where it held the band.
        int gx = 0, gy = 0, wx = 0, wy = 0, ww = 0, wh = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(window_, &wx, &wy);
        SDL_GetWindowSize(window_, &ww, &wh);
        const double along = ww > 0 ? double(gx - wx) / ww : 0.5;
        normal_rect_[0] = gx - static_cast<int>(along * normal_rect_[2]);
        normal_rect_[1] = wy;
        restore_window();
        window_changed_ = true;
    }
    bridge_->begin_move();
    // The window system has the pointer now; its release does not come here.
    pointer_.buttons &= ~SDL_BUTTON_LMASK;
}

std::vector<ScreenRect> AppWindow::screens() const {
    std::vector<ScreenRect> out;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) == 0 && r.w > 0 && r.h > 0) {
            out.push_back({r.x, r.y, r.w, r.h});
        }
    }
    return out;
}

WindowGeometry AppWindow::geometry() const {
    WindowGeometry g;
    g.maximized = maximized();
    if (own_maximized_) {
        g.position = {normal_rect_[0], normal_rect_[1]};
        g.size = {normal_rect_[2], normal_rect_[3]};
    } else {
        SDL_GetWindowPosition(window_, &g.position[0], &g.position[1]);
        SDL_GetWindowSize(window_, &g.size[0], &g.size[1]);
    }
    return g;
}

void AppWindow::close() { quit_ = true; }

void AppWindow::hide_window() { SDL_HideWindow(window_); }

void AppWindow::show_window() { raise(); }

bool AppWindow::hidden() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) != 0; }

bool AppWindow::take_close_request() { return std::exchange(close_requested_, false); }

void AppWindow::raise() {
    if (hidden()) SDL_ShowWindow(window_);
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);
}

bool AppWindow::has_focus() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void AppWindow::set_inner_size(float width, float height) {
    SDL_SetWindowSize(window_, static_cast<int>(width), static_cast<int>(height));
}

std::optional<std::array<float, 2>> AppWindow::monitor_size() const {
    int display = SDL_GetWindowDisplayIndex(window_);
    if (display < 0) return std::nullopt;
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) {
        return std::nullopt;
    }
    return std::array<float, 2>{static_cast<float>(bounds.w), static_cast<float>(bounds.h)};
}

void AppWindow::set_hit_regions(std::vector<HitRegion> regions) {
    hit_regions_ = std::move(regions);
}

void AppWindow::capture_next_frame(std::function<void(FrameImage)> on_frame) {
    capture_ = std::move(on_frame);
    request_repaint(std::chrono::milliseconds(0));
}

}  // namespace plim::app
