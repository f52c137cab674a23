/*
 * Turns RGBA or coverage pixels into 2D textures through one shared routine and returns the GL
 * name as the toolkit's texture id. Coverage goes up as a single red channel where the context can
 * remap channels, and is widened to RGBA first where it cannot. Uploads and releases both advance
 * one plain counter, with no locking.
 */
#include "gui/window/gl_texture.hpp"

#include <SDL_opengl.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace plim::app {

namespace {

// Textures are made and freed on the thread that owns the GL context.
std::uint64_t generation = 0;

// Channel remapping is core from OpenGL 3.3 and an extension before.
bool channels_remappable() {
    // Worked out once, on the first call, so a context must be current by then; later calls reuse
    // that answer.
    static const bool remappable = [] {
        // A context that does not know these queries leaves both at 0, and the extension list
        // decides.
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        if (major > 3 || (major == 3 && minor >= 3)) return true;
        const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        return extensions && (std::strstr(extensions, "GL_ARB_texture_swizzle") ||
                              std::strstr(extensions, "GL_EXT_texture_swizzle"));
    }();
    return remappable;
}

// A linearly filtered, edge-clamped texture of `pixels` in `format`; an
// optional channel remapping. Keeps the texture binding the caller had.
ImTextureID make_texture(GLint internal_format, GLenum format, const unsigned char* pixels,
                         int width, int height, const GLint* swizzle) {
    ++generation;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (swizzle) glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Rows are tightly packed. With the default alignment of 4, a one-byte-a-pixel row 5 wide
    // would be read as 8 bytes, skewing the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, GL_UNSIGNED_BYTE,
                 pixels);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
}

}  // namespace

std::uint64_t texture_generation() { return generation; }

ImTextureID upload_rgba_texture(const unsigned char* rgba, int width, int height) {
    return make_texture(GL_RGBA, GL_RGBA, rgba, width, height, nullptr);
}

ImTextureID upload_alpha_texture(const unsigned char* alpha, int width, int height) {
    if (!channels_remappable()) {
        // Starting from 255 leaves the colour white, so only each fourth byte needs writing.
        std::vector<unsigned char> rgba(std::size_t(width) * std::size_t(height) * 4, 255);
        for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
            rgba[i * 4 + 3] = alpha[i];
        }
        return upload_rgba_texture(rgba.data(), width, height);
    }
    // A coverage byte of 128 is sampled as red 1, green 1, blue 1, alpha 128/255.
    static const GLint white_ink[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    return make_texture(GL_R8, GL_RED, alpha, width, height, white_ink);
}

void release_rgba_texture(ImTextureID id) {
    auto texture = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id));
    // A zero id deletes nothing but still advances the counter.
    if (texture) glDeleteTextures(1, &texture);
    ++generation;
}

}  // namespace plim::app
