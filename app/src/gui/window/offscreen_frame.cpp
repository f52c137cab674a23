#include "gui/window/offscreen_frame.hpp"

#include <SDL.h>
#include <SDL_opengl.h>

namespace plim::app {

namespace {

// Framebuffer objects are OpenGL 3.0; on some systems (Windows) they are only
// reachable through the context's loader.
struct FramebufferApi {
    PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC remove = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC attach = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC status = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit = nullptr;

    bool load() {
        if (gen) return true;
        const auto get = [](const char* name) { return SDL_GL_GetProcAddress(name); };
        gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(get("glGenFramebuffers"));
        remove = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(get("glDeleteFramebuffers"));
        bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(get("glBindFramebuffer"));
        attach = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(get("glFramebufferTexture2D"));
        status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(get("glCheckFramebufferStatus"));
        blit = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(get("glBlitFramebuffer"));
        if (gen && remove && bind && attach && status && blit) return true;
        gen = nullptr;
        return false;
    }
};

FramebufferApi& api() {
    static FramebufferApi instance;
    return instance;
}

}  // namespace

OffscreenFrame::~OffscreenFrame() { release(); }

bool OffscreenFrame::create(int width, int height) {
    if (unsupported_ || width <= 0 || height <= 0) return false;
    if (ready() && width == width_ && height == height_) return true;
    release();
    // Errors left by earlier calls would be taken for ours.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    if (glGetError() != GL_NO_ERROR || major < 3 || !api().load()) {
        unsupported_ = true;
        return false;
    }
    GLint previous_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_texture);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_texture));
    api().gen(1, &framebuffer_);
    api().bind(GL_FRAMEBUFFER, framebuffer_);
    api().attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const bool complete = api().status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    api().bind(GL_FRAMEBUFFER, 0);
    if (!complete || glGetError() != GL_NO_ERROR) {
        release();
        unsupported_ = true;
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

void OffscreenFrame::release() {
    if (!framebuffer_ && !texture_) return;
    if (framebuffer_) api().remove(1, &framebuffer_);
    if (texture_) glDeleteTextures(1, &texture_);
    // A driver may hold on to the last target it drew to (and so to its
    // pixels) until the next drawing command. One cleared pixel of the
    // window's own buffer, which the next frame redraws whole, lets go of it.
    api().bind(GL_FRAMEBUFFER, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glFlush();
    framebuffer_ = 0;
    texture_ = 0;
    width_ = height_ = 0;
}

void OffscreenFrame::bind() {
    if (ready()) api().bind(GL_FRAMEBUFFER, framebuffer_);
}

void OffscreenFrame::present() {
    if (!ready()) return;
    // The copy obeys the scissor test like any drawing.
    glDisable(GL_SCISSOR_TEST);
    api().bind(GL_READ_FRAMEBUFFER, framebuffer_);
    api().bind(GL_DRAW_FRAMEBUFFER, 0);
    api().blit(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    api().bind(GL_FRAMEBUFFER, 0);
}

}  // namespace plim::app
