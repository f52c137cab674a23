#include "gui/state/format.hpp"

#include <fmt/format.h>

#include <cmath>

namespace plim::app {

std::string format_size(std::uint64_t bytes) {
    if (bytes >= 1'000'000'000ULL) return fmt::format("{:.2f} GB", double(bytes) / 1e9);
    if (bytes >= 1'000'000ULL) {
        const double m = double(bytes) / 1e6;
        if (m < 100.0) return fmt::format("{:.1f} MB", m);
        return fmt::format("{:.0f} MB", m);
    }
    auto k = static_cast<std::uint64_t>(std::llround(double(bytes) / 1000.0));
    if (k < 1) k = 1;
    return fmt::format("{} KB", k);
}

std::string format_count(std::uint64_t n) {
    const std::string digits = fmt::format("{}", n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    const size_t lead = digits.size() % 3;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (i % 3) == lead % 3) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace plim::app
