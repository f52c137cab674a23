#pragma once
// The icon font: the outline icons of the pinned icon package as glyphs of
// one font, cut at build time to the names the interface uses.

#include <string_view>
#include <vector>

namespace plim::app::fonts {

struct IconCode {
    std::string_view name;
    char32_t code = 0;  // the icon's character in the icon font
};

// Every icon, in the order of the name list (generated at build time).
const std::vector<IconCode>& icon_codes();

}  // namespace plim::app::fonts
