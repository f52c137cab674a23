/*
 * Renders ImGui content to an in-memory image without showing a window. The constructor sets up a
 * hidden SDL window, an OpenGL context, an ImGui context, the fonts and the renderer, in that
 * order, and ok_ turns true only when all steps have succeeded. render() draws into a temporary
 * framebuffer, repeating frames while fonts are being built, and converts the pixels to top-down
 * straight alpha, the form write_png() stores.
 */
#include "offscreen.hpp"

#include "gui/window/gl_texture.hpp"
#include "gui/widgets/theme.hpp"

#include <SDL.h>
// Has to come before the GL headers, which declare the framebuffer functions only when it is
// defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui_impl_opengl3.h>
#include <stb_image_write.h>

#include <algorithm>

namespace plim::gallery {

// A density of zero or less falls back to 1. Each early return leaves the message in error_ and
// the later members unset, which the destructor checks one by one.
Offscreen::Offscreen(float pixels_per_point) : ppp_(pixels_per_point > 0 ? pixels_per_point : 1.0f) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error_ = SDL_GetError();
        return;
    }
    // The window exists only to obtain a context; its 64x64 size does not limit a sheet, as
    // render() uses its own framebuffer.
    SDL_Window* window = SDL_CreateWindow("gallery", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        error_ = SDL_GetError();
        return;
    }
    window_ = window;
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) {
        error_ = SDL_GetError();
        return;
    }
    gl_ = gl;
    SDL_GL_MakeCurrent(window, gl);

    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from loading or saving an ini file, so window state cannot carry over between
    // runs.
    io.IniFilename = nullptr;
    plim::app::fonts::FontOptions options;
    options.background_builds = false;
    options.pixels_per_point = ppp_;
    options.upload_texture = plim::app::upload_alpha_texture;
    options.release_texture = plim::app::release_rgba_texture;
    options.upload_colour_texture = plim::app::upload_rgba_texture;
    fonts_ = plim::app::fonts::install_fonts(ctx_, std::move(options));
    if (!ImGui_ImplOpenGL3_Init("#version 130")) {
        error_ = "cannot set up the OpenGL renderer";
        return;
    }
    // The font system owns the font textures: drop the renderer's own.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ok_ = true;
}

// Tears down in reverse order. The GL context is made current first and deleted late, because the
// renderer and the font system still have textures to release through it.
Offscreen::~Offscreen() {
    if (window_ && gl_)
        SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), static_cast<SDL_GLContext>(gl_));
    if (ctx_) {
        ImGui::SetCurrentContext(ctx_);
        // ok_ also records that the renderer was initialised; shutting it down without that would
        // be an error.
        if (ok_) ImGui_ImplOpenGL3_Shutdown();
        fonts_.reset();
        ImGui::DestroyContext(ctx_);
    }
    if (gl_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(gl_));
    if (window_) SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
    // No SDL_Quit(): it unloads the OpenGL driver, whose one-time allocations
    // then read as leaks from an unnamed module that no suppression can match.
    // The process ends soon after anyway.
}

Image Offscreen::render(int width_pt, int height_pt, ImU32 background,
                        const std::function<void()>& draw) {
    Image image;
    if (!ok_) return image;
    ImGui::SetCurrentContext(ctx_);
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), static_cast<SDL_GLContext>(gl_));
    // Adding 0.5 rounds to the nearest pixel: 101 points at 1.5 pixels each make 151.5, which
    // becomes 152.
    const int width = int(float(width_pt) * ppp_ + 0.5f);
    const int height = int(float(height_pt) * ppp_ + 0.5f);

    GLuint fbo = 0, colour = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);

    const ImVec4 bg = ImGui::ColorConvertU32ToFloat4(background);
    // The first frames ask for glyphs and sizes; the last one draws with them.
    for (int pass = 0; pass < 4; ++pass) {
        fonts_->new_frame();
        ImGuiIO& io = ImGui::GetIO();
        // Layout works in points while the scale below carries the pixel density, so a sheet lays
        // out in the same space at any density.
        io.DisplaySize = ImVec2(float(width_pt), float(height_pt));
        io.DisplayFramebufferScale = ImVec2(ppp_, ppp_);
        // A fixed step keeps ImGui's time independent of how long a frame really takes.
        io.DeltaTime = 1.0f / 60.0f;
        // This is ImGui's value for no mouse, so no widget is drawn as hovered.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        // A transparent window lets the clear colour show through as the sheet's background.
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
        ImGui::Begin("##sheet", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
        draw();
        ImGui::End();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        ImGui::Render();
        const bool settled = !fonts_->busy();
        // Only one pass reaches the framebuffer: the first with no font work outstanding, or the
        // fourth regardless. Earlier passes just lay out, and pending builds are finished before
        // the next.
        if (settled || pass == 3) {
            glViewport(0, 0, width, height);
            glClearColor(bg.x, bg.y, bg.z, bg.w);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            break;
        }
        fonts_->finish_pending_builds();
    }

    image.width = width;
    image.height = height;
    image.rgba.resize(std::size_t(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<std::uint8_t> raw(image.rgba.size());
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    // OpenGL rows run bottom-up; blending leaves premultiplied colour where
    // alpha is partial.
    for (int y = 0; y < height; ++y) {
        // Flips the rows: for a height of 100, output row 0 comes from row 99 of the data read
        // back.
        const std::uint8_t* src = &raw[std::size_t(height - 1 - y) * width * 4];
        std::uint8_t* dst = &image.rgba[std::size_t(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            const std::uint8_t a = src[x * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = src[x * 4 + c];
                // Divides the alpha back out, rounding to nearest: v = 64 with a = 128 gives
                // (16320 + 64) / 128 = 128. Alpha 0 is left alone to avoid dividing by zero, 255
                // needs no change, and the cap handles a colour larger than its alpha.
                dst[x * 4 + c] = (a == 0 || a == 255)
                                     ? std::uint8_t(v)
                                     : std::uint8_t(std::min(255u, (v * 255 + a / 2) / a));
            }
            dst[x * 4 + 3] = a;
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(1, &colour);
    glDeleteFramebuffers(1, &fbo);
    return image;
}

// Expects tightly packed RGBA rows, as render() produces them, and returns false when the file
// cannot be written.
bool write_png(const std::string& path, const Image& image) {
    return stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(),
                          image.width * 4) != 0;
}

}  // namespace plim::gallery
