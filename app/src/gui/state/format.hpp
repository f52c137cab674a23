#pragma once
// Number formatting shared by the panes.

#include <cstdint>
#include <string>
#include <string_view>

namespace plim::app {

// Decimal units: "1 KB" up to "999 KB", "1.0 MB".."99.9 MB", "100 MB".."999 MB",
// then "1.00 GB" and up. Anything below 1,000,000 bytes reads at least "1 KB".
// The decimal mark and the units are the language's ("1,2 MB" in German).
std::string format_size(std::uint64_t bytes);

// Decimal digits grouped by threes with the language's mark: 1234567 gives
// "1,234,567" in English, "1.234.567" in German.
std::string format_count(std::uint64_t n);

// A file's creation text as the site sends it ("12 Oct 2026 04:28"), with
// the month and the order of the language in use; any other text unchanged.
std::string created_text(std::string_view sent);

}  // namespace plim::app
