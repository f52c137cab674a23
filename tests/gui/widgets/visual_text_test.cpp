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

// How a name from a server is displayed: controls and line breaks as visible
// marks, never steering the order, and the name laid out as if on its own.
TEST(VisualText, ServerNamesShowControlsAsMarksAndCannotReorder) {
    const std::string r = "\uFFFD";
    const std::vector<Case> cases = {
        {"override cannot disguise an extension", "invoice\u202Efdp.exe", "invoice" + r + "fdp.exe"},
        {"every bidirectional control is a mark",
         "a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i\u200Ej\u200Fk\u061Cl",
         "a" + r + "b" + r + "c" + r + "d" + r + "e" + r + "f" + r + "g" + r + "h" + r + "i" + r +
             "j" + r + "k" + r + "l"},
        {"line breaks draw no extra lines", "two\nlines\r\n", "two\u240Alines\u240D\u240A"},
        {"tab and NUL as control pictures", std::string("a\tb\0c", 5), "a\u2409b\u2400c"},
        {"DEL and a C1 control", "x\x7F\u0085y", "x\u2421" + r + "y"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a" + r + "b" + r + "c"},
        {"U+FEFF is not right-to-left", "abc\uFEFF", "abc\uFEFF"},
        {"override inside a Hebrew name is a mark too", "שלום\u202Eabc", "abc" + r + "םולש"},
        {"Hebrew name still in display order", "שלום.pdf", "pdf.םולש"},
        {"Arabic name still shaped", "كتب", "\uFE90\uFE98\uFEDB"},
        {"plain name unchanged", "report (final) v2.pdf", "report (final) v2.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(visual_text(server_text(c.input)), c.expected);
    }
}

TEST(VisualText, ANameInsideALabelIsLaidOutInIsolation) {
    // Unisolated, the Hebrew name would make the whole label right-to-left
    // and move the count to the far side.
    EXPECT_EQ(visual_text("שלום 2 files"), "files 2 םולש");
    EXPECT_EQ(visual_text(server_text("שלום") + " 2 files"), "םולש 2 files");
    EXPECT_EQ(visual_text("Opening " + server_text("שלום.pdf") + " in browser"),
              "Opening pdf.םולש in browser");
    // A name ending in a right-to-left run does not pull the text after it.
    EXPECT_EQ(visual_text(server_text("a שלום") + " 12"), "a םולש 12");
    // A byte order mark alone takes the fast path and comes back as it is.
    EXPECT_FALSE(needs_visual_reorder("\uFEFF"));
}

}  // namespace
}  // namespace plim::app
