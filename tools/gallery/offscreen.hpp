#pragma once
// Renders ImGui frames into an offscreen OpenGL framebuffer (under Xvfb or a
// real display) and reads the pixels back. Used by the gallery tool and the
// pixel tests.

#include "fonts/fonts.hpp"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plim::gallery {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // top row first, straight alpha

    const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

class Offscreen {
public:
    // Opens a hidden window with an OpenGL context; check ok() / error().
    // `pixels_per_point` > 1 renders like a high-density display: fonts and
    // icons are rasterised at that density and images come out that much larger.
    explicit Offscreen(float pixels_per_point = 1.0f);
    ~Offscreen();
    Offscreen(const Offscreen&) = delete;
    Offscreen& operator=(const Offscreen&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // Renders `draw` (called inside a full-size borderless window of width ×
    // height points; paint into
    // ImGui::GetWindowDrawList()) on a `background` clear. Frames repeat until
    // every size and character the frame asked for is in the font atlas, so
    // the returned image shows the final glyphs.
    Image render(int width, int height, ImU32 background, const std::function<void()>& draw);

    plim::app::fonts::FontSystem* fonts() const { return fonts_.get(); }

private:
    float ppp_ = 1.0f;
    bool ok_ = false;
    std::string error_;
    void* window_ = nullptr;
    void* gl_ = nullptr;
    ImGuiContext* ctx_ = nullptr;
    std::unique_ptr<plim::app::fonts::FontSystem> fonts_;
};

// Writes an image as PNG; false on failure.
bool write_png(const std::string& path, const Image& image);

}  // namespace plim::gallery
