#pragma once
// The frame kept between frames: an RGBA8 colour buffer of framebuffer size
// that frames are drawn into and that is copied to the window's back buffer,
// so that a frame may redraw only what changed. Portable OpenGL 3.

namespace plim::app {

class OffscreenFrame {
public:
    OffscreenFrame() = default;
    ~OffscreenFrame();
    OffscreenFrame(const OffscreenFrame&) = delete;
    OffscreenFrame& operator=(const OffscreenFrame&) = delete;

    // Makes (or remakes at a new size) the buffer on the current context.
    // False when the context cannot: then it never tries again.
    bool create(int width, int height);
    // Frees the buffer (its pixels are width × height × 4 bytes).
    void release();

    bool ready() const { return framebuffer_ != 0; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Frames are drawn into the buffer from now on.
    void bind();
    // Copies the buffer to the window's back buffer and binds the window's
    // framebuffer again (for drawing and reading).
    void present();

private:
    unsigned int framebuffer_ = 0;
    unsigned int texture_ = 0;
    int width_ = 0, height_ = 0;
    bool unsupported_ = false;
};

}  // namespace plim::app
