/*
 * Builds the display text of an API error and shortens text that came from a server without
 * splitting a UTF-8 character.
 */
#include "api/api_error.hpp"

#include <string_view>

namespace plim::api {

std::string ApiError::display() const {
    switch (kind) {
        case Kind::Network:
            return "network error: " + message;
        case Kind::Api:
            return message;
        case Kind::SessionExpired:
            return "session expired";
        case Kind::Unexpected:
            return "unexpected response: " + message;
    }
    return message;
}

std::string cut_server_text(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
    if (limit < kEllipsis.size()) return std::string(kEllipsis.substr(0, 0));
    // The kept text and the 3-byte mark together must fit the limit: 300 leaves 297 bytes for
    // text. Limits below 3 have returned already, as this subtraction would wrap.
    std::size_t keep = limit - kEllipsis.size();
    // Back off to the first byte of a character: continuation bytes are 10xxxxxx.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    text.resize(keep);
    text += kEllipsis;
    return text;
}

}  // namespace plim::api
