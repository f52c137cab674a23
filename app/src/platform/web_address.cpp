#include <filesystem>
#include <string_view>
#include <system_error>

#include "api/ascii_text.hpp"
#include "platform/platform.hpp"

namespace plim::app::platform {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool is_web_address(std::string_view url) {
    std::size_t rest;
    if (iequals_prefix(url, "https://")) {
        rest = 8;
    } else if (iequals_prefix(url, "http://")) {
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
    if (!iequals_prefix(uri, "file://")) return {};
    std::string_view rest = uri.substr(7);
    // "file://localhost/..." names this machine too; any other host does not.
    if (iequals_prefix(rest, "localhost/")) rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return {};
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        // A query or a fragment is not part of a file's name: such a URI is
        // not one a file chooser gives.
        if (c == '?' || c == '#') return {};
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 2 >= rest.size()) return {};
        const int hi = hex_value(rest[i + 1]);
        const int lo = hex_value(rest[i + 2]);
        if (hi < 0 || lo < 0) return {};
        const char decoded = static_cast<char>(hi * 16 + lo);
        // An escaped slash would split a name into folders; NUL ends it early.
        if (decoded == '/' || decoded == '\0') return {};
        out += decoded;
        i += 2;
    }
    return std::filesystem::path(out);
}

std::optional<std::vector<std::filesystem::path>> checked_picks(
    std::vector<std::filesystem::path> paths) {
    for (const auto& p : paths) {
        std::error_code ec;
        if (p.empty() || !p.is_absolute() || !std::filesystem::exists(p, ec)) return std::nullopt;
    }
    return paths;
}

}  // namespace plim::app::platform
