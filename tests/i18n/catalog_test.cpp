/*
 * Tests the translation code from raw catalog bytes up to the text shown. make_mo builds small
 * catalogs in memory, which Catalog::read takes in and looks up, with the plural form chosen by
 * the rule in the header entry. Separate tables cover plural rules, placeholder checks, language
 * choice and upper-casing, and the embedded catalogs are checked form by form. The chosen language
 * and the pseudo mode outlast the call that sets them, so tests that change them set them back at
 * the end.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "i18n/catalog.hpp"
#include "i18n/language.hpp"
#include "i18n/placeholders.hpp"
#include "i18n/plural_rule.hpp"
#include "i18n/tr.hpp"

using namespace plim::i18n;

namespace {

// A catalog in msgfmt's layout, little-endian, from (msgid, msgstr) pairs;
// ids must come sorted.
std::vector<unsigned char> make_mo(const std::vector<std::pair<std::string, std::string>>& messages) {
    std::vector<unsigned char> out;
    // Appends the lowest byte first by shifting, so the result is little-endian whatever the
    // machine's own byte order.
    auto word = [&](std::uint32_t w) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(w >> (8 * i)));
    };
    const auto n = static_cast<std::uint32_t>(messages.size());
    // The header is seven 32-bit words, 28 bytes, and each table entry is a length and an offset,
    // 8 bytes. With n = 2 the tables start at 28 and 44, and the strings at 60.
    const std::uint32_t originals = 28, translations = originals + 8 * n;
    std::uint32_t at = translations + 8 * n;
    // The two zeros at the end are the size and offset of the hash table, which this catalog does
    // without.
    word(0x950412de), word(0), word(n), word(originals), word(translations), word(0), word(0);
    std::string strings;
    // The first pass writes the table of ids and the second the table of translations. The strings
    // are gathered aside, so the offset of each is `at` plus what has been gathered before it.
    for (int side = 0; side < 2; ++side) {
        for (const auto& [id, str] : messages) {
            const std::string& s = side == 0 ? id : str;
            // The length leaves out the closing NUL but counts any NUL inside, which is what
            // separates plural forms.
            word(static_cast<std::uint32_t>(s.size()));
            word(at + static_cast<std::uint32_t>(strings.size()));
            strings += s;
            strings += '\0';
        }
    }
    out.insert(out.end(), strings.begin(), strings.end());
    return out;
}

// Three forms. 21 gives 0, since 21 % 10 is 1 and 21 % 100 is not 11; 22 gives 1; 11 and 25 give
// 2.
const std::string kRuHeader =
    "Content-Type: text/plain; charset=UTF-8\n"
    "Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && "
    "(n%100<10 || n%100>=20) ? 1 : 2);\n";

}  // namespace

TEST(Catalog, FindsTextsPluralFormsAndContexts) {
    using namespace std::string_literals;
    // The `s` suffix is needed where an entry holds a NUL: a plain literal would be cut off there,
    // and the plural forms lost. \x04 separates a context from its text.
    const auto bytes = make_mo({{"", kRuHeader},
                                {"Upload", "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xB8\xD1\x82\xD1\x8C"},
                                {"month\x04May", "\xD0\xBC\xD0\xB0\xD1\x8F"},
                                {"{} file\0{} files"s, "{} A\0{} B\0{} C"s},
                                {"zz untranslated", ""}});
    auto c = Catalog::read(bytes);
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->find("Upload"), "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xB8\xD1\x82\xD1\x8C");
    EXPECT_STREQ(c->find("month\x04May"), "\xD0\xBC\xD0\xB0\xD1\x8F");
    // The context is part of the key, so the bare text does not find the entry.
    EXPECT_EQ(c->find("May"), nullptr);
    EXPECT_EQ(c->find("zz untranslated"), nullptr);  // an empty msgstr is no translation
    EXPECT_EQ(c->find("Missing"), nullptr);
    struct Case {
        unsigned long n;
        const char* form;
    };
    for (const Case& k : {Case{1, "{} A"}, Case{2, "{} B"}, Case{5, "{} C"}, Case{11, "{} C"}, Case{21, "{} A"},
                          Case{22, "{} B"}, Case{25, "{} C"}, Case{111, "{} C"}, Case{0, "{} C"}}) {
        SCOPED_TRACE(k.n);
        // The lookup takes the singular text alone, although the stored id also carries the plural
        // after a NUL.
        EXPECT_STREQ(c->find_plural("{} file", k.n), k.form);
    }
}

TEST(Catalog, RefusesBytesThatAreNotACatalog) {
    auto good = make_mo({{"", kRuHeader}, {"A", "B"}});
    // The unchanged bytes must be accepted first, so that each refusal below comes from its one
    // change.
    ASSERT_TRUE(Catalog::read(good));
    auto bad_magic = good;
    bad_magic[0] ^= 0xff;
    auto truncated = std::vector<unsigned char>(good.begin(), good.end() - 3);  // the last NUL and more
    auto no_nul = good;
    no_nul.pop_back();
    no_nul.push_back(0x78);  // the last string loses its NUL
    auto huge_count = good;
    // Byte 11 is the top byte of the message count at offset 8. The count becomes 0x7f000002, and
    // its tables would run far past the end.
    huge_count[11] = 0x7f;
    for (const auto* bytes : {&bad_magic, &truncated, &no_nul, &huge_count})
        EXPECT_FALSE(Catalog::read(*bytes));
    EXPECT_FALSE(Catalog::read({}));
}

// The position in each list is n. In the last rule 0 and 5 lie outside 2 to 4 and give 2, while 2,
// 3 and 4 give 1.
TEST(PluralRule, EvaluatesTheHeaderExpressions) {
    struct Case {
        const char* header;
        std::vector<unsigned> forms_for_0_to_5;
    };
    for (const Case& c : {Case{"Plural-Forms: nplurals=2; plural=(n != 1);", {1, 0, 1, 1, 1, 1}},
                          Case{"Plural-Forms: nplurals=2; plural=(n > 1);\n", {0, 0, 1, 1, 1, 1}},
                          Case{"Plural-Forms: nplurals=1; plural=0;", {0, 0, 0, 0, 0, 0}},
                          Case{"Plural-Forms: nplurals=3; plural=n==1 ? 0 : !(n>=2 && n<=4) ? 2 : 1;",
                               {2, 0, 1, 1, 1, 2}}}) {
        SCOPED_TRACE(c.header);
        auto rule = PluralRule::from_header(c.header);
        ASSERT_TRUE(rule);
        for (unsigned long n = 0; n < c.forms_for_0_to_5.size(); ++n) EXPECT_EQ(rule->form(n), c.forms_for_0_to_5[n]);
    }
    for (const char* broken : {"Plural-Forms: nplurals=2; plural=(n != ;", "Plural-Forms: nplurals=2;",
                               "Plural-Forms: nplurals=2; plural=n ? 1;", "Plural-Forms: nplurals=0; plural=0;"})
        EXPECT_FALSE(PluralRule::from_header(broken)) << broken;
    // A rule naming a form beyond nplurals falls back to the first.
    EXPECT_EQ(PluralRule::parse("n", 2)->form(7), 0u);
}

// Fields may change order when numbered, but each must appear once with the same format spec.
// Numbered and unnumbered fields may not be mixed, doubled braces are plain text, and a lone brace
// is refused.
TEST(Placeholders, TranslationsMustCarryTheSameFields) {
    struct Case {
        const char* original;
        const char* translation;
        bool same;
    };
    for (const Case& c : {Case{"{} of {}", "{} von {}", true}, Case{"{} of {}", "{1} de {0}", true},
                          Case{"{} of {}", "{} von", false}, Case{"{} done", "{} fertig {}", false},
                          Case{"{} of {}", "{0} von {0}", false}, Case{"{} of {}", "{1} von {}", false},
                          Case{"{:.1f} MB", "{:.1f} Mo", true}, Case{"{:.1f} MB", "{} Mo", false},
                          Case{"No fields", "Keine Felder", true}, Case{"{{literal}}", "{{w\xC3\xB6rtlich}}", true},
                          Case{"Text", "Text {", false}}) {
        SCOPED_TRACE(std::string(c.original) + " -> " + c.translation);
        EXPECT_EQ(same_placeholders(c.original, c.translation), c.same);
    }
}

// Every form of every translation in every catalog the program carries keeps
// the English fields, so formatting can neither fail nor drop a value.
TEST(EmbeddedCatalogs, ReadAndKeepEveryField) {
    // Starts at 1 because 0 is English, which has no catalog.
    for (std::uint64_t lang = 1; lang < kLanguageCount; ++lang) {
        SCOPED_TRACE(std::string(language_code(lang)));
        const Catalog* catalog = catalog_of(lang);
        ASSERT_NE(catalog, nullptr);
        EXPECT_GT(catalog->size(), 100u);
        catalog->each([](std::string_view id, std::string_view forms) {
            const auto cut = id.find('\0');
            const std::string_view singular = id.substr(0, cut);
            // An id without a plural part has its singular stand in for both, so each form is
            // compared with the same text.
            const std::string_view plural = cut == std::string_view::npos ? singular : id.substr(cut + 1);
            // Walks the forms separated by NULs. The first is compared with the singular and later
            // ones with the plural. An untranslated entry has no forms and is passed over.
            for (int form = 0; !forms.empty(); ++form) {
                const auto end = forms.find('\0');
                const std::string_view text = forms.substr(0, end);
                EXPECT_TRUE(same_placeholders(form == 0 ? singular : plural, text)) << singular << " -> " << text;
                forms.remove_prefix(end == std::string_view::npos ? forms.size() : end + 1);
            }
        });
    }
    EXPECT_EQ(catalog_of(0), nullptr);  // English is the source itself
}

// Unknown languages are skipped, so "pt_BR" then "fr" gives 3. English counts as a match and ends
// the search, so "EN_gb" then "de" gives 0. Region, encoding and letter case are ignored, but
// "deu" is not taken for "de".
TEST(Language, PicksTheFirstOfTheSixAmongTheSystemsPreferences) {
    struct Case {
        std::vector<std::string> preferred;
        std::uint64_t picked;
    };
    for (const Case& c : {Case{{"de_AT.UTF-8"}, 1}, Case{{"C.UTF-8", "ru_RU.UTF-8"}, 4},
                          Case{{"pt_BR", "fr"}, 3}, Case{{"pt_BR"}, 0}, Case{{"tr_TR@euro"}, 5},
                          Case{{"es-MX"}, 2}, Case{{"", "POSIX"}, 0}, Case{{}, 0}, Case{{"EN_gb", "de"}, 0},
                          Case{{"deu"}, 0}}) {
        // front() may not be called on an empty list, and one of the cases is empty.
        SCOPED_TRACE(c.preferred.empty() ? std::string("(none)") : c.preferred.front());
        EXPECT_EQ(pick_language(c.preferred), c.picked);
    }
}

TEST(Language, PseudoTextIsLongerAccentedAndKeepsItsFields) {
    const std::string p = pseudo_text("Upload {} of {}");
    EXPECT_TRUE(same_placeholders("Upload {} of {}", p)) << p;
    EXPECT_EQ(p.find("Upload"), std::string::npos);
    EXPECT_EQ(fmt::format(fmt::runtime(p), 1, 2).find("{"), std::string::npos);
    // 15 characters become at least 21.
    std::size_t chars = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top two bits and are
    // left out.
    for (unsigned char ch : p) chars += (ch & 0xC0) != 0x80;
    EXPECT_GE(chars, 21u);

    use_pseudo(true);
    const char* shown = tr("Upload");
    EXPECT_STREQ(shown, pseudo_text("Upload").c_str());
    // EXPECT_EQ on two char pointers compares the addresses, unlike EXPECT_STREQ, so this shows
    // that the text was not built again.
    EXPECT_EQ(tr("Upload"), shown);  // made once, the same pointer after
    use_pseudo(false);
    EXPECT_STREQ(tr("Upload"), "Upload");
}

// Only Turkish, language 5, turns i into the dotted capital, and its dotless ı becomes plain I. A
// letter that is already a capital stays as it is.
TEST(Language, TurkishCapitalisesTheDottedI) {
    struct Case {
        std::uint64_t lang;
        char32_t lower, upper;
    };
    for (const Case& c : {Case{0, U'i', U'I'}, Case{5, U'i', U'\u0130'}, Case{5, U'\u0131', U'I'},
                          Case{0, U'\u015F', U'\u015E'}, Case{5, U'\u00E7', U'\u00C7'}, Case{4, U'\u044F', U'\u042F'},
                          Case{0, U'\u013E', U'\u013D'}, Case{0, U'\u017E', U'\u017D'}, Case{5, U'\u0130', U'\u0130'}}) {
        SCOPED_TRACE(static_cast<unsigned>(c.lower));
        use_language(c.lang);
        EXPECT_EQ(upper_case(c.lower), c.upper);
    }
    // Back to English, so that later tests in this process do not see the last case's language.
    use_language(0);
}
