#pragma once
// RGBA textures for the font atlas and icon images, on the current OpenGL
// context.

#include <imgui.h>

namespace plim::app {

// Uploads straight (non-premultiplied) RGBA pixels; keeps the texture binding
// the caller had.
ImTextureID upload_rgba_texture(const unsigned char* rgba, int width, int height);
void release_rgba_texture(ImTextureID id);

}  // namespace plim::app
