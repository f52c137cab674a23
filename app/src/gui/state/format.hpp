#pragma once
// Number formatting shared by the panes.

#include <cstdint>
#include <string>

namespace plim::app {

// Decimal units: "1 KB" up to "999 KB", "1.0 MB".."99.9 MB", "100 MB".."999 MB",
// then "1.00 GB" and up. Anything below 1,000,000 bytes reads at least "1 KB".
std::string format_size(std::uint64_t bytes);

// Decimal digits grouped by threes with ",": 1234567 gives "1,234,567".
std::string format_count(std::uint64_t n);

}  // namespace plim::app
