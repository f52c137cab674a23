/*
 * Turns sizes, counts and creation dates into text in the language in use. Digits are first
 * produced in a neutral form, then the language's marks are put in; units, month names and the
 * order of a date come from translations.
 */
#include "gui/state/format.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "i18n/language.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

// A number with a fixed count of decimals and the language's decimal mark.
std::string decimal(double value, int decimals) {
    // Without a locale option fmt writes "." as the decimal mark, so replacing that one character
    // is enough: 1.234 with one decimal becomes "1.2", then "1,2" where the mark is a comma.
    std::string text = fmt::format("{:.{}f}", value, decimals);
    const char mark = i18n::decimal_separator();
    if (mark != '.') {
        for (char& c : text)
            if (c == '.') c = mark;
    }
    return text;
}

// A month's name as the language writes it in a date, abbreviated.
const char* month_name(std::size_t m) {
    // `m` counts from 0, in step with kMonths in created_text, which passes 0 to 11.
    switch (m) {
        case 0: return trc("month", "Jan");
        case 1: return trc("month", "Feb");
        case 2: return trc("month", "Mar");
        case 3: return trc("month", "Apr");
        case 4: return trc("month", "May");
        case 5: return trc("month", "Jun");
        case 6: return trc("month", "Jul");
        case 7: return trc("month", "Aug");
        case 8: return trc("month", "Sep");
        case 9: return trc("month", "Oct");
        case 10: return trc("month", "Nov");
        default: return trc("month", "Dec");
    }
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
    if (bytes >= 1'000'000'000ULL) return fmt::format(fmt::runtime(tr("{} GB")), decimal(double(bytes) / 1e9, 2));
    if (bytes >= 1'000'000ULL) {
        const double m = double(bytes) / 1e6;
        // 1,234,567 bytes read "1.2 MB" and 250,000,000 read "250 MB": one decimal is kept only
        // below 100.
        return fmt::format(fmt::runtime(tr("{} MB")), decimal(m, m < 100.0 ? 1 : 0));
    }
    // Rounds to the nearest thousand, halves up: 1,499 gives 1 and 1,500 gives 2. An empty file
    // gives 0 and is raised to 1.
    auto k = static_cast<std::uint64_t>(std::llround(double(bytes) / 1000.0));
    if (k < 1) k = 1;
    return fmt::format(fmt::runtime(tr("{} KB")), k);
}

std::string format_count(std::uint64_t n) {
    const std::string digits = fmt::format("{}", n);
    const std::string_view mark = i18n::thousands_separator();
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 * mark.size());
    // The digits left over in front of the full groups of three. 1234567 has 7 digits, so `lead`
    // is 1 and marks go before positions 1 and 4; with 6 digits `lead` is 0, and the test for i !=
    // 0 keeps a mark from opening the text.
    const size_t lead = digits.size() % 3;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (i % 3) == lead % 3) out += mark;
        out.push_back(digits[i]);
    }
    return out;
}

std::string created_text(std::string_view sent) {
    // "12 Oct 2026 04:28": day, English month, year and time, as the site
    // writes it; anything else is shown as it came.
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string_view, 4> parts;
    std::string_view rest = sent;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto space = rest.find(' ');
        // A space must follow each of the first three parts and none may be in the fourth, so text
        // with more or fewer parts is returned as it came.
        if ((space == std::string_view::npos) != (i == parts.size() - 1)) return std::string(sent);
        parts[i] = rest.substr(0, space);
        if (space != std::string_view::npos) rest.remove_prefix(space + 1);
    }
    auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // The length of the time is tested before its third character is read. Only its length and
    // colon are checked, not its digits.
    if (!digits(parts[0]) || parts[0].size() > 2 || !digits(parts[2]) || parts[3].size() != 5 || parts[3][2] != ':')
        return std::string(sent);
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
        if (parts[1] != kMonths[m]) continue;
        return fmt::format(fmt::runtime(trc("created date: day, month, year, time", "{} {} {} {}")), parts[0],
                           month_name(m), parts[2], parts[3]);
    }
    return std::string(sent);
}

}  // namespace plim::app
