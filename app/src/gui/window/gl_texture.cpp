#include "gui/window/gl_texture.hpp"

#include <SDL_opengl.h>

#include <cstdint>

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

void release_rgba_texture(ImTextureID id) {
    auto texture = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id));
    if (texture) glDeleteTextures(1, &texture);
    ++generation;
}

}  // namespace plim::app
