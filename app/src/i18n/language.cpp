/*
 * Keeps the language in use as process-wide atomics and answers the text, number and case
 * questions that depend on it. use_language turns an index into a catalog pointer once, so tr,
 * tr_n and trc only load that pointer, search the catalog and fall back to their English argument
 * when there is no catalog or no match. The chosen text then passes through shown, which swaps in
 * an accented, longer copy while the pseudo-language is on. Index 0 means English throughout;
 * pick_language and language_of_locale derive indices from locale names.
 */
#include "i18n/language.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <map>

#include "i18n/catalog.hpp"
#include "i18n/tr.hpp"

namespace plim::app::embedded {
extern const unsigned char mo_de[];
extern const std::size_t mo_de_size;
extern const unsigned char mo_es[];
extern const std::size_t mo_es_size;
extern const unsigned char mo_fr[];
extern const std::size_t mo_fr_size;
extern const unsigned char mo_ru[];
extern const std::size_t mo_ru_size;
extern const unsigned char mo_tr[];
extern const std::size_t mo_tr_size;
}  // namespace plim::app::embedded

namespace plim::i18n {

namespace {

// The position is the language index. catalogs() lists its entries in this same order, and
// thousands_separator and upper_case test for the same numbers, so reordering the codes means
// changing all of them.
constexpr std::array<std::string_view, kLanguageCount> kCodes{"en", "de", "es", "fr", "ru", "tr"};

// The catalogs are read once, on first use, from the bytes embedded in the
// program; English has none.
const std::array<std::optional<Catalog>, kLanguageCount>& catalogs() {
    namespace e = plim::app::embedded;
    // A catalog that fails to read leaves its slot empty, and its language then shows the English
    // texts. The array is static and const, so pointers to its elements stay valid for the run.
    static const std::array<std::optional<Catalog>, kLanguageCount> all{
        std::nullopt,
        Catalog::read({e::mo_de, e::mo_de_size}),
        Catalog::read({e::mo_es, e::mo_es_size}),
        Catalog::read({e::mo_fr, e::mo_fr_size}),
        Catalog::read({e::mo_ru, e::mo_ru_size}),
        Catalog::read({e::mo_tr, e::mo_tr_size})};
    return all;
}

// g_language may name a language whose catalog did not read: g_catalog is then null and texts stay
// English, while separators and capitals still follow the index.
std::atomic<std::uint64_t> g_language{0};
std::atomic<const Catalog*> g_catalog{nullptr};
std::atomic<bool> g_pseudo{false};

// Pseudo texts are made once each and kept for the run, so the pointers
// handed out stay valid like the catalogs' own.
const char* pseudo_of(const char* text) {
    // A spin lock: the pseudo-language serves screenshots, where contention
    // is nil, and it builds with every thread model of the Windows compilers.
    static std::atomic_flag busy = ATOMIC_FLAG_INIT;
    // Entries are never erased, and a map does not move its nodes when it grows, so a c_str()
    // handed out earlier survives later insertions. The key is the text before accenting.
    static std::map<std::string, std::string, std::less<>> made;
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
    auto it = made.find(std::string_view(text));
    if (it == made.end()) it = made.emplace(text, pseudo_text(text)).first;
    const char* out = it->second.c_str();
    busy.clear(std::memory_order_release);
    return out;
}

const char* shown(const char* text) {
    return g_pseudo.load(std::memory_order_relaxed) ? pseudo_of(text) : text;
}

}  // namespace

std::string_view language_code(std::uint64_t index) {
    return index < kLanguageCount ? kCodes[index] : kCodes[0];
}

const Catalog* catalog_of(std::uint64_t index) {
    if (index >= kLanguageCount) return nullptr;
    const auto& all = catalogs();
    return all[index] ? &*all[index] : nullptr;
}

void use_language(std::uint64_t index) {
    if (index >= kLanguageCount) index = 0;
    const auto& all = catalogs();
    // The release store pairs with the acquire loads in tr, tr_n and trc: a thread that sees this
    // pointer also sees the catalog behind it fully built.
    g_catalog.store(all[index] ? &*all[index] : nullptr, std::memory_order_release);
    g_language.store(index, std::memory_order_relaxed);
}

char decimal_separator() {
    return language_in_use() == 0 ? '.' : ',';
}

std::string_view thousands_separator() {
    switch (language_in_use()) {
        case 0: return ",";
        case 3:
        case 4: return "\xC2\xA0";  // a no-break space
        default: return ".";
    }
}

char32_t upper_case(char32_t c) {
    if (c == 'i' && language_in_use() == 5) return 0x130;
    // Must come before the Latin Extended-A block: 0x131 is odd, so the pairing there would turn
    // the dotless i into 0x130, the dotted capital.
    if (c == 0x131) return 'I';
    if (c >= 'a' && c <= 'z') return c - 0x20;
    // 0xF7 is the division sign, which sits among the letters but has no case.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    // The excluded characters have no partner next to them; 0x149, for one, is odd and would
    // otherwise become 0x148.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Latin Extended-A pairs its cases, upper first, except where the
        // pairing shifts by one (Ĺ..ň and Ÿ..ž).
        const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // For example 0x101 is odd and becomes 0x100, while 0x17E lies in a shifted range, is even
        // and becomes 0x17D. Characters of the other parity are capitals already.
        if (odd_pairs ? (c % 2 == 0) : (c % 2 == 1)) return c - 1;
        return c;
    }
    // 0x3C2 is the final sigma; no capital stands 0x20 below it, so it is returned unchanged.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

std::uint64_t language_in_use() {
    return g_language.load(std::memory_order_relaxed);
}

void use_pseudo(bool on) {
    g_pseudo.store(on, std::memory_order_relaxed);
}

bool pseudo_in_use() {
    return g_pseudo.load(std::memory_order_relaxed);
}

std::optional<std::uint64_t> language_of_locale(std::string_view locale) {
    std::size_t end = 0;
    while (end < locale.size() && std::isalpha(static_cast<unsigned char>(locale[end]))) ++end;
    // The leading letters must number two or three: "de_AT.UTF-8" gives 2 and goes on as "de". A
    // three-letter code passes here but matches none of the two-letter codes below.
    if (end != 2 && end != 3) return std::nullopt;  // "C", "POSIX", "" and the like
    std::string code(locale.substr(0, end));
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::uint64_t i = 0; i < kLanguageCount; ++i)
        if (code == kCodes[i]) return i;
    return std::nullopt;
}

std::uint64_t pick_language(std::span<const std::string> preferred) {
    // Locales outside the list are skipped, not treated as a stop: "pt-BR" followed by "fr-FR"
    // gives 3.
    for (const auto& locale : preferred)
        if (auto index = language_of_locale(locale)) return *index;
    return 0;
}

std::string pseudo_text(std::string_view text) {
    // Each ASCII letter becomes an accented one of the same shape.
    static constexpr std::array<const char*, 26> kLower{
        "\xC3\xA1", "\xC6\x80", "\xC3\xA7", "\xC4\x91", "\xC3\xA9", "\xC6\x92", "\xC4\x9D",
        "\xC4\xA5", "\xC3\xAE", "\xC4\xB5", "\xC4\xB7", "\xC4\xBA", "m",        "\xC3\xB1",
        "\xC3\xB6", "\xC3\xBE", "q",        "\xC5\x95", "\xC5\xA1", "\xC5\xA3", "\xC3\xBB",
        "v",        "\xC5\xB5", "x",        "\xC3\xBD", "\xC5\xBE"};
    static constexpr std::array<const char*, 26> kUpper{
        "\xC3\x85", "B",        "\xC3\x87", "\xC4\x90", "\xC3\x89", "F",        "\xC4\x9C",
        "\xC4\xA4", "\xC3\x8E", "\xC4\xB4", "\xC4\xB6", "\xC4\xBB", "M",        "\xC3\x91",
        "\xC3\x96", "\xC3\x9E", "Q",        "\xC5\x94", "\xC5\xA0", "\xC5\xA2", "\xC3\x9B",
        "V",        "\xC5\xB4", "X",        "\xC3\x9D", "\xC5\xBD"};
    std::string out;
    // A replaced letter takes at most two bytes, so twice the size covers the body; the padding
    // may still make the string grow.
    out.reserve(text.size() * 2 + 8);
    std::size_t letters = 0;
    bool in_placeholder = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Set before the letter tests and cleared only after the character is copied, so both
        // braces and everything between them, such as a format after ':', come through unchanged.
        if (ch == '{') in_placeholder = true;
        if (!in_placeholder && c >= 'a' && c <= 'z') {
            out += kLower[c - 'a'];
        } else if (!in_placeholder && c >= 'A' && c <= 'Z') {
            out += kUpper[c - 'A'];
        } else {
            out += ch;
        }
        if (ch == '}') in_placeholder = false;
        if ((c & 0xC0) != 0x80) ++letters;  // characters, not bytes
    }
    if (letters == 0) return out;
    // 40 % longer, in characters, as tildes with an accent: wide enough to
    // show where a longer translation would run out of its box.
    const std::size_t extra = (letters * 2 + 4) / 5;
    // The division above rounds up: 6 characters give (12 + 4) / 5 = 3 extra ones, 5 give 2.
    for (std::size_t i = 0; i < extra; ++i) out += i % 2 ? "\xC3\xB5" : "\xC3\xA2";
    return out;
}

const char* tr(const char* text) {
    // In a gettext catalog the empty msgid is the header entry, so an empty text is answered
    // before any lookup.
    if (!text || !*text) return text;
    const Catalog* catalog = g_catalog.load(std::memory_order_acquire);
    const char* found = catalog ? catalog->find(text) : nullptr;
    return shown(found ? found : text);
}

const char* tr_n(const char* singular, const char* plural, unsigned long count) {
    const Catalog* catalog = g_catalog.load(std::memory_order_acquire);
    const char* found = catalog ? catalog->find_plural(singular, count) : nullptr;
    // Without a translation the English rule decides: 1 takes the singular, every other count, 0
    // included, the plural.
    return shown(found ? found : count == 1 ? singular : plural);
}

const char* trc(const char* context, const char* text) {
    const Catalog* catalog = g_catalog.load(std::memory_order_acquire);
    const char* found = nullptr;
    if (catalog) {
        // The key is the context, the byte 0x04 and the text. The fallback is the bare text, so
        // the context never reaches the screen.
        std::string key = context;
        key += '\x04';
        key += text;
        found = catalog->find(key);
    }
    return shown(found ? found : text);
}

}  // namespace plim::i18n
