/*
 * Moves text to and from the system clipboard through SDL, freeing SDL's buffer once it is copied.
 */
#include <SDL.h>

#include "platform/platform.hpp"

namespace plim::app::platform {

void set_clipboard_text(const std::string& text) { SDL_SetClipboardText(text.c_str()); }

std::string clipboard_text() {
    char* text = SDL_GetClipboardText();
    if (!text) return {};
    std::string out = text;
    SDL_free(text);
    return out;
}

}  // namespace plim::app::platform
