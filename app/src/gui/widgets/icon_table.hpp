#pragma once
// The embedded SVG documents (generated at build time).

#include <string_view>
#include <vector>

namespace plim::app::detail {

struct SvgEntry {
    std::string_view name;
    std::string_view svg;
};

// Every icon, in the order of the name list.
const std::vector<SvgEntry>& icon_documents();
// "mrv-logo" and "mrv-logo-white".
const std::vector<SvgEntry>& logo_documents();

}  // namespace plim::app::detail
