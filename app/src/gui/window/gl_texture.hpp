#pragma once
// Textures for the font atlas and icon images, on the current OpenGL context.

#include <imgui.h>

#include <cstdint>

namespace plim::app {

// Uploads straight (non-premultiplied) RGBA pixels; keeps the texture binding
// the caller had.
ImTextureID upload_rgba_texture(const unsigned char* rgba, int width, int height);
void release_rgba_texture(ImTextureID id);

// Uploads one coverage byte a pixel, drawn as white ink whose alpha is that
// byte (a quarter of the memory of the same texture in RGBA). Contexts that
// cannot remap channels get the RGBA texture instead. Freed by
// release_rgba_texture.
ImTextureID upload_alpha_texture(const unsigned char* alpha, int width, int height);

// Counts uploads and releases: a new texture may reuse a released one's id,
// so a frame drawn after a change cannot be compared with the one before.
std::uint64_t texture_generation();

}  // namespace plim::app
