/*
 * Checks how byte sizes, counts and creation dates become text, first in English and then in six
 * languages. Each test walks a table of inputs and exact expected strings, tracing the input so
 * that a failure names its row. The formatters take no language argument; they follow the one set
 * through i18n::use_language, which is shared by the whole process. The English tables therefore
 * rely on language 0 being in use, and the last test puts it back.
 */
#include "gui/state/format.hpp"
#include "i18n/language.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plim::app {
namespace {

TEST(FormatSize, DecimalUnitsTable) {
    struct Case {
        std::uint64_t bytes;
        std::string expected;
    };
    // Under 1 MB the result is whole and at least 1 KB, so even 0 bytes shows "1 KB". MB has one
    // decimal below 100 and none from there on. The unit is chosen before rounding: 999,999,999
    // bytes is still MB and reads "1000 MB".
    const std::vector<Case> cases = {
        {0, "1 KB"},
        {400, "1 KB"},
        {499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {1'000'000, "1.0 MB"},
        {1'050'000, "1.1 MB"},
        {99'949'999, "99.9 MB"},
        {100'000'000, "100 MB"},
        {999'999'999, "1000 MB"},
        {1'000'000'000, "1.00 GB"},
        {1'234'567'890, "1.23 GB"},
        {5'000'000'000'000ULL, "5000.00 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_size(c.bytes), c.expected);
    }
}

TEST(FormatCount, GroupsOfThreeTable) {
    struct Case {
        std::uint64_t n;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {12345, "12,345"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {18446744073709551615ULL, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(format_count(c.n), c.expected);
    }
}

}  // namespace
}  // namespace plim::app

namespace plim::app {
namespace {

// Sizes, counts and the Created column follow the language in use; English
// is the table above.
TEST(FormatInLanguage, DecimalMarksUnitsAndMonths) {
    struct Case {
        std::uint64_t lang;
        const char* size;   // 1,234,567 bytes
        const char* count;  // 1234567
        const char* created;
    };
    for (const Case& c : {Case{0, "1.2 MB", "1,234,567", "12 Oct 2026 04:28"},
                          Case{1, "1,2 MB", "1.234.567", "12. Okt. 2026, 04:28"},
                          Case{2, "1,2 MB", "1.234.567", "12 oct 2026, 04:28"},
                          Case{3, "1,2 Mo", "1\u00A0234\u00A0567", "12 oct. 2026 \u00E0 04:28"},
                          Case{4, "1,2 \u041C\u0411", "1\u00A0234\u00A0567", "12 \u043E\u043A\u0442. 2026, 04:28"},
                          Case{5, "1,2 MB", "1.234.567", "12 Eki 2026 04:28"}}) {
        SCOPED_TRACE(c.lang);
        i18n::use_language(c.lang);
        EXPECT_EQ(format_size(1'234'567), c.size);
        EXPECT_EQ(format_count(1'234'567), c.count);
        EXPECT_EQ(created_text("12 Oct 2026 04:28"), c.created);
        // What is not a date the site writes stays as it came.
        EXPECT_EQ(created_text("now"), "now");
        EXPECT_EQ(created_text("12 Octo 2026 04:28"), "12 Octo 2026 04:28");
    }
    // Tests that run later in this process expect English. The loop uses EXPECT only, so a failed
    // row does not skip this reset.
    i18n::use_language(0);
}

}  // namespace
}  // namespace plim::app
