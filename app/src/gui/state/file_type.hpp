#pragma once
// The icon and colour that stand for a file's type, wherever a file is shown.

#include <cstdint>
#include <string_view>

namespace plim::app {

// A file's type icon and its colour (0xRRGGBB; `muted` when it takes the
// palette's muted text colour), chosen by the text after the last "." of the
// name, case-insensitively; a name without "." is compared whole.
struct FileType {
    const char* icon;
    std::uint32_t rgb;
    bool muted;
};
FileType file_type(std::string_view name);

}  // namespace plim::app
