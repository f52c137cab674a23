#include "gui/window/gl_texture.hpp"

#include <SDL_opengl.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace plim::app {

namespace {
// Textures are made and freed on the thread that owns the GL context.
std::uint64_t generation = 0;
}  // namespace

std::uint64_t texture_generation() { return generation; }

ImTextureID upload_rgba_texture(const unsigned char* rgba, int width, int height) {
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
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
}

namespace {

// Channel remapping is core from OpenGL 3.3 and an extension before.
bool channels_remappable() {
    static const bool remappable = [] {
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

}  // namespace

ImTextureID upload_alpha_texture(const unsigned char* alpha, int width, int height) {
    ++generation;
    if (!channels_remappable()) {
        std::vector<unsigned char> rgba(std::size_t(width) * std::size_t(height) * 4, 255);
        for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
            rgba[i * 4 + 3] = alpha[i];
        }
        return upload_rgba_texture(rgba.data(), width, height);
    }
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const GLint white_ink[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_ink);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, alpha);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
}

void release_rgba_texture(ImTextureID id) {
    auto texture = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id));
    if (texture) glDeleteTextures(1, &texture);
    ++generation;
}

}  // namespace plim::app
