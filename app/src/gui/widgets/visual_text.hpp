#pragma once
// Turns a logical-order string into the display string that a strictly
// left-to-right layout renders correctly: Arabic letters in their contextual
// presentation forms and every paragraph in visual order.

#include <string>
#include <string_view>

namespace plim::app {

// The display form of `text` (UTF-8 in, UTF-8 out). Texts without right-to-left
// characters come back as an identical copy after one scan. Paired characters
// inside right-to-left runs are mirrored, so "(1)" keeps reading "(1)".
std::string visual_text(std::string_view text);

// Whether `text` holds a code point of the Hebrew, Arabic and neighbouring
// right-to-left blocks or of their presentation forms (the slow path above).
bool needs_visual_reorder(std::string_view text);

}  // namespace plim::app
