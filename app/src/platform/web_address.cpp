#include <string_view>

#include "platform/platform.hpp"

namespace plim::app::platform {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool is_web_address(std::string_view url) {
    std::size_t rest;
    if (starts_with_nocase(url, "https://")) {
        rest = 8;
    } else if (starts_with_nocase(url, "http://")) {
        rest = 7;
    } else {
        return false;
    }
    if (url.size() == rest) return false;
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::filesystem::path path_from_file_uri(std::string_view uri) {
    if (!starts_with_nocase(uri, "file://")) return {};
    std::string_view rest = uri.substr(7);
    // "file://localhost/..." names this machine too; any other host does not.
    if (starts_with_nocase(rest, "localhost/")) rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return {};
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            int hi = hex_value(rest[i + 1]);
            int lo = hex_value(rest[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += rest[i];
    }
    if (out.find('\0') != std::string::npos) return {};
    return std::filesystem::path(out);
}

}  // namespace plim::app::platform
