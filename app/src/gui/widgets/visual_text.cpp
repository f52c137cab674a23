#include "gui/widgets/visual_text.hpp"

#include <fribidi.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace plim::app {
namespace {

bool is_rtl_code_point(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF);
}

// Marks that the display form drops: the reshaper removes harakat instead of
// placing them, which a glyph-by-glyph layout cannot do.
bool is_harakah(char32_t c) {
    return (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || c == 0x0670 ||
           (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E8) ||
           (c >= 0x06EA && c <= 0x06ED) || (c >= 0x08D4 && c <= 0x08FF);
}

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kLigatureFiller = 0xFEFF;

// Lenient UTF-8 decoding: a malformed byte becomes U+FFFD and decoding goes on.
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        char32_t c = 0;
        size_t n = 0;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            n = 4;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (i + n > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed
        // too: encoded again they would make the output invalid UTF-8.
        if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) ||
            (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) {
            ok = false;
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += n;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Arabic reshaping of the whole text, independent of direction: every letter
// takes the form its neighbours call for, lam-alef pairs become ligatures, and
// harakat, zero-width joiners and the fillers the ligature pass leaves behind
// are dropped. Tatweel stays.
std::u32string reshape(const std::u32string& text) {
    const auto len = static_cast<FriBidiStrIndex>(text.size());
    std::vector<FriBidiChar> chars(text.begin(), text.end());
    std::vector<FriBidiCharType> types(text.size());
    std::vector<FriBidiJoiningType> joining(text.size());
    // One right-to-left level for everything: joining depends on logical
    // neighbours only, as in a plain reshaper.
    std::vector<FriBidiLevel> levels(text.size(), 1);
    fribidi_get_bidi_types(chars.data(), len, types.data());
    fribidi_get_joining_types(chars.data(), len, joining.data());
    std::vector<FriBidiArabicProp> props(joining.begin(), joining.end());
    fribidi_join_arabic(types.data(), len, levels.data(), props.data());
    fribidi_shape_arabic(FRIBIDI_FLAG_SHAPE_ARAB_PRES | FRIBIDI_FLAG_SHAPE_ARAB_LIGA,
                         levels.data(), len, props.data(), chars.data());

    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t original = text[i];
        const char32_t shaped = chars[i];
        if (is_harakah(original) || original == kZeroWidthJoiner) continue;
        // A ligature absorbs its second letter and leaves a filler behind;
        // a genuine U+FEFF of the input passes through.
        if (shaped == kLigatureFiller && original != kLigatureFiller) continue;
        out.push_back(shaped);
    }
    return out;
}

// Visual order of one paragraph (without its separator), appended to out.
void reorder_paragraph(const char32_t* para, size_t n, std::string& out) {
    if (n == 0) return;
    const auto len = static_cast<FriBidiStrIndex>(n);
    std::vector<FriBidiChar> chars(para, para + n);
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n);
    fribidi_get_bidi_types(chars.data(), len, types.data());
    fribidi_get_bracket_types(chars.data(), len, types.data(), brackets.data());
    FriBidiParType base = FRIBIDI_PAR_ON;  // first strong character, else LTR
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &base,
                                            levels.data()) == 0) {
        for (size_t i = 0; i < n; ++i) append_utf8(out, para[i]);
        return;
    }
    // Mirrored glyphs for paired characters at right-to-left levels: without
    // this, brackets in a right-to-left run would face the wrong way.
    fribidi_shape_mirroring(levels.data(), len, chars.data());
    if (fribidi_reorder_line(0, types.data(), len, 0, base, levels.data(), chars.data(),
                             nullptr) == 0) {
        for (size_t i = 0; i < n; ++i) append_utf8(out, para[i]);
        return;
    }
    for (size_t i = 0; i < n; ++i) append_utf8(out, chars[i]);
}

bool is_paragraph_separator(char32_t c) { return fribidi_get_bidi_type(c) == FRIBIDI_TYPE_BS; }

}  // namespace

bool needs_visual_reorder(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time: nearly every label is plain ASCII.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char b = p[i];
        if (b < 0xC0) {
            ++i;  // ASCII, or a stray continuation byte
        } else if (b < 0xE0 && cont(i + 1)) {
            // Two-byte sequences: lead bytes D6..DF reach U+0590..U+07FF.
            const char32_t c = (char32_t(b & 0x1F) << 6) | char32_t(p[i + 1] & 0x3F);
            if (is_rtl_code_point(c)) return true;
            i += 2;
        } else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2)) {
            const char32_t c = (char32_t(b & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) |
                               char32_t(p[i + 2] & 0x3F);
            if (is_rtl_code_point(c)) return true;
            i += 3;
        } else if (b >= 0xF0 && b < 0xF8 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            i += 4;
        } else {
            ++i;  // malformed lead byte
        }
    }
    return false;
}

std::string visual_text(std::string_view text) {
    if (!needs_visual_reorder(text)) return std::string(text);

    const std::u32string shaped = reshape(decode_utf8(text));
    std::string out;
    out.reserve(text.size() + 8);
    size_t start = 0;
    for (size_t i = 0; i < shaped.size(); ++i) {
        if (is_paragraph_separator(shaped[i])) {
            // The separator stays where it is, so line breaking still sees it.
            reorder_paragraph(shaped.data() + start, i - start, out);
            append_utf8(out, shaped[i]);
            start = i + 1;
        }
    }
    if (start < shaped.size()) reorder_paragraph(shaped.data() + start, shaped.size() - start, out);
    return out;
}

}  // namespace plim::app
