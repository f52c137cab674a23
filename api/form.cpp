/*
 * Turns key/value pairs into one form string, escaping keys and values byte by byte first, so that
 * the only raw "&" and "=" in the result are separators.
 */
#include "api/form.hpp"

namespace plim::api {

namespace {
bool unreserved(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '*':
        case '(':
        case ')':
            return true;
        default:
            return false;
    }
}
}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, byte 0xC3 would be negative and its shift would index before hex;
        // unsigned, it gives 12 and 3, so "%C3".
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string encode_form(const FormFields& fields) {
    std::string out;
    bool first = true;
    for (const auto& [key, value] : fields) {
        // No fields give an empty string; an empty value still leaves "key=".
        if (!first) out.push_back('&');
        first = false;
        out += percent_encode(key);
        out.push_back('=');
        out += percent_encode(value);
    }
    return out;
}

}  // namespace plim::api
