#include "gui/widgets/visual_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plim::app {
namespace {

struct Case {
    const char* what;
    std::string input;
    std::string expected;
};

TEST(VisualText, DisplayFormsTable) {
    const std::vector<Case> cases = {
        {"latin unchanged", "report (final) v2.pdf", "report (final) v2.pdf"},
        {"latin with accents and symbols unchanged", "Café – ü € 漢字", "Café – ü € 漢字"},
        {"empty", "", ""},
        // kaf teh beh: initial, medial, final forms, then reversed for display
        {"arabic word shaped and reversed", "كتب", "\uFE90\uFE98\uFEDB"},
        {"harakat removed", "كَتَبَ", "\uFE90\uFE98\uFEDB"},
        {"tatweel kept and joins", "كـب", "\uFE90\u0640\uFEDB"},
        {"zero-width joiner joins then disappears", "ك\u200D", "\uFEDB"},
        {"lam-alef isolated ligature, no filler left", "لا", "\uFEFB"},
        // seen initial, lam-alef final ligature, meem isolated (alef does not join left)
        {"lam-alef inside a word", "سلام", "\uFEE1\uFEFC\uFEB3"},
        {"hebrew run reversed inside a left-to-right paragraph", "file שלום.txt",
         "file םולש.txt"},
        {"right-to-left paragraph arranges runs from the right", "שלום.pdf", "pdf.םולש"},
        {"paragraphs reordered one by one, newline kept", "שלום\nabc", "םולש\nabc"},
        {"left-to-right first paragraph stays", "abc\nשלום", "abc\nםולש"},
        // brackets at a right-to-left level are mirrored so they still face the number
        {"brackets mirrored", "ملف (1).pdf", "pdf.(1) \uFED2\uFEE0\uFEE3"},
        {"hebrew brackets mirrored", "קובץ (2)", "(2) ץבוק"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(visual_text(c.input), c.expected);
    }
}

TEST(VisualText, FastPathOnlyForTextsWithoutRightToLeftCharacters) {
    EXPECT_FALSE(needs_visual_reorder("plain ascii"));
    EXPECT_FALSE(needs_visual_reorder("Ärger ŝ Ω Ж 日本"));
    EXPECT_FALSE(needs_visual_reorder("\u058F armenian dram sign"));  // just below U+0590
    EXPECT_TRUE(needs_visual_reorder("x \u0590"));
    EXPECT_TRUE(needs_visual_reorder("x \u08FF"));
    EXPECT_TRUE(needs_visual_reorder("\uFB1D"));
    EXPECT_TRUE(needs_visual_reorder("\uFEFC"));
    EXPECT_FALSE(needs_visual_reorder("\uFE6F"));
    // Malformed bytes never read past the end.
    EXPECT_FALSE(needs_visual_reorder(std::string("ab\xEF", 3)));
    EXPECT_EQ(visual_text(std::string("ab\xD7", 3)), std::string("ab\xD7", 3));
}

TEST(VisualText, MalformedUtf8InRightToLeftTextBecomesReplacementCharacters) {
    struct Case {
        std::string bad;
        std::string shown;
    };
    // A stray byte, an overlong "/", a surrogate and a value past U+10FFFF
    // (the last three were passed through re-encoded; found by fuzzing).
    const Case cases[] = {
        {"\xFF", "\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        EXPECT_EQ(visual_text(c.bad + "שלום"), "םולש" + c.shown);
    }
}

}  // namespace
}  // namespace plim::app
