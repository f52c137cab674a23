// The display form of text: valid UTF-8 in gives valid UTF-8 out, text with
// no right-to-left character comes back unchanged, line breaks survive the
// reordering, and the right-to-left path leaves no joiner, harakah or
// ligature filler behind. Names that come from the server are shown through
// the display of server text, which must give valid UTF-8 for any bytes and
// leave no bidirectional control in place.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "gui/widgets/visual_text.hpp"

using namespace plim::app;
using plim::fuzz::check;

namespace {

// Decodes valid UTF-8 (checked before) into code points.
std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (s[i + k] & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool is_harakah(char32_t c) {
    return (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || c == 0x0670 ||
           (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E8) ||
           (c >= 0x06EA && c <= 0x06ED) || (c >= 0x08D4 && c <= 0x08FF);
}

// A name from the server: its display text is valid UTF-8 for any bytes,
// with no control character and no bidirectional control inside (an
// isolate around the whole name is allowed), and what is finally laid out
// holds no bidirectional control at all.
[[maybe_unused]] void check_server_text(const std::string& marked) {
    check(plim::fuzz::valid_utf8(marked), "server text display gave invalid UTF-8");
    std::u32string inner = code_points(marked);
    if (!inner.empty() && inner.front() == 0x2068) inner.erase(0, 1);
    if (!inner.empty() && inner.back() == 0x2069) inner.pop_back();
    for (char32_t c : inner) {
        check(!is_bidi_control(c), "server text display left a bidirectional control");
        check(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != 0x2028 && c != 0x2029,
              "server text display left a control character");
    }
    const std::string shown = visual_text(marked);
    check(plim::fuzz::valid_utf8(shown), "display of a server name is invalid UTF-8");
    for (char32_t c : code_points(shown)) {
        check(!is_bidi_control(c), "display of a server name holds a bidirectional control");
    }
}

// What the fast path gives: the text itself. When the kit has a display of
// server text, which wraps names in isolates, the isolate marks (U+2066 to
// U+2069, which have no glyph) are dropped and nothing else changes.
std::string plain_display(std::string_view text) {
#ifdef PLIM_SERVER_TEXT_FN
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x81' &&
            static_cast<unsigned char>(text[i + 2]) >= 0xA6 &&
            static_cast<unsigned char>(text[i + 2]) <= 0xA9) {
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
#else
    return std::string(text);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string out = visual_text(text);  // any bytes: must not crash

    if (!needs_visual_reorder(text)) {
        check(out == plain_display(text), "plain text must come back unchanged");
    } else {
        // The reordered text is decoded and encoded again: valid whatever came in.
        check(plim::fuzz::valid_utf8(out), "reordered text is invalid UTF-8");
    }

    if (plim::fuzz::valid_utf8(text)) {
        check(plim::fuzz::valid_utf8(out), "valid UTF-8 in, invalid UTF-8 out");
        const std::u32string in_cp = code_points(text), out_cp = code_points(out);
        auto count = [](const std::u32string& s, char32_t c) {
            std::size_t n = 0;
            for (char32_t x : s) n += x == c;
            return n;
        };
        check(count(in_cp, U'\n') == count(out_cp, U'\n'), "line breaks were lost or added");
        if (needs_visual_reorder(text)) {
            for (char32_t c : out_cp) {
                check(!is_harakah(c), "a harakah was left in the display form");
                check(c != 0x200D, "a zero-width joiner was left in the display form");
            }
            check(count(out_cp, 0xFEFF) <= count(in_cp, 0xFEFF),
                  "a ligature filler was left in the display form");
        }
    }

#ifdef PLIM_SERVER_TEXT_FN
    check_server_text(PLIM_SERVER_TEXT_FN(text));
#endif
    return 0;
}
