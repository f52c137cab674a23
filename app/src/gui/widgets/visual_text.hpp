#pragma once
// Turns a logical-order string into the display string that a strictly
// left-to-right layout renders correctly: Arabic letters in their contextual
// presentation forms and every paragraph in visual order.

#include <string>
#include <string_view>

namespace plim::app {

// The display form of `text` (UTF-8 in, UTF-8 out). Texts without right-to-left
// characters come back as an identical copy after one scan, minus any
// bidirectional isolate marks. Explicit bidirectional controls take part in
// the ordering and are left out of the display form. Paired characters
// inside right-to-left runs are mirrored, so "(1)" keeps reading "(1)".
std::string visual_text(std::string_view text);

// The form in which a text that came from a server (a file or folder name, a
// message) enters a label. Line breaks and other control characters show as
// visible marks (C0 controls as their control pictures, U+2400 onwards; the
// rest, bidirectional controls included, as U+FFFD), so a name can neither
// draw extra lines nor reorder itself ("invoice<U+202E>fdp.exe" stays as it
// is); and the whole is wrapped as a bidirectional isolate, so that inside a
// longer label it is laid out as on its own and cannot reorder what surrounds
// it. visual_text() then gives its display form.
std::string server_text(std::string_view text);

// Whether `text` holds a code point of the Hebrew, Arabic and neighbouring
// right-to-left blocks or of their presentation forms (the slow path above).
bool needs_visual_reorder(std::string_view text);

}  // namespace plim::app
