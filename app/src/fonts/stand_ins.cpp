#include "fonts/stand_ins.hpp"

namespace plim::app::fonts {
namespace {

// Has no four-byte form, so `c` must not exceed U+FFFF. U+FFFD comes out as EF BF BD.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// A cheap test: bytes from 0xEE up lead characters from U+E000 on and cannot be continuation
// bytes. A true result may still mean nothing changes.
bool may_need_stand_ins(std::string_view utf8) {
    for (unsigned char b : utf8)
        if (b >= 0xEE) return true;
    return false;
}

std::string with_stand_ins(std::string_view utf8, const std::function<char32_t(char32_t)>& stand_in) {
    std::string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b >= 0xF0) {
            char32_t c = 0;
            if (b <= 0xF4 && i + 3 < n && continuation(p[i + 1]) && continuation(p[i + 2]) &&
                continuation(p[i + 3]))
                c = (char32_t(b & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) |
                    (char32_t(p[i + 2] & 0x3F) << 6) | char32_t(p[i + 3] & 0x3F);
            // Zero marks a broken sequence; the lower bound also rejects overlong forms. F0 9F 98
            // 80 decodes to 0x1F600 and passes.
            if (c >= 0x10000 && c <= 0x10FFFF) {
                const char32_t s = stand_in ? stand_in(c) : 0;
                append_utf8(out, s >= kFirstStandIn && s <= kLastStandIn ? s : 0xFFFD);
                i += 4;
            } else {
                // A broken sequence is one replacement character; the bytes
                // after its lead are read again on their own.
                append_utf8(out, 0xFFFD);
                i += 1;
            }
            continue;
        }
        if ((b & 0xF0) == 0xE0 && i + 2 < n && continuation(p[i + 1]) && continuation(p[i + 2])) {
            const char32_t c =
                (char32_t(b & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | char32_t(p[i + 2] & 0x3F);
            if (c >= kFirstStandIn && c <= kLastStandIn) {
                append_utf8(out, 0xFFFD);
            } else if (c != 0xFE0E && c != 0xFE0F) {
                out.append(utf8.substr(i, 3));
            }
            i += 3;
            continue;
        }
        out += char(b);
        ++i;
    }
    return out;
}

}  // namespace plim::app::fonts
